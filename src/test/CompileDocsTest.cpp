// Documentation batches from real `.hi` files, package dependencies,
// `.hie` loading and relative import paths; the core-file stand-ins.
#include "RecompTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Docs.hpp"
#include "Ruvudizaraz/ODU/Core/CoreFile.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Core::Compile::recomp_test {
namespace {

// Builds a session from the summary's own flags and the installed compiler. A failure to set up
// the units is recorded without ending the test, because a function that returns a value cannot
// use ASSERT; the session then comes back without a unit environment.
GHC::Compat::HscEnv sessionOf(const Project& p, const GHC::ModSummary& s) {
  (void)p;
  GHC::Compat::HscEnv env;
  env.hsc_ghc = GHC::test::installedGhc();
  // Has to come before initUnitEnv, which is given these flags.
  env.hsc_dflags = s.ms_hspp_opts;
  auto units = GHC::Compat::initUnitEnv(env.hsc_dflags, *env.hsc_ghc);
  EXPECT_TRUE(units);
  if (units) env.hsc_unit_env = units.value();
  return env;
}

TEST(Docs, BatchAnswersEachNameInOrder) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Documented");
  p.addFixture("Shapes");
  ASSERT_TRUE(p.build("Documented"));
  ASSERT_TRUE(p.build("Shapes"));
  auto s = p.summary("Documented");
  auto env = sessionOf(p, s);
  // Makes the external name of a variable in the summary's module. It carries no source position,
  // so the lookup has to work from module and occurrence name alone.
  auto name = [&](const GHC::ModSummary& in, const char* occ) {
    ghc::OccName o{ghc::NameSpace::VarName, p.names.intern(occ)};
    return p.names.externalName(in.ms_mod, o, ghc::UnhelpfulSpan{});
  };
  // An internal name belongs to no module, so there is no interface to look in; it must yield a
  // message in its own slot and leave the rest of the batch alone.
  ghc::Name local =
      p.names.internalName({ghc::NameSpace::VarName, p.names.intern("x")}, ghc::UnhelpfulSpan{});
  ghc::IfaceCache ifaces(p.names);
  // No names is a success with no answers, not an error.
  EXPECT_TRUE(getDocsBatch(env, ifaces, {}).value().empty());
  // The names span two modules and start with one that must fail, so the result shows both the
  // order and that one failure does not stop the others.
  auto r = getDocsBatch(env, ifaces,
                        {local, name(s, "documented"), name(s, "plain"), name(s, "withArgs"),
                         name(p.summary("Shapes"), "greet")});
  ASSERT_TRUE(r) << r.error().message;
  const auto& out = r.value();
  ASSERT_EQ(out.size(), 5u);
  // std::get throws when the other alternative is held, so each of these lines also checks whether
  // the slot is a message or documentation.
  EXPECT_NE(std::get<std::string>(out[0]).find("has no module"), std::string::npos);
  // The text after the comment marker is kept as written, leading space included.
  EXPECT_EQ(std::get<ghc::NameDocs>(out[1]).declDoc.value_or(""), " Says what it is.");
  // "plain" has no documentation but its module has some, so the slot holds empty docs. Compare
  // "greet" below, whose module has none at all and which gets a message.
  EXPECT_FALSE(std::get<ghc::NameDocs>(out[2]).declDoc);
  EXPECT_TRUE(std::get<ghc::NameDocs>(out[2]).argDocs.empty());
  auto args = std::get<ghc::NameDocs>(out[3]).argDocs;
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], " the first");
  // A module without any documentation: a failure for its name only.
  EXPECT_NE(std::get<std::string>(out[4]).find("Can't find any documentation for Shapes"),
            std::string::npos);

  // A module whose interface cannot be found ends the batch.
  GHC::ModSummary gone = s;
  // Only the module name changes; the unit stays that of the real module.
  gone.ms_mod.moduleName = ghc::ModuleName{p.names.intern("Gone")};
  // Here the whole result is the error, unlike the per-name messages above.
  EXPECT_FALSE(getDocsBatch(env, ifaces, {name(gone, "x")}));
  // A name that is no module name never reaches the file system.
  for (const char* bad :
       {".etc.passwd", "../x", "a.B", "../Documented", "Documented/..", "lower", "A..B", "", "A."})
    EXPECT_FALSE(isModuleName(bad)) << bad;
  EXPECT_TRUE(isModuleName("Data.Map.Strict"));
}

