// Work that must run inside the build graph on behalf of a request or
// another job, as a named, prioritised delayed action on the IDE's one
// queue. The build session's worker pops actions, runs them and marks them
// done; a cancelled waiter aborts its action.
#pragma once

#include "vesk-plugin-api/Logger.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vesk::graph {
class Action;
}

namespace Ruvudizaraz::ODU::Types {

// Equal exactly when the unique ids are equal (both absent counts as equal);
// the name, priority and work play no part.
template <class T = void> struct DelayedAction {
  std::optional<uint64_t> uniqueID;
  std::string actionName;
  vesk::plugin::Priority actionPriority = vesk::plugin::Priority::Debug;
  std::function<T(vesk::graph::Action&)> getAction;

  friend bool operator==(const DelayedAction& a, const DelayedAction& b) {
    return a.uniqueID == b.uniqueID;
  }
};

template <class T> std::string showDelayedAction(const DelayedAction<T>& a) {
  return "DelayedAction: " + a.actionName;
}

// The work followed by f of its result.
template <class T, class F> auto mapDelayedAction(DelayedAction<T> a, F f) {
  using U = decltype(f(std::declval<T>()));
  return DelayedAction<U>{
      a.uniqueID, std::move(a.actionName), a.actionPriority,
      [work = std::move(a.getAction), f](vesk::graph::Action& act) { return f(work(act)); }};
}

// A fresh process-wide unique id for an action about to be queued.
uint64_t newUniqueID();

// The queue: actions waiting to start, oldest first, and those in progress.
// Thread-safe. Several steps can be taken as one with atomically(). Every
// step that changes the queue wakes its waiters.
class ActionQueue {
public:
  // Exclusive access to both fields while it lives.
  class Steps {
  public:
    void pushQueue(DelayedAction<> a);
    // The front action, now in progress; none when nothing waits.
    std::optional<DelayedAction<>> tryPopQueue();
    void doneQueue(const DelayedAction<>& a);
    // Removes every waiting action equal to it, then it from in progress.
    void abortQueue(const DelayedAction<>& a);
    size_t countQueue() const;
    std::vector<DelayedAction<>> peekInProgress() const;

  private:
    friend class ActionQueue;
    explicit Steps(ActionQueue& q) : q_(q) {}
    ActionQueue& q_;
    bool changed_ = false;
  };

  template <class F> decltype(auto) atomically(F&& f) {
    std::unique_lock lock(mutex_);
    Steps steps(*this);
    struct Notify {
      ActionQueue& q;
      Steps& s;
      ~Notify() {
        if (s.changed_) q.changed_.notify_all();
      }
    } notify{*this, steps};
    return std::forward<F>(f)(steps);
  }

  void pushQueue(DelayedAction<> a);
  // Blocks until an action waits, then moves it to in progress. None when
  // the stop token fires first.
  std::optional<DelayedAction<>> popQueue(std::stop_token st);
  void doneQueue(const DelayedAction<>& a);
  void abortQueue(const DelayedAction<>& a);
  size_t countQueue();
  std::vector<DelayedAction<>> peekInProgress();
  // Blocks until nothing waits and nothing is in progress. False when the
  // stop token fires first.
  bool waitEmpty(std::stop_token st);

private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<DelayedAction<>> newActions_;
  std::vector<DelayedAction<>> inProgress_; // a set under DelayedAction's equality
};

} // namespace Ruvudizaraz::ODU::Types
