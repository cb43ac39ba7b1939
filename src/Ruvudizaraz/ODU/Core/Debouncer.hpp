// Per-key delayed actions: of a burst of registrations for one key only the
// last one's action runs. Diagnostics are published through this, keyed by
// document URI, so that a fast typist does not flood the client.
//
// The asynchronous debouncer runs every key's actions on one timer thread
// that its state owns; when the last copy of the debouncer goes away, pending
// actions are dropped and the thread is joined, so no action outlives it.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace Ruvudizaraz::ODU::Core {

// A value holding one operation. Thread-safe: registerEvent may be called
// from any number of threads at once.
template <class K> struct Debouncer {
  // (delay in seconds, key, action). A zero delay runs the action at once in
  // the calling thread, after cancelling the key's pending action.
  std::function<void(double, K, std::function<void()>)> registerEvent;
};

// Runs every action at once in the calling thread.
template <class K> Debouncer<K> noopDebouncer() {
  return {[](double, K, std::function<void()> action) { action(); }};
}

// The asynchronous debouncer's time: the steady clock for the server; tests
// give a clock they move by hand. Thread-safety: implementations are called
// from any thread at once.
class DebouncerClock {
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~DebouncerClock() = default;
  virtual time_point now() const = 0;
  // Waits on `cv`, `lock` held, until `wake` holds, this clock reaches
  // `deadline` or stop is requested; may return early.
  virtual void waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                         std::stop_token st, time_point deadline,
                         const std::function<bool()>& wake) const = 0;
};

class SteadyDebouncerClock final : public DebouncerClock {
public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 std::stop_token st, time_point deadline,
                 const std::function<bool()>& wake) const override {
    cv.wait_until(lock, st, deadline, wake);
  }
};

namespace detail {

template <class K, class Hash> class AsyncDebouncerState {
public:
  using Clock = DebouncerClock;

  AsyncDebouncerState(std::function<void(const std::string&)> logFailure,
                      std::shared_ptr<const DebouncerClock> clock)
      : logFailure_(std::move(logFailure)), clock_(std::move(clock)),
        timer_([this](std::stop_token st) { timerLoop(st); }) {}

  ~AsyncDebouncerState() {
    timer_.request_stop();
    cv_.notify_all();
  }

  void registerEvent(double delay, K key, std::function<void()> action) {
    if (delay == 0.0) {
      {
        std::unique_lock lock(mutex_);
        waitUntilNotRunning(lock, key);
        entries_.erase(key);
      }
      action(); // exceptions reach the caller
      return;
    }
    auto deadline = clock_->now() + toDuration(delay);
    std::unique_lock lock(mutex_);
    waitUntilNotRunning(lock, key);
    uint64_t generation = ++generations_;
    entries_[key] = Entry{generation, std::move(action), false};
    schedule_.emplace(deadline, std::make_pair(key, generation));
    cv_.notify_all();
  }

private:
  struct Entry {
    uint64_t generation;
    std::function<void()> action;
    bool running;
  };

  using Duration = Clock::time_point::duration;

  static Duration toDuration(double seconds) {
    if (std::isnan(seconds) || seconds < 0) return Duration::zero();
    // Anything beyond a year is as good as never in an editor session.
    seconds = std::min(seconds, 365.0 * 24 * 3600);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  }

  // A newer registration waits for the key's running action to end, so that
  // when it returns no earlier action of the key can still be running. An
  // action that re-registers its own key must not wait for itself.
  void waitUntilNotRunning(std::unique_lock<std::mutex>& lock, const K& key) {
    if (std::this_thread::get_id() == timer_.get_id()) return;
    cv_.wait(lock, [&] {
      auto it = entries_.find(key);
      return it == entries_.end() || !it->second.running;
    });
  }

  void timerLoop(std::stop_token st) {
    std::unique_lock lock(mutex_);
    while (!st.stop_requested()) {
      if (schedule_.empty()) {
        cv_.wait(lock, st, [&] { return !schedule_.empty(); });
        continue;
      }
      auto first = schedule_.begin();
      if (clock_->now() < first->first) {
        auto deadline = first->first;
        clock_->waitUntil(cv_, lock, st, deadline, [&] {
          return !schedule_.empty() && schedule_.begin()->first < deadline;
        });
        continue;
      }
      auto [key, generation] = first->second;
      schedule_.erase(first);
      auto it = entries_.find(key);
      if (it == entries_.end() || it->second.generation != generation) continue;
      it->second.running = true;
      auto action = std::move(it->second.action);
      lock.unlock();
      try {
        action();
      } catch (const std::exception& e) {
        logFailure_(std::string("debounced action failed: ") + e.what());
      } catch (...) {
        logFailure_("debounced action failed with a non-standard exception");
      }
      lock.lock();
      it = entries_.find(key);
      if (it != entries_.end() && it->second.generation == generation) entries_.erase(it);
      cv_.notify_all();
    }
  }

  std::function<void(const std::string&)> logFailure_;
  std::shared_ptr<const DebouncerClock> clock_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::unordered_map<K, Entry, Hash> entries_;
  std::multimap<Clock::time_point, std::pair<K, uint64_t>> schedule_;
  uint64_t generations_ = 0;
  std::jthread timer_; // last: started after every other member exists
};

} // namespace detail

// A debouncer with one timer thread, its delays measured on `clock`.
// Failures of fired actions go to logFailure; they are not reported to
// anyone else.
template <class K, class Hash = std::hash<K>>
Debouncer<K> newAsyncDebouncer(
    std::function<void(const std::string&)> logFailure,
    std::shared_ptr<const DebouncerClock> clock = std::make_shared<SteadyDebouncerClock>()) {
  auto state = std::make_shared<detail::AsyncDebouncerState<K, Hash>>(std::move(logFailure),
                                                                      std::move(clock));
  return {[state](double delay, K key, std::function<void()> action) {
    state->registerEvent(delay, std::move(key), std::move(action));
  }};
}

} // namespace Ruvudizaraz::ODU::Core
