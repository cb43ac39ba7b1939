// Dirty marks, ages, steps, build edges, always-rerun keys and the database's
// extra value.
#include "Fixture.hpp"

#include <gtest/gtest.h>
#include <map>

using namespace graphtest;

namespace {

// Turns the pairs into a map so that comparisons do not depend on the order in which the database
// lists its keys. Keys with equal text would collapse into one entry, so node names within a test
// must differ.
std::map<std::string, int> byText(const std::vector<std::pair<Key, int>>& pairs) {
  std::map<std::string, int> m;
  for (auto& [k, age] : pairs)
    m[k.text()] = age;
  return m;
}

// leaf <- mid <- top, and a separate island.
void chain(Script& s, int& leaf) {
  // Captures the caller's int by reference, so a test can change the value between runs; that int
  // must outlive the script's runs. With leaf = 1 the chain gives mid = 2 and top = 3.
  s.set("leaf", [&](Action&, auto& old, RunMode) { return intResult(leaf, old); });
  s.set("mid", [](Action& a, auto& old, RunMode) {
    return intResult(asInt(a.apply1(node("leaf"))) + 1, old);
  });
  s.set("top", [](Action& a, auto& old, RunMode) {
    return intResult(asInt(a.apply1(node("mid"))) + 1, old);
  });
  s.set("island", [](Action&, auto& old, RunMode) { return intResult(9, old); });
}

} // namespace

TEST(Dirty, MarksPropagateToDependantsWithAges) {
  Script s;
  int leaf = 1;
  chain(s, leaf);
  auto db = open(s);
  auto build = [&](std::optional<std::vector<Key>> dirty, std::vector<Key> keys,
                   std::map<std::string, int>* dirtyInside = nullptr) {
    return shakeRunDatabaseForKeys(std::move(dirty), *db, {[&, keys](Action& a) {
                                     // Sampled before apply, so it shows the marks as the run
                                     // begins, before this action asks for its keys.
                                     if (dirtyInside) *dirtyInside = byText(a.getDirtySet());
                                     a.apply(keys);
                                   }});
  };
  ASSERT_FALSE(build(std::nullopt, {node("top"), node("island")}));
  EXPECT_EQ(getDatabaseStep(*db), 1);
  EXPECT_TRUE(getDirtySet(*db).empty());
  // Two edges: top to mid and mid to leaf. The island has none.
  EXPECT_EQ(countBuildEdges(getDatabaseValues(*db)), 2u);

  // Dirty leaf; build only the island: leaf, mid and top stay dirty.
  std::map<std::string, int> inside;
  ASSERT_FALSE(build(std::vector{node("leaf")}, {node("island")}, &inside));
  // Only leaf was named, yet mid and top are marked through their edges. The step that sets a mark
  // counts as age 1.
  EXPECT_EQ(inside, (std::map<std::string, int>{{"leaf", 1}, {"mid", 1}, {"top", 1}}));
  EXPECT_EQ(byText(getDirtySet(*db)), inside);
  // The island was neither dirty nor asked to be checked: it is not visited.
  EXPECT_EQ(byText(getKeysAndVisitAge(*db)),
            (std::map<std::string, int>{{"island", 1}, {"leaf", 1}, {"mid", 1}, {"top", 1}}));

  // Another run that leaves them: they age.
  ASSERT_FALSE(build(std::vector<Key>{}, {node("island")}));
  // The empty list adds no marks and takes none away; step 3 is the second step in which these
  // keys are dirty.
  EXPECT_EQ(byText(getDirtySet(*db)),
            (std::map<std::string, int>{{"leaf", 2}, {"mid", 2}, {"top", 2}}));

  // Building mid cleans leaf and mid; top stays dirty.
  leaf = 5;
  ASSERT_FALSE(build(std::vector<Key>{}, {node("mid")}));
  // Top was marked in step 2 and this is step 4, so its age is 3.
  EXPECT_EQ(byText(getDirtySet(*db)), (std::map<std::string, int>{{"top", 3}}));
  auto values = getDatabaseValues(*db);
  for (auto& v : values) {
    if (v.key == node("mid")) {
      EXPECT_EQ(v.status, KeyStatus::Clean);
      // Step 4 rebuilt mid from leaf = 5, so built, changed and visited all read 4 and the value
      // is 5 + 1 = 6.
      EXPECT_EQ(v.result->resultBuilt, 4);
      EXPECT_EQ(v.result->resultChanged, 4);
      EXPECT_EQ(v.result->resultVisited, 4);
      EXPECT_EQ(asInt(v.result->resultValue), 6);
    }
    if (v.key == node("island")) {
      EXPECT_EQ(v.status, KeyStatus::Clean);
      // Asking for the island in steps 2 and 3 did not rebuild it, so its build step is still 1.
      EXPECT_EQ(v.result->resultBuilt, 1);
    }
  }
  auto clean = shakeGetCleanKeys(*db);
  // Leaf, mid and island; top still carries its mark.
  EXPECT_EQ(clean.size(), 3u);
  std::vector<int> out;
  ASSERT_FALSE(shakeRunDatabaseForKeys(
      std::vector<Key>{}, *db, {[&](Action& a) { out.push_back(asInt(a.apply1(node("top")))); }}));
  // Top now picks up the new leaf: 5 + 1 + 1 = 7.
  EXPECT_EQ(out, std::vector<int>{7});
  EXPECT_TRUE(getDirtySet(*db).empty());
}

