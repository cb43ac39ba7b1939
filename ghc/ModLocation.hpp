// Where GHC puts a module's outputs: the interface, extended interface,
// object and dynamic-way files of a home module, from its name, its source
// path and the output directories and suffixes of the settings.
#pragma once

#include "ghc/DynFlags.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace ghc {

struct ModLocation {
  std::optional<std::filesystem::path> hsFile;
  std::filesystem::path hiFile;
  std::filesystem::path dynHiFile;
  std::filesystem::path objFile;
  std::filesystem::path dynObjFile;
  std::filesystem::path hieFile;
  bool operator==(const ModLocation&) const = default;
};

// The module name as a relative path: "Data.Map" -> "Data/Map".
std::filesystem::path moduleNameSlashes(std::string_view moduleName);

// A source file of a boot module: its extension ends in "-boot".
bool isBootSource(const std::filesystem::path& source);

// The locations GHC computes for a home module. Without an output directory a
// file sits next to the source (same base name); with one, under it by the
// module's name. The source splits at its last extension only. Pure: touches
// no file.
ModLocation mkHomeModLocation(const DynFlags& flags, std::string_view moduleName,
                              const std::filesystem::path& source);

// The output paths of a boot module: "-boot" appended to each, as the
// compiler of `compilerVersion` writes them (GHC 9.0 leaves the dynamic
// object without it).
ModLocation addBootSuffixLocnOut(ModLocation location, std::string_view compilerVersion);

// mkHomeModLocation, with the boot suffix when the source is a boot file.
ModLocation homeModLocation(const DynFlags& flags, std::string_view moduleName,
                            const std::filesystem::path& source);

} // namespace ghc
