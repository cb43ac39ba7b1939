// Wake-up latency of the test plugin's waits: how long after the last
// action leaves the queue a queue wait returns, and how long after its
// cancellation a BlockSeconds wait frees its thread. Manual time: only the
// span from the event to the waiter's return is counted.
#include "Ruvudizaraz/ODU/Plugin/Test.hpp"
#include "Ruvudizaraz/ODU/Types/Action.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

using namespace Ruvudizaraz::ODU;
using Clock = std::chrono::steady_clock;

namespace {

void QueueWaitAfterLastActionEnds(benchmark::State& state) {
  Types::ActionQueue q;
  std::stop_source never;
  for (auto _ : state) {
    Types::DelayedAction<> a;
    a.uniqueID = Types::newUniqueID();
    q.pushQueue(a);
    (void)q.popQueue(never.get_token());
    std::atomic<bool> waiting{false};
    Clock::time_point woke;
    std::jthread waiter([&](std::stop_token st) {
      waiting = true;
      q.waitEmpty(st);
      woke = Clock::now();
    });
    while (!waiting)
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the waiter is asleep
    auto done = Clock::now();
    q.doneQueue(a);
    waiter.join();
    state.SetIterationTime(std::chrono::duration<double>(woke - done).count());
  }
}
BENCHMARK(QueueWaitAfterLastActionEnds)->UseManualTime()->Unit(benchmark::kMicrosecond);

void CancelledBlockFreesItsThread(benchmark::State& state) {
  std::stop_source shutdown;
  for (auto _ : state) {
    std::stop_source request;
    std::atomic<bool> started{false};
    Clock::time_point freed;
    std::jthread blocked([&] {
      started = true;
      Plugin::Test::blockFor(1e9, request.get_token(), shutdown.get_token());
      freed = Clock::now();
    });
    while (!started)
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto cancelled = Clock::now();
    request.request_stop();
    blocked.join();
    state.SetIterationTime(std::chrono::duration<double>(freed - cancelled).count());
  }
}
BENCHMARK(CancelledBlockFreesItsThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