TEST(Dirty, AlwaysRerunKeysRunInEveryRunThatAsks) {
  Script s;
  int clock = 0;
  // Halving the clock lets the body run in each step while its value changes only in every second
  // one: 0, 0, 1, 1 for clock 0 to 3.
  s.set("clock", [&](Action& a, auto& old, RunMode) {
    a.alwaysRerun();
    return intResult(clock / 2, old);
  });
  s.set("user", [](Action& a, auto& old, RunMode) {
    return intResult(asInt(a.apply1(node("clock"))) * 10, old);
  });
  s.set("plain", [](Action&, auto& old, RunMode) { return intResult(3, old); });
  auto db = open(s);
  std::vector<int> out;
  auto run = [&] {
    out.clear();
    // The caller marks no key here, so reruns after the first step come from alwaysRerun alone.
    return shakeRunDatabaseForKeys(std::vector<Key>{}, *db, {[&](Action& a) {
                                     for (auto& v : a.apply({node("user"), node("plain")}))
                                       out.push_back(asInt(v));
                                   }});
  };
  for (int i = 0; i < 4; ++i) {
    clock = i;
    ASSERT_FALSE(run());
    EXPECT_EQ(out, (std::vector<int>{i / 2 * 10, 3}));
  }
  // The script counts bodies that ran; a call that hands back the kept value because the
  // dependencies are the same is not counted.
  EXPECT_EQ(s.runs("clock"), 4);
  EXPECT_EQ(s.runs("plain"), 1);
  // user reruns only when clock's value changed (steps 1 and 3).
  EXPECT_EQ(s.runs("user"), 2);
}

TEST(Dirty, ExtraValueReachesRegistrationAndActions) {
  struct Extras {
    int answer;
  };
  ShakeOptions options = shakeOptions();
  options.shakeExtra = Dynamic::of(Extras{42});
  int seenAtRegistration = 0;
  Rules rules;
  rules.step([&](RuleRegistry& r) {
    // The pointer is null when the extra value is missing, so the step checks it before reading.
    // Steps run while the database is created, which is why the value is seen below before any
    // run.
    const Extras* e = r.extra().get<Extras>();
    if (!e)
      r.fail("missing extras");
    else
      seenAtRegistration = e->answer;
  });
  auto db = shakeNewDatabase(options, rules);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(seenAtRegistration, 42);
  int seenInAction = 0;
  ASSERT_FALSE(shakeRunDatabaseForKeys(std::nullopt, *db.value(), {[&](Action& a) {
                                         seenInAction = a.getShakeExtra().get<Extras>()->answer;
                                         EXPECT_EQ(a.getShakeExtra().get<int>(), nullptr);
                                       }}));
  EXPECT_EQ(seenInAction, 42);

  // Without the extra value the same step fails the database's creation.
  auto missing = shakeNewDatabase(shakeOptions(), rules);
  // One Rules object can serve several creations; its step runs anew for this one.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "missing extras");
  // And so does a second rule for one key type.
  Rules twice;
  // These bodies never run, because the clash already shows when the database is created.
  twice.addRule<Node>([](Action&, const Key&, auto&, RunMode) { return RunResult{}; });
  twice.addRule<Node>([](Action&, const Key&, auto&, RunMode) { return RunResult{}; });
  auto dup = shakeNewDatabase(shakeOptions(), twice);
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().message.find("already defined"), std::string::npos);
}

// A key read without recording a dependency is built, but its changes do not
// make the reader rerun.
TEST(Dirty, ApplyWithoutDependencyRecordsNothing) {
  Script s;
  int version = 1;
  s.set("version", [&](Action&, auto& old, RunMode) { return intResult(version, old); });
  s.set("reader", [](Action& a, auto& old, RunMode) {
    return intResult(asInt(a.applyWithoutDependency({node("version")}).front()), old);
  });
  auto db = open(s);
  int got = 0;
  auto run = [&](std::vector<Key> dirty) {
    return shakeRunDatabaseForKeys(dirty, *db,
                                   {[&](Action& a) { got = asInt(a.apply1(node("reader"))); }});
  };
  ASSERT_FALSE(run({}));
  EXPECT_EQ(got, 1);
  version = 2;
  ASSERT_FALSE(run({node("version")}));
  // No edge joins the two keys, so marking version leaves reader clean and its kept value 1 comes
  // back, although version would now give 2.
  EXPECT_EQ(got, 1) << "the reader did not depend on version";
  EXPECT_EQ(s.runs("reader"), 1);
  ASSERT_FALSE(run({node("reader")}));
  // With reader itself marked, its body runs again and reads version as 2.
  EXPECT_EQ(got, 2);
}
