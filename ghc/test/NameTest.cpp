// Tests of the name model: interning and name identities shared by threads,
// and the known-key table regenerated from the installed ghc.
#include "ghc/Name.hpp"

#include "HieTestSupport.hpp"
#include "IfaceTestSupport.hpp"
#include "ghc/KnownKey.hpp"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace ghc {
namespace {

Module mkModule(NameCache& c, std::string_view unit, std::string_view mod) {
  return Module{Unit{UnitKind::RealUnit, UnitId{c.intern(unit)}, nullptr},
                ModuleName{c.intern(mod)}};
}

TEST(HieName, ThreadsAgreeOnStringsAndNameIdentities) {
  NameCache cache;
  constexpr int kThreads = 8, kNames = 500;
  // Both outer vectors get their full size before the threads start, and each thread appends only
  // to its own element, so the test needs no lock.
  std::vector<std::vector<Name>> seen(kThreads);
  std::vector<std::vector<const char*>> strings(kThreads);
  {
    // The block's end destroys the jthreads, which joins them; the comparisons below therefore
    // read finished results.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop goes on changing t.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kNames; ++i) {
          // Each thread walks the names in a different order.
          const int k = (i * 7 + t * 131) % kNames;
          auto fs = cache.intern("occ" + std::to_string(k));
          // Keeps the address of the characters, so that the check below compares storage and not
          // just text.
          strings[t].push_back(fs.view().data());
          Module m = mkModule(cache, "pkg-1.0", "M" + std::to_string(k % 10));
          seen[t].push_back(
              cache.externalName(m, OccName{NameSpace::VarName, fs}, UnhelpfulSpan{}));
        }
      });
    }
  }
  std::set<std::uint64_t> uniques;
  for (int t = 1; t < kThreads; ++t) {
    for (int i = 0; i < kNames; ++i) {
      // Same k at index i of thread t is at index j of thread 0.
      const int k = (i * 7 + t * 131) % kNames;
      int j = 0;
      // Ends for each k, as thread 0 visited them all. For t = 1 and i = 0, k is 131 and j becomes
      // 233, since 233 * 7 = 1631.
      while ((j * 7) % kNames != k)
        ++j;
      EXPECT_EQ(seen[t][i].nameUnique, seen[0][j].nameUnique);
      EXPECT_EQ(strings[t][i], strings[0][j]); // one interned copy
    }
  }
  for (const auto& n : seen[0])
    uniques.insert(n.nameUnique);
  // Agreement between threads would also hold if all names shared one unique; this shows that the
  // 500 names have 500.
  EXPECT_EQ(uniques.size(), static_cast<std::size_t>(kNames));
  // Internal names are always fresh.
  auto a = cache.internalName(OccName{NameSpace::VarName, cache.intern("x")}, UnhelpfulSpan{});
  auto b = cache.internalName(OccName{NameSpace::VarName, cache.intern("x")}, UnhelpfulSpan{});
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.nameModule);
}

TEST(HieName, KnownKeysKeepTheirIdentityWhenNamedByModule) {
  for (auto v : {KnownKeyVersion::Ghc9002, KnownKeyVersion::Ghc9066}) {
    SCOPED_TRACE(knownKeyCompiler(v));
    NameCache cache(v);
    auto table = knownKeyTable(v);
    ASSERT_FALSE(table.empty());
    // Samples entries evenly across the table; the step is nonzero only for a table of at least 50
    // entries.
    for (std::size_t i = 0; i < table.size(); i += table.size() / 50) {
      const KnownKeyEntry& k = table[i];
      // Compares addresses: the lookup must return the table's own entry, not an equal one.
      EXPECT_EQ(lookupKnownKey(v, mkUnique(k.tag, k.number)), &k);
      auto byKey = cache.knownKeyName(mkUnique(k.tag, k.number));
      ASSERT_TRUE(byKey);
      EXPECT_EQ(byKey->isWiredInName(), k.wiredIn);
      // Naming it by module and occurrence finds the same name, span and all.
      auto byName = cache.externalName(mkModule(cache, k.unit, k.module),
                                       OccName{k.nameSpace, cache.intern(k.occ)},
                                       RealSrcSpan{cache.intern("X.hs"), 1, 1, 1, 2});
      EXPECT_EQ(byName.nameUnique, byKey->nameUnique) << k.occ;
      EXPECT_FALSE(isGoodSrcSpan(byName.nameSrcSpan));
    }
    // A key that neither table holds, so both lookups must come back empty.
    EXPECT_FALSE(cache.knownKeyName(mkUnique('q', 99999999)));
    EXPECT_FALSE(lookupKnownKey(v, mkUnique('q', 99999999)));
  }
}

