// The cradle of a project without hie.yaml, guessed from its layout: a cabal
// project (cabal.project or a .cabal file, one entry per component source
// directory), a stack project (stack.yaml), or else a direct cradle.
#pragma once

#include "hie-bios/Config.hpp"
#include "hie-bios/Types.hpp"

#include <optional>
#include <string>

namespace implicithie {

struct ImplicitConfig {
  hiebios::CradleConfig config;
  std::string root; // the project directory the cradle is rooted at
};

// The configuration for the project that contains `path` (a directory, or a
// file whose directory is used), searching upwards for a project marker.
ImplicitConfig implicitConfig(const std::string& path);

// The cradle of that configuration.
hiebios::Cradle loadImplicitHieCradle(const std::string& path);

// The packages a cabal.project lists (its "packages:" globs), as .cabal paths.
std::vector<std::string> cabalProjectPackages(const std::string& projectDir);

} // namespace implicithie
