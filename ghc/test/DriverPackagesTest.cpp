// Package databases and module lookup on Debian's global database, checked
// against ghc-pkg and against what GHC itself says about the same imports;
// and on small databases of our own for shadowing, reexports, ambiguity.
#include "DriverTestSupport.hpp"
#include "ghc/PackageDbCache.hpp"
#include "ghc/Packages.hpp"
#include "ghc/ProcessGhc.hpp"

#include <gtest/gtest.h>

namespace ghc {
namespace {

namespace fs = std::filesystem;
using test::installedGhc;

// Reads package databases, builds a UnitState from them under parsed flags and asks it for
// modules. A lookup returns one of several outcomes, such as found, hidden, unusable, ambiguous or
// not found, and the tests check which one comes back and with what details. globalState does
// these steps for the installed global database, and ghcSays and run fetch the answers of GHC and
// ghc-pkg for comparison. The last tests cover the cache in front of the reader and the order in
// which flags stack databases.
UnitState globalState(const std::vector<std::string>& argv) {
  auto probe = installedGhc();
  auto db = readPackageDatabase(probe->globalPackageDb(), probe->libdir);
  EXPECT_TRUE(db) << db.error().message;
  EXPECT_TRUE(db->problems.empty());
  return UnitState::build({db.value()}, DynFlags::parse(argv, *probe));
}

// The id the installed compiler's global database gives the package.
std::string installedUnitId(const std::string& name) {
  auto probe = installedGhc();
  auto db = readPackageDatabase(probe->globalPackageDb(), probe->libdir);
  EXPECT_TRUE(db) << db.error().message;
  // Ids can contain a version and a hash that differ between installations, so the tests ask for
  // them by package name.
  for (const auto& u : db->units)
    if (u.name == name) return u.id;
  // This records a failure without stopping the test, and the caller goes on with an empty id.
  ADD_FAILURE() << name << " is not installed";
  return {};
}

std::string run(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  // The exit status is dropped, so a caller has to notice a failed program by its empty output.
  return runProcess(spec, {}).stdoutBytes;
}

// What GHC reports for `import <module>` under the flags.
std::string ghcSays(const std::string& module, std::vector<std::string> flags) {
  test::ScratchDir dir;
  test::writeFile(dir / "M.hs", "module M where\nimport " + module + "\n");
  ProcessSpec spec;
  spec.argv = {installedGhc()->executable.string(), "-c", "-fno-code", "-ddump-json"};
  spec.argv.insert(spec.argv.end(), flags.begin(), flags.end());
  spec.argv.push_back((dir / "M.hs").string());
  GhcRun r = runGhc(spec, {});
  // Only the first message counts. An empty string means that the import raised none.
  return r.messages.empty() ? std::string() : r.messages[0].text;
}

TEST(DriverPackages, GlobalDatabaseAgreesWithGhcPkgAndGhc) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  UnitState state = globalState({});
  EXPECT_TRUE(state.errors().empty());

  // Found, in the unit ghc-pkg names, with an interface file that exists.
  std::string owner = run({"ghc-pkg", "find-module", "Data.Map", "--simple-output"});
  ASSERT_FALSE(owner.empty());
  // The output ends in a newline that would spoil the comparison of ids. If it were all blanks,
  // npos + 1 would wrap to 0 and the whole string would be erased.
  owner.erase(owner.find_last_not_of("\n ") + 1);
  ModuleLookup map = state.lookupModule("Data.Map");
  // The pointer leads into the variant, so the lookup result needs a named variable that lives as
  // long as the pointer is used.
  auto found = std::get_if<lookup::Found>(&map);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->unitId, owner);
  ASSERT_TRUE(found->hiFile);
  EXPECT_TRUE(fs::exists(*found->hiFile));
  EXPECT_EQ(found->hiFile->filename(), "Map.hi");
  const UnitInfo* containers = state.lookupUnit(owner);
  ASSERT_NE(containers, nullptr);
  EXPECT_EQ(containers->name, "containers");
  EXPECT_FALSE(containers->haddockInterfaces.empty());
  EXPECT_FALSE(containers->depends.empty());

  // Not found: the suggestions GHC makes, in its order.
  ModuleLookup typo = state.lookupModule("Data.Mabye");
  auto nf = std::get_if<lookup::NotFound>(&typo);
  ASSERT_NE(nf, nullptr);
  std::string said = ghcSays("Data.Mabye", {});
  ASSERT_FALSE(nf->suggestions.empty());
  EXPECT_EQ(nf->suggestions[0].moduleName, "Data.Maybe");
  // Holds the position of the previous suggestion in GHC's text. Each one must be found at or
  // after it, which compares the order as well as the presence.
  std::size_t at = 0;
  for (const auto& s : nf->suggestions) {
    std::string line = "  " + s.moduleName + " (from " + s.unitId + ")";
    std::size_t pos = said.find(line);
    EXPECT_NE(pos, std::string::npos) << line << " not in: " << said;
    EXPECT_GE(pos, at) << "order differs from GHC's: " << said;
    at = pos;
  }

