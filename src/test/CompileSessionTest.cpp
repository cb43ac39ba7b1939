// The compile step with Template Haskell over home code, dependency
// sessions merged by their precedence rules, and name lookup through
// interfaces written by the installed GHC.
#include "CompileTestSupport.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "ghc/Name.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

using GHC::Compat::HomeModInfo;
using GHC::Compat::HscEnv;
using test::fixture;
using test::Project;

// Exercises the compile step from the session side: entries are put into a session's home unit
// graph, sessions are merged, and a module is then compiled or a name looked up against the
// outcome. The helper here wraps an interface as a home module entry with no linkable, so object
// code for a splice has to come through the getLinkables callback. The two splice tests compile
// dependencies first, merge them into a session, and typecheck the splicing module in it. The
// merge tests build entries by hand without interfaces and tell them apart by source path.
HomeModInfo homeInfo(const ModSummaryResult& s, std::shared_ptr<const ghc::ModIface> iface) {
  const auto& ms = *s.msrModSummary;
  return HomeModInfo{ms.ms_mod,      ghc::HscSource::HsSrcFile, *ms.ms_location.hsFile,
                     ms.ms_location, std::move(iface),          std::nullopt};
}

// Each file compiled to object code, as the linkable rule does.
CompileOptions objectCodeHelpers(const Project& p, int& calls) {
  CompileOptions h;
  // The callback keeps references to the project and the counter, so both must outlive the
  // returned options.
  h.getLinkables = [&p, &calls](const std::vector<Types::NormalizedFilePath>& files) {
    // Counts invocations, not files, so a test can check that one request covered a whole compile.
    ++calls;
    std::vector<LinkableResult> out;
    for (const auto& f : files) {
      auto s = p.summary(f.path).msrModSummary;
      // These options carry no getLinkables of their own, so compiling a dependency does not call
      // back into this helper.
      CompileOptions o;
      o.objectCode = true;
      // The summary's flags are set on the session first, so the object code is built under the
      // settings recorded for that file.
      auto step =
          compileModule(GHC::Compat::hscSetFlags(s->ms_hspp_opts, p.session->hscEnv()), *s, o);
      // std::get throws when the outcome holds another alternative, so a dependency that fails to
      // compile ends the test instead of yielding a short list.
      const auto& r = std::get<std::shared_ptr<const CompileResult>>(step.outcome);
      EXPECT_TRUE(r->objectFile && r->dynObjectFile);
      // The hash comes from the bytes of the dynamic object, so it follows the content of the
      // object and not its path or time.
      std::string hash = GHC::fingerprintToBS(
          GHC::fingerprintFromByteString(GHC::test::readFile(*r->dynObjectFile)));
      out.push_back({Core::HomeModInfo{s->ms_mod, r->iface, {}, r->objectFile}, hash});
    }
    return out;
  };
  return h;
}

TEST(CompileSession, TemplateHaskellSpliceRunsAHomeModulesCode) {
  // Both passes build their own Project, and with it their own scratch cache, so objects made in
  // one pass cannot satisfy the other.
  for (bool withLinkables : {false, true}) {
    Project p;
    auto [depDs, dep] = p.typecheck(fixture("Dep.hs"), false);
    ASSERT_TRUE(dep);
    auto th = p.summary(fixture("Th.hs"));
    // Dep enters as an extra home module with its interface but no object code. Whether the splice
    // can run then depends on the helpers alone.
    HscEnv deps =
        mergeEnvs(p.session->hscEnv(), nullptr, *th.msrModSummary,
                  {homeInfo(p.summary(fixture("Dep.hs")), dep->tmrTypechecked.get()->iface)}, {});
    int calls = 0;
    CompileOptions helpers = withLinkables ? objectCodeHelpers(p, calls) : CompileOptions{};
    auto [ds, r] = p.typecheck(fixture("Th.hs"), false, std::nullopt, helpers, &deps);
    if (!withLinkables) {
      // GHC's splice runner cannot load Dep without its object code.
      EXPECT_FALSE(r);
      // An assertion, not an expectation, because ds[0] is read next.
      ASSERT_FALSE(ds.empty());
      EXPECT_NE(ds[0].diagnostic.message.find("cannot find object file for module"),
                std::string::npos)
          << ds[0].diagnostic.message;
      // The failing pass must not have produced Dep's object as a side effect.
      EXPECT_FALSE(std::filesystem::exists(p.cache / "o" / "Dep.dyn_o"));
      continue;
    }
    ASSERT_TRUE(r) << (ds.empty() ? "" : ds[0].diagnostic.message);
    // The streamed message is evaluated only if the check fails, so ds[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(ds.empty()) << ds[0].diagnostic.message;
    EXPECT_EQ(calls, 1);
    // The objects and the dynamic interface land in the scratch cache because the helper compiles
    // under the project's own -odir and -hidir.
    EXPECT_TRUE(std::filesystem::exists(p.cache / "o" / "Dep.dyn_o"));
    EXPECT_TRUE(std::filesystem::exists(p.cache / "o" / "Dep.o"));
    EXPECT_TRUE(std::filesystem::exists(p.cache / "hi" / "Dep.dyn_hi"));
    // Stops the test unless there is exactly one entry, since the next two checks read begin().
    ASSERT_EQ(r->tmrRuntimeModules.size(), 1u);
    EXPECT_EQ(r->tmrRuntimeModules.begin()->first.moduleName.moduleNameFS.str(), "Dep");
    // Sixteen bytes is the raw form of a fingerprint's two 64-bit words; hexadecimal text would be
    // 32 characters.
    EXPECT_EQ(r->tmrRuntimeModules.begin()->second.size(), 16u);
  }
}

