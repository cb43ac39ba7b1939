// Component settings, cache directories, unit ids and component sessions.
#include "Ruvudizaraz/ODU/Session/Components.hpp"

#include "Ruvudizaraz/ODU/GHC/Compat.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

namespace Ruvudizaraz::ODU::Session {
namespace fs = std::filesystem;
using vesk::plugin::Priority;

namespace {

// The whole string must match, each dotted part starting with a capital: "Data.Map" passes, while
// "Foo.hs" and "src/Foo" fail and are taken as files.
bool isModuleName(const std::string& s) {
  static const std::regex re(R"(^[A-Z][A-Za-z0-9_']*(\.[A-Z][A-Za-z0-9_']*)*$)");
  return std::regex_match(s, re);
}

// Normalised, without the trailing separator that "dir/." leaves.
std::string absoluteIn(const std::string& root, const std::string& p) {
  // An empty path stays empty; joined to the root it would turn into the root itself.
  if (p.empty()) return p;
  fs::path path(p);
  std::string out = (path.is_absolute() ? path : fs::path(root) / path).lexically_normal().string();
  // The size test keeps "/" intact, while "." under "/p" normalises to "/p/" and ends as "/p".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void absolutise(std::optional<std::string>& p, const std::string& root) {
  if (p) p = absoluteIn(root, *p);
}

} // namespace

ghc::Outcome<HscEnv> freshCompilerSession(std::shared_ptr<const ghc::GhcProbe> probe) {
  HscEnv env;
  env.hsc_ghc = probe;
  // Interface and .hie files are what our compile step publishes.
  env.hsc_dflags.setGeneralFlag("write-interface", true);
  env.hsc_dflags.setGeneralFlag("write-ide-info", true);
  auto units = GHC::Compat::initUnitEnv(env.hsc_dflags, *probe);
  if (!units) return units.error();
  env.hsc_unit_env = units.value();
  return env;
}

// Splits the component's arguments into flags and targets, parses the flags together with the
// rendered base, anchors relative paths at the component root and last forces the settings our
// compile step relies on. The forced settings come after the parse so that the component's own
// options can't undo them.
std::pair<ghc::DynFlags, std::vector<Types::Target>>
applyComponentOptions(const hiebios::ComponentOptions& opts, const ghc::DynFlags& base,
                      const ghc::GhcProbe& ghc, ghc::NameCache& nc) {
  const std::string& root = opts.componentRoot;
  std::vector<std::string> flags;
  std::vector<Types::Target> targets;
  const auto& args = opts.componentOptions;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (!a.empty() && a[0] == '-') {
      flags.push_back(a);
      // The flag's argument is consumed here, or the next round would take it for a module or file
      // target. A flag that ends the list is passed on alone.
      if (ghc::takesSeparateArgument(a) && i + 1 < args.size()) flags.push_back(args[++i]);
    } else if (isModuleName(a)) {
      targets.push_back(Types::TargetModule{ghc::ModuleName{nc.intern(a)}});
    } else if (!a.empty()) {
      targets.push_back(Types::TargetFile{Types::toNormalizedFilePathPrime(absoluteIn(root, a))});
    }
  }
  std::vector<std::string> all = base.render();
  all.insert(all.end(), flags.begin(), flags.end());
  ghc::DynFlags d = ghc::DynFlags::parse(all, ghc);

  // Paths absolute against the component root, not the process's directory.
  for (auto& p : d.importPaths)
    p = absoluteIn(root, p);
  for (auto& db : d.packageDbs)
    if (!db.path.empty()) db.path = absoluteIn(root, db.path);
  for (auto& q : d.quoteIncludes)
    q = absoluteIn(root, q);
  absolutise(d.hiDir, root);
  absolutise(d.hieDir, root);
  absolutise(d.objectDir, root);
  absolutise(d.stubDir, root);
  absolutise(d.dumpDir, root);
  absolutise(d.tmpDir, root);
  // GHC's implicit "." is the component root.
  if (!d.importPathsCleared && std::find(d.importPaths.begin(), d.importPaths.end(),
                                         absoluteIn(root, ".")) == d.importPaths.end())
    d.importPaths.insert(d.importPaths.begin(), absoluteIn(root, "."));

