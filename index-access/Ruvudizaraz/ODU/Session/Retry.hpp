// Running a database action again when another connection or process holds
// the index file locked: random, exponentially growing pauses, each retry
// and the final give-up logged, the failure let through after the last one.
#pragma once

#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>

namespace Ruvudizaraz::ODU::Session {

// The source of back-off delays. Thread-safe: one locked generator, so that
// concurrent retries draw different delays instead of moving in lockstep.
class BackoffGenerator {
public:
  BackoffGenerator();
  explicit BackoffGenerator(uint64_t seed) : rng_(seed) {}
  // Uniform over the closed range [0, upper].
  int64_t draw(int64_t upper);

private:
  std::mutex mutex_;
  std::mt19937_64 rng_;
};

inline constexpr int64_t oneSecond = 1'000'000;

// Runs action() until it succeeds, fails with an error that `selected`
// rejects, or fails selected with no retries left. `action` returns a value
// with ok() and error(); errors are values. Pauses are interruptible by `stop`.
template <class Action, class Selected>
auto retryOnError(Selected selected, const vesk::plugin::Recorder<Log>& recorder, int64_t maxDelay,
                  int64_t baseDelay, int retriesRemaining, BackoffGenerator& gen, Action action,
                  std::stop_token stop = {}) {
  for (;;) {
    auto result = action();
    if (result.ok() || !selected(result.error())) return result;
    if (retriesRemaining <= 0) {
      vesk::plugin::logWith(recorder, vesk::plugin::Priority::Warning,
                            Log(LogHieDbRetriesExhausted{baseDelay, maxDelay, retriesRemaining,
                                                         result.error().text()}));
      return result;
    }
    int64_t newBase = std::min(2 * baseDelay, maxDelay);
    int64_t delay = gen.draw(newBase);
    vesk::plugin::logWith(
        recorder, vesk::plugin::Priority::Warning,
        Log(LogHieDbRetry{delay, maxDelay, retriesRemaining - 1, result.error().text()}));
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, std::chrono::microseconds(delay), [] { return false; }),
        stop.stop_requested())
      return result;
    baseDelay = newBase;
    --retriesRemaining;
  }
}

// The retry of every index database action: busy errors only, at most ten
// retries, pauses doubling from 1 ms up to one second.
template <class Action>
auto retryOnSqliteBusy(const vesk::plugin::Recorder<Log>& recorder, BackoffGenerator& gen,
                       Action action, std::stop_token stop = {}) {
  return retryOnError([](const auto& error) { return error.isBusy(); }, recorder, oneSecond, 1000,
                      10, gen, std::move(action), stop);
}

} // namespace Ruvudizaraz::ODU::Session
