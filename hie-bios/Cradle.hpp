// Finding, loading and running cradles: the nearest hie.yaml above a file,
// the cradle it describes, the component options of a file and the library
// directory of the cradle's ghc.
#pragma once

#include "hie-bios/Config.hpp"
#include "hie-bios/Types.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace hiebios {

// The hie.yaml that governs `path`: the nearest one in the path's directory (the
// path itself when it is a directory) or above it. Returns an absolute path.
std::optional<std::string> findCradle(const std::string& path);

// The cradle described by a hie.yaml, rooted at the file's directory. A file
// that cannot be read or parsed gives a cradle whose every run fails with that
// error (and depends on the hie.yaml), so the user sees it where the file is.
Cradle loadCradle(const std::string& yamlPath, const LogAction& log = {});

// The cradle of a configuration rooted at `rootDir` (implicit cradles use this).
Cradle makeCradle(const CradleConfig& config, const std::string& rootDir);

// The message logged before a cradle is run for a file's options.
Log getCompilerOptionsLog(const std::string& file);

// Logs `getCompilerOptionsLog`, then runs the cradle for the file.
CradleLoadResult<ComponentOptions> getCompilerOptions(const std::string& file, const Cradle& cradle,
                                                      const LogAction& log,
                                                      std::stop_token stop = {});

// The arguments that ask ghc for its library directory.
std::vector<std::string> runtimeGhcLibDirArgs();

// `ghc --print-libdir` of the cradle's ghc, trimmed.
CradleLoadResult<std::string> getRuntimeGhcLibDir(const Cradle& cradle, const LogAction& log,
                                                  std::stop_token stop = {});

// `ghc --numeric-version` of the cradle's ghc, trimmed.
CradleLoadResult<std::string> getRuntimeGhcVersion(const Cradle& cradle, const LogAction& log,
                                                   std::stop_token stop = {});

bool isCabalCradle(const Cradle& c);
bool isStackCradle(const Cradle& c);

} // namespace hiebios
