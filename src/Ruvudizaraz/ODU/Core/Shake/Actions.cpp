// The queue pump, the per-action runner and the accessors used inside the graph.
#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"

#include "Control/Concurrent/Strict.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Session.hpp"

#include <condition_variable>
#include <mutex>

#include <stdexcept>

namespace Ruvudizaraz::ODU::Core::Shake {

// Runs queued actions inside a build session and sorts cancellations from real failures. The pump
// pops an action from the queue in the shared extras and forks it, so a slow action does not hold
// up the next; the runner executes it, marks it done and logs the time taken. Cancellation travels
// as an exception of either of two types, which isCancellation treats alike.
bool isCancellation(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const vesk::graph::Cancelled&) {
    return true;
  } catch (const Control::Concurrent::Strict::Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Never returns. The stored exception goes first, keeping its original type; without one, a
// requested stop becomes Cancelled, and only then is the message thrown as a runtime_error.
void raiseFailure(const ActionFailure& failure, const std::stop_token& st) {
  if (failure.exception) std::rethrow_exception(failure.exception);
  if (st.stop_requested()) throw vesk::graph::Cancelled();
  throw std::runtime_error(failure.message);
}

namespace detail {
void logCancelled(ShakeExtras& extras, const std::string& name) {
  extras.logger(vesk::plugin::Priority::Debug, name + " was cancelled");
}
} // namespace detail

void runDelayedAction(const Recorder& recorder, ShakeExtras& extras,
                      const Types::DelayedAction<>& action, vesk::graph::Action& a) {
  auto start = std::chrono::steady_clock::now();
  action.getAction(a);
  // Reached only when the action returns normally: if it throws, it is neither marked done here
  // nor logged as finished.
  extras.actionQueue.doneQueue(action);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  vesk::plugin::logWith(recorder, action.actionPriority, Log(LogDelayedAction{action, seconds}));
}

void pumpActionThread(const Recorder& recorder, const std::shared_ptr<ShakeExtras>& extras,
                      vesk::graph::Action& a) {
  for (;;) {
    std::optional<Types::DelayedAction<>> next = extras->actionQueue.popQueue(a.stopToken());
    if (!next) throw vesk::graph::Cancelled();
    // Asked for after a restart that has not yet begun its session: the
    // action stays in progress, which that session runs again, and this
    // session's state never answers it.
    if (restartPending(*extras)) {
      // Nothing notifies this local condition and its predicate is always false, so only the
      // session's stop token ends the wait. Throwing afterwards leaves the loop without forking
      // the action or marking it done.
      std::mutex m;
      std::condition_variable_any stopped;
      std::unique_lock lock(m);
      stopped.wait(lock, a.stopToken(), [] { return false; });
      throw vesk::graph::Cancelled();
    }
    // The fork may outlive this loop iteration, so it owns the action and holds its own share of
    // extras instead of referring to locals.
    a.actionForkOwned([recorder, extras, act = std::move(*next)](vesk::graph::Action& f) {
      runDelayedAction(recorder, *extras, act, f);
    });
  }
}

void setPriority(vesk::graph::Action& a, Priority p) {
  a.reschedule(p.value);
}

vesk::plugin::Logger actionLogger(const vesk::graph::Action& a) {
  return getShakeExtras(a).logger;
}

vesk::plugin::Logger ideLogger(const IdeState& ide) {
  return ide.shakeExtras->logger;
}

HashedKnownTargets knownTargets(const vesk::graph::Action& a) {
  return getShakeExtras(a).knownTargetsVar.read();
}

std::optional<lsp::VirtualFile> getVirtualFile(const vesk::graph::Action& a,
                                               const NormalizedFilePath& file) {
  lsp::VFS vfs = getShakeExtras(a).vfsVar.read();
  return vfs.lookup(file.uri);
}

} // namespace Ruvudizaraz::ODU::Core::Shake
