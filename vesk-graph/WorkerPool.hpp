// The worker threads of one run. Tasks wait in a priority queue; a thread that
// blocks (on other keys, on a child process) says so, and the pool starts
// another worker when work is waiting, so blocked rules never starve the run.
// A submitter may take back a task nobody has started and run it itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace vesk::graph {

// Thread-safety: every member may be called from any thread; shutdown() once,
// from a thread that is not a worker.
class WorkerPool {
public:
  struct Task {
    std::function<void()> run;
    double priority = 0;
    std::uint64_t seq = ~std::uint64_t{0}; // queue order; all ones until queued
    bool taken = false;                    // guarded by the pool's mutex
  };
  using TaskRef = std::shared_ptr<Task>;

  explicit WorkerPool(std::size_t activeTarget);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // A task is made first (so that others can see and take it) and queued after.
  static TaskRef makeTask(std::function<void()> run, double priority);
  void submit(const TaskRef& task);
  // Takes back a task that no worker has started; true when the caller now owns it.
  bool tryTake(const TaskRef& task);
  // Brackets a wait of a worker thread. With mayGrow the pool starts another
  // worker when work waits and no worker is free; without, only while the
  // pool is small (the wait is for a thread that is itself making progress).
  void beginBlocking(bool mayGrow);
  void endBlocking();
  // Stops the workers after their current task, joins them, and answers the
  // tasks nobody took.
  std::vector<TaskRef> shutdown();

private:
  static constexpr std::uint64_t kUnqueued = ~std::uint64_t{0};
  // Waits for keys other threads are building start a worker while the pool
  // has fewer than this many per core.
  static constexpr std::size_t kWaitGrowth = 8;
  struct Order {
    bool operator()(const TaskRef& a, const TaskRef& b) const {
      if (a->priority != b->priority) return a->priority < b->priority;
      return a->seq > b->seq;
    }
  };
  void workerLoop();
  void wakeOrSpawnLocked();
  void dropTakenLocked();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<TaskRef, std::vector<TaskRef>, Order> queue_;
  std::size_t untaken_ = 0;
  std::size_t activeTarget_;
  std::size_t active_ = 0;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;
  std::uint64_t seq_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

} // namespace vesk::graph
