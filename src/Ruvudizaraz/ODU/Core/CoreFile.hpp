// What stands for a module's core file and linkable when GHC runs as a
// process. GHC 9.0.2 writes no Core files and runs splices itself, so the
// module's object file and its MD5 take their place: a `CoreFile` names the
// object file and the interface hash it belongs to, and a linkable is that
// object with its modification time. The run-time modules of a module whose
// splices ran home code are its home dependencies with their object hashes.
// Also the prefixes GHC puts before the names it generates, which the
// completion logic uses.
//
// Thread-safety: constants, plain values and functions of their arguments.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "ghc/IfaceSyntax.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core {

// Longer prefixes stand before the shorter ones they begin with; users try
// them in order and take the first that matches.
inline constexpr std::array<std::string_view, 26> occNamePrefixes = {
    "$con2tag_", "$tag2con_", "$maxtag_", "$sel:", "$tc'", "$dm", "$co", "$tc", "$cp",
    "$fx",       "$W",        "$w",       "$m",    "$b",   "$c",  "$d",  "$i",  "$s",
    "$f",        "$r",        "C:",       "N:",    "D:",   "$p",  "$L",  "$t"};

// The first prefix of the list that `occ` begins with.
std::optional<std::string_view> matchOccNamePrefix(std::string_view occ);

// The core file of a module, read: the object file at `objectFile` for the
// interface hash, with the fingerprint of the object's bytes as 16 bytes.
// None when the object file cannot be read.
std::optional<std::pair<CoreFile, std::string>>
readCoreFile(const std::filesystem::path& objectFile, const GHC::Fingerprint& ifaceHash);

// A linkable: the module's object file and its modification time.
struct ObjectLinkable {
  std::filesystem::file_time_type linkableTime;
  ghc::Module linkableModule;
  std::filesystem::path linkableObject;
};

// Code the linker can load now, or a core file to make it from.
struct GhcLinkable {
  ObjectLinkable linkable;
};
struct CoreLinkable {
  std::filesystem::file_time_type time;
  CoreFile coreFile;
};
using IdeLinkable = std::variant<GhcLinkable, CoreLinkable>;

// The object linkable of a core file: its object with the object's time;
// none when the object file is gone.
std::optional<ObjectLinkable> coreFileToLinkable(const ghc::Module& module, const CoreFile& core);

// The home-module record of an interface with the core file's linkable (an
// empty linkable when the object is gone).
HomeModInfo coreFileToHomeModInfo(std::shared_ptr<const ghc::ModIface> iface, const CoreFile& core);

// The run-time modules of a compiled module: for a module that ran splices,
// each home module its compile used with that module's object hash (the
// hash bytes of its linkable); empty otherwise, and for modules without an
// object file.
ModuleEnv<std::string> spliceRuntimeModules(
    const ghc::ModIface& iface, ghc::NameCache& names,
    const std::function<std::optional<std::string>(const std::string&)>& objectHash);

} // namespace Ruvudizaraz::ODU::Core
