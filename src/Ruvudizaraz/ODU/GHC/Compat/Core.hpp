// Stable views over the compiler layer's records for code outside it: the
// parts of an export item, settings edits with a fixed meaning, and module
// locations.
//
// Thread-safety: pure functions.
#pragma once

#include "ghc/DynFlags.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/ModLocation.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::GHC::Compat {

// A type-constructor export: the type's name, its children that are plain
// names and those that are field labels, each in stored order.
struct AvailTCView {
  ghc::Name name;
  std::vector<ghc::Name> names;
  std::vector<ghc::FieldLabel> fields;
};
std::optional<AvailTCView> matchAvailTC(const ghc::AvailInfo& a);
std::optional<ghc::Name> matchAvailName(const ghc::AvailInfo& a);
// GHC 9.0 exports no field label on its own (a lone field is the child of
// its type's export), so this never matches there.
std::optional<ghc::FieldLabel> matchAvailFL(const ghc::AvailInfo& a);

// The settings with exactly these import paths, in order.
ghc::DynFlags setImportPaths(std::vector<std::string> dirs, ghc::DynFlags flags);

// The outputs of a home module's source, split at its last extension.
ghc::ModLocation mkHomeModLocation(const ghc::DynFlags& flags, const std::string& moduleName,
                                   const std::filesystem::path& source);

} // namespace Ruvudizaraz::ODU::GHC::Compat
