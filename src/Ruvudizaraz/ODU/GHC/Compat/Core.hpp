// Stable views over the compiler layer's records for code outside it: the
// parts of an export item, a span, a package flag and a function type,
// settings edits with a fixed meaning, and module locations.
//
// Thread-safety: pure functions.
#pragma once

#include "ghc/DynFlags.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/IfaceType.hpp"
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

// A real span; none for an unhelpful one. The compiler layer keeps no
// buffer positions, so there is none to give back or build with.
std::optional<ghc::RealSrcSpan> matchRealSrcSpan(const ghc::SrcSpan& s);
ghc::SrcSpan realSrcSpan(ghc::RealSrcSpan s);

// An expose flag (-package, -package-id): the flag as written, the package
// argument and the module renaming in its parentheses (empty without one).
struct ExposePackageView {
  std::string flag;
  std::string package;
  std::string renaming;
};
std::optional<ExposePackageView> matchExposePackage(const ghc::PackageFlag& f);
// `byId` builds -package-id, else -package; the renaming is put back in
// parentheses.
ghc::PackageFlag exposePackage(bool byId, const std::string& package, const std::string& renaming);

// A function type's argument and result (the arrow's flag and multiplicity
// left out); none for any other type.
std::optional<std::pair<ghc::IfaceTypePtr, ghc::IfaceTypePtr>> matchFunTy(const ghc::IfaceType& t);
// The visible function type from the (multiplicity, type) arguments, in
// order, to `result`.
ghc::IfaceTypePtr mkVisFunTys(const std::vector<std::pair<ghc::IfaceMult, ghc::IfaceTypePtr>>& args,
                              ghc::IfaceTypePtr result);

// The settings with exactly these import paths, in order.
ghc::DynFlags setImportPaths(std::vector<std::string> dirs, ghc::DynFlags flags);

// The outputs of a home module's source, split at its last extension.
ghc::ModLocation mkHomeModLocation(const ghc::DynFlags& flags, const std::string& moduleName,
                                   const std::filesystem::path& source);

} // namespace Ruvudizaraz::ODU::GHC::Compat
