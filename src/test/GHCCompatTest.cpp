// Settings edits, units, the C preprocessor and extended-interface helpers,
// checked through real compiles, package databases and .hie files.
#include "GHCTestSupport.hpp"
#include "NavigationCompile.hpp"
#include "Ruvudizaraz/ODU/GHC/CPP.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Core.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Units.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/PprType.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <tuple>

namespace Ruvudizaraz::ODU::GHC {
namespace {

using Compat::HscEnv;

// Checks settings edits, unit lookups, preprocessing and interface helpers against the installed
// GHC. Most tests write small modules to a scratch directory, derive flags or a session, run the
// compiler or a preprocessor, and then look at the messages, the files written or the interfaces
// read back. session is the common start: it stores the installed compiler first, because parsing
// the flags needs it. The edits return changed settings, so one base can serve several compiles in
// the same test.
HscEnv session(std::vector<std::string> flags) {
  HscEnv env;
  env.hsc_ghc = test::installedGhc();
  env.hsc_dflags = ghc::DynFlags::parse(flags, *env.hsc_ghc);
  return env;
}

TEST(GHCCompat, VersionOfTheInstalledCompiler) {
  auto probe = test::installedGhc();
  EXPECT_EQ(ghcVersionStr(*probe), probe->version);
  ASSERT_TRUE(ghcVersion(*probe));
  // The enum value follows from the version text alone, so parsing the text and asking the probe
  // must agree.
  EXPECT_EQ(ghcVersionOf(probe->version), ghcVersion(*probe));
  // Only the first two numbers select the value, so patch level 2 plays no part; a release without
  // a value, as on the next line, gives nullopt.
  EXPECT_EQ(ghcVersionOf("9.0.2"), GhcVersion::GHC90);
  EXPECT_EQ(ghcVersionOf("9.10.1"), std::nullopt);
  // The values are ordered by release, which a comparison of the digits alone (810 against 96)
  // would get wrong.
  EXPECT_LT(GhcVersion::GHC810, GhcVersion::GHC96);
  EXPECT_EQ(show(GhcVersion::GHC92), "GHC92");
}

// The edited settings are ones the installed GHC accepts and acts on.
TEST(GHCCompat, SettingsEditsTakeEffectInRealCompiles) {
  test::ScratchDir out;
  // The unused import is the only thing the strict flags below can complain about, so each run has
  // at most that one message.
  test::writeFile(out / "W.hs", "module W where\nimport Data.List\nx :: Int\nx = 1\n");
  test::writeFile(out / "H.hs", "module H where\nf :: [Int] -> Int\nf = _\n");
  // Starts from a fresh session and replaces its flags entirely, so a result depends only on the
  // flags passed in.
  auto compile = [&](const ghc::DynFlags& flags, const std::string& file) {
    HscEnv env = session({});
    env.hsc_dflags = flags;
    return Compat::compileOneShot(env, out / file);
  };
  auto probe = test::installedGhc();
  // No code is generated, and the output goes to the scratch directory and not next to the tests.
  auto base = ghc::DynFlags::parse({"-fno-code", "-outputdir", out.path().string()}, *probe);

  ghc::DynFlags strict = base;
  strict.warningFlags = {"-Wunused-imports", "-Werror"};
  EXPECT_FALSE(compile(strict, "W.hs").succeeded());
  // The warning must remain and only lose its power to fail the compile: one message, with
  // severity Warning.
  auto relaxed = compile(disableWarningsAsErrors(strict), "W.hs");
  EXPECT_TRUE(relaxed.succeeded());
  ASSERT_EQ(relaxed.messages.size(), 1u);
  EXPECT_EQ(relaxed.messages[0].severity, ghc::Severity::Warning);

  // H.hs leaves a hole of type Int open. Both kinds of suggestion must appear, plain fits and
  // refinement fits.
  auto holes = compile(setUpTypedHoles(base), "H.hs");
  ASSERT_FALSE(holes.messages.empty()) << holes.process.stderrBytes;
  EXPECT_NE(holes.messages[0].text.find("Valid hole fits include"), std::string::npos);
  EXPECT_NE(holes.messages[0].text.find("Valid refinement hole fits include"), std::string::npos);
  // Nothing may be left over outside the parsed messages. The streamed front() is evaluated only
  // on failure, when the list has an element.
  EXPECT_TRUE(holes.otherLines.empty()) << holes.otherLines.front();

  ghc::DynFlags hie = setHieDir((out / "hie").string(), base);
  // setHieDir only chooses the place; GHC writes a .hie file only with this flag on.
  hie.setGeneralFlag("write-ide-info", true);
  ASSERT_TRUE(compile(hie, "W.hs").succeeded());
  EXPECT_TRUE(std::filesystem::exists(out / "hie" / "W.hie"));
  // Removes the file of the previous compile, which would otherwise make the check below fail
  // whatever the flags do.
  std::filesystem::remove_all(out / "hie");
  ASSERT_TRUE(compile(dontWriteHieFiles(hie), "W.hs").succeeded());
  EXPECT_FALSE(std::filesystem::exists(out / "hie" / "W.hie"));

  // Each call puts its path in front, so adding A and then B gives B, A.
  auto quoted = addIncludePathsQuote("B", addIncludePathsQuote("A", base));
  EXPECT_EQ(quoted.quoteIncludes, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(Compat::setImportPaths({"x", "y"}, base).effectiveImportPaths(),
            (std::vector<std::string>{"x", "y"}));
  auto loc = Compat::mkHomeModLocation(base, "B", "/p/B.x.hs");
  // The interface is named after the module, not the source file: B.hi and not B.x.hi.
  EXPECT_EQ(loc.hiFile.filename(), "B.hi");
}

TEST(GHCCompat, PreprocessorRunsUnderTheSessionSettings) {
  test::ScratchDir out;
  // Which string survives depends on MYDEF, so the output shows whether the session's option
  // reached the preprocessor.
  test::writeFile(out / "P.hs",
                  "{-# LANGUAGE CPP #-}\nmodule P where\n#if MYDEF == 2\nx = \"two\"\n"
                  "#else\nx = \"other\"\n#endif\n");
  test::writeFile(out / "Q.hs", "module Q where\n#error boom\n");
  HscEnv env = session({});
  env.hsc_dflags = addOptP("-DMYDEF=2", env.hsc_dflags);
  auto r = doCpp(env, out / "P.hs", out / "P.out");
  // The first alternative stands for success; a SourceError, as below, is the failure.
  ASSERT_EQ(r.index(), 0u);
  std::string text = test::readFile(out / "P.out");
  EXPECT_NE(text.find("x = \"two\""), std::string::npos);
  EXPECT_EQ(text.find("other"), std::string::npos);

  // The #error line makes the preprocessor fail, and its message has to reach the diagnostics made
  // from the error.
  auto failed = doCpp(env, out / "Q.hs", out / "Q.out");
  ASSERT_TRUE(std::holds_alternative<SourceError>(failed));
  auto ds = diagFromErrMsgs(noTexts(), "cpp", env.hsc_dflags,
                            std::get<SourceError>(failed).srcErrorMessages);
  ASSERT_FALSE(ds.empty());
  EXPECT_NE(ds[0].diagnostic.message.find("boom"), std::string::npos);

  // The fingerprint follows the option list as it stands.
  auto two = addOptP("-Db", addOptP("-Da", ghc::DynFlags{}));
  // Options are added at the front, so the one added last comes first.
  EXPECT_EQ(two.optP, (std::vector<std::string>{"-Db", "-Da"}));
  EXPECT_EQ(optPFingerprint(two),
            fingerprintFingerprints({fingerprintString("-Db"), fingerprintString("-Da")}));
  // The same two options in the other order give another fingerprint, because the parts are
  // combined in list order.
  EXPECT_NE(optPFingerprint(two), optPFingerprint(addOptP("-Da", addOptP("-Db", ghc::DynFlags{}))));
}

TEST(GHCCompat, HomeUnitsAndModuleLookups) {
  test::ScratchDir out;
  test::writeFile(out / "Home/Mod.hs", "module Home.Mod where\n");
  // The import path leads to Home/Mod.hs, which lets the lookup below find a module of the home
  // unit.
  HscEnv env = session({"-this-unit-id", "main", "-i" + out.path().string()});
  auto probe = test::installedGhc();
  auto a = ghc::DynFlags::parse({"-this-unit-id", "zz-a"}, *probe);
  auto b = ghc::DynFlags::parse({"-this-unit-id", "aa-b"}, *probe);
  // Shares the unit id main with the session but hides all packages, so the result shows which of
  // the two settings was kept.
  auto replaced = ghc::DynFlags::parse({"-this-unit-id", "main", "-hide-all-packages"}, *probe);
  auto r = Compat::initUnits({a, b, replaced}, env);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& ue = *r.value().hsc_unit_env;
  std::vector<std::string> ids;
  for (const auto& [id, home] : ue.ue_home_unit_graph)
    ids.push_back(id);
  // The graph is ordered by unit id, not by the order of the argument, and the repeated main
  // appears once.
  EXPECT_EQ(ids, (std::vector<std::string>{"aa-b", "main", "zz-a"}));
  EXPECT_EQ(ue.ue_current_unit, "main");
  // The list's settings for the session's own unit win.
  EXPECT_EQ(r.value().hsc_dflags, replaced);
  // With all packages hidden by the settings that won, no package module is visible.
  EXPECT_TRUE(Compat::listVisibleModuleNames(r.value()).empty());

  // With no further settings the graph holds just the session's own unit.
  auto plain = Compat::initUnits({}, env);
  ASSERT_TRUE(plain.ok());
  const HscEnv& s = plain.value();
  EXPECT_EQ(s.hsc_unit_env->ue_home_unit_graph.size(), 1u);
  auto base = Compat::findImportedModule(s, "Data.Maybe");
  ASSERT_TRUE(base);
  EXPECT_EQ(Compat::getUnitName(s, base->unitId), "base");
  EXPECT_EQ(Compat::findImportedModule(s, "Home.Mod"),
            (Compat::InstalledModule{"main", "Home.Mod"}));
  EXPECT_FALSE(Compat::findImportedModule(s, "No.Such.Module"));
  EXPECT_FALSE(Compat::getUnitName(s, "no-such-unit-id"));
  // One letter too many: the lookup fails but offers close names, the nearest first.
  auto miss = Compat::lookupModuleWithSuggestions(s, "Data.Lisst");
  ASSERT_TRUE(std::holds_alternative<ghc::lookup::NotFound>(miss));
  const auto& sugg = std::get<ghc::lookup::NotFound>(miss).suggestions;
  ASSERT_FALSE(sugg.empty());
  EXPECT_EQ(sugg.front().moduleName, "Data.List");
  const auto* info = Compat::lookupUnit(s, base->unitId);
  ASSERT_TRUE(info);
  EXPECT_EQ(Compat::unitHaddockInterfaces(*info), info->haddockInterfaces);
  EXPECT_EQ(lookupPackageConfig(base->unitId, s)->name, "base");

  using K = ghc::PackageFlag::Kind;
  // Only a -package-id flag naming a listed unit is taken out. "-package a" stays although the
  // name is the same, and the rest keep their order.
  auto [inplace, rest] = Compat::filterInplaceUnits(
      {"a"}, {{K::PackageId, "a"}, {K::HidePackage, "x"}, {K::Package, "a"}, {K::PackageId, "b"}});
  EXPECT_EQ(inplace, (std::vector<std::string>{"a"}));
  EXPECT_EQ(rest, (std::vector<ghc::PackageFlag>{
                      {K::HidePackage, "x"}, {K::Package, "a"}, {K::PackageId, "b"}}));
}

// Literate source keeps its places; a custom preprocessor runs as a process.
TEST(GHCCompat, PreprocessingPhases) {
  test::ScratchDir out;
  test::writeFile(out / "X.lhs", "Some prose.\n\n> module X where\n\n> x :: Int\n> x = 'c'\n");
  ASSERT_TRUE(runUnlit(out / "X.lhs", out / "X.hs").ok());
  // The source gives a Char where an Int is declared, which produces exactly one message to check
  // positions with.
  auto run = test::compileFile(out / "X.hs", out);
  ASSERT_EQ(run.messages.size(), 1u);
  // The compiled file is X.hs, yet the message names X.lhs, so the output has to carry the
  // original file and lines along.
  EXPECT_EQ(run.messages[0].span->file, (out / "X.lhs").string());
  // The faulty line is the sixth of the literate file. The quote is at column 7 only if the bird
  // track and its space still take up two columns.
  EXPECT_EQ(run.messages[0].span->startLine, 6);
  EXPECT_EQ(run.messages[0].span->startCol, 7);
  EXPECT_FALSE(runUnlit(out / "missing.lhs", out / "M.hs").ok());

  std::string pp = std::string(TESSEL_BINARY_DIR) + "/preprocessor/tessel-test-preprocessor";
  auto probe = test::installedGhc();
  test::writeFile(out / "In.hs", "xox\n");
  auto flags = ghc::DynFlags::parse({"-F", "-pgmF" + pp}, *probe);
  // The helper program turns each x into y, so "xox" must come out as "yoy".
  ASSERT_TRUE(runPp(flags, "Src.hs", out / "In.hs", out / "Out.hs").ok());
  EXPECT_EQ(test::readFile(out / "Out.hs"), "yoy\n");
  // A program that cannot be started is a failed result, as is, below, a call whose settings name
  // no preprocessor.
  auto missing = ghc::DynFlags::parse({"-F", "-pgmF" + (out / "nope").string()}, *probe);
  EXPECT_FALSE(runPp(missing, "Src.hs", out / "In.hs", out / "Out2.hs").ok());
  EXPECT_FALSE(runPp(ghc::DynFlags{}, "Src.hs", out / "In.hs", out / "Out2.hs").ok());
}

// The text of a failed import lookup is the compiler's own.
TEST(GHCCompat, FailedImportsReadAsTheCompilerWordsThem) {
  test::ScratchDir out;
  struct Case {
    std::string module;
    std::vector<std::string> flags;
  };
  // Three ways to fail: a near miss with suggestions, a name close to nothing, and a real module
  // whose package is hidden.
  for (const auto& c : std::vector<Case>{
           {"Data.Lisst", {}}, {"Zzzq.Qqq", {}}, {"Data.Map", {"-hide-package", "containers"}}}) {
    test::writeFile(out / "I.hs", "module I where\nimport " + c.module + "\n");
    auto run = test::compileFile(out / "I.hs", out, c.flags);
    ASSERT_EQ(run.messages.size(), 1u) << c.module;
    // Uses the same flags as the compile above, since the wording depends on which packages are
    // hidden.
    auto units = Compat::initUnits({}, session(c.flags));
    ASSERT_TRUE(units.ok());
    auto lookup = Compat::lookupModuleWithSuggestions(units.value(), c.module);
    EXPECT_EQ(Compat::cannotFindModule(units.value(), c.module, lookup), run.messages[0].text);
  }
}

// Node information merged over origins, and exported names, of a real .hie.
TEST(GHCCompat, ExtendedInterfaceHelpers) {
  test::ScratchDir out;
  // Works on a copy because the compile writes its .hi and .hie files beside the sources.
  std::filesystem::copy(test::fixture("exports"), out.path(),
                        std::filesystem::copy_options::recursive);
  // Helper goes first because Shapes imports it and needs its interface.
  for (const char* m : {"Helper.hs", "Shapes.hs"})
    ASSERT_TRUE(Spans::test::compileForNavigation(out.path(), out / m).succeeded());
  // One cache serves both the .hie and the .hi file, so equal names from the two resolve to the
  // same entry.
  ghc::NameCache names;
  auto hie = ghc::readHieFile((out / "Shapes.hie").string(), names);
  ASSERT_TRUE(hie.ok());
  const auto& file = hie.value().hie_file_result;
  std::set<std::string> exported;
  for (const auto& [span, n] : hieExportNames(file)) {
    exported.insert(n.nameOccName.occNameFS.str());
    if (n.nameOccName.occNameFS.view() == "area") {
      // An exported name defined in this module has a real span, and area is defined below the
      // first line.
      auto* real = std::get_if<ghc::RealSrcSpan>(&span);
      ASSERT_TRUE(real);
      EXPECT_GT(real->srcSpanStartLine, 1);
    }
  }
  for (const char* n : {"Shape", "Circle", "radius", "method", "radius2", "area", "helper"})
    EXPECT_TRUE(exported.count(n)) << n;

  auto iface = ghc::readModIface((out / "Shapes.hi").string(), names);
  ASSERT_TRUE(iface.ok());
  std::vector<std::string> deps;
  for (const auto& m : getDependentMods(iface.value()))
    deps.push_back(m.moduleNameFS.str());
  // Only the home module is listed; modules from packages are left out.
  EXPECT_EQ(deps, (std::vector<std::string>{"Helper"}));
  EXPECT_EQ(getModuleHash(iface.value()), iface.value().mi_mod_hash);

  // Every node's merged information holds each origin's.
  std::function<void(const ghc::HieAST&)> walk = [&](const ghc::HieAST& n) {
    ghc::NodeInfo merged = nodeInfoPrime(n);
    for (const auto& [origin, info] : n.sourcedNodeInfo.getSourcedNodeInfo) {
      for (const auto& a : info.nodeAnnotations)
        EXPECT_TRUE(isAnnotationInNodeInfo({{a.first}, {a.second}}, merged));
      for (auto t : info.nodeType)
        EXPECT_NE(std::find(merged.nodeType.begin(), merged.nodeType.end(), t),
                  merged.nodeType.end());
    }
    // Merged identifiers are kept sorted by their key, which holds for a node with a single origin
    // too.
    EXPECT_TRUE(std::is_sorted(merged.nodeIdentifiers.begin(), merged.nodeIdentifiers.end(),
                               [](const auto& x, const auto& y) { return x.first < y.first; }));
    for (const auto& c : n.nodeChildren)
      walk(c);
  };
  for (const auto& [path, ast] : file.hie_asts.getAsts)
    walk(ast);

  // Types merge as ascending lists without duplicates; identifiers combine.
  auto& in = names.interner();
  ghc::Name n = names.internalName({ghc::NameSpace::VarName, in.intern("v")}, ghc::UnhelpfulSpan{});
  // Together with the next line this gives the type lists 1, 3, 5 and 2, 3, 6, which merge to 1,
  // 2, 3, 5, 6 with the shared 3 kept once. The same name sits in both, with a type in only one of
  // them.
  ghc::NodeInfo src{{}, {1, 3, 5}, {{n, {std::nullopt, {}}}}};
  ghc::NodeInfo gen{{{in.intern("HsVar"), in.intern("HsExpr")}}, {2, 3, 6}, {{n, {7, {}}}}};
  ghc::HieAST node = mkAstNode(gen, {}, {});
  // With a single origin there is nothing to merge, so the result equals that origin's
  // information.
  EXPECT_EQ(nodeInfoPrime(node), gen);
  EXPECT_EQ(generatedNodeInfo(node), gen);
  EXPECT_FALSE(sourceNodeInfo(node));
  // Places the source information before the generated entry, so the node now has two origins to
  // merge.
  node.sourcedNodeInfo.getSourcedNodeInfo.insert(node.sourcedNodeInfo.getSourcedNodeInfo.begin(),
                                                 {ghc::NodeOrigin::SourceInfo, src});
  ghc::NodeInfo m = nodeInfoPrime(node);
  EXPECT_EQ(m.nodeType, (std::vector<ghc::TypeIndex>{1, 2, 3, 5, 6}));
  ASSERT_EQ(getNodeIds(node).size(), 1u);
  // Both origins describe the same name, so one entry remains, and the type 7 fills the gap left
  // by the other.
  EXPECT_EQ(getNodeIds(node)[0].second.identType, 7);
  EXPECT_TRUE(isAnnotationInNodeInfo({{in.intern("HsVar")}, {in.intern("HsExpr")}}, m));
  // Both halves of an annotation must match together; HsVar is present, but not paired with
  // HsType.
  EXPECT_FALSE(isAnnotationInNodeInfo({{in.intern("HsVar")}, {in.intern("HsType")}}, m));
  EXPECT_EQ(nodeInfoPrime(ghc::HieAST{}), ghc::NodeInfo{});
  EXPECT_EQ(show(FastStringCompat{in.intern("abc")}), "FastStringCompat \"abc\"");
  // At precedence 11 the value is shown as an argument and gets parentheses.
  EXPECT_EQ(show(FastStringCompat{in.intern("abc")}, 11), "(FastStringCompat \"abc\")");
}

// The views over what the compiler layer reads: a span, the package flags
// GHC's own flag parser gives, and function types of a real interface
// taken apart and built again.
TEST(GHCCompat, ViewsOverSpansPackageFlagsAndFunctionTypes) {
  ghc::Interner in;
  ghc::RealSrcSpan real{in.intern("A.hs"), 2, 3, 2, 9};
  EXPECT_EQ(Compat::matchRealSrcSpan(Compat::realSrcSpan(real)), real);
  // A span without a real place has nothing to view, so the match is empty.
  EXPECT_EQ(Compat::matchRealSrcSpan(ghc::SrcSpan{ghc::UnhelpfulSpan{}}), std::nullopt);

  auto flags =
      ghc::DynFlags::parse({"-package", "containers", "-package-id", "base-4.15.1.0", "-package",
                            "mtl (Control.Monad.State as S)", "-hide-package", "text"},
                           *test::installedGhc());
  std::vector<std::tuple<std::string, std::string, std::string>> exposed;
  // The hide flag exposes nothing and is skipped, so three of the four flags are collected.
  for (const auto& f : flags.packageFlags)
    if (auto v = Compat::matchExposePackage(f)) {
      exposed.emplace_back(v->flag, v->package, v->renaming);
      // The view does not say whether the flag selects by name or by unit id, so this is read from
      // the original before building it again.
      bool byId = f.kind == ghc::PackageFlag::Kind::PackageId;
      EXPECT_EQ(Compat::exposePackage(byId, v->package, v->renaming), f) << v->flag;
    }
  EXPECT_EQ(exposed,
            (std::vector<std::tuple<std::string, std::string, std::string>>{
                {"-package containers", "containers", ""},
                {"-package-id base-4.15.1.0", "base-4.15.1.0", ""},
                {"-package mtl (Control.Monad.State as S)", "mtl", "Control.Monad.State as S"}}));
  EXPECT_EQ(flags.packageFlags.size(), 4u);

  test::ScratchDir out;
  std::ofstream(out / "F.hs") << "module F where\nf :: Int -> Bool -> Char\nf _ _ = 'c'\n"
                                 "g :: Maybe Int\ng = Nothing\n";
  ASSERT_TRUE(Spans::test::compileForNavigation(out.path(), out / "F.hs").succeeded());
  ghc::NameCache names;
  auto iface = ghc::readModIface((out / "F.hi").string(), names);
  ASSERT_TRUE(iface.ok());
  std::map<std::string, ghc::IfaceTypePtr> types;
  // An interface declares more than values; only IfaceId entries have the plain type wanted here,
  // stored under the name's text.
  for (const auto& [fp, d] : iface.value().mi_decls)
    if (const auto* id = std::get_if<ghc::IfaceId>(&d.decl))
      types[id->ifName.nameOccName.occNameFS.str()] = id->ifType;
  // Has to come before the lookups below, because operator[] would insert a null pointer for a
  // missing name.
  ASSERT_TRUE(types.count("f") && types.count("g"));
  // Maybe Int is an applied type without an arrow, so there is nothing to take apart.
  EXPECT_EQ(Compat::matchFunTy(*types["g"]), std::nullopt);
  // Int -> (Bool -> Char), taken apart arrow by arrow with each one's
  // multiplicity, then built again.
  std::vector<std::pair<ghc::IfaceMult, ghc::IfaceTypePtr>> args;
  ghc::IfaceTypePtr t = types["f"];
  while (auto parts = Compat::matchFunTy(*t)) {
    // Reads the multiplicity from the current arrow before t moves on to its result.
    args.emplace_back(std::get<ghc::IfaceFunTy>(t->node).mult, parts->first);
    t = parts->second;
  }
  ASSERT_EQ(args.size(), 2u);
  // After two steps only the final result is left, which is no function type and so ended the
  // loop.
  EXPECT_EQ(ghc::printOutputable(t), "Char");
  EXPECT_EQ(ghc::printOutputable(Compat::mkVisFunTys(args, t)), "Int -> Bool -> Char");
  // Without arguments there is no arrow to build and the result type comes back itself.
  EXPECT_EQ(Compat::mkVisFunTys({}, t), t);
}

} // namespace
} // namespace Ruvudizaraz::ODU::GHC
