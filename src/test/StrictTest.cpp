// Tests of guarded cells: results, failure restoring the old value, waiting
// readers, cancellation in each masking state, and self-use detection.
#include "Control/Concurrent/Strict.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <vector>

namespace Control::Concurrent::Strict {
namespace {

using namespace std::chrono_literals;

// A type of its own, so that catching it shows the update's own exception came through and not
// some other runtime_error.
struct Boom : std::runtime_error {
  Boom() : std::runtime_error("boom") {}
};

TEST(Strict, UpdatesReturnWhatTheyPromise) {
  auto var = newVar(std::string("a"));
  // The pair holds the new content first and the answer second. The size is taken from the old
  // value, so the call answers 1 for "a" while the cell becomes "ab".
  EXPECT_EQ(modifyVar(var, [](const std::string& s) { return std::pair{s + "b", s.size()}; }), 1u);
  EXPECT_EQ(readVar(var), "ab");
  EXPECT_EQ(modifyVarPrime(var, [](const std::string& s) { return s; }), "ab");
  EXPECT_EQ(modifyVarIOPrime(var, [](const std::string& s) { return s + "c"; }), "abc");
  modifyVar_(var, [](const std::string& s) { return s + "d"; });
  writeVar(var, std::string("z"));
  EXPECT_EQ(readVar(var), "z");
  // Copies of the handle name the same cell.
  Var<std::string> alias = var;
  writeVar(alias, std::string("y"));
  EXPECT_EQ(readVar(var), "y");
}

TEST(Strict, FailingUpdateRestoresTheOldValueAndRethrowsTheSameError) {
  auto var = newVar(std::vector<int>{1, 2});
  EXPECT_THROW(modifyVar(var,
                         [](const std::vector<int>& v) -> std::pair<std::vector<int>, int> {
                           // The cell holds two elements, so this throws; the return below it is
                           // not reached with this value.
                           if (v.size() == 2) throw Boom();
                           return {v, 0};
                         }),
               Boom);
  EXPECT_THROW(
      modifyVarPrime(var, [](const std::vector<int>&) -> std::vector<int> { throw Boom(); }), Boom);
  // An int is not a std::exception, so restoring the value must not depend on the exception's
  // type.
  EXPECT_THROW(modifyVar_(var, [](const std::vector<int>&) -> std::vector<int> { throw 42; }), int);
  EXPECT_EQ(readVar(var), (std::vector<int>{1, 2}));
  // The cell is full again: a further update proceeds.
  EXPECT_EQ(modifyVarPrime(var,
                           [](std::vector<int> v) {
                             v.push_back(3);
                             return v;
                           })
                .size(),
            3u);
}

TEST(Strict, ReaderWaitsForTheRunningUpdateAndSeesItsResult) {
  auto var = newVar(0);
  // The first latch tells the test that the update is running with the cell taken; the second
  // keeps it there until the test lets go.
  std::latch inside(1), release(1);
  // Declared after the cell and the latches it refers to, so its destructor joins the thread
  // before they are destroyed.
  std::jthread updater([&] {
    modifyVar_(var, [&](const int& v) {
      inside.count_down();
      release.wait();
      return v + 1;
    });
  });
  // Without this wait the reader could get to the cell before the update and see 0.
  inside.wait();
  std::atomic<int> seen{-1};
  std::jthread reader([&] { seen = readVar(var); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(seen.load(), -1); // still waiting for the cell
  release.count_down();
  reader.join();
  EXPECT_EQ(seen.load(), 1);
}

TEST(Strict, ConcurrentUpdatesAreSerialised) {
  auto var = newVar(0);
  {
    // Leaving the block destroys the vector, which joins the eight threads, so the read below
    // comes after all 8 * 1000 increments.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 1000; ++i)
          modifyVar_(var, [](const int& v) { return v + 1; });
      });
  }
  EXPECT_EQ(readVar(var), 8000);
}

// An update that blocks until its stop token fires, then gives up.
int blockUntilStopped(const int& v, std::stop_token token, std::latch& inside) {
  inside.count_down();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is constantly false and nobody notifies, so the wait ends only by the token or
  // after 300 ms, returning false both times. Asking the token tells the two apart, and the time
  // limit lets the uninterruptible case finish with 1 + 100 = 101.
  if (!cv.wait_for(lock, token, 300ms, [] { return false; }) && token.stop_requested())
    throw Cancelled();
  return v + 100;
}

TEST(Strict, CancellationDuringTheUpdateDependsOnTheMaskingState) {
  struct Case {
    MaskingState state;
    bool cancelled;
  };
  const Case cases[] = {
      {MaskingState::Unmasked, true},
      {MaskingState::MaskedInterruptible, true},
      {MaskingState::MaskedUninterruptible, false},
  };
  for (const auto& c : cases) {
    auto var = newVar(1);
    // A stop source cannot be reset once stopped, so each case makes its own.
    std::stop_source stop;
    std::latch inside(1);
    std::atomic<bool> threw{false};
    std::atomic<int> result{0};
    std::jthread caller([&] {
      try {
        result = modifyVarIOPrime(
            var, [&](const int& v, std::stop_token t) { return blockUntilStopped(v, t, inside); },
            Interrupt{stop.get_token(), c.state});
      } catch (const Cancelled&) {
        threw = true;
      }
    });
    // Stopping only after the update has begun makes this a cancellation during the update, not
    // one while waiting for the cell.
    inside.wait();
    stop.request_stop();
    caller.join();
    EXPECT_EQ(threw.load(), c.cancelled) << static_cast<int>(c.state);
    EXPECT_EQ(readVar(var), c.cancelled ? 1 : 101) << static_cast<int>(c.state);
  }
}

TEST(Strict, CancellationWhileWaitingForTheCellTakesNothing) {
  auto var = newVar(5);
  std::latch inside(1), release(1);
  std::jthread holder([&] {
    modifyVar_(var, [&](const int& v) {
      inside.count_down();
      release.wait();
      return v * 2;
    });
  });
  inside.wait();
  std::stop_source stop;
  std::atomic<bool> cancelled{false};
  std::jthread waiter([&] {
    try {
      modifyVar_(
          var, [](const int&) { return -1; }, Interrupt{stop.get_token()});
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  // The holder is still inside its update here, so the waiter can only end through its token, not
  // by getting the cell.
  waiter.join();
  EXPECT_TRUE(cancelled.load());
  release.count_down();
  holder.join();
  EXPECT_EQ(readVar(var), 10); // the waiter's update never ran
}

TEST(Strict, UsingACellFromInsideItsOwnUpdateIsAnErrorNotAHang) {
  auto var = newVar(1);
  auto other = newVar(2);
  // The error is raised inside the update and leaves through it, so the outer call fails like any
  // other throwing update and puts 1 back.
  EXPECT_THROW(modifyVar_(var, [&](const int& v) { return v + readVar(var); }), SelfDeadlock);
  EXPECT_THROW(modifyVar_(var,
                          [&](const int& v) {
                            writeVar(var, 7);
                            return v;
                          }),
               SelfDeadlock);
  EXPECT_THROW(
      modifyVar_(var,
                 [&](const int& v) { return modifyVarPrime(var, [](int x) { return x; }) + v; }),
      SelfDeadlock);
  EXPECT_EQ(readVar(var), 1);
  // A different cell may be used from inside an update.
  modifyVar_(var, [&](const int& v) { return v + readVar(other); });
  // 1 + 2 from the other cell; that the update ran at all shows the three failures left the cell
  // usable.
  EXPECT_EQ(readVar(var), 3);
}

} // namespace
} // namespace Control::Concurrent::Strict
