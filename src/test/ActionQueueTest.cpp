/*
 * Exercises ActionQueue as a queue of two stages: pushQueue adds a waiting action, popQueue moves
 * the oldest one to the in-progress stage, and doneQueue or abortQueue takes an action out.
 * countQueue covers both stages, so a pop leaves the count as it was. The blocking calls take a
 * stop token, and the threaded cases sleep briefly so that the helper thread can reach its wait
 * before the main thread changes the queue.
 */
#include "Ruvudizaraz/ODU/Types/Action.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace Ruvudizaraz::ODU::Types;

namespace {

DelayedAction<> action(std::string name, bool withId = true) {
  DelayedAction<> a;
  if (withId) a.uniqueID = newUniqueID();
  a.actionName = std::move(name);
  return a;
}

TEST(ActionQueue, FifoCountAbortAndDone) {
  ActionQueue q;
  auto a = action("a"), b = action("b"), c = action("c");
  q.pushQueue(a);
  q.pushQueue(b);
  q.pushQueue(c);
  std::stop_source never;
  auto first = q.popQueue(never.get_token());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->actionName, "a");
  // One in progress and two waiting: a pop does not lower the count.
  EXPECT_EQ(q.countQueue(), 3u);
  EXPECT_EQ(q.peekInProgress().size(), 1u);

  q.abortQueue(c); // waiting behind b
  // Its fresh id equals nothing queued, so this changes nothing; only the abort of c takes the
  // count from 3 to 2.
  q.doneQueue(action("stranger"));
  EXPECT_EQ(q.countQueue(), 2u);
  EXPECT_EQ(q.popQueue(never.get_token())->actionName, "b");
  q.abortQueue(a); // in progress
  q.doneQueue(b);
  EXPECT_EQ(q.countQueue(), 0u);

  // Actions without ids are all equal: aborting one removes them all.
  q.pushQueue(action("x", false));
  q.pushQueue(action("y", false));
  q.pushQueue(action("z"));
  // "other" was never pushed; equality alone removes x and y, and z stays because it has an id.
  q.abortQueue(action("other", false));
  EXPECT_EQ(q.countQueue(), 1u);

  EXPECT_EQ(showDelayedAction(action("")), "DelayedAction: ");
  EXPECT_EQ(showDelayedAction(action("kick")), "DelayedAction: kick");
}

TEST(ActionQueue, PopBlocksUntilPushOrStop) {
  ActionQueue q;
  std::optional<DelayedAction<>> got;
  std::jthread popper([&](std::stop_token st) { got = q.popQueue(st); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  q.pushQueue(action("late"));
  // Joining orders the thread's write to got before the reads below.
  popper.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->actionName, "late");
  EXPECT_EQ(q.peekInProgress().size(), 1u);

  // Starts filled, so the empty result below can only come from popQueue returning after the stop.
  std::optional<DelayedAction<>> none = action("sentinel");
  std::jthread stopped([&](std::stop_token st) { none = q.popQueue(st); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stopped.request_stop();
  stopped.join();
  EXPECT_FALSE(none);

  // Several steps as one: nothing can pop between them.
  q.atomically([&](ActionQueue::Steps& s) {
    s.pushQueue(action("one"));
    s.pushQueue(action("two"));
    // "late" is still in progress, so the two pushes make 3.
    EXPECT_EQ(s.countQueue(), 3u);
  });
}

TEST(ActionQueue, WaitEmptyWakesWhenTheLastActionLeavesOrOnStop) {
  ActionQueue q;
  std::stop_source never;
  EXPECT_TRUE(q.waitEmpty(never.get_token())); // empty: at once

  auto running = action("running"), waiting = action("waiting"), late = action("late");
  q.pushQueue(running);
  // Moves running to the in-progress stage, so the wait below has to cover both stages.
  ASSERT_TRUE(q.popQueue(never.get_token()));
  q.pushQueue(waiting);
  std::atomic<bool> emptied{false};
  std::jthread waiter([&](std::stop_token st) { emptied = q.waitEmpty(st); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Each change wakes the waiter, which goes on waiting while anything is left.
  q.pushQueue(late);
  q.doneQueue(running);
  q.abortQueue(waiting);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(emptied);
  q.abortQueue(late);
  waiter.join();
  EXPECT_TRUE(emptied);

  // A stop ends the wait with false.
  q.pushQueue(action("stays"));
  // An optional tells a wait that returned false from one that never returned.
  std::optional<bool> result;
  std::jthread stopped([&](std::stop_token st) { result = q.waitEmpty(st); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stopped.request_stop();
  stopped.join();
  EXPECT_EQ(result, false);
}

} // namespace