TEST(CompileSession, SpliceRunsCodeTwoImportsAwayThroughMergedSessions) {
  Project p;
  auto [depDs, dep] = p.typecheck(fixture("Dep.hs"), false);
  auto [viaDs, via] = p.typecheck(fixture("ReDep.hs"), false);
  ASSERT_TRUE(dep && via);
  auto info = [&](const std::string& file, const TcModuleResult& r) {
    return homeInfo(p.summary(fixture(file)), r.tmrTypechecked.get()->iface);
  };
  // As the dependency-session rule merges them: ReDep's session holds Dep,
  // ThFar's is given only its direct import and ReDep's session.
  HscEnv viaSession =
      mergeEnvs(p.session->hscEnv(), nullptr, *p.summary(fixture("ReDep.hs")).msrModSummary,
                {info("Dep.hs", *dep)}, {});
  // Dep is not among the direct imports given here. It can reach ThFar solely through viaSession,
  // which therefore has to be built first.
  HscEnv thSession =
      mergeEnvs(p.session->hscEnv(), nullptr, *p.summary(fixture("ThFar.hs")).msrModSummary,
                {info("ReDep.hs", *via)}, {viaSession});
  int calls = 0;
  auto [ds, r] = p.typecheck(fixture("ThFar.hs"), false, std::nullopt, objectCodeHelpers(p, calls),
                             &thSession);
  ASSERT_TRUE(r) << (ds.empty() ? "" : ds[0].diagnostic.message);
  std::vector<std::string> runtime;
  for (const auto& [m, hash] : r->tmrRuntimeModules)
    runtime.push_back(m.moduleName.moduleNameFS.str());
  // Sorting frees the comparison from the iteration order of tmrRuntimeModules.
  std::sort(runtime.begin(), runtime.end());
  EXPECT_EQ(runtime, (std::vector<std::string>{"Dep", "ReDep"}));
}

