#include "process/JobSlots.hpp"

namespace process {

JobSlots::JobSlots(std::size_t slots) : capacity_(slots == 0 ? 1 : slots), free_(capacity_) {}

bool JobSlots::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait(lock, stop, [&] { return free_ > 0; })) return false;
  --free_;
  return true;
}

void JobSlots::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

} // namespace process
