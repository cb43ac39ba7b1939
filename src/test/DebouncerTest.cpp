#include "Ruvudizaraz/ODU/Core/Debouncer.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Ruvudizaraz::ODU::Core;
using namespace std::chrono_literals;

namespace {

struct Log {
  std::mutex m;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard l(m);
    events.push_back(std::move(e));
  }
  std::vector<std::string> get() {
    std::lock_guard l(m);
    return events;
  }
};

TEST(Debouncer, BurstRunsOnlyTheLastAction) {
  Log log;
  auto d = newAsyncDebouncer<std::string>([](const std::string&) {});
  auto start = std::chrono::steady_clock::now();
  std::atomic<long> firedAfterMs{-1};
  d.registerEvent(0.3, "a", [&] { log.add("first"); });
  std::this_thread::sleep_for(100ms);
  d.registerEvent(0.3, "a", [&] {
    firedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    log.add("second");
  });
  d.registerEvent(0.05, "b", [&] { log.add("other key"); });
  std::this_thread::sleep_for(700ms);
  auto events = log.get();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "other key");
  EXPECT_EQ(events[1], "second");
  // Timed from the second registration, not the first.
  EXPECT_GE(firedAfterMs.load(), 390);
}

TEST(Debouncer, ZeroDelayCancelsPendingAndRunsInCaller) {
  Log log;
  auto d = newAsyncDebouncer<int>([](const std::string&) {});
  d.registerEvent(0.2, 1, [&] { log.add("pending"); });
  auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  d.registerEvent(0.0, 1, [&] {
    ranOn = std::this_thread::get_id();
    log.add("now");
  });
  EXPECT_EQ(ranOn, caller);
  EXPECT_EQ(log.get(), std::vector<std::string>{"now"});
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(log.get(), std::vector<std::string>{"now"});
  // Zero-delay failures reach the caller.
  EXPECT_THROW(d.registerEvent(-0.0, 1, [] { throw std::runtime_error("boom"); }),
               std::runtime_error);
}

TEST(Debouncer, RegistrationWaitsForRunningAction) {
  std::atomic<bool> running{false}, finished{false};
  auto d = newAsyncDebouncer<int>([](const std::string&) {});
  d.registerEvent(0.01, 7, [&] {
    running = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
  });
  while (!running)
    std::this_thread::sleep_for(1ms);
  d.registerEvent(5.0, 7, [] {});
  // When a registration returns, no earlier action of its key still runs.
  EXPECT_TRUE(finished.load());
}

TEST(Debouncer, FailuresAreLoggedAndDestructionDropsPending) {
  Log failures, ran;
  {
    auto d = newAsyncDebouncer<int>([&](const std::string& m) { failures.add(m); });
    d.registerEvent(0.01, 1, [] { throw std::runtime_error("no client"); });
    std::this_thread::sleep_for(200ms);
    d.registerEvent(0.2, 2, [&] { ran.add("late"); });
  }
  std::this_thread::sleep_for(400ms);
  auto f = failures.get();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].find("no client"), std::string::npos);
  EXPECT_TRUE(ran.get().empty());
}

TEST(Debouncer, NoopRunsEveryAction) {
  int n = 0;
  auto d = noopDebouncer<int>();
  d.registerEvent(10.0, 1, [&] { ++n; });
  d.registerEvent(10.0, 1, [&] { ++n; });
  EXPECT_EQ(n, 2);
}

} // namespace
