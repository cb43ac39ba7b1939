// Building, early cutoff, at-most-once evaluation, failures and cycles.
#include "Fixture.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace graphtest;

namespace {

std::optional<RunFailure> runApply(ShakeDatabase& db, std::optional<std::vector<Key>> dirty,
                                   std::vector<Key> keys, std::vector<int>* out = nullptr) {
  return shakeRunDatabaseForKeys(std::move(dirty), db, {[&](Action& a) {
                                   auto vs = a.apply(keys);
                                   if (out) {
                                     out->clear();
                                     for (auto& v : vs)
                                       out->push_back(asInt(v));
                                   }
                                 }});
}

std::string failureText(const std::optional<RunFailure>& f) {
  return f ? toText(*f) : "";
}

} // namespace

// input -> mid -> top, where mid only looks at input's parity: a change of
// input that keeps the parity reruns mid but not top.
TEST(Build, EarlyCutoffStopsAtASameResult) {
  Script s;
  int input = 2;
  s.set("input", [&](Action&, auto& old, RunMode) { return intResult(input, old); });
  s.set("mid", [&](Action& a, auto& old, RunMode) {
    return intResult(asInt(a.apply1(node("input"))) % 2, old);
  });
  s.set("top", [&](Action& a, auto& old, RunMode) {
    return intResult(asInt(a.apply1(node("mid"))) + 100, old);
  });
  auto db = open(s);
  std::vector<int> out;
  ASSERT_FALSE(runApply(*db, std::nullopt, {node("top")}, &out));
  EXPECT_EQ(out, std::vector<int>{100});

  input = 4; // same parity
  ASSERT_FALSE(runApply(*db, std::vector{node("input")}, {node("top")}, &out));
  EXPECT_EQ(s.runs("input"), 2);
  EXPECT_EQ(s.runs("mid"), 2);
  EXPECT_EQ(s.runs("top"), 1) << "a same-result rebuild of mid must not rerun top";
  EXPECT_EQ(s.modes("top").back(), RunMode::RunDependenciesSame);
  EXPECT_EQ(out, std::vector<int>{100});

  input = 5; // parity changes
  ASSERT_FALSE(runApply(*db, std::vector{node("input")}, {node("top")}, &out));
  EXPECT_EQ(s.runs("top"), 2);
  EXPECT_EQ(out, std::vector<int>{101});
  EXPECT_EQ(s.modes("top").back(), RunMode::RunDependenciesChanged);

  // Nothing dirty: nothing runs at all.
  ASSERT_FALSE(runApply(*db, std::vector<Key>{}, {node("top")}, &out));
  EXPECT_EQ(s.runs("input"), 3);
  EXPECT_EQ(out, std::vector<int>{101});
}

// Without a key list every key is checked again: rules run with the
// dependencies-same mode and get their kept bytes back.
TEST(Build, FullCheckPassesKeptBytesAndSameMode) {
  Script s;
  s.reuse = false;
  std::vector<std::optional<std::string>> seen;
  s.set("leaf", [&](Action&, auto& old, RunMode) { return intResult(7, old); });
  s.set("root", [&](Action& a, auto& old, RunMode mode) {
    seen.push_back(old);
    if (mode == RunMode::RunDependenciesSame && old)
      return RunResult{RunChanged::ChangedNothing, *old, Dynamic::of(std::stoi(*old))};
    return intResult(asInt(a.apply1(node("leaf"))) * 2, old);
  });
  auto db = open(s);
  std::vector<int> out;
  ASSERT_FALSE(runApply(*db, std::nullopt, {node("root")}, &out));
  ASSERT_FALSE(runApply(*db, std::nullopt, {node("root")}, &out));
  EXPECT_EQ(out, std::vector<int>{14});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0]);
  EXPECT_EQ(seen[1], std::optional<std::string>("14"));
  EXPECT_EQ(s.modes("root"),
            (std::vector{RunMode::RunDependenciesChanged, RunMode::RunDependenciesSame}));
  // A reuse keeps the dependency on leaf: dirtying leaf with a new value reruns root.
  auto values = getDatabaseValues(*db);
  auto root =
      std::find_if(values.begin(), values.end(), [](auto& v) { return v.key == node("root"); });
  ASSERT_NE(root, values.end());
  EXPECT_EQ(getResultDepsCount(*root->result), 1u);
}