// A cache takes the known keys of the first compiler a reader names, takes a
// name made before then to its known key, and refuses another compiler's.
TEST(HieName, CacheServesOneCompilersKnownKeys) {
  NameCache cache;
  EXPECT_FALSE(cache.knownKeys());
  const KnownKeyEntry& k = knownKeyTable(KnownKeyVersion::Ghc9066).front();
  // The key exists in the 9.6.6 table, but this cache has not been given a table yet.
  EXPECT_FALSE(cache.knownKeyName(mkUnique(k.tag, k.number)));
  auto early = cache.externalName(mkModule(cache, k.unit, k.module),
                                  OccName{k.nameSpace, cache.intern(k.occ)}, UnhelpfulSpan{});
  EXPECT_NE(early.nameUnique, mkUnique(k.tag, k.number));
  // The result is an error message, so an empty one means the table was accepted.
  EXPECT_FALSE(useKnownKeysOf(cache, KnownKeyVersion::Ghc9066));
  EXPECT_EQ(cache.knownKeys(), KnownKeyVersion::Ghc9066);
  auto later = cache.externalName(mkModule(cache, k.unit, k.module),
                                  OccName{k.nameSpace, cache.intern(k.occ)}, UnhelpfulSpan{});
  EXPECT_EQ(later.nameUnique, mkUnique(k.tag, k.number));
  // Naming the same compiler again is no conflict.
  EXPECT_TRUE(useKnownKeysOf(cache, KnownKeyVersion::Ghc9066) == std::nullopt);
  EXPECT_EQ(useKnownKeysOf(cache, KnownKeyVersion::Ghc9002),
            "written by GHC 9.0.2, but the session's names are those of GHC 9.6.6");
  // The refused call has left the first compiler's keys in place.
  EXPECT_EQ(cache.knownKeys(), KnownKeyVersion::Ghc9066);
  // Takes the interface's form as well as the dotted one; a compiler without a table gives
  // nothing.
  EXPECT_EQ(knownKeyVersion("9002"), KnownKeyVersion::Ghc9002);
  EXPECT_EQ(knownKeyVersion("9.6.6"), KnownKeyVersion::Ghc9066);
  EXPECT_FALSE(knownKeyVersion("9.4.8"));
}

TEST(HieName, FastStringOrderIsByBytes) {
  Interner a, b;
  auto x = a.intern("abc"), y = b.intern("abc"), z = a.intern("abd"), w = a.intern("ab");
  EXPECT_EQ(x, y); // equal content across interners
  EXPECT_LT(x, z);
  // A prefix sorts before the longer string.
  EXPECT_LT(w, x);
  EXPECT_EQ(a.intern("abc").view().data(), x.view().data());
  EXPECT_TRUE(FastString().empty());
}

TEST(HieName, SpanCombinationAndContainment) {
  Interner in;
  auto f = in.intern("A.hs");
  RealSrcSpan s1{f, 2, 5, 2, 9}, s2{f, 1, 3, 2, 7}, s3{f, 2, 6, 2, 8};
  auto c = combineRealSrcSpans(s1, s2);
  EXPECT_EQ(c, (RealSrcSpan{f, 1, 3, 2, 9}));
  EXPECT_TRUE(containsSpan(c, s1) && containsSpan(c, s2) && containsSpan(s1, s3));
  EXPECT_FALSE(containsSpan(s3, s1));
  EXPECT_FALSE(containsSpan(RealSrcSpan{in.intern("B.hs"), 1, 1, 9, 9}, s3));
}

// The committed table of the installed ghc is exactly what the generator
// prints for it.
TEST(HieKnownKeys, CommittedTableMatchesTheGenerator) {
  const std::string table = ifacetest::installedKnownKeys() == KnownKeyVersion::Ghc9066
                                ? "/ghc/KnownKeyTable9066.cpp"
                                : "/ghc/KnownKeyTable.cpp";
  auto dir = hietest::scratchDir("known-keys");
  const std::string source = std::string(TESSEL_SOURCE_DIR) + "/tools/known-keys/Main.hs";
  // The generator uses GHC's own library, which is hidden unless -package ghc exposes it. With
  // -outputdir the object and interface files stay out of the source tree.
  auto build = hietest::run({"ghc", "-package", "ghc", "-outputdir", dir.string(), "-o",
                             (dir / "known-keys").string(), source},
                            dir);
  // Stops the test here with the compiler's output, since the next step runs the program just
  // built.
  ASSERT_EQ(build.status, 0) << build.output;
  auto gen = hietest::run({(dir / "known-keys").string()}, dir);
  ASSERT_EQ(gen.status, 0);
  EXPECT_EQ(gen.output, hietest::readText(std::string(TESSEL_SOURCE_DIR) + table));
}

} // namespace
} // namespace ghc
