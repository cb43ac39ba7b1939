// Delayed actions: work from outside the build graph (a request handler, a
// plugin, the console check) queued to run inside the current build session,
// with a one-shot barrier for the caller's answer. Queued and started actions
// survive restarts; after shutdown every waiter is answered with a failure.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "vesk-graph/Action.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace Ruvudizaraz::ODU::Core::Shake {

template <class T> using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Why a delayed action gave no value.
struct ActionFailure {
  std::string message;
  // What the action raised, when it raised; a cancellation when shutdown
  // ended the wait.
  std::exception_ptr exception;
};

// A value or the failure. Thread-safety: a plain value.
template <class T> class ActionResult {
public:
  ActionResult(Stored<T> v) : v_(std::move(v)) {}
  ActionResult(ActionFailure f) : v_(std::move(f)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  Stored<T>& value() { return std::get<0>(v_); }
  const ActionFailure& failure() const { return std::get<1>(v_); }

private:
  std::variant<Stored<T>, ActionFailure> v_;
};

// Cancellation of the running work: passed on, never turned into a value.
bool isCancellation(const std::exception_ptr& e);

// Raises what a failed wait stands for: the action's own exception, a
// cancellation when st fired (or shutdown ended the wait), else the message.
[[noreturn]] void raiseFailure(const ActionFailure& failure, const std::stop_token& st);

namespace detail {

// Filled once with the outcome. Thread-safety: all members lock.
template <class T> struct Barrier {
  std::mutex mutex;
  std::condition_variable_any filled;
  std::optional<std::variant<std::exception_ptr, Stored<T>>> outcome;

  // False when it was filled already (the second filling is ignored).
  bool fill(std::variant<std::exception_ptr, Stored<T>> v) {
    std::lock_guard lock(mutex);
    if (outcome) return false;
    outcome = std::move(v);
    filled.notify_all();
    return true;
  }
  bool isFilled() {
    std::lock_guard lock(mutex);
    return outcome.has_value();
  }
  void wake() {
    std::lock_guard lock(mutex);
    filled.notify_all();
  }
};

void logCancelled(ShakeExtras& extras, const std::string& name);

} // namespace detail

// The caller's side of a queued action. Thread-safety: one caller waits;
// waiting more than once gives the same outcome.
template <class T> class WaitingAction {
public:
  WaitingAction(std::shared_ptr<ShakeExtras> extras, Types::DelayedAction<> internal,
                std::shared_ptr<detail::Barrier<T>> barrier)
      : extras_(std::move(extras)), internal_(std::move(internal)), barrier_(std::move(barrier)) {}

  // Waits for the outcome. When st fires first, the action is withdrawn from
  // the queue (a running one is not interrupted) and the answer is a failure
  // "<name> was cancelled"; after shutdown the answer is a failure too.
  ActionResult<T> wait(std::stop_token st = {}) {
    auto wakeUp = [b = barrier_] { b->wake(); };
    std::stop_callback onCaller(st, wakeUp);
    std::stop_callback onShutdown(extras_->shutdown.get_token(), wakeUp);
    std::unique_lock lock(barrier_->mutex);
    barrier_->filled.wait(lock, [&] {
      return barrier_->outcome || st.stop_requested() || extras_->shutdown.stop_requested();
    });
    if (barrier_->outcome) {
      if (auto* e = std::get_if<std::exception_ptr>(&*barrier_->outcome))
        return ActionFailure{Tracing::exceptionText(*e), *e};
      return std::get<Stored<T>>(*barrier_->outcome);
    }
    lock.unlock();
    detail::logCancelled(*extras_, internal_.actionName);
    extras_->actionQueue.abortQueue(internal_);
    if (st.stop_requested()) return ActionFailure{internal_.actionName + " was cancelled", nullptr};
    // Shutdown cancels every waiter the way a request's cancellation does:
    // an ordinary end of the server, which callers pass on as a cancellation.
    return ActionFailure{internal_.actionName + " was cancelled",
                         std::make_exception_ptr(vesk::graph::Cancelled())};
  }

  const Types::DelayedAction<>& internal() const { return internal_; }

private:
  std::shared_ptr<ShakeExtras> extras_;
  Types::DelayedAction<> internal_;
  std::shared_ptr<detail::Barrier<T>> barrier_;
};

template <class T>
Types::DelayedAction<T> mkDelayedAction(std::string name, vesk::plugin::Priority priority,
                                        std::function<T(vesk::graph::Action&)> action) {
  return {std::nullopt, std::move(name), priority, std::move(action)};
}

// Queues the action now; the result waits for it. The action's own id is
// replaced by a fresh one.
template <class T> WaitingAction<T> shakeEnqueue(ShakeExtras& extras, Types::DelayedAction<T> act) {
  auto barrier = std::make_shared<detail::Barrier<T>>();
  Types::DelayedAction<> internal{
      Types::newUniqueID(), act.actionName, act.actionPriority,
      [barrier, work = std::move(act.getAction)](vesk::graph::Action& a) {
        // A re-queued action whose work finished before its session ended.
        if (barrier->isFilled()) return;
        std::variant<std::exception_ptr, Stored<T>> outcome;
        try {
          if constexpr (std::is_void_v<T>) {
            work(a);
            outcome = std::monostate{};
          } else {
            outcome = work(a);
          }
        } catch (...) {
          if (isCancellation(std::current_exception())) throw;
          outcome = std::current_exception();
        }
        barrier->fill(std::move(outcome));
      }};
  extras.actionQueue.pushQueue(internal);
  return WaitingAction<T>(extras.shared_from_this(), std::move(internal), std::move(barrier));
}

// shakeEnqueue as an IdeAction.
template <class T> IdeAction<WaitingAction<T>> delayedAction(Types::DelayedAction<T> act) {
  return [act = std::move(act)](ShakeExtras& extras) { return shakeEnqueue(extras, act); };
}

// Runs the IdeAction with the extras; the name is not used.
template <class T>
T runIdeAction(const std::string&, ShakeExtras& extras, const IdeAction<T>& action) {
  return action(extras);
}

// The per-action runner: runs the work, marks it done and logs its time at
// its own priority. When the work raises, the rest is skipped.
void runDelayedAction(const Recorder& recorder, ShakeExtras& extras,
                      const Types::DelayedAction<>& action, vesk::graph::Action& a);

// The queue pump: forever takes the next action and forks its runner. Ends by
// vesk::graph::Cancelled when the session stops.
void pumpActionThread(const Recorder& recorder, const std::shared_ptr<ShakeExtras>& extras,
                      vesk::graph::Action& a);

struct Priority {
  double value = 0;
};
void setPriority(vesk::graph::Action& a, Priority p);

vesk::plugin::Logger actionLogger(const vesk::graph::Action& a);
vesk::plugin::Logger ideLogger(const IdeState& ide);
HashedKnownTargets knownTargets(const vesk::graph::Action& a);
std::optional<lsp::VirtualFile> getVirtualFile(const vesk::graph::Action& a,
                                               const NormalizedFilePath& file);

template <class T> T mkUpdater(T t) {
  return t;
}

} // namespace Ruvudizaraz::ODU::Core::Shake
