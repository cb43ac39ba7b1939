// The four replaceable operations through which the session loader reaches
// the user's machine and project layout, and their defaults.
#pragma once

#include "Ruvudizaraz/ODU/Session/CacheDirs.hpp"
#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "hie-bios/Types.hpp"
#include "result/Result.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

// A plain value of functions; the defaults are safe to call from any thread.
struct SessionLoadingOptions {
  std::function<std::optional<std::string>(const std::string& file)> findCradle;
  std::function<hiebios::Cradle(const std::optional<std::string>& cradleFile,
                                const std::string& rootDir)>
      loadCradle;
  std::function<CacheDirs(const std::string& prefix, const std::vector<std::string>& options)>
      getCacheDirs;
  std::function<std::optional<std::string>(const vesk::plugin::Recorder<Log>&,
                                           const std::string& rootDir)>
      getInitialGhcLibDir;
};

SessionLoadingOptions defaultSessionLoadingOptions();

// The cradle of `rootDir` asked for the compiler's library directory; logs
// the failure (Error) or the lack of one (Warning).
std::optional<std::string> getInitialGhcLibDirDefault(const vesk::plugin::Recorder<Log>& recorder,
                                                      const std::string& rootDir);

// The version of the compiler that the cradle of `rootDir` gives, before any
// file is loaded (it names the project's index database); "unknown" when the
// cradle gives none.
std::string rootGhcVersion(const std::string& rootDir);

// GHC's settings in a library directory cannot be read: the compiler's
// program error, with its message.
struct InitialDynFlagsError {
  std::string message;
};

// Before any cradle is consulted for a file: the library directory of the
// project at `rootDir` (through `getInitialGhcLibDir`, the only field used),
// whose settings file must be readable, as GHC's start-up requires. Logs
// LogSettingInitialDynFlags at Debug once per call. The compiler runs as a
// process, so there are no in-process debug switches to set from it.
result::Result<std::optional<std::string>, InitialDynFlagsError>
setInitialDynFlags(const vesk::plugin::Recorder<Log>& recorder, const std::string& rootDir,
                   const SessionLoadingOptions& options);

} // namespace Ruvudizaraz::ODU::Session
