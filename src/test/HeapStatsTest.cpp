/*
 * Checks the heap statistics logger: the texts of its messages, and its life around an action.
 * withHeapStats runs the action and hands back its result or its exception. When enabled, it first
 * logs the period and then a reading at each interval from a thread of its own; when disabled, it
 * logs one notice. The recorder's callback therefore appends to the shared list under a mutex.
 */
#include "Ruvudizaraz/ODU/Main/HeapStats.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace Ruvudizaraz::ODU::Main::HeapStats;
using vesk::plugin::Priority;
using vesk::plugin::Recorder;
using vesk::plugin::WithPriority;

namespace {

TEST(HeapStats, Texts) {
  EXPECT_EQ(prettyLog(LogHeapStatsPeriod{heapStatsInterval}),
            "Logging heap statistics every 60.00s");
  EXPECT_EQ(prettyLog(LogHeapStatsDisabled{}),
            "Heap statistics are not enabled (set TESSEL_HEAP_STATS=1 to enable them)");
  // A megabyte is 1,000,000 bytes here and the figure is rounded to two places: 123456789 bytes
  // give 123.46MB, where units of 1024 * 1024 would give 117.74MB.
  EXPECT_EQ(prettyLog(LogHeapStats{123456789, 987654321}),
            "Live bytes: 123.46MB Heap size: 987.65MB");
  EXPECT_EQ(toFormattedMegabytes(0), "0.00MB");
  EXPECT_EQ(toFormattedMegabytes(1234567890), "1234.57MB");
  EXPECT_EQ(showLog(LogHeapStats{1, 2}), "LogHeapStats 1 2");
}

TEST(HeapStats, LogsWhileTheActionRunsAndStopsWithIt) {
  std::mutex m;
  std::vector<WithPriority<Log>> logged;
  Recorder<Log> rec([&](const WithPriority<Log>& r) {
    std::lock_guard l(m);
    logged.push_back(r);
  });
  EXPECT_EQ(withHeapStats(
                rec, [] { return 1; }, false),
            1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LogHeapStatsDisabled>(logged[0].payload));
  logged.clear();

  // The action fails after 130 ms, time for about three intervals of 40 ms, and its exception must
  // still reach the caller.
  EXPECT_THROW(withHeapStats(
                   rec,
                   [] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(130));
                     throw std::runtime_error("server failed");
                   },
                   true, std::chrono::milliseconds(40)),
               std::runtime_error);
  std::lock_guard l(m);
  size_t count = logged.size();
  // The period message and two readings are enough, one fewer reading than the timing allows,
  // which leaves room for a slow machine.
  ASSERT_GE(count, 3u);
  EXPECT_TRUE(std::holds_alternative<LogHeapStatsPeriod>(logged[0].payload));
  for (size_t i = 1; i < count; ++i) {
    ASSERT_TRUE(std::holds_alternative<LogHeapStats>(logged[i].payload));
    EXPECT_GT(std::get<LogHeapStats>(logged[i].payload).memoryInUse, 0u);
    EXPECT_EQ(logged[i].priority, Priority::Info);
  }
  // The thread was joined: nothing more arrives after the action ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(logged.size(), count);
}

} // namespace
