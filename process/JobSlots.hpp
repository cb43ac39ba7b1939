// A counting limit on processes running at once, shared by every run that is
// given it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace process {

// Thread-safe.
class JobSlots {
public:
  explicit JobSlots(std::size_t slots);
  // Waits for a free slot; false when the stop token fired first.
  bool acquire(std::stop_token stop);
  void release();
  std::size_t capacity() const { return capacity_; }

private:
  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t capacity_;
  std::size_t free_;
};

// Holds one slot (or none) until destroyed. One owner.
class SlotHold {
public:
  SlotHold() = default;
  explicit SlotHold(JobSlots* slots) : slots_(slots) {}
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold() {
    if (slots_) slots_->release();
  }

private:
  JobSlots* slots_ = nullptr;
};

} // namespace process
