// Home units and unit queries over the package database reader.
#include "Ruvudizaraz/ODU/GHC/Compat/Units.hpp"

#include "ghc/ModLocation.hpp"

#include <algorithm>

namespace Ruvudizaraz::ODU::GHC::Compat {

// Builds the unit environment of a session and answers questions from it. initUnits has to run
// first and its returned session be used from then on, since the queries read the unit state
// stored there; before that they see an empty state. Module lookup results feed both
// findImportedModule, which keeps a hit, and cannotFindModule, which words a failure.
ghc::Outcome<HscEnv> initUnits(const std::vector<ghc::DynFlags>& units, HscEnv env) {
  if (!env.hsc_ghc) return ghc::DriverError{"no compiler for the session", {}};
  std::map<std::string, HomeUnitEnv> graph;
  // The session's own settings go in first, so a given unit with the same id replaces them. With a
  // session of id "main" and a given unit "main", one entry remains and it holds the given
  // settings.
  graph[homeUnitId_(env.hsc_dflags)].homeUnitEnv_dflags = env.hsc_dflags;
  for (const auto& f : units)
    graph[homeUnitId_(f)].homeUnitEnv_dflags = f;
  for (auto& [id, home] : graph) {
    // The first unit that fails to initialise ends the whole call with its error. The session was
    // taken by value, so the caller's copy is unchanged.
    auto ue = initUnitEnv(home.homeUnitEnv_dflags, *env.hsc_ghc);
    if (!ue) return ue.error();
    home.homeUnitEnv_units = ue.value()->ue_units;
    home.homeUnitEnv_unit_dbs = ue.value()->ue_package_dbs;
  }
  auto out = std::make_shared<UnitEnv>();
  out->ue_current_unit = homeUnitId_(env.hsc_dflags);
  // This cannot throw: the session's id was entered in the graph above, and its settings have not
  // changed since.
  const HomeUnitEnv& current = graph.at(out->ue_current_unit);
  out->ue_units = current.homeUnitEnv_units;
  out->ue_package_dbs = current.homeUnitEnv_unit_dbs;
  // The session takes the settings from the graph, which differ from its old ones when a given
  // unit replaced them.
  env.hsc_dflags = current.homeUnitEnv_dflags;
  out->ue_home_unit_graph = std::move(graph);
  env.hsc_unit_env = std::move(out);
  return env;
}

const ghc::UnitState& unitState(const HscEnv& env) {
  // One static empty state lets the function return a reference even when no units were
  // initialised. Otherwise the reference points into the session's own state and must not outlive
  // it.
  static const ghc::UnitState empty = ghc::UnitState::build({}, {});
  if (!env.hsc_unit_env || !env.hsc_unit_env->ue_units) return empty;
  return *env.hsc_unit_env->ue_units;
}

std::optional<std::string> getUnitName(const HscEnv& env, const std::string& unitId) {
  return unitState(env).unitName(unitId);
}

const ghc::UnitInfo* lookupUnit(const HscEnv& env, const std::string& unitId) {
  return unitState(env).lookupUnit(unitId);
}

ghc::ModuleLookup lookupModuleWithSuggestions(const HscEnv& env, const std::string& moduleName,
                                              std::optional<std::string> package) {
  if (package) return unitState(env).lookupModule(moduleName, std::string_view(*package));
  return unitState(env).lookupModule(moduleName);
}

std::vector<std::string> listVisibleModuleNames(const HscEnv& env) {
  return unitState(env).visibleModuleNames();
}

std::optional<InstalledModule> findImportedModule(const HscEnv& env,
                                                  const std::string& moduleName) {
  auto rel = ghc::moduleNameSlashes(moduleName);
  // Directories are the outer loop, so a .lhsig file in an earlier directory wins over a .hs file
  // in a later one. Home modules are tried before packages and therefore shadow them.
  for (const auto& dir : env.hsc_dflags.effectiveImportPaths())
    for (const char* ext : {".hs", ".lhs", ".hsig", ".lhsig"}) {
      std::error_code ec;
      // With the error code overload, a path that cannot be examined counts as absent instead of
      // throwing.
      if (std::filesystem::exists(std::filesystem::path(dir) / (rel.string() + ext), ec))
        return InstalledModule{homeUnitId_(env.hsc_dflags), moduleName};
    }
  // Only a Found result gives a module; hidden, unusable and ambiguous ones all end as nothing.
  auto r = lookupModuleWithSuggestions(env, moduleName);
  if (auto* f = std::get_if<ghc::lookup::Found>(&r))
    return InstalledModule{f->unitId, f->moduleName};
  return std::nullopt;
}

std::pair<std::vector<std::string>, std::vector<ghc::PackageFlag>>
filterInplaceUnits(const std::vector<std::string>& inplace,
                   const std::vector<ghc::PackageFlag>& flags) {
  std::pair<std::vector<std::string>, std::vector<ghc::PackageFlag>> out;
  for (const auto& f : flags) {
    // The unit id is the argument's first word (a renaming may follow).
    std::string id = f.argument.substr(0, f.argument.find(' '));
    // An argument without a space is taken whole, because find gives npos and substr then runs to
    // the end. With a renaming, "foo-1.0 (A as B)" yields "foo-1.0". A flag of another kind is
    // kept even if its argument names an in-place unit.
    if (f.kind == ghc::PackageFlag::Kind::PackageId &&
        std::find(inplace.begin(), inplace.end(), id) != inplace.end())
      out.first.push_back(id);
    else
      out.second.push_back(f);
  }
  return out;
}

std::vector<std::string> unitHaddockInterfaces(const ghc::UnitInfo& u) {
  return u.haddockInterfaces;
}

namespace {

std::string quoted(const std::string& s) {
  return "\u2018" + s + "\u2019";
}

// A unit as the compiler names it to users: package name and version.
std::string unitForUser(const HscEnv& env, const std::string& id) {
  if (const auto* u = lookupUnit(env, id)) return u->nameVersion();
  // A unit missing from the state is shown by its raw id.
  return id;
}

} // namespace

// Picks the wording by the alternative the lookup returned. Text built for a failure ends in a
// newline, so that the closing hint about -v starts on its own line; the ambiguous case returns
// early without that hint.
std::string cannotFindModule(const HscEnv& env, const std::string& moduleName,
                             const ghc::ModuleLookup& result) {
  const std::string verbose =
      "Use -v (or `:set -v` in ghci) to see a list of the files searched for.";
  std::string out;
  if (auto* nf = std::get_if<ghc::lookup::NotFound>(&result)) {
    out = "Could not find module " + quoted(moduleName) + "\n";
    if (!nf->suggestions.empty()) {
      out += "Perhaps you meant\n";
      for (const auto& s : nf->suggestions)
        out += "  " + s.moduleName + (s.visible ? " (from " : " (needs flag -package-id ") +
               unitForUser(env, s.unitId) + ")\n";
    }
  } else if (auto* hp = std::get_if<ghc::lookup::HiddenPackage>(&result)) {
    out = "Could not load module " + quoted(moduleName) + "\n";
    for (const auto& id : hp->unitIds) {
      const auto* u = lookupUnit(env, id);
      out += "It is a member of the hidden package " + quoted(unitForUser(env, id)) + ".\n";
      // The suggested command needs the package name without its version, which only the unit's
      // record has. An unknown unit gets just the first sentence.
      if (u)
        out += "You can run " + quoted(":set -package " + u->name) +
               " to expose it.\n(Note: this unloads all the modules in the current scope.)\n";
    }
  } else if (auto* hm = std::get_if<ghc::lookup::HiddenModule>(&result)) {
    out = "Could not load module " + quoted(moduleName) + "\n";
    for (const auto& id : hm->unitIds)
      out += "it is a hidden module in the package " + quoted(unitForUser(env, id)) + "\n";
  } else if (auto* un = std::get_if<ghc::lookup::Unusable>(&result)) {
    out = "Could not load module " + quoted(moduleName) + "\n";
    for (const auto& u : un->units)
      out += ghc::unusableUnitText(u) + "\n";
  } else if (auto* am = std::get_if<ghc::lookup::Ambiguous>(&result)) {
    out = "Ambiguous module name " + quoted(moduleName) + ":\n  it was found in multiple packages:";
    for (const auto& id : am->unitIds)
      out += " " + unitForUser(env, id);
    return out;
  } else {
    // Reached when the lookup did succeed, so a caller passing a Found result still gets a
    // sentence.
    return "Module " + quoted(moduleName) + " was found";
  }
  return out + verbose;
}

} // namespace Ruvudizaraz::ODU::GHC::Compat
