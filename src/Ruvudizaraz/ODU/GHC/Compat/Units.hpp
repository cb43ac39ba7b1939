// The units of a session: every home unit's package databases read and unit
// state computed, and the questions asked of them (a unit's package name,
// where a module comes from, which modules are visible).
//
// Thread-safety: functions over immutable values; `initUnits` reads files.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::GHC::Compat {

// One home unit per distinct unit id among the session's settings and the
// given ones (a later one replacing an earlier one with the same id), each
// initialised in id order; the current unit is the session's own.
ghc::Outcome<HscEnv> initUnits(const std::vector<ghc::DynFlags>& units, HscEnv env);

const ghc::UnitState& unitState(const HscEnv& env);
std::optional<std::string> getUnitName(const HscEnv& env, const std::string& unitId);
const ghc::UnitInfo* lookupUnit(const HscEnv& env, const std::string& unitId);
ghc::ModuleLookup lookupModuleWithSuggestions(const HscEnv& env, const std::string& moduleName,
                                              std::optional<std::string> package = std::nullopt);
std::vector<std::string> listVisibleModuleNames(const HscEnv& env);

struct InstalledModule {
  std::string unitId;
  std::string moduleName;
  friend bool operator==(const InstalledModule&, const InstalledModule&) = default;
};
// The module an unqualified import of the name finds: a home module on the
// import paths, else a visible unit's; none otherwise.
std::optional<InstalledModule> findImportedModule(const HscEnv& env, const std::string& moduleName);

// The -package-id flags naming one of `inplace` go to the first list (their
// unit ids); every other flag stays, in order, in the second.
std::pair<std::vector<std::string>, std::vector<ghc::PackageFlag>>
filterInplaceUnits(const std::vector<std::string>& inplace,
                   const std::vector<ghc::PackageFlag>& flags);

std::vector<std::string> unitHaddockInterfaces(const ghc::UnitInfo& u);

// The compiler's text for an import that did not resolve, from the result
// of looking it up: not found (with the closest names), hidden package,
// hidden module or ambiguous.
std::string cannotFindModule(const HscEnv& env, const std::string& moduleName,
                             const ghc::ModuleLookup& result);

} // namespace Ruvudizaraz::ODU::GHC::Compat
