// Blocking rule bodies, cancellation with child processes, forks and profiles.
#include "Fixture.hpp"
#include "vesk-graph/Profile.hpp"
#include "vesk-graph/WorkerPool.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace graphtest;
using namespace std::chrono_literals;

namespace {

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Runs `sleep seconds` as a child process and waits for it, killing and
// reaping it when the action is stopped. Answers whether it ran to its end.
bool sleepInChild(Action& a, const char* seconds) {
  Action::BlockingScope blocking(a);
  pid_t pid;
  char arg0[] = "sleep";
  std::string s = seconds;
  char* argv[] = {arg0, s.data(), nullptr};
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start sleep");
  for (;;) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (a.stopToken().stop_requested()) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      throw Cancelled();
    }
    std::this_thread::sleep_for(5ms);
  }
}

} // namespace

// Rules that block (here on a latch that needs all of them at once) must not
// starve the run, however few workers it starts with.
TEST(Concurrency, BlockedRulesDoNotStarveTheRun) {
  constexpr int kKeys = 6;
  Script s;
  std::latch together(kKeys);
  std::vector<Key> keys;
  for (int i = 0; i < kKeys; ++i) {
    std::string name = "blocked" + std::to_string(i);
    keys.push_back(node(name));
    s.set(name, [&, i](Action& a, auto& old, RunMode) {
      Action::BlockingScope blocking(a);
      together.count_down();
      auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!together.try_wait())
        if (std::chrono::steady_clock::now() > deadline)
          throw std::runtime_error("starved");
        else
          std::this_thread::sleep_for(1ms);
      return intResult(i, old);
    });
  }
  ShakeOptions o = shakeOptions();
  o.shakeThreads = 2;
  auto db = open(s, o);
  ASSERT_FALSE(shakeRunDatabaseForKeys(std::nullopt, *db, {[&](Action& a) { a.apply(keys); }}));
}

// A blocking rule that waits for keys whose rules block too: nested waits of
// one thread count once, so the run still finds workers for the rest.
TEST(Concurrency, NestedBlockingStillFindsWorkers) {
  constexpr int kKeys = 4;
  Script s;
  std::latch together(kKeys);
  std::vector<Key> outer;
  for (int i = 0; i < kKeys; ++i) {
    std::string in = "inner" + std::to_string(i), out = "outer" + std::to_string(i);
    outer.push_back(node(out));
    s.set(out, [in](Action& a, auto& old, RunMode) {
      Action::BlockingScope blocking(a);
      return intResult(asInt(a.apply1(node(in))), old);
    });
    s.set(in, [&, i](Action& a, auto& old, RunMode) {
      Action::BlockingScope blocking(a);
      together.count_down();
      auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!together.try_wait())
        if (std::chrono::steady_clock::now() > deadline)
          throw std::runtime_error("starved");
        else
          std::this_thread::sleep_for(1ms);
      return intResult(i, old);
    });
  }
  ShakeOptions o = shakeOptions();
  o.shakeThreads = 1;
  auto db = open(s, o);
  auto failure = shakeRunDatabaseForKeys(std::nullopt, *db, {[&](Action& a) { a.apply(outer); }});
  EXPECT_FALSE(failure) << toText(*failure);
}

// Deep chains are handed between threads at the inline depth, and a chain of
// keys demanded against the order of its threads still completes.
TEST(Concurrency, LongChainCompletesWithSmallInlineDepth) {
  Script s;
  constexpr int kLength = 500;
  for (int i = 0; i < kLength; ++i)
    s.set("chain" + std::to_string(i), [i](Action& a, auto& old, RunMode) {
      if (i == 0) return intResult(0, old);
      return intResult(asInt(a.apply1(node("chain" + std::to_string(i - 1)))) + 1, old);
    });
  ShakeOptions o = shakeOptions();
  o.shakeThreads = 2;
  o.shakeMaxInlineDepth = 4;
  auto db = open(s, o);
  int top = -1;
  ASSERT_FALSE(shakeRunDatabaseForKeys(
      std::nullopt, *db, {[&](Action& a) { top = asInt(a.apply1(node("chain499"))); }}));
  EXPECT_EQ(top, kLength - 1);
}

