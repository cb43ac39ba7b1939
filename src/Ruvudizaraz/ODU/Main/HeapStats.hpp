// Logs the process's live heap and resident memory once a minute while the
// server runs, so a long session's log shows how memory grows.
//
// In place of a garbage collector's statistics: live bytes are the bytes the
// allocator has handed out (mallinfo2), memory in use is the resident set
// (/proc/self/statm). The switch is the environment variable
// TESSEL_HEAP_STATS (any value but "0" or empty turns it on).
#pragma once

#include "vesk-plugin-api/Logger.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace Ruvudizaraz::ODU::Main::HeapStats {

struct LogHeapStatsPeriod {
  int64_t period; // microseconds
};
struct LogHeapStatsDisabled {};
struct LogHeapStats {
  uint64_t liveBytes;
  uint64_t memoryInUse;
};
using Log = std::variant<LogHeapStatsPeriod, LogHeapStatsDisabled, LogHeapStats>;

inline constexpr int64_t heapStatsInterval = 60'000'000;

std::string prettyLog(const Log& log);
std::string showLog(const Log& log);

// "123.46MB": decimal megabytes, two decimals.
std::string toFormattedMegabytes(uint64_t bytes);

bool heapStatsEnabled();
LogHeapStats readHeapStats();

// Runs action() with the statistics thread beside it when enabled; the
// thread is stopped and joined however the action ends.
template <class Action>
decltype(auto)
withHeapStats(const vesk::plugin::Recorder<Log>& recorder, Action&& action,
              bool enabled = heapStatsEnabled(),
              std::chrono::microseconds interval = std::chrono::microseconds(heapStatsInterval)) {
  using vesk::plugin::Priority;
  if (!enabled) {
    vesk::plugin::logWith(recorder, Priority::Info, Log(LogHeapStatsDisabled{}));
    return std::forward<Action>(action)();
  }
  vesk::plugin::logWith(recorder, Priority::Info, Log(LogHeapStatsPeriod{interval.count()}));
  std::mutex m;
  std::condition_variable_any cv;
  std::jthread stats([&, interval](std::stop_token st) {
    std::unique_lock lock(m);
    while (!cv.wait_for(lock, st, interval, [] { return false; }) && !st.stop_requested()) {
      lock.unlock();
      try {
        vesk::plugin::logWith(recorder, Priority::Info, Log(readHeapStats()));
      } catch (...) {
        return; // only this thread ends
      }
      lock.lock();
    }
  });
  return std::forward<Action>(action)(); // ~jthread stops and joins
}

} // namespace Ruvudizaraz::ODU::Main::HeapStats
