// Job slots; see JobSlots.hpp.
#include "process/JobSlots.hpp"

namespace process {

JobSlots::JobSlots(std::size_t slots) : capacity_(slots == 0 ? 1 : slots), free_(capacity_) {}

bool JobSlots::acquire(std::stop_token stop, double priority) {
  std::unique_lock lock(mutex_);
  const auto me = waiting_.emplace(-priority, arrivals_++).first;
  const bool got = freed_.wait(lock, stop, [&] { return free_ > 0 && waiting_.begin() == me; });
  waiting_.erase(me);
  if (got) --free_;
  // The next waiter may be served by a slot still free, or be first now.
  lock.unlock();
  freed_.notify_all();
  return got;
}

std::size_t JobSlots::waiters() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void JobSlots::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_all();
}

} // namespace process
