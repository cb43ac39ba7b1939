// The spawner's thread; see Spawner.hpp.
#include "process/Spawner.hpp"

namespace process {

// thread_ is the last member declared, so the mutex, the conditions and the queue exist before
// serve can touch them.
Spawner::Spawner() : thread_([this](std::stop_token st) { serve(st); }) {}

Spawner::~Spawner() {
  thread_.request_stop();
  thread_.join();
}

std::variant<Child, termination::FailedToStart> Spawner::spawn(const ProcessSpec& spec,
                                                               std::stop_token stop) {
  auto task = std::make_shared<Task>();
  task->spec = spec;
  std::unique_lock lock(mutex_);
  tasks_.push_back(task);
  queued_.notify_one();
  // The wait returns the predicate's last value, so a result that is already there wins over a
  // stop that fired meanwhile.
  if (!answered_.wait(lock, stop, [&] { return task->result.has_value(); })) {
    task->abandoned = true;
    return termination::FailedToStart{"stopped"};
  }
  return std::move(*task->result);
}

void Spawner::serve(std::stop_token stop) {
  while (true) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock lock(mutex_);
      if (!queued_.wait(lock, stop, [this] { return !tasks_.empty(); })) break;
      task = tasks_.front();
      tasks_.pop_front();
      if (task->abandoned) continue;
    }
    // Runs without the mutex, so callers can queue tasks or give up during a slow start; hence
    // abandoned is checked again afterwards.
    auto spawned = process::spawn(task->spec);
    std::unique_lock lock(mutex_);
    if (task->abandoned) {
      lock.unlock();
      continue; // the child, if any, is killed and reaped as it goes
    }
    task->result.emplace(std::move(spawned));
    // Callers share this one condition and each tests its own task, so waking just one could wake
    // the wrong one.
    answered_.notify_all();
  }
  // Whoever still waits is told, not left waiting.
  std::lock_guard lock(mutex_);
  for (auto& t : tasks_)
    t->result.emplace(termination::FailedToStart{"the spawner has stopped"});
  tasks_.clear();
  answered_.notify_all();
}

} // namespace process
