// Implicit cradles: reading components from .cabal, cabal.project and stack
// layouts, and running the implicit cradle of a cabal package with cabal.
#include "implicit-hie/Implicit.hpp"

#include "hie-bios/Cradle.hpp"
#include "hie-bios/test/Fixture.hpp"
#include "implicit-hie/CabalFile.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace implicithie {
namespace {
namespace fs = std::filesystem;
using hiebios::testing::FixtureCopy;
using hiebios::testing::RecordedLog;
using hiebios::testing::success;

// Offline cabal and stack settings for the whole test program; set up before any test runs.
class OfflineTools : public ::testing::Environment {
public:
  void SetUp() override {
    // The tools live in this fixture's scratch directory, so the fixture has to stay alive until
    // the last test has run.
    dir_ = std::make_unique<FixtureCopy>("direct");
    hiebios::testing::useOfflineTools(dir_->scratch() + "/tools");
  }
  void TearDown() override { dir_.reset(); }

private:
  std::unique_ptr<FixtureCopy> dir_;
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership of the pointer, so nothing here deletes it; the variable exists to make the call
// happen.
[[maybe_unused]] auto* const offline = ::testing::AddGlobalTestEnvironment(new OfflineTools);

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test reads it.
  std::ofstream(p) << text;
}

// (prefix, component) pairs of a cabal or stack multi configuration.
template <class Multi>
std::vector<std::pair<std::string, std::string>> entries(const hiebios::CradleConfig& c) {
  std::vector<std::pair<std::string, std::string>> out;
  auto* m = std::get_if<Multi>(&c.cradleTree);
  // An ASSERT cannot be used in a function that returns a value. The check is therefore non-fatal,
  // and the test of m below avoids a null dereference and returns an empty list.
  EXPECT_NE(m, nullptr) << hiebios::showCradleTree(c.cradleTree);
  if (m)
    for (const auto& e : m->entries)
      out.push_back({e.path, e.value.component.value_or("")});
  return out;
}

TEST(CabalFile, ComponentsWithCommonStanzasAndConditionals) {
  auto pkg = parseCabalText("Name: p\n"
                            "common deps\n"
                            "  hs-source-dirs: shared\n"
                            "library\n"
                            "  import: deps\n"
                            "  -- a comment: with a colon\n"
                            "  hs-source-dirs: src,\n"
                            "                  \"gen src\"\n"
                            "library internal\n"
                            "  hs-source-dirs: internal\n"
                            "Test-Suite inv\n"
                            "  type: exitcode-stdio-1.0\n"
                            "  if flag(dev)\n"
                            "    main-is: Dev.hs\n"
                            "  else\n"
                            "    main-is: Unit.hs\n"
                            "benchmark speed\n"
                            "  main-is: B.hs\n",
                            "/p");
  EXPECT_EQ(pkg.name, "p");
  // The library, the internal library, the test suite and the benchmark count; the common stanza
  // is no component. This is an ASSERT because the lines below index the vector.
  ASSERT_EQ(pkg.components.size(), 4u);
  // The unnamed library is addressed by the package name, the named one below by its own.
  EXPECT_EQ(cabalTarget(pkg, pkg.components[0]), "lib:p");
  // Directories from the imported stanza come before the library's own. The trailing comma
  // separates values across lines, and the quotes keep "gen src" as one directory.
  EXPECT_EQ(pkg.components[0].sourceDirs, (std::vector<std::string>{"shared", "src", "gen src"}));
  EXPECT_EQ(cabalTarget(pkg, pkg.components[1]), "lib:internal");
  EXPECT_EQ(cabalTarget(pkg, pkg.components[2]), "test:inv");
  // A component without hs-source-dirs falls back to the package directory.
  EXPECT_EQ(pkg.components[2].sourceDirs, std::vector<std::string>{"."});
  EXPECT_EQ(pkg.components[2].mainIs, "Unit.hs") << "the later branch's main-is";
  // Stack targets start with the package name, unlike the cabal targets above.
  EXPECT_EQ(stackTarget(pkg, pkg.components[3]), "p:bench:speed");
}

TEST(Implicit, CabalPackageEntriesPerSourceDirectoryAndMainFile) {
  FixtureCopy fx("implicit-cabal");
  // The trailing slash must not show up in the root, which is compared with the bare path.
  auto implicit = implicitConfig(fx.root() + "/");
  EXPECT_EQ(implicit.root, fx.root());
  auto es = entries<hiebios::tree::CabalMulti>(implicit.config);
  using E = std::pair<std::string, std::string>;
  // The order is part of the expectation: the main file precedes the source directories, which
  // keep their declared order. Tool.hs is listed under app but not under win, because a main file
  // gets an entry only where it exists.
  EXPECT_EQ(es, (std::vector<E>{{"./src", "lib:imp"},
                                {"./app/Tool.hs", "exe:imp-tool"},
                                {"./win", "exe:imp-tool"},
                                {"./app", "exe:imp-tool"}}));
  // From a subdirectory the project is still found.
  EXPECT_EQ(implicitConfig(fx.path("src/Imp.hs")).root, fx.root());
}

TEST(Implicit, CabalProjectGlobsAndStackAndPlainDirectories) {
  // This fixture just supplies a scratch directory; the layouts under test are written below it.
  FixtureCopy fx("direct");
  fs::path root = fx.scratch() + "/layouts";
  // Covers a wildcard with a trailing slash and a pattern on a continuation line.
  write(root / "proj/cabal.project", "packages: libs/*/\n          ./tool\n");
  write(root / "proj/libs/a/a.cabal", "name: a\nlibrary\n  hs-source-dirs: src\n");
  write(root / "proj/libs/b/b.cabal", "name: b\nlibrary\n");
  // T.hs is never created, so the executable gets an entry for its directory "./tool" and none for
  // a main file.
  write(root / "proj/tool/tool.cabal", "name: tool\nexecutable t\n  main-is: T.hs\n");
  using E = std::pair<std::string, std::string>;
  EXPECT_EQ(
      entries<hiebios::tree::CabalMulti>(implicitConfig((root / "proj").string()).config),
      (std::vector<E>{{"./libs/a/src", "lib:a"}, {"./libs/b", "lib:b"}, {"./tool", "exe:t"}}));

  // There is no cabal.project or .cabal file beside stack.yaml, so stack is chosen without a
  // .stack-work directory. The package is read from package.yaml because pkg has no .cabal file
  // either.
  write(root / "st/stack.yaml", "resolver: ghc-9.0.2\npackages: [pkg]\n");
  write(root / "st/pkg/package.yaml",
        "name: w\nlibrary:\n  source-dirs: lib\nexecutables:\n  w-exe:\n    main: Main.hs\n"
        "    source-dirs: exe\n");
  EXPECT_EQ(entries<hiebios::tree::StackMulti>(implicitConfig((root / "st").string()).config),
            (std::vector<E>{{"./pkg/lib", "w:lib"}, {"./pkg/exe", "w:exe:w-exe"}}));

  fs::create_directories(root / "plain");
  auto plain = implicitConfig((root / "plain").string());
  // No marker is found, so the root is the starting directory. The search climbs to the filesystem
  // root, so this also relies on no directory above the scratch area holding a project marker.
  EXPECT_EQ(plain.root, (root / "plain").string());
  EXPECT_TRUE(std::holds_alternative<hiebios::tree::Direct>(plain.config.cradleTree));
}

TEST(Implicit, CradleOfACabalPackageWithoutHieYamlRunsCabal) {
  FixtureCopy fx("implicit-cabal");
  // Establishes the premise: with a hie.yaml in reach, the implicit cradle would not be what such
  // a project uses.
  ASSERT_FALSE(hiebios::findCradle(fx.path("src/Imp.hs")));
  RecordedLog log;
  auto cradle = loadImplicitHieCradle(fx.root() + "/");
  EXPECT_TRUE(hiebios::isCabalCradle(cradle));
  auto libdir = success(hiebios::getRuntimeGhcLibDir(cradle, log.action()));
  // Collects the argument after each "-package-id". The bound i + 1 leaves out a final flag that
  // has no argument.
  auto packageIds = [](const std::vector<std::string>& flags) {
    std::vector<std::string> ids;
    for (size_t i = 0; i + 1 < flags.size(); ++i)
      if (flags[i] == "-package-id") ids.push_back(flags[i + 1]);
    return ids;
  };
  auto lib = success(hiebios::getCompilerOptions(fx.path("src/Imp.hs"), cradle, log.action()));
  auto libIds = packageIds(lib.componentOptions);
  ASSERT_EQ(libIds.size(), 2u);
  // Each dependency of the library must be registered in the package database of the very GHC
  // whose library directory the cradle reported.
  for (const auto& id : libIds)
    EXPECT_TRUE(fs::exists(fs::path(libdir) / "package.conf.d" / (id + ".conf"))) << id;
  auto tool = success(hiebios::getCompilerOptions(fx.path("app/Tool.hs"), cradle, log.action()));
  auto toolIds = packageIds(tool.componentOptions);
  // The executable depends on the package's own library, which cabal builds in place. Together
  // with "-iapp", this shows that the options belong to the executable and not to the library.
  EXPECT_NE(std::find(toolIds.begin(), toolIds.end(), "imp-0.1.0.0-inplace"), toolIds.end());
  EXPECT_NE(std::find(tool.componentOptions.begin(), tool.componentOptions.end(), "-iapp"),
            tool.componentOptions.end());
}

} // namespace
} // namespace implicithie
