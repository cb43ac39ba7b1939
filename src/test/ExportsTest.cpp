// The exports index over a fixture project compiled by the installed GHC:
// interfaces of home and base modules, compiled modules' exports, and the
// update after a module is recompiled.
#include "Ruvudizaraz/ODU/Types/Exports.hpp"

#include "GHCTestSupport.hpp"
#include "NavigationCompile.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/IfaceBinary.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace Ruvudizaraz::ODU::Types {
namespace {

namespace fs = std::filesystem;
using GHC::test::ScratchDir;

// Compiles the fixture modules (copied into `dir`) in dependency order,
// writing .hi and .hie files beside them.
void compileProject(const ScratchDir& dir, const std::vector<std::string>& modules) {
  // The order of the list counts: a module that imports another needs that one's .hi file to be
  // there already. A failed assertion leaves only this function, so the remaining modules are not
  // compiled but the calling test goes on.
  for (const auto& m : modules) {
    auto run = Spans::test::compileForNavigation(dir.path(), dir / m);
    ASSERT_TRUE(run.succeeded()) << m << ": " << run.process.stderrBytes;
  }
}

// Tests work on a copy because compiling writes files beside the sources, and one test also
// rewrites Helper.hs.
void copyProject(const ScratchDir& dir) {
  fs::copy(GHC::test::fixture("exports"), dir.path(), fs::copy_options::recursive);
}

// Names are interned in the caller's cache, so that cache has to live as long as the interface is
// used.
ghc::ModIface iface(ghc::NameCache& names, const fs::path& hi) {
  auto r = ghc::readModIface(hi.string(), names);
  EXPECT_TRUE(r.ok()) << hi;
  return r.value();
}

// Stands in for a fresh compilation: the exports are rebuilt from the .hie file that
// compileProject left beside the source.
ModGuts guts(ghc::NameCache& names, const fs::path& hie) {
  auto r = ghc::readHieFile(hie.string(), names);
  EXPECT_TRUE(r.ok()) << hie;
  return modGutsFromHie(r.value().hie_file_result);
}

// name text, parent text or "", per record, in order.
using Shape = std::vector<std::pair<std::string, std::string>>;
// Keeps the order of the records, since the tests check that children come before their type.
Shape shapeOf(const std::vector<IdentInfo>& rs) {
  Shape out;
  for (const auto& r : rs)
    out.emplace_back(renderOcc(r.name), r.parent ? renderOcc(*r.parent) : "");
  return out;
}

const ghc::AvailInfo& exportNamed(const ghc::ModIface& i, std::string_view name) {
  for (const auto& a : i.mi_exports)
    if (ghc::availName(a).nameOccName.occNameFS.view() == name) return a;
  // Records the failure and then returns the first export just to have something to return, so the
  // interface must export at least one name.
  ADD_FAILURE() << "no export " << name;
  return i.mi_exports.front();
}

// The index holds every record twice, by name and by exporting module. Both directions are
// checked: a record found under one key must be present under the other, and its own fields must
// agree with both keys.
void expectInvariant(const ExportsMap& m) {
  for (const auto& [occ, set] : m.getExportsMap)
    for (const auto& r : set) {
      EXPECT_EQ(r.name, occ);
      auto it = m.getModuleExportsMap.find(r.identModuleName);
      ASSERT_NE(it, m.getModuleExportsMap.end());
      EXPECT_TRUE(it->second.count(r));
    }
  for (const auto& [mod, set] : m.getModuleExportsMap)
    for (const auto& r : set) {
      EXPECT_EQ(r.identModuleName, mod);
      EXPECT_TRUE(m.getExportsMap.at(r.name).count(r));
    }
}

TEST(Exports, InterfacesOfHomeAndBaseModules) {
  ScratchDir dir;
  copyProject(dir);
  compileProject(dir, {"Helper.hs", "Other.hs", "Data/Foo/Internal.hs", "Shapes.hs"});
  ghc::NameCache names;
  auto probe = GHC::test::installedGhc();
  auto units = GHC::Compat::initUnitEnv({}, *probe);
  ASSERT_TRUE(units.ok());
  // found points into lookup, so the lookup result needs a variable of its own; taking the address
  // inside a temporary would leave found dangling.
  ghc::ModuleLookup lookup = (*units)->ue_units->lookupModule("Data.Maybe");
  auto found = std::get_if<ghc::lookup::Found>(&lookup);
  ASSERT_TRUE(found && found->hiFile);

  ghc::ModIface shapes = iface(names, dir / "Shapes.hi");
  ghc::ModIface internal = iface(names, dir / "Data/Foo/Internal.hi");
  std::vector<ghc::ModIface> ifaces = {shapes, iface(names, dir / "Helper.hi"),
                                       iface(names, dir / "Other.hi"), internal,
                                       iface(names, *found->hiFile)};
  ExportsMap em = createExportsMap(ifaces);
  expectInvariant(em);

  // Children before the type, with the type as parent; the type last, alone.
  const ModuleName& sm = shapes.mi_module.moduleName;
  EXPECT_EQ(shapeOf(mkIdentInfos(sm, exportNamed(shapes, "Shape"))),
            (Shape{{"Circle", "Shape"}, {"Square", "Shape"}, {"radius", "Shape"}, {"Shape", ""}}));
  // A class is laid out like a data type: its method comes first, with the class as parent, and
  // then the class itself without one.
  EXPECT_EQ(shapeOf(mkIdentInfos(sm, exportNamed(shapes, "Cls"))),
            (Shape{{"method", "Cls"}, {"Cls", ""}}));
  // No constructors are exported with this type, so the type's own record is the only one.
  EXPECT_EQ(shapeOf(mkIdentInfos(sm, exportNamed(shapes, "Opaque"))), (Shape{{"Opaque", ""}}));
  // A field exported without its type has no parent.
  EXPECT_EQ(shapeOf(mkIdentInfos(sm, exportNamed(shapes, "Other"))), (Shape{{"radius2", ""}}));

  // Texts as an import list writes them.
  auto recordsOf = [&](std::string_view mod) {
    // Keyed by the rendered text. If two records of a module render alike, emplace keeps the first
    // one.
    std::map<std::string, IdentInfo> out;
    for (const auto& [m, set] : em.getModuleExportsMap)
      if (m.moduleNameFS.view() == mod)
        for (const auto& r : set)
          out.emplace(rendered(r), r);
    return out;
  };
  auto sh = recordsOf("Shapes");
  // Operators appear in parentheses, so a lookup for the bare text would find nothing.
  EXPECT_TRUE(sh.count("(<+>)"));
  ASSERT_TRUE(sh.count("(:|)"));
  EXPECT_TRUE(isDatacon(sh.at("(:|)")));
  EXPECT_EQ(moduleNameText(sh.at("helper")), "Shapes"); // the exporting module

  // foo from two modules: one key, two records.
  auto foo = em.getExportsMap.find(mkVarOrDataOcc(names.interner(), "foo"));
  ASSERT_NE(foo, em.getExportsMap.end());
  EXPECT_EQ(foo->second.size(), 2u);

  // Foo.Internal is not indexed, but its exports can be extracted.
  EXPECT_FALSE(em.getExportsMap.count(mkVarOrDataOcc(names.interner(), "secret")));
  // The filter for internal modules sits in createExportsMap: taking the exports of one module, or
  // building the map by module, still includes them.
  EXPECT_EQ(extractModuleExports(internal).second.size(), 1u);
  EXPECT_EQ(buildModuleExportMapFrom(ifaces).count(internal.mi_module.moduleName), 1u);

  // base's Data.Maybe.
  auto maybe = recordsOf("Data.Maybe");
  ASSERT_TRUE(maybe.count("fromMaybe"));
  ASSERT_TRUE(maybe.count("Just"));
  EXPECT_TRUE(isDatacon(maybe.at("Just")));
  // The parent is compared as a type name: a constructor name with the same text would be a
  // different OccName.
  EXPECT_EQ(maybe.at("Just").parent, mkTypeOcc(names.interner(), "Maybe"));
  EXPECT_FALSE(maybe.at("Maybe").parent);

  std::size_t records = 0;
  for (const auto& [m, set] : em.getModuleExportsMap)
    records += set.size();
  EXPECT_EQ(size(em), records);
  // foo alone has two records under one key, so a count of distinct names falls below the count of
  // records.
  EXPECT_LT(exportsMapSize(em), size(em));
  // Records are held in sets, so merging an index with itself adds nothing, and the empty index
  // leaves the other side as it is.
  EXPECT_EQ(merge(em, em), em);
  EXPECT_EQ(merge(em, ExportsMap{}), em);
  EXPECT_EQ(createExportsMap({}), ExportsMap{});
}

TEST(Exports, RecompilingAModuleReplacesOnlyItsRecords) {
  ScratchDir dir;
  copyProject(dir);
  compileProject(dir, {"Helper.hs", "Other.hs"});
  ghc::NameCache names;
  auto& in = names.interner();
  ExportsMap em =
      createExportsMapMg({guts(names, dir / "Helper.hie"), guts(names, dir / "Other.hie")});
  ModuleName helper{in.intern("Helper")}, other{in.intern("Other")};
  OccName foo = mkVarOrDataOcc(in, "foo");
  // A name without an entry gives an empty set, so the same helper serves for names that should be
  // gone.
  auto modulesUnder = [&](const ExportsMap& m, const OccName& o) {
    std::set<std::string> out;
    if (auto it = m.getExportsMap.find(o); it != m.getExportsMap.end())
      for (const auto& r : it->second)
        out.insert(moduleNameText(r));
    return out;
  };
  ASSERT_EQ(modulesUnder(em, foo), (std::set<std::string>{"Helper", "Other"}));
  // This must be a copy: em is reassigned on every recompile, and a reference into it would not
  // survive.
  const IdentSet otherBefore = em.getModuleExportsMap.at(other);

  auto recompile = [&](const std::string& text) {
    GHC::test::writeFile(dir / "Helper.hs", text);
    compileProject(dir, {"Helper.hs"});
    // Only Helper is handed over, yet the result has to be the full index: Other's records,
    // checked below, must come through unchanged.
    em = updateExportsMapMg({guts(names, dir / "Helper.hie")}, em, in);
    expectInvariant(em);
    EXPECT_EQ(em.getModuleExportsMap.at(other), otherBefore);
  };

  recompile("module Helper (helper, baz) where\nhelper = 1\nbaz = 2\n");
  // Helper no longer exports foo, so its record goes while the one from Other stays under the same
  // key.
  EXPECT_EQ(modulesUnder(em, foo), (std::set<std::string>{"Other"}));
  EXPECT_EQ(modulesUnder(em, mkVarOrDataOcc(in, "baz")), (std::set<std::string>{"Helper"}));
  EXPECT_EQ(em.getModuleExportsMap.at(helper).size(), 2u);

  recompile("module Helper (foo) where\nfoo = 1\n");
  EXPECT_EQ(modulesUnder(em, foo), (std::set<std::string>{"Helper", "Other"}));
  EXPECT_TRUE(modulesUnder(em, mkVarOrDataOcc(in, "baz")).empty());
  // When its last record goes, the key goes with it; an empty set left behind would pass the check
  // above but fail here.
  EXPECT_FALSE(em.getExportsMap.count(mkVarOrDataOcc(in, "baz")));

  // A module that now exports nothing keeps no stale records.
  recompile("module Helper () where\n");
  // The update must clear Helper's old records by module name, since the new exports are empty and
  // offer no record to start from.
  EXPECT_FALSE(em.getModuleExportsMap.count(helper));
  EXPECT_EQ(modulesUnder(em, foo), (std::set<std::string>{"Other"}));

  EXPECT_EQ(updateExportsMapMg({}, em, in), em);
}

// A compiled module's names come from its session's interner, which can die
// while the index lives on (the session reloads): the index keeps its own.
TEST(Exports, TheIndexOutlivesTheInternerOfTheModulesItWasUpdatedWith) {
  ScratchDir dir;
  copyProject(dir);
  compileProject(dir, {"Helper.hs", "Other.hs"});
  // Declared before em and so destroyed after it: the index takes its names from this cache.
  ghc::NameCache ide;
  ExportsMap em;
  // Helper comes round a second time so that an update also has to replace records left by a
  // session that is already gone.
  for (const char* hie : {"Helper.hie", "Other.hie", "Helper.hie"}) {
    auto session = std::make_unique<ghc::NameCache>();
    em = updateExportsMapMg({guts(*session, dir / hie)}, std::move(em), ide.interner());
    // The session's interner is gone before the index is read. The check that follows compares
    // every name in the index, so one still belonging to that interner would be read after its
    // memory was freed.
    session.reset();
    expectInvariant(em);
  }
  std::set<std::string> modules;
  for (const auto& [m, set] : em.getModuleExportsMap)
    modules.insert(std::string(m.moduleNameFS.view()));
  EXPECT_EQ(modules, (std::set<std::string>{"Helper", "Other"}));
  EXPECT_TRUE(em.getExportsMap.count(mkVarOrDataOcc(ide.interner(), "foo")));
}

// The database's rows, here served from the .hie files the index database
// is fed from; a module listed twice is stored once.
class HieFilesDb : public ExportsDb {
public:
  HieFilesDb(std::vector<ModGuts> mods, bool failExports)
      : mods_(std::move(mods)), fail_(failExports) {}
  ghc::Outcome<std::vector<ModuleName>> getAllIndexedMods() override {
    std::vector<ModuleName> out;
    for (const auto& g : mods_)
      out.push_back(g.mg_module.moduleName);
    // Lists the first module again, so the vector of modules must not be empty.
    out.push_back(mods_.front().mg_module.moduleName);
    return out;
  }
  ghc::Outcome<std::vector<ExportRow>> getExportsForModule(const ModuleName& m) override {
    // Counted before the failure check, so failed queries count too.
    ++queries;
    if (fail_) return ghc::DriverError{"database is locked", {}};
    std::vector<ExportRow> rows;
    for (const auto& g : mods_)
      if (g.mg_module.moduleName == m)
        for (const auto& a : g.mg_exports)
          for (const auto& r : mkIdentInfos(m, a))
            rows.push_back({r.name, r.parent});
    return rows;
  }
  int queries = 0;

private:
  std::vector<ModGuts> mods_;
  bool fail_;
};

TEST(Exports, FromTheIndexDatabase) {
  ScratchDir dir;
  copyProject(dir);
  compileProject(dir, {"Helper.hs", "Other.hs", "Data/Foo/Internal.hs"});
  ghc::NameCache names;
  std::vector<ModGuts> mods = {guts(names, dir / "Helper.hie"), guts(names, dir / "Other.hie"),
                               guts(names, dir / "Data/Foo/Internal.hie")};
  HieFilesDb db(mods, false);
  auto em = createExportsMapHieDb([&](const auto& query) { query(db); });
  ASSERT_TRUE(em.ok());
  // The listing is Helper, Other, Internal and Helper again: four entries, less the internal one.
  EXPECT_EQ(db.queries, 3); // Internal is skipped, Helper queried twice
  // Asking for Helper twice leaves no trace, and the result equals the index built straight from
  // the same modules.
  EXPECT_EQ(em.value(), createExportsMapMg(mods));

  HieFilesDb failing(mods, true);
  // An error from one module's query fails the whole build, with its message passed on unchanged,
  // instead of giving an index that lacks that module.
  auto bad = createExportsMapHieDb([&](const auto& query) { query(failing); });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "database is locked");
}

