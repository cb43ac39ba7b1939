// How an indexed file's source is recorded: boot files, a source indexed again
// from another `.hie` path, and sources that are not real files (kept by the
// clean-up of missing files, left out of real-only queries).
#include "TestSupport.hpp"
#include "ghc/HieRead.hpp"
#include "hiedb/Index.hpp"
#include "hiedb/Query.hpp"

#include <gtest/gtest.h>

namespace hiedb {
namespace {

namespace fs = std::filesystem;

TEST(HiedbSources, BootFilesAreIndexedBesideTheirModules) {
  const auto dir = test::scratchDir("boot");
  for (const auto& e : fs::directory_iterator(fs::path(TESSEL_SOURCE_DIR) / "test/data/hiedb/boot"))
    fs::copy_file(e.path(), dir / e.path().filename());
  auto rc = ghc::testsupport::compileForHie(
      dir, {(dir / "Ring.hs").string(), (dir / "Link.hs").string()});
  ASSERT_EQ(rc.status, 0) << rc.output;
  auto db = HieDb::open((dir / "boot.hiedb").string());
  ASSERT_TRUE(db.ok());
  ghc::NameCache cache;
  for (const char* hie : {"hie/Ring.hie", "hie/Ring.hie-boot", "hie/Link.hie"})
    ASSERT_TRUE(addRefsFrom(db.value(), (dir / hie).string(), cache).ok()) << hie;

  auto rings = lookupModule(db.value(), "Ring");
  ASSERT_TRUE(rings.ok());
  ASSERT_EQ(rings.value().size(), 2u);
  for (const auto& m : rings.value()) {
    const bool boot = m.hieFile.ends_with(".hie-boot");
    EXPECT_EQ(m.isBoot, boot);
    EXPECT_EQ(m.srcFile, (dir / (boot ? "Ring.hs-boot" : "Ring.hs")).string());
  }
  EXPECT_EQ(lookupHieFileFromSource(db.value(), (dir / "Ring.hs-boot").string()).value()->hieFile,
            (dir / "hie/Ring.hie-boot").string());
  // `size` is declared in both; the definition in the module itself is among them.
  auto defs = findDef(db.value(), {ghc::NameSpace::VarName, "size"}, "Ring", std::nullopt);
  ASSERT_TRUE(defs.ok());
  const std::string ring = test::readText(dir / "Ring.hs");
  bool inModule = false;
  for (const auto& d : defs.value())
    inModule |= !d.module.isBoot && d.row.span == test::spanOn(ring, "size (Ring", "size");
  EXPECT_TRUE(inModule);
  // Link's use of the boot file's `size` is a reference to Ring's `size`.
  auto refs =
      findReferences(db.value(), true, {ghc::NameSpace::VarName, "size"}, "Ring", std::nullopt,
                     {(dir / "Ring.hs").string(), (dir / "Ring.hs-boot").string()});
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(refs.value().size(), test::wordSpans(test::readText(dir / "Link.hs"), "size").size());
}

TEST(HiedbSources, OneRowPerSourceAndFakeSourcesAreKept) {
  const auto p = test::compileProject(test::scratchDir("sources"));
  ASSERT_TRUE(p.error.empty()) << p.error;
  ghc::NameCache cache;
  auto loaded = ghc::readHieFile(p.hie("Shapes").string(), cache);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  const ghc::HieFile& file = loaded.value().hie_file_result;
  const auto hash = fileHash(p.hie("Shapes").string()).value();
  auto db = HieDb::open((p.dir / "sources.hiedb").string());
  ASSERT_TRUE(db.ok());
  const std::string src = p.source("Shapes").string();

  // The same real source from a second .hie path replaces the first row.
  const auto moved = p.dir / "elsewhere" / "Shapes.hie";
  fs::create_directories(moved.parent_path());
  fs::copy_file(p.hie("Shapes"), moved);
  ASSERT_TRUE(
      addRefsFromLoaded(db.value(), p.hie("Shapes").string(), RealFile{src}, hash, file).ok());
  ASSERT_TRUE(addRefsFromLoaded(db.value(), moved.string(), RealFile{src}, hash, file).ok());
  auto mods = getAllIndexedMods(db.value()).value();
  ASSERT_EQ(mods.size(), 1u);
  EXPECT_EQ(mods[0].hieFile, moved.string());
  EXPECT_EQ(lookupHieFileFromSource(db.value(), src).value()->hieFile, moved.string());

  // A source that is not a real file: kept when missing files are removed,
  // answered only by queries that do not ask for real files.
  const std::string virtualSrc = (p.dir / "virtual" / "Shapes.hs").string();
  ASSERT_TRUE(addRefsFromLoaded(db.value(), (p.dir / "virtual.hie").string(), FakeFile{virtualSrc},
                                hash, file)
                  .ok());
  ASSERT_TRUE(addRefsFromLoaded(db.value(), (p.dir / "nowhere.hie").string(),
                                FakeFile{std::nullopt}, hash, file)
                  .ok());
  EXPECT_EQ(deleteMissingRealFiles(db.value()).value(), 0u);
  EXPECT_EQ(getAllIndexedMods(db.value()).value().size(), 3u);
  const Occ area{ghc::NameSpace::VarName, "area"};
  const auto real = findReferences(db.value(), true, area, "Shapes", std::nullopt, {}).value();
  const auto any = findReferences(db.value(), false, area, "Shapes", std::nullopt, {}).value();
  EXPECT_EQ(any.size(), 3 * real.size());
  for (const auto& r : real)
    EXPECT_TRUE(r.module.isReal);
  // Excluding a path leaves rows without a source path in.
  const auto rest =
      findReferences(db.value(), false, area, "Shapes", std::nullopt, {src, virtualSrc}).value();
  ASSERT_EQ(rest.size(), real.size());
  for (const auto& r : rest)
    EXPECT_FALSE(r.module.srcFile);

  // Inside a caller's transaction the write is part of it: rolled back with it.
  ASSERT_TRUE(db.value().conn().exec("BEGIN DEFERRED").ok());
  ASSERT_TRUE(
      addRefsFromLoaded(db.value(), (p.dir / "inner.hie").string(), FakeFile{}, hash, file).ok());
  EXPECT_TRUE(lookupHieFile(db.value(), (p.dir / "inner.hie").string()).value());
  ASSERT_TRUE(db.value().conn().exec("ROLLBACK").ok());
  EXPECT_FALSE(lookupHieFile(db.value(), (p.dir / "inner.hie").string()).value());
  EXPECT_EQ(getAllIndexedMods(db.value()).value().size(), 3u);

  // The real source goes away: its row goes, the others stay.
  fs::remove(src);
  EXPECT_EQ(deleteMissingRealFiles(db.value()).value(), 1u);
  EXPECT_EQ(getAllIndexedMods(db.value()).value().size(), 2u);
}

} // namespace
} // namespace hiedb