  // A module of a hidden package.
  ModuleLookup hidden = state.lookupModule("GHC.Hs");
  auto hp = std::get_if<lookup::HiddenPackage>(&hidden);
  ASSERT_NE(hp, nullptr);
  ASSERT_EQ(hp->unitIds.size(), 1u);
  // GHC puts the unit id in curly quotes. Including them makes sure that the whole id matches and
  // not just part of a longer one.
  EXPECT_NE(ghcSays("GHC.Hs", {}).find("hidden package \u2018" + hp->unitIds[0] + "\u2019"),
            std::string::npos);
  // ... found once the package is asked for.
  EXPECT_TRUE(std::holds_alternative<lookup::Found>(
      globalState({"-package", "ghc"}).lookupModule("GHC.Hs")));

  // A hidden module of a visible package.
  ModuleLookup internal = state.lookupModule("Utils.Containers.Internal.State");
  // The package is visible here but does not expose the module, which is a different outcome from
  // a module whose whole package is hidden.
  auto hm = std::get_if<lookup::HiddenModule>(&internal);
  ASSERT_NE(hm, nullptr);
  EXPECT_EQ(hm->unitIds, std::vector<std::string>{owner});
}

TEST(DriverPackages, PackageFlagsChangeVisibility) {
  UnitState onlyBase = globalState({"-hide-all-packages", "-package", "base"});
  // Hidden units are still searched, so the answer can name the package to ask for instead of
  // claiming that the module does not exist.
  EXPECT_TRUE(std::holds_alternative<lookup::HiddenPackage>(onlyBase.lookupModule("Data.Map")));
  EXPECT_TRUE(std::holds_alternative<lookup::Found>(onlyBase.lookupModule("Data.Maybe")));
  // Exposing base does not expose the packages it depends on, so one unit is visible.
  EXPECT_EQ(onlyBase.visibleUnits().size(), 1u);

  UnitState hidden = globalState({"-hide-package", "containers"});
  EXPECT_TRUE(std::holds_alternative<lookup::HiddenPackage>(hidden.lookupModule("Data.Map")));

  // Ignoring a package drops it and every unit built on it, each with its
  // reason: the module is then unusable, not unknown.
  UnitState ignored = globalState({"-ignore-package", "containers"});
  auto unusable = ignored.lookupModule("Data.Map");
  ASSERT_TRUE(std::holds_alternative<lookup::Unusable>(unusable));
  ASSERT_EQ(std::get<lookup::Unusable>(unusable).units.size(), 1u);
  // The two reasons are kept apart: containers was named by the flag, while ghc further down is
  // dropped because something it depends on is gone.
  EXPECT_EQ(std::get<lookup::Unusable>(unusable).units[0].reason,
            UnusableUnit::Reason::IgnoredWithFlag);
  const std::string ghcId = installedUnitId("ghc");
  EXPECT_EQ(ignored.lookupUnit(ghcId), nullptr);
  EXPECT_NE(ignored.lookupUnit(installedUnitId("base")), nullptr);
  // Without this flag the test would pass if ghc were missing from the list, because the check
  // inside the loop would not run.
  bool ghcDropped = false;
  for (const auto& u : ignored.unusableUnits())
    if (u.unit.id == ghcId) {
      ghcDropped = true;
      EXPECT_EQ(u.reason, UnusableUnit::Reason::IgnoredDependencies);
    }
  EXPECT_TRUE(ghcDropped);
  EXPECT_TRUE(std::holds_alternative<lookup::NotFound>(ignored.lookupModule("No.Such.Module")));

  // The list in parentheses replaces the package's usual modules, so M is offered and Data.Set is
  // not.
  UnitState renamed = globalState({"-hide-all-packages", "-package", "containers (Data.Map as M)"});
  auto m = renamed.lookupModule("M");
  ASSERT_TRUE(std::holds_alternative<lookup::Found>(m));
  // The result carries the module's original name, not the alias: its interface file is stored
  // under Data.Map.
  EXPECT_EQ(std::get<lookup::Found>(m).moduleName, "Data.Map");
  EXPECT_FALSE(std::holds_alternative<lookup::Found>(renamed.lookupModule("Data.Set")));

  // A request that can't be met is recorded as an error in the state, which is still built.
  EXPECT_EQ(globalState({"-package", "no-such-package"}).errors(),
            std::vector<std::string>{"cannot satisfy -package no-such-package"});
}

