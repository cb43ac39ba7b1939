// The spawner's thread; see Spawner.hpp.
#include "process/Spawner.hpp"

namespace process {

Spawner::Spawner() : thread_([this](std::stop_token st) { serve(st); }) {}

Spawner::~Spawner() {
  thread_.request_stop();
  thread_.join();
}

std::variant<Child, termination::FailedToStart> Spawner::spawn(const ProcessSpec& spec) {
  Task task{&spec, {}};
  auto result = task.done.get_future();
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(&task);
  }
  queued_.notify_one();
  return result.get();
}

void Spawner::serve(std::stop_token stop) {
  while (true) {
    Task* task = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (!queued_.wait(lock, stop, [this] { return !tasks_.empty(); })) break;
      task = tasks_.front();
      tasks_.pop_front();
    }
    task->done.set_value(process::spawn(*task->spec));
  }
  // Whoever still waits is told, not left waiting.
  std::lock_guard lock(mutex_);
  for (Task* t : tasks_)
    t->done.set_value(termination::FailedToStart{"the spawner has stopped"});
  tasks_.clear();
}

} // namespace process