TEST(Docs, PackageDepsHieLoadingAndRelativeImports) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Shapes");
  ASSERT_TRUE(p.build("Shapes"));
  auto s = p.summary("Shapes");
  auto env = sessionOf(p, s);
  // The result is a variant: diagnostics on failure, a list of unit ids on success.
  auto unknown = computePackageDeps(env, "no-such-unit-1.0");
  ASSERT_TRUE(std::holds_alternative<std::vector<Types::FileDiagnostic>>(unknown));
  const auto& ds = std::get<std::vector<Types::FileDiagnostic>>(unknown);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].diagnostic.message, "unknown package: no-such-unit-1.0");
  // base depends on ghc-prim among others.
  std::string base;
  // The id is looked up by package name, so the test does not depend on how the installed compiler
  // spells it.
  for (const auto* u : env.hsc_unit_env->ue_units->units())
    if (u->name == "base") base = u->id;
  ASSERT_FALSE(base.empty());
  auto deps = std::get<std::vector<std::string>>(computePackageDeps(env, base));
  // Compared by prefix, since an id may go on after the package name.
  EXPECT_TRUE(std::any_of(deps.begin(), deps.end(),
                          [](const std::string& d) { return d.rfind("ghc-prim", 0) == 0; }));

  auto hie = loadHieFile(p.names, s.ms_location.hieFile);
  ASSERT_TRUE(hie);
  EXPECT_EQ(hie.value().hie_module.moduleName.moduleNameFS.str(), "Shapes");
  EXPECT_FALSE(loadHieFile(p.names, dir / "missing.hie"));

  ghc::DynFlags flags;
  // "/x" stands twice so that the removal of duplicates can be seen.
  flags.importPaths = {"/x", "/p/src", "/x"};
  auto file = Types::toNormalizedFilePathPrime("/p/src/Data/Shapes.hs");
  auto once = addRelativeImport(file, "Data.Shapes", flags);
  // Taking Data/Shapes.hs off the file's path leaves /p/src, which moves to the front; the
  // remaining paths keep their order, and the second /x goes.
  EXPECT_EQ(once.importPaths, (std::vector<std::string>{"/p/src", "/x"}));
  // Applying it again to its own result changes nothing.
  EXPECT_EQ(addRelativeImport(file, "Data.Shapes", once).importPaths, once.importPaths);
  // A file that does not lie under its module's path: duplicates go, nothing else.
  EXPECT_EQ(addRelativeImport(file, "Other.Shapes", flags).importPaths,
            (std::vector<std::string>{"/x", "/p/src"}));
}

TEST(CoreFile, ObjectFileStandsForCoreFileAndLinkable) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Answer");
  p.addFixture("Spliced");
  auto answer = p.build("Answer", true);
  ASSERT_TRUE(answer && answer->hirCoreFp);
  const auto& [core, hash] = *answer->hirCoreFp;
  // The core file records the hash of the interface it was made with, and readCoreFile is given
  // that same hash below.
  EXPECT_EQ(core.cf_iface_hash, answer->hirModIface->mi_mod_hash);
  auto read = Core::readCoreFile(core.cf_object_file, core.cf_iface_hash);
  ASSERT_TRUE(read);
  // The hash read back from disk equals the one the build returned.
  EXPECT_EQ(read->second, hash);
  auto linkable = Core::coreFileToLinkable(answer->hirModIface->mi_module, core);
  ASSERT_TRUE(linkable);
  // The linkable is dated by the object file, not by the moment of the call.
  EXPECT_EQ(linkable->linkableTime, fs::last_write_time(core.cf_object_file));
  auto hm = Core::coreFileToHomeModInfo(answer->hirModIface, core);
  EXPECT_EQ(hm.hm_linkable, core.cf_object_file);
  // Comes after the checks that need the object. With it gone, reading gives nothing, while the
  // module info is still built, only without a linkable.
  fs::remove(core.cf_object_file);
  EXPECT_FALSE(Core::readCoreFile(core.cf_object_file, core.cf_iface_hash));
  EXPECT_FALSE(Core::coreFileToHomeModInfo(answer->hirModIface, core).hm_linkable);

  // The splice module's run-time modules: Answer with its object hash.
  ASSERT_TRUE(p.build("Answer", true));
  // The object of Answer was removed above and is built again first, because its hash is needed
  // below.
  auto spliced = p.build("Spliced");
  ASSERT_TRUE(spliced);
  // The callback maps a module name to the hash of its object file, and that hash becomes the
  // value in the returned map.
  auto runtime = Core::spliceRuntimeModules(*spliced->hirModIface, p.names,
                                            [&](const std::string& m) { return p.objectHash(m); });
  ASSERT_EQ(runtime.size(), 1u);
  EXPECT_EQ(runtime.begin()->first.moduleName.moduleNameFS.str(), "Answer");
  EXPECT_EQ(runtime.begin()->second, *p.objectHash("Answer"));
  // Answer's own interface yields no run-time modules, even though the callback could supply
  // hashes.
  EXPECT_TRUE(Core::spliceRuntimeModules(*answer->hirModIface, p.names, [&](const std::string& m) {
                return p.objectHash(m);
              }).empty());
}

TEST(CoreFile, GeneratedNamePrefixes) {
  struct Case {
    const char* occ;
    std::optional<std::string_view> prefix;
  };
  // Several cases match more than one prefix, and the longest is expected: "$tc'Just" begins with
  // "$t", "$tc" and "$tc'" and must give the last. "$trModule" shares only "$t", so it falls back
  // to that.
  for (const auto& c : std::vector<Case>{{"$tc'Just", "$tc'"},
                                         {"$tcMaybe", "$tc"},
                                         {"$trModule", "$t"},
                                         {"$con2tag_X", "$con2tag_"},
                                         {"$cshow", "$c"},
                                         {"$fxShow", "$fx"},
                                         {"$fShowInt", "$f"},
                                         {"C:Show", "C:"},
                                         {"plain", std::nullopt}})
    EXPECT_EQ(Core::matchOccNamePrefix(c.occ), c.prefix) << c.occ;
  // Every prefix that begins with another stands before it.
  for (std::size_t i = 0; i < Core::occNamePrefixes.size(); ++i)
    for (std::size_t j = i + 1; j < Core::occNamePrefixes.size(); ++j)
      EXPECT_NE(Core::occNamePrefixes[j].substr(0, Core::occNamePrefixes[i].size()),
                Core::occNamePrefixes[i])
          << Core::occNamePrefixes[j] << " after " << Core::occNamePrefixes[i];
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile::recomp_test
