// Randomised stress test of the build graph, meant for ThreadSanitizer too:
// a random DAG of 10,000 keys, 100 runs over random dirty sets with parallel
// demand, and after each run every demanded and every clean value compared
// with a sequential evaluation of the same graph.
#include "vesk-graph/Database.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vesk::graph;

struct Vertex {
  int id;
  bool operator==(const Vertex&) const = default;
  std::string show() const { return "v" + std::to_string(id); }
};

} // namespace

// A specialisation of std::hash cannot be declared inside the unnamed namespace, so that namespace
// is closed before it and reopened after.
template <> struct std::hash<Vertex> {
  std::size_t operator()(const Vertex& v) const { return std::hash<int>{}(v.id); }
};

namespace {

constexpr int kKeys = 10000;
constexpr int kRuns = 100;
// A value of STRESS_RUNS that does not start with a number becomes 0, and the run loop is then
// skipped.
const int kRunsUsed = std::getenv("STRESS_RUNS") ? std::atoi(std::getenv("STRESS_RUNS")) : kRuns;

struct Graph {
  std::vector<std::vector<std::vector<int>>> deps; // groups of dependencies per vertex
  std::vector<int> input;
  std::vector<Key> keys;
};

// The result depends on the order of depValues, so the rules must collect them in the order
// reference() does. Input 5 with values {3, 4} goes 5, 158, 866 and ends as 866 % 13 = 8.
int combine(int input, const std::vector<int>& depValues) {
  long v = input;
  for (int d : depValues)
    v = (v * 31 + d) % 1009;
  // Few distinct values, so that early cutoff happens often.
  return static_cast<int>(v % 13);
}

// One pass in index order is enough because the tests give a vertex only dependencies with smaller
// indices, whose values are already filled in.
std::vector<int> reference(const Graph& g, int count = kKeys) {
  std::vector<int> value(count);
  for (int i = 0; i < count; ++i) {
    std::vector<int> ds;
    for (const auto& group : g.deps[i])
      for (int d : group)
        ds.push_back(value[d]);
    value[i] = combine(g.input[i], ds);
  }
  return value;
}

TEST(Stress, RandomDagMatchesSequentialEvaluation) {
  // The fixed seed repeats the same graph, inputs and demands every time; only the thread timing
  // differs between executions.
  std::mt19937 rng(12345);
  Graph g;
  g.deps.resize(kKeys);
  g.input.resize(kKeys);
  for (int i = 0; i < kKeys; ++i) {
    g.keys.push_back(newKey(Vertex{i}));
    g.input[i] = static_cast<int>(rng() % 100);
    // Vertex 0 has no smaller index to depend on, and rng() % i below would divide by zero.
    if (i == 0) continue;
    int n = static_cast<int>(rng() % 5);
    int groups = 1 + static_cast<int>(rng() % 2);
    g.deps[i].resize(groups);
    for (int j = 0; j < n; ++j) {
      // About one dependency in four comes from anywhere below i, the rest from the 50 vertices
      // just before it, which makes long chains. Near the start the index is clamped: i = 10 with
      // a draw of 30 gives -21, so 0. Duplicates and empty groups can occur.
      int d = rng() % 4 == 0 ? static_cast<int>(rng() % i)
                             : std::max(0, i - 1 - static_cast<int>(rng() % 50));
      g.deps[i][rng() % groups].push_back(d);
    }
  }

  std::unique_ptr<std::atomic<int>[]> builds(new std::atomic<int>[kKeys]);
  std::unique_ptr<std::atomic<int>[]> inFlight(new std::atomic<int>[kKeys]);
  for (int i = 0; i < kKeys; ++i)
    builds[i] = inFlight[i] = 0;
  std::atomic<int> overlaps{0};

  Rules rules;
  rules.addRule<Vertex>(
      [&](Action& a, const Key& k, const std::optional<std::string>& old, RunMode mode) {
        int i = k.valueAs<Vertex>()->id;
        ++builds[i];
        // A count other than 1 means another thread is inside the rule for the same key. It is
        // only tallied here and checked once all runs are over.
        if (++inFlight[i] != 1) ++overlaps;
        // The destructor lowers the count on every way out, including an exception from a.apply().
        struct Leave {
          std::atomic<int>& n;
          ~Leave() { --n; }
        } leave{inFlight[i]};
        if (i % 97 == 0) a.alwaysRerun();
        // This path returns the kept value without looking at g.input, so it is right only if a
        // key whose input changed arrives with RunDependenciesChanged. Multiples of 97 ask to be
        // rerun each time and skip the shortcut.
        if (mode == RunMode::RunDependenciesSame && old && i % 97 != 0)
          return RunResult{RunChanged::ChangedNothing, *old, Dynamic::of(std::stoi(*old))};
        std::vector<int> ds;
        for (const auto& group : g.deps[i]) {
          std::vector<Key> ks;
          for (int d : group)
            ks.push_back(g.keys[d]);
          for (const auto& v : a.apply(ks))
            ds.push_back(*v.get<int>());
        }
        int v = combine(g.input[i], ds);
        std::string bytes = std::to_string(v);
        // Equal bytes are reported as ChangedRecomputeSame, which is what lets dependants keep
        // their results although this rule ran in full.
        RunChanged c = old && *old == bytes ? RunChanged::ChangedRecomputeSame
                                            : RunChanged::ChangedRecomputeDiff;
        return RunResult{c, bytes, Dynamic::of(v)};
      });
  ShakeOptions options = shakeOptions();
  options.shakeThreads = 8;
  auto opened = shakeNewDatabase(options, rules);
  ASSERT_TRUE(opened.ok());
  auto& db = *opened.value();

  for (int run = 0; run < kRunsUsed; ++run) {
    // Now and then a run checks every key; it is told of no change, so none is made.
    bool checkAll = run % 10 == 9;
    std::vector<Key> dirty;
    int changes = checkAll ? 0 : 1 + static_cast<int>(rng() % 50);
    for (int c = 0; c < changes; ++c) {
      int i = static_cast<int>(rng() % kKeys);
      // About a third of the draws keep the old input, so keys are also named dirty without having
      // changed.
      g.input[i] = rng() % 3 == 0 ? g.input[i] : static_cast<int>(rng() % 100);
      dirty.push_back(g.keys[i]);
    }
    // Computed after the last input change and before the run. The inputs must then stay fixed,
    // since the rules read g.input from several threads without a lock.
    std::vector<int> expected = reference(g);

    int actionCount = 1 + static_cast<int>(rng() % 4);
    std::vector<std::vector<int>> wanted(actionCount);
    for (auto& w : wanted) {
      // About one action in eight demands all 10000 keys; the others demand 1 to 300 random ones,
      // possibly with repeats.
      bool all = rng() % 8 == 0;
      int n = all ? kKeys : 1 + static_cast<int>(rng() % 300);
      for (int j = 0; j < n; ++j)
        w.push_back(all ? j : static_cast<int>(rng() % kKeys));
    }
    // Sized before the actions start, so that each action appends to its own element and needs no
    // lock.
    std::vector<std::vector<int>> got(actionCount);
    std::vector<Action::Body> actions;
    for (int j = 0; j < actionCount; ++j)
      actions.push_back([&, j](Action& a) {
        std::vector<Key> ks;
        for (int i : wanted[j])
          ks.push_back(g.keys[i]);
        for (const auto& v : a.apply(ks))
          got[j].push_back(*v.get<int>());
      });
    for (int i = 0; i < kKeys; ++i)
      builds[i] = 0;
    std::optional<std::vector<Key>> given = dirty;
    // No list at all means that every key is checked, whereas an empty list would say that nothing
    // changed.
    if (checkAll) given = std::nullopt;
    auto failure = shakeRunDatabaseForKeys(given, db, actions);
    ASSERT_FALSE(failure) << toText(*failure);

    for (int j = 0; j < actionCount; ++j) {
      ASSERT_EQ(got[j].size(), wanted[j].size());
      for (std::size_t n = 0; n < wanted[j].size(); ++n)
        ASSERT_EQ(got[j][n], expected[wanted[j][n]]) << "run " << run << " key " << wanted[j][n];
    }
    // The counters were reset before this run. Zero is fine for a key that was not demanded or was
    // still up to date.
    for (int i = 0; i < kKeys; ++i)
      ASSERT_LE(builds[i].load(), 1) << "key " << i << " built twice in run " << run;
    // This also covers keys no action demanded: one that depends on a changed input must no longer
    // be listed as clean with its old value.
    for (const auto& [key, result] : shakeGetCleanKeys(db))
      ASSERT_EQ(*result.resultValue.get<int>(), expected[key.valueAs<Vertex>()->id])
          << "clean value of " << key.text() << " is stale after run " << run;
  }
  EXPECT_EQ(overlaps.load(), 0);
  // Each run advances the database by exactly one step.
  EXPECT_EQ(getDatabaseStep(db), kRunsUsed);
}

// Runs stopped at random moments leave no key running or half-built: every
// clean value still matches the sequential evaluation, and a final run
// completes with the right answers.
TEST(Stress, RandomlyCancelledRunsLeaveConsistentResults) {
  std::mt19937 rng(777);
  constexpr int kSmall = 3000;
  Graph g;
  g.deps.resize(kSmall);
  g.input.resize(kSmall);
  for (int i = 0; i < kSmall; ++i) {
    // The offset keeps these ids apart from the 0 to 9999 of the other test; the rule subtracts it
    // again to index g.
    g.keys.push_back(newKey(Vertex{100000 + i}));
    g.input[i] = static_cast<int>(rng() % 100);
    if (i == 0) continue;
    g.deps[i].resize(1);
    int n = static_cast<int>(rng() % 4);
    for (int j = 0; j < n; ++j)
      g.deps[i][0].push_back(std::max(0, i - 1 - static_cast<int>(rng() % 30)));
  }
  Rules rules;
  rules.addRule<Vertex>(
      [&](Action& a, const Key& k, const std::optional<std::string>& old, RunMode mode) {
        int i = k.valueAs<Vertex>()->id - 100000;
        if (mode == RunMode::RunDependenciesSame && old)
          return RunResult{RunChanged::ChangedNothing, *old, Dynamic::of(std::stoi(*old))};
        std::vector<int> ds;
        for (const auto& group : g.deps[i]) {
          std::vector<Key> ks;
          for (int d : group)
            ks.push_back(g.keys[d]);
          for (const auto& v : a.apply(ks))
            ds.push_back(*v.get<int>());
        }
        // Stretches a run so that stops land in the middle of it. If all 3000 keys rebuild, 429 of
        // them sleep, about 21 ms in total or 3.6 ms spread evenly over six threads, while the
        // stop comes after a delay of under 3 ms.
        if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        int v = combine(g.input[i], ds);
        std::string bytes = std::to_string(v);
        RunChanged c = old && *old == bytes ? RunChanged::ChangedRecomputeSame
                                            : RunChanged::ChangedRecomputeDiff;
        return RunResult{c, bytes, Dynamic::of(v)};
      });
  ShakeOptions options = shakeOptions();
  options.shakeThreads = 6;
  auto opened = shakeNewDatabase(options, rules);
  ASSERT_TRUE(opened.ok());
  auto& db = *opened.value();
  std::vector<Key> dirty;
  int cancelled = 0;
  for (int run = 0; run < 30; ++run) {
    for (int c = 0; c < 20; ++c) {
      int i = static_cast<int>(rng() % kSmall);
      g.input[i] = static_cast<int>(rng() % 100);
      dirty.push_back(g.keys[i]);
    }
    std::vector<int> expected = reference(g, kSmall);
    std::stop_source stop;
    // Drawn here and not inside the thread, so that only the test's own thread uses rng.
    auto delay = std::chrono::microseconds(rng() % 3000);
    std::jthread canceller([&] {
      std::this_thread::sleep_for(delay);
      stop.request_stop();
    });
    auto failure =
        shakeRunDatabaseForKeys(dirty, db, {[&](Action& a) { a.apply(g.keys); }}, stop.get_token());
    canceller.join();
    // A key named as changed stays so until a run builds it; keep naming it.
    if (failure)
      ++cancelled;
    else
      dirty.clear();
    // A stop must not be recorded as a failure, so Failed is ruled out as well as Running. Dirty
    // keys may still hold an older value, so only Clean ones are compared.
    for (const auto& v : getDatabaseValues(db)) {
      ASSERT_NE(v.status, KeyStatus::Running) << v.key.text();
      ASSERT_NE(v.status, KeyStatus::Failed) << v.key.text();
      if (v.status == KeyStatus::Clean) {
        ASSERT_EQ(*v.result->resultValue.get<int>(), expected[v.key.valueAs<Vertex>()->id - 100000])
            << "run " << run << " left a wrong clean value for " << v.key.text();
      }
    }
  }
  std::vector<int> expected = reference(g, kSmall);
  std::vector<int> got;
  // Without a stop token this run can complete. It names the changes left over from stopped runs,
  // and since g.keys is in index order, got lines up with expected.
  ASSERT_FALSE(shakeRunDatabaseForKeys(dirty, db, {[&](Action& a) {
                                         for (const auto& v : a.apply(g.keys))
                                           got.push_back(*v.get<int>());
                                       }}));
  EXPECT_EQ(got, expected);
  EXPECT_GT(cancelled, 0) << "no run was stopped before it ended";
}

} // namespace
