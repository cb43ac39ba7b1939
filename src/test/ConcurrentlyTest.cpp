// Two runs side by side: both results when both finish; a failure of either
// stops the other at once and is the one raised; the caller's stop reaches both.
#include "Control/Concurrent/Concurrently.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using Control::Concurrent::concurrently;
using Clock = std::chrono::steady_clock;

// Waits until st fires (or 30 s pass) and says which.
std::string waitForStop(std::stop_token st) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  return cv.wait_for(l, st, std::chrono::seconds(30), [] { return false; }) || st.stop_requested()
             ? "stopped"
             : "ran to its end";
}

TEST(Concurrently, AFailureStopsTheOtherSideAndIsRaised) {
  struct Case {
    bool leftFails;
  };
  for (Case c : {Case{true}, Case{false}}) {
    std::string otherSaw;
    auto t0 = Clock::now();
    auto failing = [](std::stop_token) -> std::string { throw std::runtime_error("boom"); };
    auto waiting = [&](std::stop_token st) { return otherSaw = waitForStop(st); };
    try {
      if (c.leftFails)
        (void)concurrently({}, failing, waiting);
      else
        (void)concurrently({}, waiting, failing);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "boom");
    }
    EXPECT_EQ(otherSaw, "stopped") << c.leftFails;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  }
}

TEST(Concurrently, AnswersBothAndPassesTheCallersStop) {
  auto [a, b] = concurrently(
      {}, [](std::stop_token) { return 1; }, [](std::stop_token) { return std::string("two"); });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, "two");

  std::stop_source caller;
  caller.request_stop();
  auto [l, r] = concurrently(caller.get_token(), waitForStop, waitForStop);
  EXPECT_EQ(l, "stopped");
  EXPECT_EQ(r, "stopped");
}

} // namespace