TEST(CompileSession, MergedSessionsKeepTheirPrecedence) {
  Project p;
  // Names are interned in the session's own interner, so the modules built here and those of the
  // session share one table.
  ghc::Interner& in = *p.session->hscEnv().hsc_interner;
  auto mod = [&](const std::string& name) {
    return ghc::Module{ghc::Unit{ghc::UnitKind::RealUnit, ghc::UnitId{in.intern("main")}, nullptr},
                       ghc::ModuleName{in.intern(name)}};
  };
  // Fills in just the module, the source kind and the path. The interface stays unset, as these
  // entries are merged and never compiled.
  auto info = [&](const std::string& name, ghc::HscSource src, std::string file) {
    HomeModInfo i;
    i.hm_module = mod(name);
    i.hm_src = src;
    i.hm_source_file = file;
    return i;
  };
  auto shared = [&](const std::string& name, ghc::HscSource src, std::string file) {
    return std::make_shared<const HomeModInfo>(info(name, src, std::move(file)));
  };
  auto found = [](std::string file) {
    ghc::ModLocation l;
    l.hsFile = file;
    return std::make_shared<const GHC::Compat::InstalledFindResult>(
        GHC::Compat::InstalledFound{l, "main", ""});
  };
  // The module being compiled, main:A at /p/A.hs. The first dependency below claims another
  // location for the same key.
  GHC::ModSummary self;
  self.ms_mod = mod("A");
  self.ms_location.hsFile = "/p/A.hs";

  HscEnv d1 = p.session->hscEnv(), d2 = p.session->hscEnv();
  // The boot entry sits in the first dependency and the source entry in the second, so order alone
  // would pick the wrong one: source has to win by its kind.
  d1.hsc_HUG["main"]["B"] = shared("B", ghc::HscSource::HsBootFile, "/p/B.hs-boot");
  d2.hsc_HUG["main"]["B"] = shared("B", ghc::HscSource::HsSrcFile, "/p/B.hs");
  d2.hsc_HUG["other"]["Z"] = shared("Z", ghc::HscSource::HsSrcFile, "/q/Z.hs");
  // A new cache is assigned instead of changing the one the copied session points to. Its entries
  // set up three conflicts: main:A against the file itself, main:C as boot against source, and /f
  // with differing fingerprints.
  d1.hsc_FC = std::make_shared<GHC::Compat::FinderCache>(
      GHC::Compat::FinderCache::ModuleMap{{"main:A", found("/elsewhere/A.hs")},
                                          {"main:C", found("/p/C.hs-boot")}},
      GHC::Compat::FinderCache::FileMap{{"/f", ghc::Fingerprint{1, 1}}});
  d2.hsc_FC = std::make_shared<GHC::Compat::FinderCache>(
      GHC::Compat::FinderCache::ModuleMap{{"main:C", found("/p/C.hs")}},
      GHC::Compat::FinderCache::FileMap{{"/f", ghc::Fingerprint{2, 2}}});
  // Set on a dependency to show that the merged session does not inherit it.
  d1.hsc_type_env_vars = true;

  HscEnv merged = mergeEnvs(p.session->hscEnv(), nullptr, self, {}, {d1, d2});
  EXPECT_EQ(merged.hsc_HUG["main"]["B"]->hm_source_file, "/p/B.hs") << "source beats boot";
  // Comparing shared pointers checks identity: the merged graph refers to the very entry the
  // dependency holds.
  EXPECT_EQ(merged.hsc_HUG["other"]["Z"], d2.hsc_HUG["other"]["Z"]) << "shared, not copied";
  auto modules = merged.hsc_FC->modules();
  EXPECT_EQ(*std::get<GHC::Compat::InstalledFound>(*modules["main:A"]).location.hsFile, "/p/A.hs")
      << "the file's own location stays";
  EXPECT_EQ(*std::get<GHC::Compat::InstalledFound>(*modules["main:C"]).location.hsFile, "/p/C.hs");
  // File fingerprints have no boot or source kind to rank them, so the first dependency listed
  // decides: d1 gives {1, 1}, d2 gives {2, 2}.
  EXPECT_EQ(merged.hsc_FC->files().at("/f"), (ghc::Fingerprint{1, 1})) << "earliest wins";
  EXPECT_FALSE(merged.hsc_type_env_vars);
  EXPECT_EQ(d1.hsc_FC->modules().size(), 2u) << "dependency caches are not changed";

  // Here B is a source module both in d2 and in the extra list, so kind cannot settle it; the
  // extra module wins.
  HscEnv overridden = mergeEnvs(p.session->hscEnv(), nullptr, self,
                                {info("B", ghc::HscSource::HsSrcFile, "/extra/B.hs")}, {d1, d2});
  EXPECT_EQ(overridden.hsc_HUG["main"]["B"]->hm_source_file, "/extra/B.hs");

  // With nothing to merge, the finder cache holds one module, the file itself, and no file
  // fingerprints.
  HscEnv alone = mergeEnvs(p.session->hscEnv(), nullptr, self, {}, {});
  EXPECT_EQ(alone.hsc_FC->modules().size(), 1u);
  EXPECT_TRUE(alone.hsc_FC->files().empty());
}

// Home modules join the graph under their own units, replacing a module of
// the same name; nothing else of the session changes.
TEST(CompileSession, LoadModulesHomeExtendsTheHomeUnitGraph) {
  Project p;
  ghc::Interner& in = *p.session->hscEnv().hsc_interner;
  auto info = [&](const std::string& unit, const std::string& name, std::string file) {
    HomeModInfo i;
    i.hm_module =
        ghc::Module{ghc::Unit{ghc::UnitKind::RealUnit, ghc::UnitId{in.intern(unit)}, nullptr},
                    ghc::ModuleName{in.intern(name)}};
    i.hm_source_file = std::move(file);
    return i;
  };
  HscEnv env = p.session->hscEnv();
  env.hsc_HUG["main"]["B"] = std::make_shared<const HomeModInfo>(info("main", "B", "/old/B.hs"));
  // Switched on so that both calls below can be seen to clear it, even the one that is given no
  // modules.
  env.hsc_type_env_vars = true;

  HscEnv none = GHC::Compat::loadModulesHome({}, env);
  EXPECT_FALSE(none.hsc_type_env_vars);
  EXPECT_EQ(none.hsc_HUG, env.hsc_HUG);

  // B replaces an existing entry, Z opens a new unit, and C is given twice to show that the later
  // one, /p2/C.hs, wins.
  HscEnv loaded =
      GHC::Compat::loadModulesHome({info("main", "B", "/new/B.hs"), info("other", "Z", "/q/Z.hs"),
                                    info("main", "C", "/p/C.hs"), info("main", "C", "/p2/C.hs")},
                                   env);
  // Flattens the graph into keys such as main:B. Comparing whole maps also catches an entry that
  // should not be there.
  std::map<std::string, std::string> files;
  for (const auto& [unit, hpt] : loaded.hsc_HUG)
    for (const auto& [name, i] : hpt)
      files[unit + ":" + name] = i->hm_source_file.string();
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {"main:B", "/new/B.hs"}, {"main:C", "/p2/C.hs"}, {"other:Z", "/q/Z.hs"}}));
  EXPECT_FALSE(loaded.hsc_type_env_vars);
  // Pointer comparisons: the finder cache and the unit environment are shared with the argument,
  // not rebuilt.
  EXPECT_EQ(loaded.hsc_FC, env.hsc_FC);
  EXPECT_EQ(loaded.hsc_unit_env, env.hsc_unit_env);
  EXPECT_EQ(env.hsc_HUG.at("main").at("B")->hm_source_file, "/old/B.hs") << "the argument stays";
}

