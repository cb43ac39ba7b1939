// Indexing the `.hie` files ghc writes for the fixture project, and every
// query checked against what the sources say: definitions across modules,
// references, type references, exports, workspace symbols, stored hashes,
// re-indexing after an edit and removal of files and type names.
#include "hiedb/Index.hpp"

#include "TestSupport.hpp"
#include "hiedb/Query.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace hiedb {
namespace {

namespace fs = std::filesystem;

// Indexes the .hie files of a compiled Haskell project and compares the rows each query returns
// with spans searched out of the sources. This project is compiled once and shared by the tests
// that leave its sources alone; the tests that edit or delete a source compile a copy of their
// own. indexedDb gives a test a fresh database, and places and wordPlaces bring rows and source
// words into the same kind of set, so that missing and surplus rows both fail. A test that changes
// the shared project would disturb the others.
const test::Project& project() {
  static const test::Project p = test::compileProject(test::scratchDir("project"));
  return p;
}

// The database lies in the project's directory, so tests sharing a project need different names. A
// file left there by an earlier run is removed first, since its stored hashes could let
// addRefsFrom skip files as unchanged. EXPECT is used because gtest's ASSERT macros return without
// a value and do not compile in a function that returns one.
HieDb indexedDb(const test::Project& p, const std::string& name) {
  const auto path = (p.dir / (name + ".hiedb")).string();
  fs::remove(path);
  auto db = HieDb::open(path);
  EXPECT_TRUE(db.ok()) << db.error().text();
  EXPECT_TRUE(initConn(db.value()).ok());
  ghc::NameCache cache;
  for (const auto& hie : p.hieFiles) {
    auto r = addRefsFrom(db.value(), hie, cache);
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  // value() yields a reference, which a return statement does not move from by itself, so the move
  // is spelled out.
  return std::move(db.value());
}

using Place = std::pair<std::string, Span>; // source file, span
// A row without a source file is entered as "?", which equals no real path, so it fails a
// comparison instead of dropping out. Rows at the same place fall together.
template <class Rows> std::set<Place> places(const Rows& rows) {
  std::set<Place> out;
  for (const auto& r : rows)
    out.insert({r.module.srcFile.value_or("?"), r.row.span});
  return out;
}

// Searches just the given modules, so a query with excluded sources can be compared with what the
// remaining ones hold.
std::set<Place> wordPlaces(const test::Project& p, const std::vector<std::string>& modules,
                           const std::string& token) {
  std::set<Place> out;
  for (const auto& m : modules)
    for (const auto& s : test::wordSpans(test::readText(p.source(m)), token))
      out.insert({p.source(m).string(), s});
  return out;
}

TEST(HiedbIndex, ModulesCarryTheirSourceHashAndUnit) {
  const auto& p = project();
  ASSERT_TRUE(p.error.empty()) << p.error;
  HieDb db = indexedDb(p, "modules");
  auto mods = getAllIndexedMods(db);
  ASSERT_TRUE(mods.ok()) << mods.error().text();
  ASSERT_EQ(mods.value().size(), 3u);
  for (const auto& m : mods.value()) {
    SCOPED_TRACE(m.moduleName);
    EXPECT_EQ(m.srcFile, p.source(m.moduleName).string());
    EXPECT_TRUE(m.isReal);
    EXPECT_FALSE(m.isBoot);
    EXPECT_EQ(m.unit, "main");
    EXPECT_EQ(m.hieFile, p.hie(m.moduleName).string());
    // The stored hash is the MD5 digest of the .hie file's bytes.
    auto md5 = test::run({"md5sum", m.hieFile}, p.dir);
    ASSERT_EQ(md5.status, 0);
    // md5sum prints 32 hex digits before the file name. Using an outside tool keeps the expected
    // value independent of the hashing code under test.
    EXPECT_EQ(m.hash.hex(), md5.output.substr(0, 32));
    auto row = lookupHieFileFromSource(db, p.source(m.moduleName).string());
    // Two layers: ok() says the query ran, value() whether it found a row. The missing source
    // after the loop is ok without a row.
    ASSERT_TRUE(row.ok() && row.value());
    EXPECT_EQ(row.value()->hieFile, m.hieFile);
    EXPECT_EQ(row.value()->hash, m.hash);
  }
  auto none = lookupHieFileFromSource(db, (p.dir / "Missing.hs").string());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
}

TEST(HiedbIndex, DefinitionsAreFoundAcrossModulesByNameModuleAndUnit) {
  const auto& p = project();
  ASSERT_TRUE(p.error.empty()) << p.error;
  HieDb db = indexedDb(p, "defs");
  const std::string shapes = test::readText(p.source("Shapes"));
  const std::string geometry = test::readText(p.source("Geometry"));
  struct Case {
    Occ occ;
    std::string module;
    std::string file;
    Span span;
  };
  // The search text picks which occurrence counts as the definition. area and totalArea are
  // expected at their equations, nameOf at its indented signature, and the constructor Circle and
  // the field width inside the data declaration.
  const std::vector<Case> cases{
      {{ghc::NameSpace::VarName, "area"},
       "Shapes",
       p.source("Shapes"),
       test::spanOn(shapes, "area (Circle", "area")},
      {{ghc::NameSpace::DataName, "Circle"},
       "Shapes",
       p.source("Shapes"),
       test::spanOn(shapes, "data Shape", "Circle")},
      {{ghc::NameSpace::TcClsName, "Shape"},
       "Shapes",
       p.source("Shapes"),
       test::spanOn(shapes, "data Shape", "Shape")},
      {{ghc::NameSpace::VarName, "width"},
       "Shapes",
       p.source("Shapes"),
       test::spanOn(shapes, "data Shape", "width")},
      {{ghc::NameSpace::VarName, "nameOf"},
       "Shapes",
       p.source("Shapes"),
       test::spanOn(shapes, "  nameOf ::", "nameOf")},
      {{ghc::NameSpace::VarName, "totalArea"},
       "Geometry",
       p.source("Geometry"),
       test::spanOn(geometry, "totalArea =", "totalArea")},
      {{ghc::NameSpace::VarName, "%%"},
       "Geometry",
       p.source("Geometry"),
       test::spanOn(geometry, "(%%) =", "(%%)")}, // an operator binder spans its parentheses
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.occ.name);
    auto rows = findDef(db, c.occ, c.module, std::string("main"));
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    // Also guards the [0] accesses below, as a failed ASSERT leaves the test.
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_EQ(rows.value()[0].module.srcFile, c.file);
    EXPECT_EQ(rows.value()[0].module.moduleName, c.module);
    EXPECT_EQ(rows.value()[0].row.span, c.span);
    // Any unit matches when none is given; another unit matches nothing.
    EXPECT_EQ(findDef(db, c.occ, c.module, std::nullopt).value().size(), 1u);
    EXPECT_TRUE(findDef(db, c.occ, c.module, std::string("other-unit")).value().empty());
  }
  // A name space is part of the name: the type Shape is no data constructor.
  EXPECT_TRUE(
      findDef(db, {ghc::NameSpace::DataName, "Shape"}, "Shapes", std::nullopt).value().empty());
}

TEST(HiedbIndex, ReferencesAreEveryOccurrenceInTheSources) {
  const auto& p = project();
  ASSERT_TRUE(p.error.empty()) << p.error;
  HieDb db = indexedDb(p, "refs");
  const std::vector<std::string> all{"Shapes", "Geometry", "Report"};
  for (const std::string name : {"area", "totalArea", "origin"}) {
    SCOPED_TRACE(name);
    // The module passed to the query is the one that defines the name, not the one that uses it.
    const std::string defining = name == "totalArea" ? "Geometry" : "Shapes";
    auto rows = findReferences(db, true, {ghc::NameSpace::VarName, name}, defining,
                               std::string("main"), {});
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    // The expected places come from all three sources, the defining one included, so the
    // definition itself has to be among the references.
    EXPECT_EQ(places(rows.value()), wordPlaces(p, all, name));
    // Excluded source paths answer nothing of theirs.
    auto rest = findReferences(db, true, {ghc::NameSpace::VarName, name}, defining, std::nullopt,
                               {p.source("Geometry").string(), p.source("Report").string()});
    ASSERT_TRUE(rest.ok());
    // With Geometry and Report excluded, the occurrences in Shapes are what remains. For totalArea
    // this leaves out its defining module too.
    EXPECT_EQ(places(rest.value()), wordPlaces(p, {"Shapes"}, name));
  }
  // A name of a package: uses of `show` in Report, defined in base.
  auto show = findReferences(db, true, {ghc::NameSpace::VarName, "show"}, std::string("GHC.Show"),
                             std::nullopt, {});
  ASSERT_TRUE(show.ok());
  // GHC.Show is not among the three indexed modules: references are found by the name they carry,
  // without an indexed definition.
  EXPECT_EQ(places(show.value()), wordPlaces(p, all, "show"));
}

TEST(HiedbIndex, TypeReferencesAreTheBindersWhoseTypesMentionTheType) {
  const auto& p = project();
  ASSERT_TRUE(p.error.empty()) << p.error;
  HieDb db = indexedDb(p, "typerefs");
  auto rows = findTypeRefs(db, true, {ghc::NameSpace::TcClsName, "Shape"}, std::string("Shapes"),
                           std::string("main"), {});
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  const auto got = places(rows.value());
  const std::string geometry = test::readText(p.source("Geometry"));
  const std::string report = test::readText(p.source("Report"));
  const std::string g = p.source("Geometry").string();
  // Binders whose types mention Shape, in other modules.
  for (const Place& want : std::vector<Place>{
           {g, test::spanOn(geometry, "totalArea =", "totalArea")},
           {g, test::spanOn(geometry, "bigger a b", "bigger")},
           {p.source("Report").string(), test::spanOn(report, "describe shapes", "describe")}})
    EXPECT_TRUE(got.count(want)) << want.first << ":" << want.second.startLine << ":"
                                 << want.second.startCol;
  // Binders of other types do not mention it.
  for (const auto& [file, span] : got)
    if (file == g) {
      // A bare span does not tell which file it belongs to, so these two are compared with places
      // in Geometry alone.
      EXPECT_NE(span, test::spanOn(geometry, "go =", "go"));
      EXPECT_NE(span, test::spanOn(geometry, "a_b =", "a_b"));
    }
  // Only type names have type references.
  EXPECT_TRUE(
      findTypeRefs(db, true, {ghc::NameSpace::VarName, "area"}, std::nullopt, std::nullopt, {})
          .value()
          .empty());
  auto excluded = findTypeRefs(db, true, {ghc::NameSpace::TcClsName, "Shape"},
                               std::string("Shapes"), std::nullopt, {g});
  // Checks just that Geometry contributes nothing; an empty result would pass as well.
  for (const auto& r : excluded.value())
    EXPECT_NE(r.module.srcFile, g);
}

TEST(HiedbIndex, ExportsFollowTheExportLists) {
  const auto& p = project();
  ASSERT_TRUE(p.error.empty()) << p.error;
  HieDb db = indexedDb(p, "exports");
  using Export = std::tuple<std::string, std::string, std::optional<std::string>>;
  // Turns rows into tuples of text, so that a whole export list can be compared at once. The
  // parent stays optional, keeping a top-level export apart from one that belongs to a type.
  auto exportsOf = [&](const std::string& m) {
    std::set<Export> out;
    auto rows = getExportsForModule(db, m);
    EXPECT_TRUE(rows.ok());
    for (const auto& e : rows.value())
      out.insert({occText(e.occ), e.moduleName,
                  e.parent ? std::optional<std::string>(occText(*e.parent)) : std::nullopt});
    return out;
  };
  // The prefixes t:, c: and v: tell types, data constructors and values apart. Constructors and
  // fields name their type as parent, as c:Circle and v:width do with t:Shape, while area and
  // origin have none.
  const std::set<Export> shapes{
      {"t:Shape", "Shapes", std::nullopt},  {"c:Circle", "Shapes", "t:Shape"},
      {"c:Rect", "Shapes", "t:Shape"},      {"v:width", "Shapes", "t:Shape"},
      {"v:height", "Shapes", "t:Shape"},    {"v:area", "Shapes", std::nullopt},
      {"t:Named", "Shapes", std::nullopt},  {"v:nameOf", "Shapes", "t:Named"},
      {"t:Colour", "Shapes", std::nullopt}, {"c:Red", "Shapes", "t:Colour"},
      {"v:origin", "Shapes", std::nullopt}};
  EXPECT_EQ(exportsOf("Shapes"), shapes);
  EXPECT_EQ(exportsOf("Report"), (std::set<Export>{{"v:describe", "Report", std::nullopt}}));
  // No export list: everything the module defines, nothing it imports.
  const auto geometry = exportsOf("Geometry");
  EXPECT_TRUE(geometry.count({"v:go'", "Geometry", std::nullopt}));
  EXPECT_TRUE(geometry.count({"v:%%", "Geometry", std::nullopt}));
  EXPECT_FALSE(geometry.count({"v:area", "Shapes", std::nullopt}));
  // An unknown module is no error at this level: exportsOf expects an ok result and gets no rows,
  // while the ls-exports command is expected to fail on one.
  EXPECT_TRUE(exportsOf("NoSuchModule").empty());
}

TEST(HiedbIndex, WorkspaceSymbolTextIsMatchedLiterally) {
  const auto& p = project();
  ASSERT_TRUE(p.error.empty()) << p.error;
  HieDb db = indexedDb(p, "symbols");
  auto names = [&](const std::string& text, std::size_t limit = kSearchLimit) {
    std::set<std::string> out;
    auto rows = searchDef(db, text, limit);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    for (const auto& r : rows.value())
      out.insert(r.row.occ.name);
    return out;
  };
  // In SQL LIKE, % stands for any text and _ for any one character. Taken as a wildcard, % would
  // return far more than the one operator that contains it.
  EXPECT_EQ(names("%"), std::set<std::string>{"%%"});
  EXPECT_EQ(names("a_b"), std::set<std::string>{"a_b"}); // not aXb
  EXPECT_EQ(names("go'"), std::set<std::string>{"go'"});
  EXPECT_EQ(names("go"), (std::set<std::string>{"go", "go'"}));
  // Case is ignored and the text may stand anywhere in the name, so totalArea is found as well.
  EXPECT_EQ(names("AREA"), (std::set<std::string>{"area", "totalArea"}));
  EXPECT_TRUE(names("\\").empty());
  // Empty text matches without restriction, so the limit decides. As names returns a set, four
  // entries also mean four different names.
  EXPECT_EQ(names("", 4).size(), 4u);
}

TEST(HiedbIndex, ReindexingAfterAnEditReplacesTheFilesRows) {
  const auto p = test::compileProject(test::scratchDir("edit"));
  ASSERT_TRUE(p.error.empty()) << p.error;
  HieDb db = indexedDb(p, "edit");
  ghc::NameCache cache;
  // Unchanged files are skipped, unless asked to re-index.
  EXPECT_EQ(addRefsFrom(db, p.hieFiles[0], cache).value(), IndexOutcome::Unchanged);
  // The same file with the same bytes, now indexed again because the last argument asks for it.
  EXPECT_EQ(addRefsFrom(db, p.hieFiles[0], cache, true).value(), IndexOutcome::Indexed);

  std::string text = test::readText(p.source("Geometry"));
  const auto cut = text.find("bigger ::");
  const auto end = text.find("go ::");
  // Replaces everything from the signature of bigger up to that of go. The added blank lines push
  // the new binding down, so a span kept from before the edit would not match.
  text = text.substr(0, cut) +
         "\n\n\nbiggest :: [Shape] -> Double\nbiggest = maximum . map area\n\n" + text.substr(end);
  test::writeText(p.source("Geometry"), text);
  ASSERT_EQ(test::recompile(p), "");
  // No flag is passed this time: the changed bytes of the recompiled file have to be enough to
  // index it again.
  EXPECT_EQ(addRefsFrom(db, p.hie("Geometry").string(), cache).value(), IndexOutcome::Indexed);

  EXPECT_TRUE(
      findDef(db, {ghc::NameSpace::VarName, "bigger"}, std::nullopt, std::nullopt).value().empty());
  auto biggest = findDef(db, {ghc::NameSpace::VarName, "biggest"}, "Geometry", std::nullopt);
  ASSERT_EQ(biggest.value().size(), 1u);
  EXPECT_EQ(biggest.value()[0].row.span, test::spanOn(text, "biggest =", "biggest"));
  auto area = findReferences(db, true, {ghc::NameSpace::VarName, "area"}, "Shapes", std::nullopt,
                             {p.source("Shapes").string(), p.source("Report").string()});
  // wordPlaces reads the edited source from disk, so rows left from the old text would show as
  // surplus places.
  EXPECT_EQ(places(area.value()), wordPlaces(p, {"Geometry"}, "area"));
  // Still three: the module's row was replaced, not joined by a second one.
  EXPECT_EQ(getAllIndexedMods(db).value().size(), 3u);
  auto row = lookupHieFileFromSource(db, p.source("Geometry").string());
  ASSERT_TRUE(row.value());
  EXPECT_EQ(row.value()->hash, fileHash(p.hie("Geometry").string()).value());
}

TEST(HiedbIndex, RemovalOfDeletedSourcesAndUnusedTypeNames) {
  const auto p = test::compileProject(test::scratchDir("remove"));
  ASSERT_TRUE(p.error.empty()) << p.error;
  HieDb db = indexedDb(p, "remove");
  // Just the source goes, its .hie file is left alone: what decides on removal is whether the
  // source exists.
  fs::remove(p.source("Report"));
  auto removed = deleteMissingRealFiles(db);
  ASSERT_TRUE(removed.ok()) << removed.error().text();
  EXPECT_EQ(removed.value(), 1u);
  EXPECT_FALSE(lookupHieFileFromSource(db, p.source("Report").string()).value());
  EXPECT_EQ(getAllIndexedMods(db).value().size(), 2u);
  auto total = findReferences(db, true, {ghc::NameSpace::VarName, "totalArea"}, "Geometry",
                              std::nullopt, {});
  // The expected set leaves out Report, so a reference still stored for the removed file would
  // show as surplus.
  EXPECT_EQ(places(total.value()), wordPlaces(p, {"Geometry"}, "totalArea"));
  EXPECT_TRUE(getExportsForModule(db, "Report").value().empty());
  // A second pass finds nothing more to remove.
  EXPECT_EQ(deleteMissingRealFiles(db).value(), 0u);

  // With every file gone, the collection leaves no type names.
  auto names = [&] { return db.conn().scalar("SELECT count(*) FROM typenames", {}).value(); };
  ASSERT_GT(names(), 0);
  EXPECT_EQ(deleteFileFromIndex(db, p.hie("Shapes").string()).value(), 1u);
  // Shapes was given by its .hie path, Geometry by its source path; either one identifies the
  // file.
  EXPECT_EQ(deleteFileFromIndex(db, p.source("Geometry").string()).value(), 1u);
  EXPECT_TRUE(getAllIndexedMods(db).value().empty());
  EXPECT_EQ(db.conn().scalar("SELECT count(*) FROM refs", {}).value(), 0);
  // Deleting files takes their references but leaves type names behind. The collection has to
  // remove them all and return their number, which is why they are counted beforehand.
  const auto before = names();
  EXPECT_GT(before, 0);
  EXPECT_EQ(garbageCollectTypeNames(db).value(), static_cast<std::size_t>(before));
  EXPECT_EQ(names(), 0);
}

} // namespace
} // namespace hiedb
