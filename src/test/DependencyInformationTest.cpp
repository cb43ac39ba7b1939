// Path ids, node-result combination and the processing of raw imports into
// the module graph, on small hand-built import graphs that show each rule:
// parse errors and unlocated imports propagating to importers, cycles of
// one, two and three members, boot files in the transitive order.
#include "Ruvudizaraz/ODU/Import/DependencyInformation.hpp"

#include "Ruvudizaraz/ODU/Import/ModuleGraph.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Import {
namespace {

// A graph of files /g/<name>.hs written down import by import.
class Graph {
public:
  // Without an explicit path the file is /g/<name>.hs; giving one lets two files carry the same
  // module name, as A.hs and A.hs-boot do. Ids start at 0 and follow the order of the add calls,
  // which is why tests can look at results with at(0) and at(1).
  FilePathId add(const std::string& name, bool source = true, std::string path = {}) {
    ArtifactsLocation l;
    l.artifactFilePath =
        Types::toNormalizedFilePathPrime(path.empty() ? "/g/" + name + ".hs" : path);
    l.artifactIsSource = source;
    // Alternative 0 of the result holds the id and the grown map. If no id were left, std::get
    // would throw here and end the test.
    auto [id, map] = std::get<0>(getPathId(l, std::move(raw.rawPathIdMap)));
    raw.rawPathIdMap = std::move(map);
    ghc::Module m{{ghc::UnitKind::RealUnit, {interner.intern("main")}, nullptr},
                  {interner.intern(name)}};
    raw.rawModuleMap.insert_or_assign(id.getFilePathId, ShowableModule{m});
    return id;
  }
  // All names share one span, so two of them differ by text alone and a name built twice compares
  // equal.
  GHC::LocatedModuleName name(const std::string& n) {
    return {{interner.intern(n)}, ghc::RealSrcSpan{interner.intern("/g/x.hs"), 1, 8, 1, 9}};
  }
  // Targets by name; "?X" is an import of X that could not be located.
  void imports(FilePathId f, const std::vector<std::pair<std::string, FilePathId>>& targets,
               const std::vector<std::string>& unlocated = {}) {
    ModuleImports mi;
    // Unlocated names go in ahead of the located ones, whatever order a test has in mind; the
    // order of expected errors depends on it.
    for (const auto& u : unlocated)
      mi.moduleImports.emplace_back(name(u), std::nullopt);
    for (const auto& [n, id] : targets)
      mi.moduleImports.emplace_back(name(n), id);
    // Each call replaces what the file had before, so a file's imports must be given in a single
    // call.
    raw = insertImport(f, mi, std::move(raw));
  }
  void parseError(FilePathId f) { raw = insertImport(f, ModuleParseError{}, std::move(raw)); }
  DependencyInformation process(BootIdMap boot = {}) {
    return processDependencyInformation(raw, std::move(boot), nullptr);
  }
  // Reads the id map in raw, which is why process passes raw on without moving from it.
  lsp::NormalizedFilePath path(FilePathId id) const { return idToPath(raw.rawPathIdMap, id); }

