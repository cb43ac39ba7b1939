// Sessions with identity and their once-computed package facts.
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"

#include "Ruvudizaraz/ODU/Core/Tracing.hpp"

#include <atomic>
#include <filesystem>

namespace Ruvudizaraz::ODU::GHC {
namespace fs = std::filesystem;

namespace {
// Builds compiler sessions that are compared by number alone, each construction or update drawing
// a fresh one from this process-wide counter. The factory functions all go through
// newHscEnvEqWithImportPaths, which stores the session and prepares two lazy computations that
// start when first read. Import directories may be held beside the session instead of in its
// flags, and hscEnvWithImportPaths puts them back.
std::atomic<std::uint64_t> nextUnique{1};

std::vector<PackageExport> computePackageExports(const GHC::Compat::HscEnv& env) {
  std::vector<PackageExport> out;
  if (!env.hsc_unit_env || !env.hsc_unit_env->ue_units) return out;
  const auto& units = *env.hsc_unit_env->ue_units;
  for (const auto& flag : env.hsc_dflags.packageFlags) {
    if (flag.kind != ghc::PackageFlag::Kind::Package &&
        flag.kind != ghc::PackageFlag::Kind::PackageId)
      continue;
    // Whatever follows the first space is dropped: "base (Data.List as L)" is looked up as "base".
    // Without a space, find returns npos and the whole argument is kept.
    std::string arg = flag.argument.substr(0, flag.argument.find(' '));
    for (const auto* u : units.units()) {
      // A unit id matches exactly, visible or not; a package name, with or without its version,
      // counts only for a visible unit.
      bool named = flag.kind == ghc::PackageFlag::Kind::PackageId
                       ? u->id == arg
                       : (u->name == arg || u->nameVersion() == arg) && units.isVisible(u->id);
      if (!named) continue;
      for (const auto& m : u->exposedModules)
        out.push_back({m, u->id});
      // A re-export is credited to the unit it comes from, not to the one passing it on.
      for (const auto& r : u->reexports)
        out.push_back({r.name, r.fromUnit});
      // Only the first matching unit contributes for each flag.
      break;
    }
  }
  return out;
}
} // namespace

const std::vector<PackageExport>& HscEnvEq::envPackageExports() const {
  return packageExports_->get();
}

const std::optional<std::vector<std::string>>& HscEnvEq::envVisibleModuleNames() const {
  return visibleModuleNames_->get();
}

std::shared_ptr<const HscEnvEq>
newHscEnvEqWithImportPaths(std::optional<std::set<std::string>> importPaths,
                           GHC::Compat::HscEnv env, HscEnvEq::InMemoryComponents deps) {
  std::shared_ptr<HscEnvEq> e(new HscEnvEq());
  e->envUnique_ = nextUnique.fetch_add(1);
  e->hscEnv_ = env;
  e->deps_ = std::move(deps);
  e->envImportPaths_ = std::move(importPaths);
  // Both closures own a copy of the session value, since they may run long after this call
  // returns.
  e->packageExports_ = std::make_shared<Once<std::vector<PackageExport>>>([env] {
    return Core::Tracing::withTrace("Package Exports",
                                    [&](auto) { return computePackageExports(env); });
  });
  e->visibleModuleNames_ = std::make_shared<Once<std::optional<std::vector<std::string>>>>(
      [env]() -> std::optional<std::vector<std::string>> {
        if (!env.hsc_unit_env || !env.hsc_unit_env->ue_units) return std::nullopt;
        return env.hsc_unit_env->ue_units->visibleModuleNames();
      });
  return e;
}

std::shared_ptr<const HscEnvEq> newHscEnvEq(const std::string& cradlePath, GHC::Compat::HscEnv env,
                                            HscEnvEq::InMemoryComponents deps, bool modulesOnDisk) {
  fs::path dir = fs::path(cradlePath).parent_path();
  // A bare file name has no parent path, so the current directory stands in.
  if (dir.empty()) dir = ".";
  std::set<std::string> paths;
  for (const auto& p : env.hsc_dflags.importPaths) {
    fs::path joined = fs::path(p).is_absolute() ? fs::path(p) : dir / p;
    // With the cradle at /proj/hie.yaml, "src/../lib/" becomes "/proj/lib/" here and "/proj/lib"
    // below, so both spellings of a directory share one set entry. The root "/" keeps its slash.
    std::string out = fs::absolute(joined).lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    paths.insert(out);
  }
  env.hsc_dflags.setImportPaths({});
  auto made = newHscEnvEqWithImportPaths(std::move(paths), std::move(env), std::move(deps));
  // The object was created non-const and nobody else holds it yet, so this late write keeps it
  // immutable for its readers.
  std::const_pointer_cast<HscEnvEq>(made)->envModulesOnDisk_ = modulesOnDisk;
  return made;
}

std::shared_ptr<const HscEnvEq> newHscEnvEqPreserveImportPaths(GHC::Compat::HscEnv env,
                                                               HscEnvEq::InMemoryComponents deps) {
  return newHscEnvEqWithImportPaths(std::nullopt, std::move(env), std::move(deps));
}

std::shared_ptr<const HscEnvEq> updateHscEnvEq(const HscEnvEq& old, GHC::Compat::HscEnv env) {
  // The copy shares both computations with the old session, so their results still describe the
  // session they were created from.
  std::shared_ptr<HscEnvEq> e(new HscEnvEq(old));
  e->envUnique_ = nextUnique.fetch_add(1);
  e->hscEnv_ = std::move(env);
  return e;
}

GHC::Compat::HscEnv hscEnvWithImportPaths(const HscEnvEq& e) {
  auto env = e.hscEnv();
  // A present but empty set still replaces the flags' paths; no set leaves them as they are.
  if (e.envImportPaths())
    env.hsc_dflags.setImportPaths({e.envImportPaths()->begin(), e.envImportPaths()->end()});
  return env;
}

std::string showHscEnvEq(const HscEnvEq& e) {
  return "HscEnvEq " + std::to_string(e.envUnique());
}

} // namespace Ruvudizaraz::ODU::GHC
