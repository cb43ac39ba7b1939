// The module graph over fixture projects: cycles reported at each member's own
// import (and confirmed by GHC), a boot pair that is no cycle, a missing
// import with GHC's own suggestions, package imports leaving no trace, the
// reverse and transitive queries, and the graph's cutoff fingerprint.
#include "ImportTestSupport.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Import {
namespace {

using test::fixture;
using test::Project;

std::vector<lsp::NormalizedFilePath> files(Project& p, const std::vector<std::string>& names) {
  std::vector<lsp::NormalizedFilePath> out;
  for (const auto& n : names)
    out.push_back(p.file(n));
  return out;
}

ImportCycleReport cyclesOf(Project& p, const DependencyInformation& g, const std::string& name) {
  auto r = reportImportCycles(p.file(name), g, p.moduleNames(), p.texts());
  EXPECT_TRUE(std::holds_alternative<ImportCycleReport>(r));
  return std::get<ImportCycleReport>(r);
}

TEST(ImportModuleGraph, TwoAndThreeModuleCyclesReportEachMemberAtItsOwnImport) {
  struct Case {
    std::string dir;
    std::vector<std::string> members;
    std::string message;
    std::vector<std::string> outside; // in the graph, in no cycle
  };
  const std::vector<Case> cases = {
      {"cycle2", {"A.hs", "B.hs"}, "Cyclic module dependency between A, B", {}},
      {"cycle3", {"A.hs", "B.hs", "C.hs"}, "Cyclic module dependency between A, B, C", {"D.hs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    // GHC agrees that the fixture is a cycle (9.0: "Module imports form a
    // cycle", 9.6: "Module graph contains a cycle").
    auto all = c.members;
    all.insert(all.end(), c.outside.begin(), c.outside.end());
    const std::string ghcSays = test::ghcCheck(fixture(c.dir), all);
    EXPECT_TRUE(ghcSays.find("Module imports form a cycle") != std::string::npos ||
                ghcSays.find("Module graph contains a cycle") != std::string::npos)
        << ghcSays;

    Project p(fixture(c.dir));
    auto g = buildModuleGraph(files(p, all), p.graphInputs()).info;
    for (const auto& m : c.members) {
      SCOPED_TRACE(m);
      auto report = cyclesOf(p, g, m);
      ASSERT_EQ(report.diagnostics.size(), 1u);
      EXPECT_FALSE(report.hasValue);
      EXPECT_FALSE(report.fingerprint);
      const auto& d = report.diagnostics[0];
      EXPECT_EQ(d.file, p.file(m));
      EXPECT_EQ(d.diagnostic.source, "Import cycle detection");
      EXPECT_EQ(d.diagnostic.severity, lsp::DiagnosticSeverity::Error);
      EXPECT_EQ(d.diagnostic.message, c.message);
      // At the member's own import: the module name after "import ".
      auto s = p.summary(p.file(m));
      const auto& span = std::get<ghc::RealSrcSpan>(s->ms_textual_imps.at(0).name.span);
      EXPECT_EQ(d.diagnostic.range.start.line, static_cast<lsp::UInt>(span.srcSpanStartLine - 1));
      EXPECT_EQ(d.diagnostic.range.start.character, 7u);
    }
    for (const auto& o : c.outside) {
      auto report = cyclesOf(p, g, o);
      EXPECT_TRUE(report.diagnostics.empty());
      EXPECT_TRUE(report.hasValue);
      EXPECT_EQ(report.fingerprint, "1");
      // Its import of a cycle member makes it an error node, not a member.
      auto id = lookupPathToId(g.depPathIdMap, p.file(o));
      ASSERT_TRUE(id);
      ASSERT_EQ(g.depErrorNodes.at(id->getFilePathId).size(), 1u);
      EXPECT_TRUE(
          std::holds_alternative<ParentOfErrorNode>(g.depErrorNodes.at(id->getFilePathId)[0]));
    }
  }
}

TEST(ImportModuleGraph, BootPairWithSourceImportIsNoCycle) {
  Project p(fixture("boot"));
  EXPECT_EQ(test::ghcCheck(fixture("boot"), {"A.hs", "B.hs"}).find("error"), std::string::npos);
  auto result = buildModuleGraph(files(p, {"A.hs", "B.hs"}), p.graphInputs());
  const auto& g = result.info;
  EXPECT_TRUE(g.depErrorNodes.empty());
  for (const auto& f : {"A.hs", "B.hs", "A.hs-boot"}) {
    auto report = cyclesOf(p, g, f);
    EXPECT_TRUE(report.diagnostics.empty()) << f;
  }
  auto a = lookupPathToId(g.depPathIdMap, p.file("A.hs"));
  auto boot = lookupPathToId(g.depPathIdMap, p.file("A.hs-boot"));
  ASSERT_TRUE(a && boot);
  ASSERT_EQ(g.depBootMap.size(), 1u);
  EXPECT_EQ(g.depBootMap.at(a->getFilePathId), *boot);
  EXPECT_FALSE(g.depPathIdMap.idToPathMap.at(boot->getFilePathId).artifactIsSource);

  // The boot file's node carries IsBoot; B depends on A's boot node.
  int bootNodes = 0;
  for (const auto& n : g.depModuleGraph->mg_mss) {
    if (n->summary->ms_hsc_src != GHC::HscSource::HsBootFile) continue;
    ++bootNodes;
    EXPECT_EQ(n->summary->ms_mod.moduleName, p.moduleName("A"));
  }
  EXPECT_EQ(bootNodes, 1);

  // A depends on B and, through its boot file, on A.hs-boot; A before B.
  auto deps = transitiveDeps(g, p.file("A.hs"));
  ASSERT_TRUE(deps);
  EXPECT_EQ(deps->transitiveModuleDeps, (std::vector{p.file("B.hs"), p.file("A.hs-boot")}));
}

TEST(ImportModuleGraph, MissingImportGivesOneNotFoundWithGhcsSuggestions) {
  Project p(fixture("missing"));
  auto located = p.locatedImports(p.file("Main.hs"));
  // Data.Map and the "containers" import come from packages: no pair.
  ASSERT_EQ(located.imports.size(), 2u);
  EXPECT_EQ(located.imports[0].first.unLoc, p.moduleName("Data.Mabye"));
  EXPECT_FALSE(located.imports[0].second);
  EXPECT_EQ(located.imports[1].first.unLoc, p.moduleName("Util"));
  ASSERT_TRUE(located.imports[1].second);
  EXPECT_EQ(located.imports[1].second->artifactFilePath, p.file("Util.hs"));

  ASSERT_EQ(located.diagnostics.size(), 1u);
  const auto& d = located.diagnostics[0];
  EXPECT_EQ(d.diagnostic.source, "not found");
  EXPECT_EQ(d.diagnostic.severity, lsp::DiagnosticSeverity::Error);
  EXPECT_EQ(d.file, p.file("Main.hs"));
  // The module name only, not the whole import line.
  EXPECT_EQ(d.diagnostic.range, (lsp::Range{{3, 7}, {3, 17}}));

  // GHC's own wording, but for its note on the files it searched (it
  // searched the disk; our answer comes from the package view).
  auto ghcOut = test::ghcCheck(fixture("missing"), {"Main.hs"});
  std::string expected;
  std::istringstream lines(ghcOut);
  bool inMessage = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Main.hs:4:1: error:")) {
      inMessage = true;
      continue;
    }
    if (!inMessage) continue;
    if (line.find("Use -v") != std::string::npos || line.starts_with("  |")) break;
    expected += (expected.empty() ? "" : "\n") + line.substr(4);
  }
  ASSERT_FALSE(expected.empty()) << ghcOut;
  EXPECT_EQ(d.diagnostic.message, expected);

  // In the graph the missing import makes Main an error node.
  auto g = buildModuleGraph(files(p, {"Main.hs"}), p.graphInputs()).info;
  auto main = lookupPathToId(g.depPathIdMap, p.file("Main.hs"));
  ASSERT_TRUE(main);
  ASSERT_EQ(g.depErrorNodes.at(main->getFilePathId).size(), 1u);
  EXPECT_TRUE(
      std::holds_alternative<FailedToLocateImport>(g.depErrorNodes.at(main->getFilePathId)[0]));
  EXPECT_TRUE(cyclesOf(p, g, "Main.hs").hasValue);
}

TEST(ImportModuleGraph, ReverseAndTransitiveQueries) {
  Project p(fixture("chain"));
  // Only A and D are known: B and C are reached through imports.
  auto g = buildModuleGraph(files(p, {"A.hs", "D.hs"}), p.graphInputs()).info;
  EXPECT_EQ(reachableModules(g).size(), 4u);
  EXPECT_TRUE(g.depErrorNodes.empty());

  EXPECT_EQ(transitiveReverseDependencies(p.file("C.hs"), g),
            (std::vector{p.file("A.hs"), p.file("B.hs"), p.file("D.hs")}));
  auto immediate = immediateReverseDependencies(p.file("C.hs"), g);
  ASSERT_TRUE(immediate);
  std::sort(immediate->begin(), immediate->end());
  EXPECT_EQ(*immediate, (std::vector{p.file("B.hs"), p.file("D.hs")}));
  EXPECT_EQ(immediateReverseDependencies(p.file("A.hs"), g),
            std::vector<lsp::NormalizedFilePath>{});
  EXPECT_EQ(transitiveDeps(g, p.file("A.hs"))->transitiveModuleDeps,
            (std::vector{p.file("B.hs"), p.file("C.hs")}));
  EXPECT_EQ(transitiveDeps(g, p.file("C.hs"))->transitiveModuleDeps,
            std::vector<lsp::NormalizedFilePath>{});

  // D imports C twice: two recorded imports, one edge.
  auto d = lookupPathToId(g.depPathIdMap, p.file("D.hs"));
  auto c = lookupPathToId(g.depPathIdMap, p.file("C.hs"));
  EXPECT_EQ(g.depModuleDeps.at(d->getFilePathId), IdSet{c->getFilePathId});

  auto unknown = p.file("Nowhere.hs");
  EXPECT_FALSE(transitiveReverseDependencies(unknown, g));
  EXPECT_FALSE(immediateReverseDependencies(unknown, g));
  EXPECT_FALSE(transitiveDeps(g, unknown));
  EXPECT_TRUE(cyclesOf(p, g, "Nowhere.hs").hasValue);

  ghc::Module cModule{{ghc::UnitKind::RealUnit, {p.interner().intern("main")}, nullptr},
                      p.moduleName("C")};
  EXPECT_EQ(lookupModuleFile(cModule, g), p.file("C.hs"));
}

// Asked a level at a time, the imports are read for the files of one level
// together, and the graph is the one the walk alone builds.
TEST(ImportModuleGraph, ImportsAreAskedLevelByLevel) {
  Project p(fixture("chain"));
  auto in = p.graphInputs();
  std::vector<std::vector<lsp::NormalizedFilePath>> levels;
  in.getLocatedImportsOf = [&](const std::vector<lsp::NormalizedFilePath>& fs) {
    levels.push_back(fs);
    std::vector<std::optional<LocatedImports>> out;
    for (const auto& f : fs)
      out.push_back(in.getLocatedImports(f));
    return out;
  };
  auto batched = buildModuleGraph(files(p, {"D.hs", "A.hs"}), in);
  auto alone = buildModuleGraph(files(p, {"A.hs", "D.hs"}), p.graphInputs());
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0], files(p, {"A.hs", "D.hs"}));
  auto second = levels[1];
  std::sort(second.begin(), second.end());
  EXPECT_EQ(second, files(p, {"B.hs", "C.hs"}));
  EXPECT_EQ(batched.fingerprint, alone.fingerprint);
  EXPECT_EQ(transitiveReverseDependencies(p.file("C.hs"), batched.info),
            transitiveReverseDependencies(p.file("C.hs"), alone.info));
  EXPECT_EQ(lookupPathToId(batched.info.depPathIdMap, p.file("C.hs")),
            lookupPathToId(alone.info.depPathIdMap, p.file("C.hs")));
}