  // Declared before raw and so destroyed after it: the module names held in raw come from this
  // interner.
  ghc::Interner interner;
  RawDependencyInformation raw;
};

// The file's errors in stored order, cut down to what the tests compare. A file without an error
// node gives an empty list, so a comparison with expected kinds fails instead of throwing.
std::vector<std::string> errorKinds(const DependencyInformation& d, FilePathId f) {
  std::vector<std::string> out;
  auto it = d.depErrorNodes.find(f.getFilePathId);
  if (it == d.depErrorNodes.end()) return out;
  for (const auto& e : it->second) {
    auto shown = showNodeError(e);
    // Constructor and the imported module: "PartOfCycle B".
    auto ctor = shown.substr(0, shown.find(' '));
    std::string module;
    std::visit(
        [&](const auto& x) {
          // A parse error is shown by its constructor alone. The other alternatives must all have
          // an import field, or this visitor does not compile.
          if constexpr (!std::is_same_v<std::decay_t<decltype(x)>, ParseError>)
            module = " " + x.import.unLoc.moduleNameFS.str();
        },
        e);
    out.push_back(ctor + module);
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(DependencyInformation, PathIds) {
  ArtifactsLocation a{Types::toNormalizedFilePathPrime("/p/A.hs"), std::nullopt, true,
                      std::nullopt};
  auto [ida, m1] = std::get<0>(getPathId(a, emptyPathIdMap()));
  EXPECT_EQ(ida, FilePathId{0});
  EXPECT_EQ(m1.nextFreshId, 1);

  // The same path again: same id, no new entry, and the first location kept.
  ArtifactsLocation again = a;
  // Only this flag differs from the first location, so reading it back later shows which of the
  // two was kept.
  again.artifactIsSource = false;
  auto [ida2, m2] = std::get<0>(getPathId(again, m1));
  EXPECT_EQ(ida2, ida);
  EXPECT_EQ(m2.nextFreshId, 1);
  EXPECT_TRUE(m2.idToPathMap.at(0).artifactIsSource);

  ArtifactsLocation boot{Types::toNormalizedFilePathPrime("/p/A.hs-boot"), std::nullopt, false,
                         std::nullopt};
  // The boot file has a path of its own, so it gets the next id, 1, even though it belongs to the
  // same module as A.hs.
  auto [idb, m3] = std::get<0>(getPathId(boot, m2));
  EXPECT_EQ(idb, FilePathId{1});
  EXPECT_EQ(idToPath(m3, idb), boot.artifactFilePath);
  EXPECT_EQ(lookupPathToId(m3, a.artifactFilePath), ida);
  // Unknown keys are treated differently by direction: a path without an id gives nullopt, while
  // an id without a path throws.
  EXPECT_EQ(pathToId(m3, Types::toNormalizedFilePathPrime("/p/B.hs")), std::nullopt);
  EXPECT_THROW(idToPath(m3, FilePathId{7}), std::out_of_range);

  // With the counter at the largest 64-bit value no further id can follow, and the caller gets an
  // overflow result instead of a wrapped id.
  PathIdMap full;
  full.nextFreshId = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(std::holds_alternative<PathIdOverflow>(getPathId(a, full)));

  RawDependencyInformation raw;
  raw.rawPathIdMap = m3;
  raw = insertImport(ida, ModuleParseError{}, raw);
  // The second insertion for the same id replaces the parse error. Neither insertion hands out an
  // id, so the counter stays at 2 after A.hs and A.hs-boot.
  raw = insertImport(ida, ModuleImports{}, raw);
  EXPECT_TRUE(std::holds_alternative<ModuleImports>(raw.rawImports.at(0)));
  EXPECT_EQ(raw.rawPathIdMap.nextFreshId, 2);
  // The boot map goes from the source file's id to the boot file's id, not the other way round.
  EXPECT_EQ(insertBootId(ida, idb, {}).at(0), idb);

  EXPECT_EQ(showFilePathId(FilePathId{3}), "FilePathId {getFilePathId = 3}");
  // The second argument is a precedence as in Haskell's showsPrec: at 11, the level of a function
  // argument, the record is put in parentheses.
  EXPECT_EQ(showFilePathId(FilePathId{3}, 11), "(FilePathId {getFilePathId = 3})");
}

// Errors from both sides are joined left to right, an error beats a success on either side, and of
// two successes the first is kept.
TEST(DependencyInformation, CombiningNodeResults) {
  Graph g;
  auto err = [&](const std::string& n) { return NodeError{FailedToLocateImport{g.name(n)}}; };
  auto ok = [&](const std::string& n) {
    // Every success uses id 0, so the import's name is what tells which side survived.
    return NodeResult{SuccessNode{{{g.name(n), FilePathId{0}}}}};
  };
  EXPECT_EQ(combineNodeResults(ErrorNode{{err("a")}}, ErrorNode{{err("b"), err("c")}}),
            NodeResult(ErrorNode{{err("a"), err("b"), err("c")}}));
  EXPECT_EQ(combineNodeResults(ok("x"), ok("y")), ok("x"));
  EXPECT_EQ(combineNodeResults(ErrorNode{{err("a")}}, ok("y")), NodeResult(ErrorNode{{err("a")}}));
  EXPECT_EQ(combineNodeResults(ok("x"), ErrorNode{{err("b")}}), NodeResult(ErrorNode{{err("b")}}));
  // The list form follows the same rules across all its elements: the one error wins over the
  // successes before it and is not displaced by the one after it.
  EXPECT_EQ(combineNodeResults({ok("x"), ok("y"), ErrorNode{{err("e")}}, ok("z")}),
            NodeResult(ErrorNode{{err("e")}}));
  EXPECT_EQ(combineNodeResults({ok("x"), ok("y")}), ok("x"));
}

// P does not parse, Q imports P, and R imports Q twice. U has two unlocated imports beside a good
// one, S, which imports nothing.
TEST(DependencyInformation, ErrorsPropagateToImporters) {
  Graph g;
  auto p = g.add("P"), q = g.add("Q"), r = g.add("R"), u = g.add("U"), s = g.add("S");
  g.parseError(p);
  g.imports(q, {{"P", p}});
  g.imports(r, {{"Q", q}, {"Q", q}});
  // First and third of three imports unlocated: in order, before the located.
  g.imports(u, {{"S", s}}, {"X1", "X3"});
  g.imports(s, {});
  auto d = g.process();
  EXPECT_EQ(errorKinds(d, p), Strings{"ParseError"});
  EXPECT_EQ(errorKinds(d, q), Strings{"ParentOfErrorNode P"});
  // The error names the direct import, Q, not P where the trouble began, and there is one for each
  // import statement, so importing Q twice gives two.
  EXPECT_EQ(errorKinds(d, r), (Strings{"ParentOfErrorNode Q", "ParentOfErrorNode Q"}));
  EXPECT_EQ(errorKinds(d, u), (Strings{"FailedToLocateImport X1", "FailedToLocateImport X3"}));
  // A success node without imports: an empty set, no importer entry, and no
  // transitive dependencies.
  EXPECT_EQ(d.depModuleDeps.at(s.getFilePathId), IdSet{});
  // U does import S, but U ended up as an error node, and S still has no importer entry.
  EXPECT_FALSE(d.depReverseModuleDeps.count(s.getFilePathId));
  EXPECT_EQ(transitiveDeps(d, g.path(s))->transitiveModuleDeps,
            std::vector<lsp::NormalizedFilePath>{});
  // Error nodes: nothing from transitiveDeps, no recorded importers.
  EXPECT_FALSE(transitiveDeps(d, g.path(q)));
  // P is a known file, so the answer is an empty list. A path that has no id gives nullopt
  // instead, as the EmptyGraph test checks.
  EXPECT_EQ(immediateReverseDependencies(g.path(p), d), std::vector<lsp::NormalizedFilePath>{});
  // Files with errors count as reachable too: all five are listed, not just S.
  EXPECT_EQ(reachableModules(d),
            (std::vector{g.path(p), g.path(q), g.path(r), g.path(u), g.path(s)}));
  EXPECT_TRUE(showDependencyInformation(d).ends_with(", depModuleGraph = ModuleGraph {..}}"));
}

TEST(DependencyInformation, Cycles) {
  {
    Graph g; // a file importing itself
    auto a = g.add("A");
    g.imports(a, {{"A", a}});
    auto d = g.process();
    EXPECT_EQ(errorKinds(d, a), Strings{"PartOfCycle A"});
    EXPECT_EQ(std::get<PartOfCycle>(d.depErrorNodes.at(0)[0]).cycle, std::vector{a});
  }
  {
    Graph g; // two members, one with an unlocated import; a third outside
    auto a = g.add("A"), b = g.add("B"), c = g.add("C");
    g.imports(a, {{"B", b}}, {"Gone"});
    g.imports(b, {{"A", a}});
    g.imports(c, {{"A", a}});
    auto d = g.process();
    // The cycle error comes before the unlocated import, although imports() stored Gone ahead of
    // B.
    EXPECT_EQ(errorKinds(d, a), (Strings{"PartOfCycle B", "FailedToLocateImport Gone"}));
    EXPECT_EQ(errorKinds(d, b), Strings{"PartOfCycle A"});
    // C imports a member of the cycle but nothing in the cycle imports C, so it is a parent of an
    // error node and not part of the cycle.
    EXPECT_EQ(errorKinds(d, c), Strings{"ParentOfErrorNode A"});
    // Both members carry the same list in the same order, not one that starts at themselves.
    EXPECT_EQ(std::get<PartOfCycle>(d.depErrorNodes.at(0)[0]).cycle,
              std::get<PartOfCycle>(d.depErrorNodes.at(1)[0]).cycle);
    // A, B and C are all error nodes, so no file is left to have dependencies recorded.
    EXPECT_TRUE(d.depModuleDeps.empty());
  }
  {
    Graph g; // a member importing two others: the later member's error first
    auto a = g.add("A"), b = g.add("B"), c = g.add("C");
    g.imports(a, {{"B", b}, {"C", c}});
    g.imports(b, {{"A", a}});
    g.imports(c, {{"A", a}});
    auto d = g.process();
    const auto& cycle = std::get<PartOfCycle>(d.depErrorNodes.at(0)[0]).cycle;
    ASSERT_EQ(cycle.size(), 3u);
    EXPECT_EQ(cycle[0], a); // depth-first pre-order from the first file
    // B and C may come in either order after A, so the expectation is derived from the list found.
    // With the cycle A, B, C, the errors on A must be PartOfCycle C and then PartOfCycle B.
    auto later = cycle[1] == b ? "C" : "B";
    auto earlier = cycle[1] == b ? "B" : "C";
    EXPECT_EQ(errorKinds(d, a), (Strings{std::string("PartOfCycle ") + later,
                                         std::string("PartOfCycle ") + earlier}));
  }
}

TEST(DependencyInformation, BootFilesAndModules) {
  Graph g;
  auto a = g.add("A"), boot = g.add("A", false, "/g/A.hs-boot"), b = g.add("B");
  g.imports(a, {});
  g.imports(boot, {});
  g.imports(b, {{"A", a}});
  auto d = g.process(insertBootId(a, boot, {}));
  // B imports only A, yet the boot file follows A in the list: the boot map brings it in, not an
  // import.
  EXPECT_EQ(transitiveDeps(d, g.path(b))->transitiveModuleDeps,
            (std::vector{g.path(a), g.path(boot)}));
  // A has no imports at all and still gets its own boot file as a dependency.
  EXPECT_EQ(transitiveDeps(d, g.path(a))->transitiveModuleDeps, std::vector{g.path(boot)});
  // Source and boot file share a module: the greater id wins.
  ghc::Module m{{ghc::UnitKind::RealUnit, {g.interner.intern("main")}, nullptr},
                {g.interner.intern("A")}};
  EXPECT_EQ(lookupModuleFile(m, d), g.path(boot));
  m.moduleName = {g.interner.intern("Nope")};
  EXPECT_FALSE(lookupModuleFile(m, d));

  // The rendering leaves out the unit: a module of base shows as its bare name.
  EXPECT_EQ(showShowableModule(ShowableModule{
                ghc::Module{{ghc::UnitKind::RealUnit, {g.interner.intern("base")}, nullptr},
                            {g.interner.intern("Data.Foo")}}}),
            "Data.Foo");
  // Same path but different module names, and still equal: the name takes no part in the
  // comparison.
  NamedModuleDep x{g.path(a), {g.interner.intern("A")}, {}},
      y{g.path(a), {g.interner.intern("Z")}, {}};
  EXPECT_EQ(x, y);
}

TEST(DependencyInformation, EmptyGraph) {
  auto d = processDependencyInformation({}, {}, nullptr);
  EXPECT_TRUE(d.depErrorNodes.empty() && d.depModuleDeps.empty() && d.depReverseModuleDeps.empty());
  EXPECT_TRUE(reachableModules(d).empty());
  auto f = Types::toNormalizedFilePathPrime("/g/A.hs");
  // A path that was never given an id yields nullopt from all three queries, which callers can
  // tell apart from a known file with an empty list.
  EXPECT_FALSE(transitiveDeps(d, f));
  EXPECT_FALSE(transitiveReverseDependencies(f, d));
  EXPECT_FALSE(immediateReverseDependencies(f, d));
  ASSERT_TRUE(d.depModuleGraph);
}

TEST(DependencyInformation, DeepImportChainsNeedNoDeepStack) {
  // M<i> imports M<i-1>; only the top is known, so the walk goes all the way
  // down before the first import list is recorded.
  constexpr int n = 20000;
  ghc::Interner in;
  std::vector<lsp::NormalizedFilePath> files;
  for (int i = 0; i < n; ++i)
    files.push_back(Types::toNormalizedFilePathPrime("/deep/M" + std::to_string(i) + ".hs"));
  // std::stoi stops at the first character that is not a digit, so "/deep/M123.hs" gives 123.
  auto index = [](const lsp::NormalizedFilePath& f) {
    return std::stoi(f.path.substr(std::string("/deep/M").size()));
  };
  ModuleGraphInputs inputs;
  // One empty entry for each file asked about: the walk has to manage without any summary.
  inputs.getModSummaries = [](const std::vector<lsp::NormalizedFilePath>& fs) {
    return std::vector<std::optional<WalkedSummary>>(fs.size());
  };
  inputs.getLocatedImports =
      [&](const lsp::NormalizedFilePath& f) -> std::optional<LocatedImports> {
    int i = index(f);
    // M0 parsed and imports nothing. This differs from nullopt, which stands for a file whose
    // imports could not be read.
    if (i == 0) return LocatedImports{};
    ArtifactsLocation l;
    l.artifactFilePath = files[i - 1];
    // Every import is called M, so it is the located path that leads the walk from one file to the
    // next.
    return LocatedImports{{GHC::LocatedModuleName{{in.intern("M")}, ghc::UnhelpfulSpan{}}, l}};
  };
  auto [raw, boot] = collectRawDependencies({files.back()}, inputs);
  ASSERT_EQ(raw.rawImports.size(), static_cast<std::size_t>(n));
  auto d = processDependencyInformation(raw, boot, nullptr);
  EXPECT_TRUE(d.depErrorNodes.empty());
  auto deps = transitiveDeps(d, files.back());
  ASSERT_TRUE(deps);
  ASSERT_EQ(deps->transitiveModuleDeps.size(), static_cast<std::size_t>(n - 1));
  // Nearest dependency first: from M19999 the list starts at M19998 and ends at M0.
  EXPECT_EQ(deps->transitiveModuleDeps.front(), files[n - 2]);
  EXPECT_EQ(deps->transitiveModuleDeps.back(), files[0]);
  EXPECT_EQ(transitiveReverseDependencies(files[0], d)->size(), static_cast<std::size_t>(n - 1));

  // One import at the bottom that does not parse marks the whole chain.
  inputs.getLocatedImports = [&,
                              base = inputs.getLocatedImports](const lsp::NormalizedFilePath& f) {
    // base is a copy of the earlier function, taken before this lambda is assigned over it.
    // Capturing inputs.getLocatedImports by reference would make the lambda call itself without
    // end.
    return index(f) == 0 ? std::nullopt : base(f);
  };
  auto [raw2, boot2] = collectRawDependencies({files.back()}, inputs);
  // M0 has the parse error and each of the 19999 files above it is the parent of an error node,
  // which makes 20000.
  EXPECT_EQ(processDependencyInformation(raw2, boot2, nullptr).depErrorNodes.size(),
            static_cast<std::size_t>(n));
}

} // namespace
} // namespace Ruvudizaraz::ODU::Import
