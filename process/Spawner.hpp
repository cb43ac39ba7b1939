// Spawning children that outlive the thread that asks for them. A child's
// parent-death signal fires when the thread that started it ends, not the
// process: a long-lived child (a compile worker) asked for by a thread of a
// build run, which ends with the run, would be killed with it. A Spawner
// starts every child from its own thread, which lives as long as it does.
#pragma once

#include "process/Child.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace process {

// Thread-safe. Destroying it ends its thread, and with it the parent-death
// signal of every child it started: destroy those children first.
class Spawner {
public:
  Spawner();
  ~Spawner();
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // spawn(spec), run on the spawner's thread, behind the spawns asked for
  // before: once `stop` fires the caller is answered at once (FailedToStart
  // "stopped"), and the child, when it comes, is killed and reaped on the
  // spawner's thread.
  std::variant<Child, termination::FailedToStart> spawn(const ProcessSpec& spec,
                                                        std::stop_token stop = {});

private:
  struct Task {
    ProcessSpec spec; // a copy: an abandoned task outlives its caller
    // Guarded by the spawner's mutex_.
    std::optional<std::variant<Child, termination::FailedToStart>> result;
    bool abandoned = false;
  };
  void serve(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::condition_variable_any answered_;
  std::deque<std::shared_ptr<Task>> tasks_; // guarded by mutex_
  std::jthread thread_;
};

} // namespace process
