// Import location on real files and the installed GHC's package database:
// the order candidates are tried in, boot imports, package qualifiers, and
// the not-found explanation checked against what GHC itself prints.
#include "ImportTestSupport.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Import {
namespace {

using test::fixture;
using test::Project;
namespace fs = std::filesystem;

// A temporary directory that lives as long as the object. Its name depends on the process id
// alone, so two instances in one process would share it and the second would wipe the first's
// files: keep one alive at a time.
class ScratchTree {
public:
  ScratchTree() {
    root_ = fs::temp_directory_path() / ("tessel-import-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, since a stray file could
    // satisfy a lookup that should fail.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~ScratchTree() {
    // The error_code overload reports failure without throwing, as a destructor must not let an
    // exception out.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Creates the file along with its parent directories and returns its full path. The content is
  // the same for each file, whatever its path, because these lookups go by path and not by the
  // module name inside.
  std::string add(const std::string& rel) {
    auto p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before the path is returned.
    std::ofstream(p) << "module X where\n";
    return p.string();
  }
  // Joins the path and creates nothing, so it also serves for files and for directories made
  // later.
  std::string dir(const std::string& rel) const { return (root_ / rel).string(); }

private:
  fs::path root_;
};

// An existence check against the real disk that also records what it was asked. The path is noted
// before the test, so misses count as well, and the vector must outlive the returned action.
FileExistsAction onDisk(std::vector<std::string>* tried) {
  return [tried](const ghc::ModuleName&,
                 const lsp::NormalizedFilePath& c) -> std::optional<lsp::NormalizedFilePath> {
    tried->push_back(c.path);
    if (fs::exists(c.path)) return c;
    return std::nullopt;
  };
}

TEST(ImportLocate, CandidatesInListDirectoryExtensionOrder) {
  ScratchTree t;
  t.add("home2/A/B.hs");
  t.add("dep/A/B.hs");
  t.add("home1/A/B.lhs");
  t.add("home1/A/B.hs-boot");
  ghc::Interner interner;
  ghc::ModuleName ab{interner.intern("A.B")};
  // The order matters: both directories of main come before dep, although all three hold some form
  // of A.B.
  const std::vector<ImportDirs> dirs = {{"main", {t.dir("home1"), t.dir("home2")}},
                                        {"dep", {t.dir("dep")}}};
  struct Case {
    std::vector<std::string> extensions;
    bool boot;
    std::string unit, found;
    std::size_t tried;
  };
  // In the last case only lhs-boot is looked for, once in each of home1, home2 and dep. That makes
  // three tries and no result, even though home1 has an hs-boot file.
  const std::vector<Case> cases = {
      // home1 has only the .lhs: with hs first, home1's .hs is tried, then its .lhs wins.
      {{"hs", "lhs"}, false, "main", "home1/A/B.lhs", 2},
      // Without lhs, the later directory of the same unit wins over the dependency.
      {{"hs"}, false, "main", "home2/A/B.hs", 2},
      // A boot import looks for hs-boot, then lhs-boot.
      {{"hs", "lhs"}, true, "main", "home1/A/B.hs-boot", 1},
      {{"lhs"}, true, "", "", 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tried;
    auto r = locateModuleFile(dirs, c.extensions, onDisk(&tried), c.boot, ab);
    SCOPED_TRACE(c.found);
    EXPECT_EQ(tried.size(), c.tried); // later candidates are never tested
    // An empty path marks a case where nothing may be found.
    if (c.found.empty()) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, c.unit);
    EXPECT_EQ(r->second.path, t.dir(c.found));
  }
}

TEST(ImportLocate, QualifiersAndThePackageView) {
  ScratchTree t;
  t.add("src/Local.hs");
  // Data.Set is also a module of the containers package, so the qualifier alone decides whether
  // the file or the package answers.
  t.add("other/Data/Set.hs");
  Project p(t.dir("src"));
  auto session = p.session();
  ghc::DynFlags otherFlags;
  otherFlags.importPathsCleared = true;
  otherFlags.importPaths = {t.dir("other")};
  const UnitSettings units = {{"main", session.flags}, {"other-unit", otherFlags}};
  // Collects across calls to locate, so it has to be cleared before a check on what a single call
  // tried.
  std::vector<std::string> tried;
  auto locate = [&](std::string_view name, PkgQual q, bool boot = false) {
    GHC::LocatedModuleName n{p.moduleName(name),
                             ghc::RealSrcSpan{p.interner().intern(t.dir("src/M.hs")), 3, 8, 3,
                                              8 + static_cast<int>(name.size())}};
    return locateModule(session, units, {"hs"}, onDisk(&tried), n, q, boot);
  };
  // Two variants are nested here: the outer one is either diagnostics or an import, the inner one
  // a file or a package. The outer is tested first because std::get throws on the wrong
  // alternative.
  auto isPackage = [](const LocateResult& r) {
    return std::holds_alternative<Import>(r) &&
           std::holds_alternative<PackageImport>(std::get<Import>(r));
  };
  auto notFound = [](const LocateResult& r) {
    auto* ds = std::get_if<std::vector<Types::FileDiagnostic>>(&r);
    return ds && ds->size() == 1 && (*ds)[0].diagnostic.source == "not found";
  };

  auto local = locate("Local", NoPkgQual{});
  ASSERT_TRUE(std::holds_alternative<Import>(local));
  const auto& loc = std::get<FileImport>(std::get<Import>(local)).location;
  EXPECT_EQ(loc.artifactFilePath.path, t.dir("src/Local.hs"));
  EXPECT_TRUE(loc.artifactIsSource);
  // Both are dereferenced below, so a location without them ends the test here.
  ASSERT_TRUE(loc.artifactModule && loc.artifactModLocation);
  EXPECT_EQ(loc.artifactModule->moduleUnit.unitId.unitIdFS.str(), "main");
  // The interface file is expected beside the source, with only the extension changed.
  EXPECT_EQ(loc.artifactModLocation->hiFile, fs::path(t.dir("src/Local.hi")));

  EXPECT_TRUE(isPackage(locate("Data.Map", NoPkgQual{})));
  // The current package is searched on disk only, even when a package has it.
  EXPECT_TRUE(notFound(locate("Data.Map", ThisPkg{"main"})));
  // A unit among the unit settings is searched on disk only...
  auto set = locate("Data.Set", OtherPkg{"other-unit"});
  ASSERT_TRUE(std::holds_alternative<Import>(set));
  EXPECT_EQ(std::get<FileImport>(std::get<Import>(set))
                .location.artifactModule->moduleUnit.unitId.unitIdFS.str(),
            "other-unit");
  // Data.Map is in containers but not under other/, so this fails only if the package databases
  // are left out for a unit that has settings.
  EXPECT_TRUE(notFound(locate("Data.Map", OtherPkg{"other-unit"})));
  // ...any other from the package databases only.
  tried.clear();
  EXPECT_TRUE(isPackage(locate("Data.Set", OtherPkg{"containers"})));
  EXPECT_TRUE(tried.empty());
  // The module exists, but in another package than the one named, and the qualifier must not be
  // widened.
  EXPECT_TRUE(notFound(locate("Data.Set", OtherPkg{"base"})));

  // "this" names the current package without spelling out its unit, while a name that differs from
  // the current unit's becomes another package.
  EXPECT_TRUE(std::holds_alternative<ThisPkg>(resolvePkgQual("this", "main")));
  EXPECT_TRUE(std::holds_alternative<OtherPkg>(resolvePkgQual("containers", "main")));
  EXPECT_TRUE(std::holds_alternative<NoPkgQual>(resolvePkgQual(std::nullopt, "main")));
}

// GHC's text for each way a package module is out of reach: a hidden
// package, an ignored one, one built on an ignored one, and units whose
// dependencies are in no database (directly, and through another unit).
TEST(ImportLocate, UnloadableModulesExplainedAsGhcDoes) {
  ScratchTree t;
  const fs::path db = t.dir("db");
  auto run = [](std::vector<std::string> argv) {
    ghc::ProcessSpec spec;
    spec.argv = std::move(argv);
    return ghc::runProcess(spec, {});
  };
  ASSERT_TRUE(run({"ghc-pkg", "init", db.string()}).exitedWith(0));
  // alpha depends on a unit that exists nowhere, and beta only on alpha and base, so beta is
  // broken through alpha. Beta.Internal adds a module that its package hides.
  const std::vector<std::string> units = {
      "name: alpha\nversion: 1.0\nid: alpha-1.0-abc\nkey: alpha-1.0-abc\nexposed: True\n"
      "exposed-modules: Alpha.One\ndepends: base-4.15.1.0 nosuch-2.0-zzz\n",
      "name: beta\nversion: 1\nid: beta-1-def\nkey: beta-1-def\nexposed: True\n"
      "exposed-modules: Beta.One\nhidden-modules: Beta.Internal\n"
      "depends: base-4.15.1.0 alpha-1.0-abc\n"};
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::string conf = t.dir("unit" + std::to_string(i) + ".conf");
    std::ofstream(conf) << units[i];
    // Registered as broken as it is: GHC decides what to make of it.
    ASSERT_TRUE(
        run({"ghc-pkg", "--package-db", db.string(), "register", "--force", conf}).exitedWith(0));
  }
  auto probe = test::installedGhc();
  // The package view below is built from both databases in each case, while GHC learns of the
  // second only where the flags name it with -package-db.
  auto global = ghc::readPackageDatabase(probe->globalPackageDb(), probe->libdir);
  auto own = ghc::readPackageDatabase(db);
  ASSERT_TRUE(global && own);

  struct Case {
    std::string module;
    std::vector<std::string> flags;
  };
  // containers depends on deepseq, so ignoring deepseq alone puts Data.Map out of reach too. The
  // fourth case ignores both, where the package itself being ignored competes with its broken
  // dependency as the explanation.
  const std::vector<Case> cases = {
      {"Data.Map", {"-hide-all-packages", "-package", "base"}},
      {"Data.Map", {"-ignore-package", "containers"}},
      {"Data.Map", {"-ignore-package", "deepseq"}},
      {"Data.Map", {"-ignore-package", "deepseq", "-ignore-package", "containers"}},
      {"Alpha.One", {"-package-db", db.string()}},
      {"Beta.One", {"-package-db", db.string()}},
      {"Beta.Internal", {"-package-db", db.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module + " with " + ::testing::PrintToString(c.flags));
    fs::path dir = t.dir("src");
    fs::create_directories(dir);
    std::ofstream(dir / "M.hs") << "module M where\n\nimport " << c.module << " ()\n";
    Project p(dir, std::make_shared<const ghc::UnitState>(ghc::UnitState::build(
                       {global.value(), own.value()}, ghc::DynFlags::parse(c.flags, *probe))));
    auto located = p.locatedImports(p.file("M.hs"));
    // One bad import must give one diagnostic, and the comparison below reads the first entry.
    ASSERT_EQ(located.diagnostics.size(), 1u);
    auto out = test::ghcCheck(dir, {"M.hs"}, c.flags);
    std::string expected;
    std::istringstream lines(out);
    // Set once the header of the import's error has gone by. The lines after it form the message:
    // each loses its four columns of indent and they are joined by newlines, until the "Use -v"
    // hint or the source excerpt, whose lines start with "  |".
    bool in = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("M.hs:3:1: error:")) {
        in = true;
        continue;
      }
      if (!in) continue;
      // The files searched are not listed by us: no "Use -v" line.
      if (line.find("Use -v") != std::string::npos || line.starts_with("  |")) break;
      expected += (expected.empty() ? "" : "\n") + line.substr(4);
    }
    // Nothing collected means GHC printed no error at that position, so its whole output is shown
    // instead of a comparison with an empty text.
    ASSERT_FALSE(expected.empty()) << out;
    EXPECT_EQ(located.diagnostics[0].diagnostic.message, expected);
  }
}

// Without a module summary the path alone decides: the -boot extensions mark a boot file, while
// .hsig counts as source. Module and location then stay empty.
TEST(ImportLocate, DescribingWalkedFiles) {
  for (auto [path, source] : std::vector<std::pair<std::string, bool>>{{"/p/A.hs", true},
                                                                       {"/p/A.hs-boot", false},
                                                                       {"/p/A.lhs-boot", false},
                                                                       {"/p/A.hsig", true}}) {
    auto l = modSummaryToArtifactsLocation(Types::toNormalizedFilePathPrime(path), nullptr);
    EXPECT_EQ(l.artifactIsSource, source) << path;
    EXPECT_EQ(isBootLocation(l), !source);
    EXPECT_FALSE(l.artifactModule || l.artifactModLocation);
  }
  Project p(fixture("boot"));
  auto boot = p.summary(p.file("A.hs-boot"));
  auto l = modSummaryToArtifactsLocation(p.file("A.hs-boot"), boot.get());
  EXPECT_FALSE(l.artifactIsSource);
  // Given a summary, the module is taken from it.
  EXPECT_EQ(l.artifactModule, boot->ms_mod);
  // The second argument is a precedence in the manner of Haskell's showsPrec: 11 puts the record
  // in parentheses, as for a constructor's argument, and the default used further down leaves them
  // off.
  auto shown = showArtifactsLocation(l, 11);
  EXPECT_TRUE(shown.starts_with("(ArtifactsLocation {artifactFilePath = NormalizedFilePath \"/"))
      << shown;
  EXPECT_TRUE(shown.ends_with(")"));
  EXPECT_EQ(showImport(PackageImport{}), "PackageImport");
  EXPECT_TRUE(showImport(FileImport{l}).starts_with("FileImport (ArtifactsLocation {"));
  EXPECT_TRUE(
      showArtifactsLocation(l).ends_with(", artifactIsSource = False, artifactModule = Just A}"));
}

TEST(ImportLocate, SourceRootOfAFile) {
  struct Case {
    std::string file, module;
    std::optional<std::string> root;
  };
  for (const auto& c : std::vector<Case>{{"/p/src/A/B/C.hs", "A.B.C", "/p/src"},
                                         {"/p/src/Main.hs", "Main", "/p/src"},
                                         {"A/B.hs", "A.B", "."},
                                         {"/p/src/X/C.hs", "A.B.C", std::nullopt},
                                         {"/p/xA/C.hs", "A.C", std::nullopt}})
    EXPECT_EQ(moduleImportPath(c.file, c.module), c.root) << c.file;

  // An implicit setup finds a sibling through the file's own source root
  // even with no import directories at all.
  Project p(fixture("chain"));
  p.clearImportPaths();
  auto located = p.locatedImports(p.file("A.hs"));
  // The count and the presence of a location are asserted first, because the last check indexes
  // and dereferences them.
  ASSERT_EQ(located.imports.size(), 1u);
  ASSERT_TRUE(located.imports[0].second);
  EXPECT_EQ(located.imports[0].second->artifactFilePath, p.file("B.hs"));
}

} // namespace
} // namespace Ruvudizaraz::ODU::Import
