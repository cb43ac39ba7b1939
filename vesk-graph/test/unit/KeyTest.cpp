// Key interning, typed access, text forms and key sets.
#include "Fixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

using namespace graphtest;

namespace {

struct Other {
  std::string name;
  bool operator==(const Other&) const = default;
  std::string show() const { return "Other " + name; }
};

} // namespace

// Hashes the name just as Node's hash does, so equal names give equal hashes and the type has to
// tell the keys apart. The specialisation must come before the first newKey on Other.
template <> struct std::hash<Other> {
  std::size_t operator()(const Other& o) const { return std::hash<std::string>{}(o.name); }
};

TEST(Key, EqualValuesInternToOneKeyAndTypesKeepKeysApart) {
  Key a = node("interned-a");
  EXPECT_EQ(a, node("interned-a"));
  EXPECT_EQ(a.id(), node("interned-a").id());
  EXPECT_NE(a, node("interned-b"));
  // Same text, other type: another key.
  Key o = newKey(Other{"interned-a"});
  EXPECT_NE(a, o);
  EXPECT_EQ(lookupKeyValue(o).type(), std::type_index(typeid(Other)));
  EXPECT_EQ(o.text(), "Other interned-a");
  EXPECT_EQ(lookupKeyValue(a).show(), "interned-a");
  ASSERT_NE(a.valueAs<Node>(), nullptr);
  EXPECT_EQ(a.valueAs<Node>()->name, "interned-a");
  EXPECT_EQ(a.valueAs<Other>(), nullptr);
  EXPECT_EQ(newKey(std::string("text")).text(), "text");
  EXPECT_EQ(newKey(17).text(), "17");
  ASSERT_NE(Key::fromId(a.id()), nullptr);
  EXPECT_EQ(*Key::fromId(a.id()), a);
  EXPECT_LT(a.id(), internedKeyCount());
}

TEST(Key, ConcurrentInterningAgreesOnEveryKey) {
  constexpr int kThreads = 8, kNames = 2000;
  std::vector<std::vector<std::uint32_t>> ids(kThreads);
  {
    // Each thread appends only to its own vector in ids, which is sized beforehand, so the test
    // needs no lock. The jthreads join when this block ends, before ids is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kNames; ++i) {
          // Thread 0 walks 0, 1, 2 and so on; thread 1 walks 0, 2, 4 and wraps to 0 at i = 1000,
          // so it also asks again for names it has already interned.
          int n = (i * (t + 1)) % kNames; // each thread in its own order
          ids[t].push_back(node("concurrent" + std::to_string(n)).id());
        }
      });
  }
  std::vector<std::uint32_t> byName(kNames);
  for (int i = 0; i < kNames; ++i)
    byName[i] = node("concurrent" + std::to_string(i)).id();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kNames; ++i)
      ASSERT_EQ(ids[t][i], byName[(i * (t + 1)) % kNames]);
  // Sorting puts equal ids side by side, so unique returning the end proves 2000 different ids.
  std::sort(byName.begin(), byName.end());
  EXPECT_EQ(std::unique(byName.begin(), byName.end()), byName.end());
}

TEST(Key, KeySetListsInIdOrder) {
  // Interned here in this order to get rising ids, which the expected lists below rely on. The
  // inserts start with k3 so that insertion order differs from id order.
  Key k1 = node("set-1"), k2 = node("set-2"), k3 = node("set-3");
  KeySet set;
  EXPECT_TRUE(set.insert(k3));
  EXPECT_TRUE(set.insert(k1));
  EXPECT_FALSE(set.insert(k3));
  EXPECT_TRUE(set.insert(k2));
  EXPECT_TRUE(set.erase(k2));
  EXPECT_FALSE(set.erase(k2));
  EXPECT_TRUE(set.contains(k1));
  EXPECT_FALSE(set.contains(k2));
  EXPECT_EQ(set.toList(), (std::vector<Key>{k1, k3}));
  EXPECT_LT(k1.id(), k3.id());
  KeySet more{k2};
  set.insertAll(more);
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.toList(), (std::vector<Key>{k1, k2, k3}));
}