TEST(DriverPackages, OwnDatabasesShadowReexportAndClash) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  test::ScratchDir dir;
  const std::string containers = installedUnitId("containers");
  fs::path db1 = dir / "one" / "package.conf.d", db2 = dir / "two.conf";
  // The description has a module list with commas and line breaks, a reexport from another unit,
  // and a quoted path with a space and a variable.
  test::writeFile(db1 / "alpha-1.conf",
                  "name: alpha\nversion: 1.0\nid: alpha-1.0-abc\nexposed: True\n"
                  "exposed-modules:\n    Alpha.One, Alpha.Two\n    Data.Map from " +
                      containers + ":Data.Map\nimport-dirs: \"${pkgroot}/lib dir\"\ndepends: " +
                      installedUnitId("base") + "\n");
  test::writeFile(db1 / "package.cache", "binary junk that is not a description");
  // A file database: two units, the second clashing with alpha's module.
  test::writeFile(
      db2, "name: alpha\nversion: 2.0\nid: alpha-2.0-def\nexposed: True\n"
           "exposed-modules: Alpha.One\n---\n"
           "name: beta\nversion: 1\nid: beta-1\nexposed: True\nexposed-modules: Alpha.Two\n");
  auto one = readPackageDatabase(db1);
  ASSERT_TRUE(one) << one.error().message;
  // There is one unit because the junk in package.cache is not read as a description.
  ASSERT_EQ(one->units.size(), 1u);
  // ${pkgroot} stands for the directory that holds the database. For one/package.conf.d that is
  // one, which gives "one/lib dir" with its space kept.
  EXPECT_EQ(one->units[0].importDirs, std::vector<std::string>{(dir / "one" / "lib dir").string()});
  EXPECT_EQ(one->units[0].reexports,
            (std::vector<ModuleReexport>{{"Data.Map", containers, "Data.Map"}}));
  auto two = readPackageDatabase(db2);
  ASSERT_TRUE(two);
  // The line of three dashes separates the two descriptions in the file.
  ASSERT_EQ(two->units.size(), 2u);
  auto global = readPackageDatabase(probe->globalPackageDb(), probe->libdir);
  ASSERT_TRUE(global);

  UnitState s =
      UnitState::build({global.value(), one.value(), two.value()}, DynFlags::parse({}, *probe));
  // The newest alpha is the visible one; beta and alpha-1 would both offer
  // Alpha.Two, but alpha-1 is hidden by alpha-2.
  EXPECT_TRUE(s.isVisible("alpha-2.0-def"));
  EXPECT_FALSE(s.isVisible("alpha-1.0-abc"));
  // beta does not depend on which alpha is chosen. std::get throws if the outcome is another one,
  // so this also checks that the module was found.
  EXPECT_EQ(std::get<lookup::Found>(s.lookupModule("Alpha.Two")).unitId, "beta-1");
  // The reexport and containers' own Data.Map are one module, not a clash.
  UnitState both =
      UnitState::build({global.value(), one.value(), two.value()},
                       DynFlags::parse({"-package", "alpha-1.0", "-package", "beta"}, *probe));
  // A module is identified by the unit that defines it. alpha's reexport leads to containers, so
  // both offers name the same module there.
  EXPECT_EQ(std::get<lookup::Found>(both.lookupModule("Data.Map")).unitId, containers);
  // Asking for alpha-1.0 by version makes the older alpha visible beside beta. Each defines an
  // Alpha.Two of its own, so this clash is real.
  auto clash = both.lookupModule("Alpha.Two");
  ASSERT_TRUE(std::holds_alternative<lookup::Ambiguous>(clash));
  EXPECT_EQ(std::get<lookup::Ambiguous>(clash).unitIds.size(), 2u);
  // A package qualifier settles it.
  EXPECT_EQ(std::get<lookup::Found>(both.lookupModule("Alpha.Two", "beta")).unitId, "beta-1");

  // Swapping two neighbouring letters counts as one step, here "by" for "yb". Counted as two
  // substitutions, the distance would be 2.
  EXPECT_EQ(editDistance("Data.Mabye", "Data.Maybe"), 1u);
  using K = PackageFlag::Kind;
  // Only a request by id for a listed unit is taken out. A request for a package named a is
  // another kind and stays, as does id b, and the rest keeps its order.
  auto [inplace, rest] = filterInplaceUnits(
      {"a"}, {{K::PackageId, "a"}, {K::HidePackage, "x"}, {K::Package, "a"}, {K::PackageId, "b"}});
  EXPECT_EQ(inplace, std::vector<std::string>{"a"});
  EXPECT_EQ(rest, (std::vector<PackageFlag>{
                      {K::HidePackage, "x"}, {K::Package, "a"}, {K::PackageId, "b"}}));
  test::writeFile(dir / "empty.conf", "[]\n");
  // An empty list is a valid file database with no units, unlike a missing path, which is an
  // error.
  EXPECT_TRUE(readPackageDatabase(dir / "empty.conf")->units.empty());
  EXPECT_FALSE(readPackageDatabase(dir / "missing"));
}