TEST(Exports, NameTexts) {
  ghc::Interner in;
  struct Case {
    OccName occ;
    std::string text;
  };
  using ghc::NameSpace;
  // Parentheses depend on the characters of the name, not on its namespace: variable, constructor
  // and type operators all get them. renderOcc gives the bare text in every case.
  for (const auto& c : std::vector<Case>{{{NameSpace::VarName, in.intern("+")}, "(+)"},
                                         {{NameSpace::DataName, in.intern(":|")}, "(:|)"},
                                         {{NameSpace::DataName, in.intern("->")}, "(->)"},
                                         {{NameSpace::TcClsName, in.intern("~>")}, "(~>)"},
                                         {{NameSpace::VarName, in.intern("map")}, "map"},
                                         {{NameSpace::DataName, in.intern("Just")}, "Just"},
                                         {{NameSpace::TcClsName, in.intern("Maybe")}, "Maybe"}}) {
    EXPECT_EQ(occNameText(c.occ), c.text);
    EXPECT_EQ(renderOcc(c.occ), c.occ.occNameFS.str());
  }
  struct NsCase {
    std::string text;
    NameSpace ns;
  };
  // The first character decides: an uppercase letter or a colon makes a constructor, and the rest,
  // the empty text included, a variable. The accented capital is two bytes in UTF-8, so looking at
  // a single byte is not enough. Its literal is split because the c of "cran" is a hex digit and
  // would otherwise be read as part of the escape.
  for (const auto& c : std::vector<NsCase>{{"Foo", NameSpace::DataName},
                                           {"\xc3\x89"
                                            "cran",
                                            NameSpace::DataName},
                                           {":+", NameSpace::DataName},
                                           {"", NameSpace::VarName},
                                           {"foo", NameSpace::VarName},
                                           {"+", NameSpace::VarName}})
    EXPECT_EQ(mkVarOrDataOcc(in, c.text).occNameSpace, c.ns) << c.text;
  EXPECT_EQ(mkTypeOcc(in, "T").occNameSpace, NameSpace::TcClsName);

  IdentInfo i{mkVarOrDataOcc(in, "A"), mkTypeOcc(in, "T"), {in.intern("M")}};
  // Names are shown bare, and an optional parent appears as Just or Nothing in Haskell's manner.
  // Precedence 11 adds the parentheses, as it does for showFilePathId.
  EXPECT_EQ(showIdentInfo(i), "IdentInfo {name = A, parent = Just T, identModuleName = M}");
  EXPECT_EQ(showIdentInfo({i.name, std::nullopt, i.identModuleName}, 11),
            "(IdentInfo {name = A, parent = Nothing, identModuleName = M})");
}

} // namespace
} // namespace Ruvudizaraz::ODU::Types