// Many demanders of one slow key at once: it is built once, never twice at a time.
TEST(Build, EachKeyBuiltAtMostOncePerRunUnderParallelDemand) {
  Script s;
  std::atomic<int> inFlight{0}, maxInFlight{0};
  s.set("shared", [&](Action&, auto& old, RunMode) {
    int now = ++inFlight;
    int prev = maxInFlight.load();
    while (prev < now && !maxInFlight.compare_exchange_weak(prev, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inFlight;
    return intResult(1, old);
  });
  std::vector<Key> users;
  for (int i = 0; i < 16; ++i) {
    std::string name = "user" + std::to_string(i);
    users.push_back(node(name));
    s.set(name, [&, i](Action& a, auto& old, RunMode) {
      return intResult(asInt(a.apply1(node("shared"))) + i, old);
    });
  }
  auto db = open(s, [] {
    auto o = shakeOptions();
    o.shakeThreads = 8;
    return o;
  }());
  // Several actions demand overlapping sets in parallel, too.
  std::vector<Action::Body> actions;
  for (int j = 0; j < 4; ++j)
    actions.push_back([&](Action& a) { a.apply(users); });
  ASSERT_FALSE(shakeRunDatabaseForKeys(std::nullopt, *db, actions));
  EXPECT_EQ(s.runs("shared"), 1);
  EXPECT_EQ(maxInFlight.load(), 1);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(s.runs("user" + std::to_string(i)), 1);
}

// A rule that throws fails its key and its dependants; the run reports the
// first failure with the key stack; a later run recovers and dependants rerun
// even though the recovered value equals the one before the failure.
TEST(Build, ThrowingRuleFailsRunWithKeyStackAndRecovers) {
  Script s;
  bool broken = false;
  s.set("leaf", [&](Action&, auto& old, RunMode) -> RunResult {
    if (broken) throw std::runtime_error("leaf exploded");
    return intResult(1, old);
  });
  s.set("catcher", [&](Action& a, auto& old, RunMode) {
    try {
      return intResult(asInt(a.apply1(node("leaf"))), old);
    } catch (const StackException&) {
      return intResult(-1, old);
    }
  });
  s.set("top", [&](Action& a, auto& old, RunMode) {
    return intResult(asInt(a.apply1(node("leaf"))) + 1, old);
  });
  auto db = open(s);
  std::vector<int> out;
  ASSERT_FALSE(runApply(*db, std::nullopt, {node("catcher")}, &out));
  EXPECT_EQ(out, std::vector<int>{1});

  broken = true;
  auto failure = runApply(*db, std::vector{node("leaf")}, {node("top")});
  ASSERT_TRUE(failure);
  ASSERT_TRUE(std::holds_alternative<StackException>(*failure));
  const auto& e = std::get<StackException>(*failure);
  EXPECT_EQ(e.message(), "leaf exploded");
  EXPECT_EQ(e.stack(), (std::vector<std::string>{"top", "leaf"}));
  EXPECT_NE(e.text().find("* top"), std::string::npos);

  // A dependant that catches the failure gets a value; the key stays failed.
  ASSERT_FALSE(runApply(*db, std::vector<Key>{}, {node("catcher")}, &out));
  EXPECT_EQ(out, std::vector<int>{-1});

  broken = false;
  ASSERT_FALSE(runApply(*db, std::vector<Key>{}, {node("catcher"), node("top")}, &out));
  EXPECT_EQ(out, (std::vector<int>{1, 2}));
}

TEST(Build, DependencyCyclesFailTheKeysInvolved) {
  struct Case {
    std::vector<std::string> ring;
    bool parallel;
  };
  for (const Case& c : {Case{{"a"}, false}, Case{{"a", "b"}, false}, Case{{"a", "b", "c"}, false},
                        Case{{"a", "b", "c"}, true}}) {
    Script s;
    for (std::size_t i = 0; i < c.ring.size(); ++i) {
      std::string next = c.ring[(i + 1) % c.ring.size()];
      s.set(c.ring[i], [next, &c](Action& a, auto& old, RunMode) {
        if (c.parallel)
          a.apply({node("slow"), node(next)});
        else
          a.apply1(node(next));
        return intResult(0, old);
      });
    }
    s.set("slow", [](Action&, auto& old, RunMode) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return intResult(0, old);
    });
    auto db = open(s);
    std::vector<Key> ring;
    for (auto& n : c.ring)
      ring.push_back(node(n));
    // Demand every member of the ring at once, from separate actions.
    std::vector<Action::Body> actions;
    for (auto& k : ring)
      actions.push_back([k](Action& a) { a.apply1(k); });
    auto failure = shakeRunDatabaseForKeys(std::nullopt, *db, actions);
    ASSERT_TRUE(failure) << c.ring.size();
    EXPECT_NE(failureText(failure).find("dependency cycle: "), std::string::npos)
        << failureText(failure);
    for (auto& v : getDatabaseValues(*db)) {
      if (v.key != node("slow")) {
        EXPECT_EQ(v.status, KeyStatus::Failed) << v.key.text();
      }
    }
  }
}

TEST(Build, AKeyWithoutARuleFails) {
  Script s;
  auto db = open(s);
  auto failure =
      shakeRunDatabaseForKeys(std::nullopt, *db, {[](Action& a) { a.apply1(newKey(42)); }});
  ASSERT_TRUE(failure);
  EXPECT_NE(failureText(failure).find("no rule for key type"), std::string::npos);
}