TEST(ImportModuleGraph, FingerprintFollowsSummariesAndTheSetOfFiles) {
  Project p(fixture("chain"));
  auto once = buildModuleGraph(files(p, {"A.hs", "D.hs"}), p.graphInputs());
  auto again = buildModuleGraph(files(p, {"D.hs", "A.hs"}), p.graphInputs());
  EXPECT_EQ(once.fingerprint.size(), 16u);
  EXPECT_EQ(once.fingerprint, again.fingerprint);

  // Same number of files with the same summary fingerprints, one file in
  // place of another: the graph changed and must not be cut off.
  auto zeroed = [](Project& q) {
    auto in = q.graphInputs();
    in.getModSummaries = [base =
                              in.getModSummaries](const std::vector<lsp::NormalizedFilePath>& fs) {
      auto out = base(fs);
      for (auto& s : out)
        if (s) s->fingerprint = GHC::fingerprint0;
      return out;
    };
    return in;
  };
  Project other(fixture("missing"));
  auto x = buildModuleGraph(files(p, {"C.hs"}), zeroed(p));
  auto y = buildModuleGraph(files(other, {"Util.hs"}), zeroed(other));
  EXPECT_EQ(reachableModules(x.info).size(), 1u);
  EXPECT_EQ(reachableModules(y.info).size(), 1u);
  EXPECT_NE(x.fingerprint, y.fingerprint);
  // A changed summary changes it too.
  EXPECT_NE(buildModuleGraph(files(p, {"C.hs"}), p.graphInputs()).fingerprint, x.fingerprint);
}

