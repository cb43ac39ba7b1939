/*
 * Hands out process-wide action ids and keeps a queue of delayed actions under one mutex. An
 * action enters at the back of the waiting list, moves to in progress when popped, and leaves when
 * marked done or aborted. The plain methods wrap the Steps operations in atomically(), which
 * notifies waiters after a change, while the two blocking methods take the lock themselves to wait
 * on the condition variable.
 */
#include "Ruvudizaraz/ODU/Types/Action.hpp"

#include <algorithm>
#include <atomic>

namespace Ruvudizaraz::ODU::Types {

// Relaxed order is enough, since only the uniqueness of the number matters; ids start at 1.
uint64_t newUniqueID() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void ActionQueue::Steps::pushQueue(DelayedAction<> a) {
  q_.newActions_.push_back(std::move(a));
  changed_ = true;
}

std::optional<DelayedAction<>> ActionQueue::Steps::tryPopQueue() {
  if (q_.newActions_.empty()) return std::nullopt;
  DelayedAction<> a = std::move(q_.newActions_.front());
  q_.newActions_.pop_front();
  // Equality is by id, so an action queued again while its first run is in progress adds no second
  // entry.
  if (std::find(q_.inProgress_.begin(), q_.inProgress_.end(), a) == q_.inProgress_.end())
    q_.inProgress_.push_back(a);
  return a;
}

void ActionQueue::Steps::doneQueue(const DelayedAction<>& a) {
  if (std::erase(q_.inProgress_, a)) changed_ = true;
}

// The two erasures are added rather than joined with ||, so that both run even when the first
// removes something. Actions without an id are all equal, so aborting one removes them all.
void ActionQueue::Steps::abortQueue(const DelayedAction<>& a) {
  if (std::erase(q_.newActions_, a) + std::erase(q_.inProgress_, a)) changed_ = true;
}

size_t ActionQueue::Steps::countQueue() const {
  return q_.newActions_.size() + q_.inProgress_.size();
}

std::vector<DelayedAction<>> ActionQueue::Steps::peekInProgress() const {
  return q_.inProgress_;
}

void ActionQueue::pushQueue(DelayedAction<> a) {
  atomically([&](Steps& s) { s.pushQueue(std::move(a)); });
}

std::optional<DelayedAction<>> ActionQueue::popQueue(std::stop_token st) {
  std::unique_lock lock(mutex_);
  // The wait returns the predicate's value, so an action that already waits is still handed out
  // after a stop request.
  if (!changed_.wait(lock, st, [&] { return !newActions_.empty(); })) return std::nullopt;
  // Steps is built directly because the lock is already held and the mutex is not recursive. No
  // notification is needed: a pop leaves its action in progress, so it cannot make the queue
  // empty.
  Steps steps(*this);
  return steps.tryPopQueue();
}

void ActionQueue::doneQueue(const DelayedAction<>& a) {
  atomically([&](Steps& s) { s.doneQueue(a); });
}

void ActionQueue::abortQueue(const DelayedAction<>& a) {
  atomically([&](Steps& s) { s.abortQueue(a); });
}

size_t ActionQueue::countQueue() {
  return atomically([](Steps& s) { return s.countQueue(); });
}

std::vector<DelayedAction<>> ActionQueue::peekInProgress() {
  return atomically([](Steps& s) { return s.peekInProgress(); });
}

bool ActionQueue::waitEmpty(std::stop_token st) {
  std::unique_lock lock(mutex_);
  return changed_.wait(lock, st, [&] { return newActions_.empty() && inProgress_.empty(); });
}

} // namespace Ruvudizaraz::ODU::Types