// A database is parsed once while its files stay as they were; a unit
// added or a registration rewritten is read on the next ask, in a directory
// database and a file one alike.
TEST(DriverPackages, DatabasesAreReadAgainOnlyWhenTheirFilesChange) {
  test::ScratchDir dir;
  const fs::path conf = dir / "db" / "alpha-1.conf", file = dir / "file.conf";
  const std::string alpha = "name: alpha\nversion: 1\nid: alpha-1\nexposed: True\n";
  test::writeFile(conf, alpha + "exposed-modules: Alpha\n");
  test::writeFile(file, alpha);
  PackageDatabaseCache cache;
  for (const fs::path& db : {dir / "db", file}) {
    SCOPED_TRACE(db.string());
    // The counter is shared by both databases, so each round measures from its own start: two
    // reads may add one parse.
    const std::size_t before = cache.parses();
    ASSERT_TRUE(cache.read(db));
    auto again = cache.read(db);
    ASSERT_TRUE(again);
    EXPECT_EQ(cache.parses(), before + 1);
    ASSERT_EQ(again->units.size(), 1u);
  }
  test::writeFile(conf, alpha + "exposed-modules: Alpha Alpha.More\n");
  auto rewritten = cache.read(dir / "db");
  ASSERT_TRUE(rewritten);
  // Blanks alone separate module names here. The list above used commas, and both forms are
  // accepted.
  EXPECT_EQ(rewritten->units.at(0).exposedModules,
            (std::vector<std::string>{"Alpha", "Alpha.More"}));
  test::writeFile(dir / "db" / "beta-1.conf", "name: beta\nversion: 1\nid: beta-1\n");
  EXPECT_EQ(cache.read(dir / "db")->units.size(), 2u);
  test::writeFile(file, alpha + "---\nname: beta\nversion: 1\nid: beta-1\n");
  EXPECT_EQ(cache.read(file)->units.size(), 2u);
  // Two parses come from the loop. The rewritten alpha, the added beta and the rewritten file add
  // one each, which makes five.
  EXPECT_EQ(cache.parses(), 5u);
  fs::remove_all(dir / "db");
  // A database that has gone must give an error, although an earlier result for it was cached.
  EXPECT_FALSE(cache.read(dir / "db"));
}

TEST(DriverPackages, DatabaseStackFollowsFlags) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  test::ScratchDir dir;
  fs::path user = dir / "user.d";
  fs::create_directories(user);
  auto stack = [&](std::vector<std::string> argv) {
    return packageDbStack(DynFlags::parse(argv, *probe), *probe, user);
  };
  fs::path global = probe->globalPackageDb();
  // The stack runs from the bottom up: the global database first, then the user's.
  EXPECT_EQ(stack({}), (std::vector<fs::path>{global, user}));
  EXPECT_EQ(stack({"-no-user-package-db", "-package-db", "/a"}),
            (std::vector<fs::path>{global, "/a"}));
  // Flags apply in order. The clearing flag removes the defaults and /a, and the global database
  // then lands above /b because it is named later.
  EXPECT_EQ(
      stack({"-package-db", "/a", "-clear-package-db", "-package-db", "/b", "-global-package-db"}),
      (std::vector<fs::path>{"/b", global}));
  DynFlags none = DynFlags::parse({}, *probe);
  // The last argument is a path list in the form of GHC_PACKAGE_PATH. Its first entry has the
  // highest priority and so comes last in the stack: /a:/b gives /b, then /a.
  EXPECT_EQ(packageDbStack(none, *probe, user, "/a:/b"), (std::vector<fs::path>{"/b", "/a"}));
  // The empty entry after the trailing colon stands for the default stack, which goes below /a.
  EXPECT_EQ(packageDbStack(none, *probe, user, "/a:"), (std::vector<fs::path>{global, user, "/a"}));
  // A user database that does not exist is left out, so a fresh account causes no read error.
  EXPECT_EQ(packageDbStack(DynFlags::parse({}, *probe), *probe, dir / "absent"),
            std::vector<fs::path>{global});
}

} // namespace
} // namespace ghc