TEST(CompileSession, LookupNameReadsInterfaces) {
  Project p;
  // Typechecking Dep publishes its interface into the project's cache. The session itself is not
  // extended with Dep, so the lookup has to read that interface.
  auto [ds, dep] = p.typecheck(fixture("Dep.hs"), false);
  ASSERT_TRUE(dep);
  const HscEnv& env = p.session->hscEnv();
  // The names asked for below and the interface cache use this one name cache, so it is created
  // first.
  ghc::NameCache names;
  ghc::IfaceCache ifaces(names);
  // Yields the id of the installed unit that exposes a module. Without a unit environment the
  // lookup is NotFound and std::get throws, so call it only under the check further down.
  auto unitOf = [&](const std::string& module) {
    auto found = std::get<ghc::lookup::Found>(env.hsc_unit_env
                                                  ? env.hsc_unit_env->ue_units->lookupModule(module)
                                                  : ghc::ModuleLookup{ghc::lookup::NotFound{}});
    return found.unitId;
  };
  auto name = [&](const std::string& unit, const std::string& module, ghc::NameSpace ns,
                  const std::string& occ) {
    ghc::Module m{ghc::Unit{ghc::UnitKind::RealUnit, ghc::UnitId{names.intern(unit)}, nullptr},
                  ghc::ModuleName{names.intern(module)}};
    return names.externalName(m, ghc::OccName{ns, names.intern(occ)}, ghc::UnhelpfulSpan{});
  };
  using K = ghc::TyThing::Kind;
  // An empty kind means that the lookup must answer nothing.
  struct Case {
    ghc::Name name;
    std::optional<K> kind;
  };
  // One hit and three ways to miss: a module with no interface, a name its interface does not
  // declare, and an internal name, which belongs to no module.
  std::vector<Case> cases = {
      {name("main", "Dep", ghc::NameSpace::VarName, "answer"), K::AnId},
      {name("main", "Nowhere", ghc::NameSpace::VarName, "x"), std::nullopt},
      {name("main", "Dep", ghc::NameSpace::VarName, "notThere"), std::nullopt},
      {names.internalName(ghc::OccName{ghc::NameSpace::VarName, names.intern("local")},
                          ghc::UnhelpfulSpan{}),
       std::nullopt},
  };
  if (env.hsc_unit_env) {
    // Things an interface declares (wired-in ones, like Maybe, it does not).
    std::string base = unitOf("Data.Maybe");
    const std::string identity = "Data.Functor.Identity";
    // The type and its constructor are both spelled Identity, so the name space alone separates
    // ATyCon from AConLike. The unit found for Data.Maybe is reused, which requires both modules
    // to live in it.
    cases.push_back({name(base, identity, ghc::NameSpace::TcClsName, "Identity"), K::ATyCon});
    cases.push_back({name(base, identity, ghc::NameSpace::DataName, "Identity"), K::AConLike});
    cases.push_back({name(base, "Data.Maybe", ghc::NameSpace::VarName, "fromMaybe"), K::AnId});
  }
  for (const auto& c : cases) {
    auto t = lookupName(env, ifaces, c.name);
    EXPECT_EQ(t.has_value(), c.kind.has_value()) << c.name.nameOccName.occNameFS.str();
    // A wrong presence is already reported above; the kind is compared only when there is one on
    // both sides.
    if (t && c.kind) {
      EXPECT_EQ(t->kind, *c.kind) << c.name.nameOccName.occNameFS.str();
      EXPECT_TRUE(t->decl);
    }
  }
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
