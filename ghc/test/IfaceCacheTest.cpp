// The interface cache: one decode per file version however many threads ask,
// a new decode after the file changes, and failures as values.
#include "ghc/IfaceCache.hpp"

#include "HieTestSupport.hpp"
#include "IfaceTestSupport.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace ghc {
namespace {
namespace fs = std::filesystem;

fs::path copyFixture(const fs::path& dir) {
  fs::path p = dir / "Shapes.hi";
  fs::copy_file(ifacetest::fixtureInterfaces() / "Shapes.hi", p,
                fs::copy_options::overwrite_existing);
  return p;
}

TEST(IfaceCacheTest, ConcurrentRequestsShareOneDecode) {
  fs::path dir = hietest::scratchDir("iface-cache-concurrent");
  fs::path hi = copyFixture(dir);
  NameCache names;
  IfaceCache cache(names);
  std::vector<ModIfacePtr> got(16);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] {
        auto r = cache.get(hi);
        if (r) got[i] = r.value();
      });
  }
  for (const auto& p : got) {
    ASSERT_TRUE(p);
    EXPECT_EQ(p.get(), got[0].get());
  }
  EXPECT_EQ(cache.stats().decodes, 1u);
  EXPECT_EQ(cache.stats().hits, got.size() - 1);
  EXPECT_EQ(got[0]->mi_module.moduleName.moduleNameFS.str(), "Shapes");
}

TEST(IfaceCacheTest, ChangedFileIsDecodedAgainAndFailuresAreValues) {
  fs::path dir = hietest::scratchDir("iface-cache-change");
  fs::path hi = copyFixture(dir);
  NameCache names;
  IfaceCache cache(names);
  auto first = cache.get(hi);
  ASSERT_TRUE(first);

  // Same version: the same decode.
  auto again = cache.get(hi);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().get(), first.value().get());

  // Damage the file and move its time on: the cache reads it again and fails.
  {
    std::fstream f(hi, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\xFF').put('\xFF').put('\xFF').put('\xFF');
  }
  fs::last_write_time(hi, fs::last_write_time(hi) + std::chrono::seconds(5));
  auto broken = cache.get(hi);
  EXPECT_FALSE(broken);
  EXPECT_EQ(cache.stats().decodes, 2u);
  // The failure is remembered for that version.
  EXPECT_FALSE(cache.get(hi));
  EXPECT_EQ(cache.stats().decodes, 2u);

  // Repaired (a new version): decoded afresh.
  copyFixture(dir);
  fs::last_write_time(hi, fs::last_write_time(hi) + std::chrono::seconds(10));
  auto repaired = cache.get(hi);
  ASSERT_TRUE(repaired);
  EXPECT_NE(repaired.value().get(), first.value().get());
  EXPECT_EQ(cache.stats().decodes, 3u);

  cache.invalidate(hi);
  EXPECT_EQ(cache.size(), 0u);
  auto missing = cache.get(dir / "Missing.hi");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("cannot read"), std::string::npos);
}

} // namespace
} // namespace ghc
