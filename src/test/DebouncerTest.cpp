#include "Ruvudizaraz/ODU/Core/Debouncer.hpp"

#include <algorithm>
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

// Time that moves only when the test says so. Moving it wakes the timer
// thread waiting on it (under that thread's lock, so no wake-up is lost).
class ManualClock final : public DebouncerClock {
public:
  time_point now() const override {
    std::lock_guard l(m_);
    return now_;
  }
  void waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 std::stop_token st, time_point deadline,
                 const std::function<bool()>& wake) const override {
    {
      std::lock_guard l(m_);
      cv_ = &cv;
      mutex_ = lock.mutex();
    }
    cv.wait(lock, st, [&] { return wake() || now() >= deadline; });
    std::lock_guard l(m_);
    cv_ = nullptr;
  }
  void advance(std::chrono::milliseconds d) {
    std::condition_variable_any* cv = nullptr;
    std::mutex* mutex = nullptr;
    {
      std::lock_guard l(m_);
      now_ += d;
      cv = cv_;
      mutex = mutex_;
    }
    if (!cv) return; // the timer is not waiting yet; it reads the new time first
    std::lock_guard l(*mutex);
    cv->notify_all();
  }

private:
  mutable std::mutex m_;
  time_point now_{};
  mutable std::condition_variable_any* cv_ = nullptr;
  mutable std::mutex* mutex_ = nullptr;
};

// What the actions did, in order; `await` blocks until an event is there.
struct Log {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  void add(std::string e) {
    {
      std::lock_guard l(m);
      events.push_back(std::move(e));
    }
    cv.notify_all();
  }
  std::vector<std::string> get() {
    std::lock_guard l(m);
    return events;
  }
  void await(const std::string& e) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
  }
};

// The timer runs due actions in deadline order, one at a time: once an
// action due later has run, every earlier one that was going to run has.
TEST(Debouncer, BurstRunsOnlyTheLastActionTimedFromItsRegistration) {
  Log log;
  auto clock = std::make_shared<ManualClock>();
  auto d = newAsyncDebouncer<std::string>([](const std::string&) {}, clock);
  d.registerEvent(0.3, "a", [&] { log.add("first"); });
  clock->advance(100ms);
  d.registerEvent(0.3, "a", [&] { log.add("second"); });
  d.registerEvent(0.05, "b", [&] { log.add("other key"); });
  d.registerEvent(0.299, "c", [&] { log.add("just before"); });
  clock->advance(299ms);
  log.await("just before");
  EXPECT_EQ(log.get(), (std::vector<std::string>{"other key", "just before"}));
  clock->advance(1ms);
  log.await("second");
  EXPECT_EQ(log.get(), (std::vector<std::string>{"other key", "just before", "second"}));
}

TEST(Debouncer, ZeroDelayCancelsPendingAndRunsInCaller) {
  Log log;
  auto clock = std::make_shared<ManualClock>();
  auto d = newAsyncDebouncer<int>([](const std::string&) {}, clock);
  d.registerEvent(0.2, 1, [&] { log.add("pending"); });
  auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  d.registerEvent(0.0, 1, [&] {
    ranOn = std::this_thread::get_id();
    log.add("now");
  });
  EXPECT_EQ(ranOn, caller);
  d.registerEvent(0.2, 2, [&] { log.add("later"); });
  clock->advance(200ms);
  log.await("later");
  EXPECT_EQ(log.get(), (std::vector<std::string>{"now", "later"}));
  // Zero-delay failures reach the caller.
  EXPECT_THROW(d.registerEvent(-0.0, 1, [] { throw std::runtime_error("boom"); }),
               std::runtime_error);
}

// When a registration returns, no earlier action of its key still runs.
TEST(Debouncer, RegistrationWaitsForRunningAction) {
  std::atomic<bool> finished{false};
  std::promise<void> started;
  auto clock = std::make_shared<ManualClock>();
  auto d = newAsyncDebouncer<int>([](const std::string&) {}, clock);
  d.registerEvent(0.01, 7, [&] {
    started.set_value();
    // Long enough that a registration that did not wait would return first.
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  clock->advance(10ms);
  started.get_future().wait();
  d.registerEvent(5.0, 7, [] {});
  EXPECT_TRUE(finished.load());
}

TEST(Debouncer, FailuresAreLoggedAndDestructionDropsPending) {
  Log failures, ran;
  auto clock = std::make_shared<ManualClock>();
  {
    auto d = newAsyncDebouncer<int>([&](const std::string& m) { failures.add(m); }, clock);
    d.registerEvent(0.01, 1, [] { throw std::runtime_error("no client"); });
    clock->advance(10ms);
    failures.await("debounced action failed: no client");
    d.registerEvent(0.2, 2, [&] { ran.add("late"); });
  }
  // The timer thread is joined with the last copy: nothing can run now.
  clock->advance(1s);
  EXPECT_EQ(failures.get().size(), 1u);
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
