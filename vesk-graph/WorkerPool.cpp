// The run's worker threads.
#include "vesk-graph/WorkerPool.hpp"

#include <cassert>

namespace vesk::graph {

// A target of 0 becomes 1, because wakeOrSpawnLocked() starts a thread only while fewer than
// activeTarget_ are active or starting, which 0 would never allow.
WorkerPool::WorkerPool(std::size_t activeTarget) : activeTarget_(activeTarget ? activeTarget : 1) {}

WorkerPool::~WorkerPool() {
  shutdown();
}

WorkerPool::TaskRef WorkerPool::makeTask(std::function<void()> run, double priority) {
  auto task = std::make_shared<Task>();
  task->run = std::move(run);
  task->priority = priority;
  return task;
}

void WorkerPool::submit(const TaskRef& task) {
  std::lock_guard lock(mutex_);
  if (task->taken) return; // taken back before it was queued
  task->seq = seq_++;
  queue_.push(task);
  ++untaken_;
  if (!stopping_) wakeOrSpawnLocked();
}

bool WorkerPool::tryTake(const TaskRef& task) {
  std::lock_guard lock(mutex_);
  if (task->taken || stopping_) return false;
  task->taken = true;
  // untaken_ counts queued tasks only, so one taken before submit() must not lower it. The queue
  // entry itself stays until dropTakenLocked() finds it on top.
  if (task->seq != kUnqueued) --untaken_;
  return true;
}

void WorkerPool::beginBlocking(bool mayGrow) {
  std::lock_guard lock(mutex_);
  assert(active_ > 0 && "beginBlocking from a thread that is not running a task");
  --active_;
  // With every worker waiting, one more always starts: queued work is then
  // sure to run, whatever the waits are for.
  if (untaken_ > 0 && !stopping_ &&
      (mayGrow || idle_ > 0 || workers_.size() < kWaitGrowth * activeTarget_ ||
       active_ + starting_ == 0))
    wakeOrSpawnLocked();
}

void WorkerPool::endBlocking() {
  std::lock_guard lock(mutex_);
  ++active_;
}

void WorkerPool::wakeOrSpawnLocked() {
  if (idle_ > 0) {
    cv_.notify_one();
    return;
  }
  if (active_ + starting_ < activeTarget_) {
    // Counting threads that have not reached workerLoop() yet keeps a burst of submits within the
    // target: with a target of 2, a third submit starts none.
    ++starting_;
    workers_.emplace_back([this] { workerLoop(); });
  }
}

void WorkerPool::dropTakenLocked() {
  while (!queue_.empty() && queue_.top()->taken)
    queue_.pop();
}

void WorkerPool::workerLoop() {
  std::unique_lock lock(mutex_);
  --starting_;
  for (;;) {
    dropTakenLocked();
    if (stopping_) return;
    if (queue_.empty()) {
      ++idle_;
      // A task may be taken back between the notification and the wake-up, so the predicate
      // discards taken entries before it decides that there is work.
      cv_.wait(lock, [&] {
        dropTakenLocked();
        return stopping_ || !queue_.empty();
      });
      --idle_;
      continue;
    }
    TaskRef task = queue_.top();
    queue_.pop();
    task->taken = true;
    --untaken_;
    ++active_;
    // The task runs unlocked because it may call submit(), tryTake() or beginBlocking(), which
    // lock the same non-recursive mutex.
    lock.unlock();
    task->run();
    // Frees what the closure captured even if a submitter still holds the TaskRef, and does so
    // before the mutex is held again.
    task->run = nullptr;
    lock.lock();
    --active_;
  }
}

std::vector<WorkerPool::TaskRef> WorkerPool::shutdown() {
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }
  // Workers may still be starting more workers while they finish a task, so
  // join until none is left.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (workers_.empty()) break;
      // The threads are moved out so that the joins happen without the mutex, which the workers
      // need in order to finish.
      workers.swap(workers_);
    }
    for (auto& w : workers)
      w.join();
    workers.clear();
  }
  std::vector<TaskRef> left;
  std::lock_guard lock(mutex_);
  while (!queue_.empty()) {
    if (!queue_.top()->taken) {
      queue_.top()->taken = true;
      left.push_back(queue_.top());
    }
    queue_.pop();
  }
  untaken_ = 0;
  return left;
}

} // namespace vesk::graph