  d = GHC::setUpTypedHoles(std::move(d));
  // Optimisation off. An optimised component's build reads the unfoldings
  // in interfaces, and GHC's warnings about RULES that an inlining would
  // shadow (-Winline-rule-shadowing) need them: those stay read.
  auto& g = d.generalFlags;
  // The last -O flag decides: "-O2" then "-O0" counts as not optimised, "-O0" then "-O1" as
  // optimised.
  bool optimised = false;
  for (const auto& f : g)
    if (f.rfind("-O", 0) == 0) optimised = f != "-O0";
  // Must follow the loop above, which still needs the flags erased here. Afterwards "-O0" is the
  // only one of its kind.
  g.erase(std::remove_if(g.begin(), g.end(),
                         [](const std::string& f) { return f.rfind("-O", 0) == 0; }),
          g.end());
  g.push_back("-O0");
  if (optimised) d.setGeneralFlag("ignore-interface-pragmas", false);
  d.setGeneralFlag("ignore-optim-changes", true);
  d.setGeneralFlag("ignore-hpc-changes", true);
  // Our compile step reads both; GHC in-process would have dropped them.
  d.setGeneralFlag("write-interface", true);
  d.setGeneralFlag("write-ide-info", true);
  d.disableWarningsAsErrors();
  return {std::move(d), std::move(targets)};
}

ghc::DynFlags applyCacheDirs(const vesk::plugin::Recorder<Log>& recorder, const CacheDirs& dirs,
                             ghc::DynFlags flags) {
  vesk::plugin::logWith(recorder, Priority::Info,
                        Log(LogInterfaceFilesCacheDir{dirs.hiCacheDir.value_or(cacheDir)}));
  // A directory that is not set leaves the component's own choice standing.
  if (dirs.hiCacheDir) flags.hiDir = dirs.hiCacheDir;
  if (dirs.hieCacheDir) flags.hieDir = dirs.hieCacheDir;
  if (dirs.oCacheDir) flags.objectDir = dirs.oCacheDir;
  return flags;
}

ghc::DynFlags componentFlags(const std::vector<std::string>& options, ghc::DynFlags flags) {
  // Components that didn't name their unit would all be "main". The digest keeps those with
  // different options apart, and the same options give the same id on each load.
  if (GHC::Compat::homeUnitId_(flags) == "main") flags.thisUnitId = "main-" + digestOfList(options);
  return flags;
}

// Combines a newly loaded component with those already known for the same cradle file, gives each
// its cache directories and builds one compiler session from the new component's flags. The new
// component is returned apart from the older ones.
ghc::Outcome<ComponentSessions> buildComponentSessions(const vesk::plugin::Recorder<Log>& recorder,
                                                       const SessionLoadingOptions& options,
                                                       std::shared_ptr<const ghc::GhcProbe> probe,
                                                       const std::optional<std::string>& cradleFile,
                                                       RawComponentInfo raw,
                                                       CradleSessions& sessions) {
  // The new component goes first; the split into new and old at the end depends on this order.
  std::vector<RawComponentInfo> all{raw};
  // An earlier entry with the new component's unit id is left out, so loading a component again
  // replaces it instead of listing it twice.
  if (auto it = sessions.find(cradleFile); it != sessions.end())
    for (auto& old : it->second.second)
      if (old.rawComponentUnitId != raw.rawComponentUnitId) all.push_back(old);

  std::vector<ComponentInfo> infos;
  std::vector<std::string> ids;
  for (const auto& c : all) {
    // The component's own flags: a new sibling leaves its caches in place.
    auto dirs = options.getCacheDirs(c.rawComponentUnitId, c.rawComponentCOptions.componentOptions);
    // applyCacheDirs works on a copy of the flags. The raw entries stored below keep their
    // original directories, and the next call starts from those again.
    infos.push_back(ComponentInfo{c.rawComponentUnitId,
                                  applyCacheDirs(recorder, dirs, c.rawComponentDynFlags),
                                  {},
                                  c.rawComponentTargets,
                                  c.rawComponentFP,
                                  c.rawComponentCOptions,
                                  c.rawComponentDependencyInfo});
    ids.push_back(c.rawComponentUnitId);
  }
  vesk::plugin::logWith(recorder, Priority::Info, Log(LogMakingNewHscEnv{ids}));

  auto fresh = freshCompilerSession(probe);
  if (!fresh) return fresh.error();
  HscEnv session = GHC::Compat::hscSetFlags(raw.rawComponentDynFlags, fresh.value());
  // The unit environment that came with the fresh session was made from default flags, so it is
  // computed again for the component's flags.
  auto units = GHC::Compat::initUnitEnv(session.hsc_dflags, *probe);
  if (!units) return units.error();
  session.hsc_unit_env = units.value();

  // Stored only once both fallible steps have succeeded; an error return leaves the earlier
  // session and component list for this cradle in place.
  sessions[cradleFile] = {session, all};
  ComponentSessions out{session, infos.front(), {}};
  // Everything after the first entry is a sibling from an earlier load; on the first load for a
  // cradle this is empty.
  out.oldComponents.assign(infos.begin() + 1, infos.end());
  return out;
}

} // namespace Ruvudizaraz::ODU::Session
