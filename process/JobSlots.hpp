// A counting limit on processes running at once, shared by every run that is
// given it; when slots are short, the most urgent waiter goes first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>
#include <utility>

namespace process {

// Thread-safe.
class JobSlots {
public:
  explicit JobSlots(std::size_t slots);
  // Waits for a free slot; false when the stop token fired first. While
  // slots are short, the waiter of the highest priority is served first,
  // waiters of equal priority in the order they came.
  bool acquire(std::stop_token stop, double priority = 0);
  void release();
  std::size_t capacity() const { return capacity_; }
  // Acquirers waiting now.
  std::size_t waiters() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t capacity_;
  std::size_t free_;
  // Waiting acquirers: (-priority, arrival); the first is served next.
  std::set<std::pair<double, std::uint64_t>> waiting_;
  std::uint64_t arrivals_ = 0;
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