TEST(ImportModuleGraph, ExplicitSetupAdmitsOnlyKnownTargets) {
  Project p(fixture("missing"));
  p.envImportPaths = std::set<std::string>{fixture("missing").string()};
  // Util.hs exists under the import path but is no known target: the import
  // falls back to the package databases, which do not have it.
  auto located = p.locatedImports(p.file("Main.hs"));
  ASSERT_EQ(located.imports.size(), 2u);
  EXPECT_FALSE(located.imports[1].second);
  EXPECT_EQ(located.diagnostics.size(), 2u);
  for (const auto& t : p.tested)
    EXPECT_FALSE(t.ends_with("Util.hs")) << t;

  p.knownTargets[Types::TargetModule{p.moduleName("Util")}] = {p.file("Util.hs")};
  located = p.locatedImports(p.file("Main.hs"));
  ASSERT_TRUE(located.imports[1].second);
  EXPECT_EQ(located.imports[1].second->artifactFilePath, p.file("Util.hs"));
}

// A component of flags only (a direct cradle without modules) names no
// targets: its import directories on disk hold its modules, as GHC finds
// them there.
TEST(ImportModuleGraph, ExplicitSetupWithoutTargetsSearchesItsImportPaths) {
  Project p(fixture("missing"));
  p.envImportPaths = std::set<std::string>{fixture("missing").string()};
  p.modulesOnDisk = true;
  auto located = p.locatedImports(p.file("Main.hs"));
  ASSERT_EQ(located.imports.size(), 2u);
  ASSERT_TRUE(located.imports[1].second);
  EXPECT_EQ(located.imports[1].second->artifactFilePath, p.file("Util.hs"));
  // The import that exists nowhere is still not found.
  EXPECT_FALSE(located.imports[0].second);
  EXPECT_EQ(located.diagnostics.size(), 1u);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Import