// Stopping a run whose rules wait on child processes: the children are killed,
// every thread of the run is joined before it returns, no key is left running
// or marked built, and the next run builds them.
TEST(Concurrency, CancellationJoinsEveryThreadAndLeavesNoKeyHalfBuilt) {
  Script s;
  bool slow = true;
  std::atomic<int> started{0};
  std::vector<Key> keys;
  for (int i = 0; i < 8; ++i) {
    std::string name = "proc" + std::to_string(i);
    keys.push_back(node(name));
    s.set(name, [&, i](Action& a, auto& old, RunMode) {
      ++started;
      sleepInChild(a, slow ? "30" : "0");
      return intResult(i, old);
    });
  }
  s.set("top", [&](Action& a, auto& old, RunMode) {
    int sum = 0;
    for (auto& v : a.apply(keys))
      sum += asInt(v);
    return intResult(sum, old);
  });
  ShakeOptions o = shakeOptions();
  o.shakeThreads = 4;
  auto db = open(s, o);
  std::size_t before = threadCount();
  std::stop_source stop;
  std::jthread canceller([&] {
    while (started < 8)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto failure = shakeRunDatabaseForKeys(
      std::nullopt, *db, {[&](Action& a) { a.apply1(node("top")); }}, stop.get_token());
  auto took = std::chrono::steady_clock::now() - t0;
  canceller.join();
  ASSERT_TRUE(failure);
  EXPECT_TRUE(std::holds_alternative<RunCancelled>(*failure));
  EXPECT_LT(took, 10s);
  EXPECT_EQ(threadCount(), before);
  EXPECT_TRUE(getDatabaseValues(*db).empty()) << "nothing finished, so nothing is known";

  slow = false;
  int sum = 0;
  ASSERT_FALSE(shakeRunDatabaseForKeys(std::nullopt, *db,
                                       {[&](Action& a) { sum = asInt(a.apply1(node("top"))); }}));
  EXPECT_EQ(sum, 28);
  EXPECT_EQ(s.runs("top"), 2);
}

// A failing action ends the run: the others are cancelled and joined.
TEST(Concurrency, FailingActionCancelsTheOthers) {
  Script s;
  s.set("forever", [](Action& a, auto& old, RunMode) {
    sleepInChild(a, "30");
    return intResult(0, old);
  });
  auto db = open(s);
  auto t0 = std::chrono::steady_clock::now();
  auto failure = shakeRunDatabaseForKeys(std::nullopt, *db,
                                         {[](Action& a) { a.apply1(node("forever")); },
                                          [](Action&) {
                                            std::this_thread::sleep_for(20ms);
                                            throw std::runtime_error("action failed");
                                          }});
  ASSERT_TRUE(failure);
  ASSERT_TRUE(std::holds_alternative<StackException>(*failure));
  EXPECT_EQ(std::get<StackException>(*failure).message(), "action failed");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(Concurrency, ForkRunsBesideItsContinuationWithItsOwnDependencies) {
  Script s;
  s.set("forked", [](Action&, auto& old, RunMode) { return intResult(5, old); });
  s.set("parent", [](Action& a, auto& old, RunMode) {
    std::latch handshake(2);
    int seen = 0;
    bool forkStopped = false;
    a.actionFork(
        [&](Action& f) {
          seen = asInt(f.apply1(node("forked")));
          handshake.arrive_and_wait(); // needs the continuation running meanwhile
          while (!f.stopToken().stop_requested())
            std::this_thread::sleep_for(1ms);
          forkStopped = true;
        },
        [&](ForkedAction&) { handshake.arrive_and_wait(); });
    // Leaving the continuation cancelled and joined the fork.
    EXPECT_TRUE(forkStopped);
    return intResult(seen, old);
  });
  auto db = open(s);
  int got = 0;
  ASSERT_FALSE(shakeRunDatabaseForKeys(
      std::nullopt, *db, {[&](Action& a) { got = asInt(a.apply1(node("parent"))); }}));
  EXPECT_EQ(got, 5);
  for (auto& v : getDatabaseValues(*db))
    if (v.key == node("parent")) {
      EXPECT_EQ(getResultDepsCount(*v.result), 0u) << "the fork's dependencies are its own";
    }
}

TEST(Concurrency, OwnedForksAreWaitedForAndTheirFailuresReported) {
  Script s;
  auto db = open(s);
  std::atomic<int> done{0};
  ASSERT_FALSE(shakeRunDatabaseForKeys(std::nullopt, *db, {[&](Action& a) {
                                         for (int i = 0; i < 20; ++i)
                                           a.actionForkOwned([&](Action&) {
                                             std::this_thread::sleep_for(2ms);
                                             ++done;
                                           });
                                       }}));
  EXPECT_EQ(done.load(), 20);

  auto failure = shakeRunDatabaseForKeys(
      std::nullopt, *db, {[&](Action& a) {
        a.actionForkOwned([](Action&) { throw std::runtime_error("fork failed"); });
      }});
  ASSERT_TRUE(failure);
  EXPECT_EQ(toText(*failure), "fork failed");
}

TEST(Concurrency, ProfileIsOneSelfContainedHtmlFile) {
  Script s;
  s.set("a<b>&\"c\"", [](Action&, auto& old, RunMode) { return intResult(1, old); });
  s.set("user", [](Action& a, auto& old, RunMode) {
    return intResult(asInt(a.apply1(node("a<b>&\"c\""))), old);
  });
  auto db = open(s);
  ASSERT_FALSE(
      shakeRunDatabaseForKeys(std::nullopt, *db, {[](Action& a) { a.apply1(node("user")); }}));
  auto path = std::filesystem::path(TESSEL_BINARY_DIR) / "vesk-graph-profile-test.html";
  ASSERT_TRUE(writeProfile(path, *db).ok());
  std::ifstream in(path);
  std::string html((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("a&lt;b&gt;&amp;&quot;c&quot;"), std::string::npos);
  EXPECT_EQ(html.find("a<b>"), std::string::npos) << "key text must be escaped";
  EXPECT_NE(html.find("<td>user</td>"), std::string::npos);
  EXPECT_NE(html.find("href=\"#k"), std::string::npos) << "dependencies link to their rows";
  EXPECT_EQ(html.find("src="), std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos);
  std::filesystem::remove(path);
  EXPECT_FALSE(writeProfile("/nonexistent-dir/profile.html", *db).ok());
}

// Work waits for the workers by priority (what reschedule sets), first come
// first served within one priority; a submitter can take back what no worker
// has started.
// Many tasks that each do some work of their own and then wait for one that
// a worker is busy with (a whole project's modules waiting for the module
// graph, whose walk needs their work): the waits must not keep the tasks
// not yet started from starting.
TEST(Concurrency, WaitsForABusyWorkerLetTheQueuedTasksStart) {
  constexpr int kTasks = 12;
  WorkerPool pool(2);
  std::latch started(kTasks);
  std::atomic<bool> starved{false};
  std::latch hubDone(1);
  pool.submit(WorkerPool::makeTask(
      [&] {
        if (!started.try_wait()) {
          auto deadline = std::chrono::steady_clock::now() + 10s;
          while (!started.try_wait() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
          starved = !started.try_wait();
        }
        hubDone.count_down();
      },
      1));
  for (int i = 0; i < kTasks; ++i)
    pool.submit(WorkerPool::makeTask(
        [&] {
          started.count_down();
          pool.beginBlocking(false);
          hubDone.wait();
          pool.endBlocking();
        },
        0));
  hubDone.wait();
  EXPECT_FALSE(starved);
  pool.shutdown();
}

TEST(Concurrency, WorkersTakeHigherPrioritiesFirst) {
  WorkerPool pool(1);
  std::latch started(1), release(1);
  std::mutex m;
  std::vector<std::string> order;
  auto log = [&](std::string s) {
    std::lock_guard lock(m);
    order.push_back(std::move(s));
  };
  pool.submit(WorkerPool::makeTask(
      [&] {
        started.count_down();
        release.wait();
      },
      100));
  started.wait(); // the only worker is busy from here on
  for (auto [name, priority] : std::vector<std::pair<std::string, double>>{
           {"low", 1}, {"high", 5}, {"mid-a", 3}, {"mid-b", 3}})
    pool.submit(WorkerPool::makeTask([&, name] { log(name); }, priority));
  auto mine = WorkerPool::makeTask([&] { log("taken back"); }, 10);
  pool.submit(mine);
  ASSERT_TRUE(pool.tryTake(mine));
  EXPECT_FALSE(pool.tryTake(mine));
  release.count_down();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(m);
      if (order.size() == 4) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(pool.shutdown().empty());
  EXPECT_EQ(order, (std::vector<std::string>{"high", "mid-a", "mid-b", "low"}));
}
