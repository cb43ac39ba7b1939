// Build sessions, restarts and shutdown.
#include "Ruvudizaraz/ODU/Core/Shake/Session.hpp"

#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace Ruvudizaraz::ODU::Core::Shake {

// Runs the build database in sessions, each with one worker thread for the run and one waiter
// thread that reports how it ended. A restart cancels and joins the current session under
// restartMutex, then starts the next with the actions still in progress and the dirty keys.
// Restarts come directly from a caller or from the supervisor thread, which merges queued asks and
// replaces sessions that failed. Each started session gets a generation number, so a late failure
// report cannot restart its successor. Shutdown sets a flag first and checks under restartMutex
// keep anything from starting afterwards.
vesk::graph::Rules sessionAction(std::string name, std::function<void(vesk::graph::Action&)> body) {
  vesk::graph::Rules rules;
  rules.step([name = std::move(name), body = std::move(body)](vesk::graph::RuleRegistry& r) {
    ShakeExtras* extras = getShakeExtrasRules(r);
    if (!extras) return r.fail("missing ShakeExtras");
    extras->sessionActions.with([&](auto& actions) {
      // A failure here would end the session and the supervisor would start
      // another that fails the same way: log it and let the session go on.
      actions.push_back([name, body, extras](vesk::graph::Action& a) {
        try {
          body(a);
        } catch (...) {
          auto e = std::current_exception();
          if (isCancellation(e)) throw;
          extras->logger(vesk::plugin::Priority::Error,
                         name + " failed: " + Tracing::exceptionText(e));
        }
      });
    });
  });
  return rules;
}

using vesk::plugin::logWith;
namespace plugin = vesk::plugin;

// The two threads share only the outcome, each holding its own reference. The database is captured
// by reference, so it must outlive the session.
ShakeSession::ShakeSession(Recorder recorder, std::shared_ptr<ShakeExtras> extras,
                           vesk::graph::ShakeDatabase& db,
                           std::vector<Types::DelayedAction<>> requeued,
                           std::vector<Types::DelayedAction<>> actions,
                           std::optional<vesk::graph::KeySet> keys, std::string reason,
                           std::function<void()> onFailure)
    : outcome_(std::make_shared<Outcome>()) {
  worker_ = std::jthread([recorder, extras, &db, requeued = std::move(requeued),
                          actions = std::move(actions), keys = std::move(keys),
                          reason = std::move(reason), out = outcome_](std::stop_token st) {
    std::optional<std::string> failure;
    bool failed = false;
    auto run = [&](Tracing::SpanInFlight span) {
      // A zero span id means tracing is off, so the texts of the queue and keys are not built.
      if (span.id != 0) {
        Tracing::putSpanTag(span, "reason", reason);
        std::string queue;
        for (const auto& a : requeued)
          queue.append(a.actionName).push_back('\n');
        Tracing::putSpanTag(span, "queue", queue);
        if (keys) {
          std::string text;
          for (const auto& k : *keys)
            text.append(k.text()).push_back('\n');
          Tracing::putSpanTag(span, "keys", text);
        }
      }
      // The run gets the queue pump first, then the registered session actions, then the requeued
      // actions and last the new ones.
      std::vector<vesk::graph::Action::Body> bodies;
      bodies.push_back(
          [recorder, extras](vesk::graph::Action& a) { pumpActionThread(recorder, extras, a); });
      for (auto& body : extras->sessionActions.read())
        bodies.push_back(std::move(body));
      for (const auto* list : {&requeued, &actions})
        for (const auto& d : *list)
          bodies.push_back([recorder, extras, d](vesk::graph::Action& a) {
            runDelayedAction(recorder, *extras, d, a);
          });
      std::optional<std::vector<vesk::graph::Key>> keyList;
      // An absent key set stays absent rather than becoming an empty list; the two are different
      // requests to the database.
      if (keys) keyList = keys->toList();
      auto result =
          vesk::graph::shakeRunDatabaseForKeys(std::move(keyList), db, std::move(bodies), st);
      if (result) {
        failure = vesk::graph::toText(*result);
        // Other results keep their text for the log but do not count as failed, so they trigger no
        // new session.
        failed = std::holds_alternative<vesk::graph::StackException>(*result);
      }
    };
    try {
      if (Tracing::userTracingEnabled())
        Tracing::withEventLogSpan("Shake session", run);
      else
        run(Tracing::SpanInFlight{0});
    } catch (...) {
      // An exception from the run or its tracing becomes a failed outcome, so the waiter is still
      // woken and the owner told.
      failure = Tracing::exceptionText(std::current_exception());
      failed = true;
    }
    std::lock_guard lock(out->mutex);
    out->failure = std::move(failure);
    out->failed = failed;
    out->done = true;
    out->cv.notify_all();
  });
  waiter_ = std::jthread([recorder, out = outcome_, onFailure = std::move(onFailure)] {
    std::unique_lock lock(out->mutex);
    out->cv.wait(lock, [&] { return out->done; });
    // Copy the outcome and release the lock, so that neither the logging nor onFailure runs while
    // holding it.
    auto failure = out->failure;
    bool failed = out->failed;
    lock.unlock();
    // A run that ends by a failure leaves no pump behind: say so loudly and
    // let the owner start a new session so that waiting callers are served.
    logWith(recorder, failed ? plugin::Priority::Error : plugin::Priority::Debug,
            Log(LogBuildSessionFinish{failure}));
    if (failed && onFailure) onFailure();
  });
}

// Left to themselves, the members would be destroyed in reverse order: the waiter would be joined
// first, waiting for a worker that nobody had told to stop.
ShakeSession::~ShakeSession() {
  cancelShakeSession();
}

// The worker goes first because the waiter sleeps until the worker marks the outcome done. Joined
// threads are no longer joinable, so a second call does nothing. It must not run on either of the
// session's own threads, which cannot join themselves.
void ShakeSession::cancelShakeSession() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
  if (waiter_.joinable()) waiter_.join();
}

std::unique_ptr<ShakeSession> newSession(const Recorder& recorder,
                                         const std::shared_ptr<ShakeExtras>& extras, VFSChange vfs,
                                         vesk::graph::ShakeDatabase& db,
                                         std::vector<Types::DelayedAction<>> actions,
                                         std::string reason, std::function<void()> onFailure) {
  // The snapshot is installed before the worker exists, so the new run cannot start on the old
  // one. VFSUnmodified leaves the current one in place.
  if (auto* m = std::get_if<VFSModified>(&vfs)) extras->vfsVar.write(m->vfs);
  bool runSubset = true;
  // Without readable options the run is limited to the dirty keys.
  if (auto opts = getIdeOptionsIO(*extras)) runSubset = opts.value().optRunSubset;
  std::vector<Types::DelayedAction<>> requeued = extras->actionQueue.peekInProgress();
  std::optional<vesk::graph::KeySet> keys;
  if (runSubset) keys = extras->dirtyKeys.read();
  return std::make_unique<ShakeSession>(recorder, extras, db, std::move(requeued),
                                        std::move(actions), std::move(keys), std::move(reason),
                                        std::move(onFailure));
}

namespace {

// Runs on the waiter's thread, which a restart joins while holding restartMutex. It therefore only
// leaves a note for the supervisor; restarting from here would deadlock.
std::function<void()> failureNotifier(IdeState& ide, std::uint64_t generation) {
  return [&ide, generation] {
    std::lock_guard lock(ide.supervisorMutex);
    ide.failedGeneration = generation;
    ide.supervisorWake.notify_all();
  };
}

// Under restartMutex.
void startNext(IdeState& ide, VFSChange vfs, std::string reason,
               std::vector<Types::DelayedAction<>> actions) {
  // The new session may fail before its generation is stored below. The supervisor then blocks on
  // restartMutex, and sees the matching number once it gets in.
  std::uint64_t generation = ide.shakeSession.generation + 1;
  auto next = newSession(ide.recorder, ide.shakeExtras, std::move(vfs), *ide.shakeDb,
                         std::move(actions), std::move(reason), failureNotifier(ide, generation));
  ide.shakeSession.session = std::move(next);
  ide.shakeSession.generation = generation;
}

// The restart proper; with `onlyGeneration`, only when that session is
// still the current one (a failed session may have been replaced already).
void restartLocked(IdeState& ide, VFSChange vfs, std::string reason,
                   std::vector<Types::DelayedAction<>> actions,
                   std::optional<std::uint64_t> onlyGeneration,
                   const std::function<void()>& beforeStart = {}) {
  std::lock_guard lock(ide.shakeSession.restartMutex);
  // Checked under the lock: shakeShut sets the flag before taking this mutex, so a restart either
  // finishes before shutdown stops its session or ends here.
  if (ide.shut.load()) return;
  // If session 3 failed but an ask has already started session 4, the report for 3 does not match
  // and 4 keeps running.
  if (onlyGeneration && *onlyGeneration != ide.shakeSession.generation) return;
  auto start = std::chrono::steady_clock::now();
  if (ide.shakeSession.session) {
    Recorder recorder = ide.recorder;
    std::jthread watchdog([recorder](std::stop_token st) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      // The predicate is never true, so the wait ends by timeout or by the stop that the
      // watchdog's destructor requests after the cancellation. Both return false, and the stop
      // token tells them apart.
      if (!cv.wait_for(l, st, restartTakingTooLong, [] { return false; }) && !st.stop_requested())
        logWith(recorder, plugin::Priority::Error,
                Log(LogBuildSessionRestartTakingTooLong{restartTakingTooLong.count()}));
    });
    ide.shakeSession.session->cancelShakeSession();
  }
  double aborting = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::optional<std::string> profile =
      ide.shakeDatabaseProfile ? ide.shakeDatabaseProfile(*ide.shakeDb) : std::nullopt;
  vesk::graph::KeySet dirty = ide.shakeExtras->dirtyKeys.read();
  std::vector<Types::DelayedAction<>> inProgress = ide.shakeExtras->actionQueue.peekInProgress();
  logWith(ide.recorder, plugin::Priority::Debug,
          Log(LogBuildSessionRestart{reason, std::move(inProgress), std::move(dirty), aborting,
                                     std::move(profile)}));
  // Runs between the two sessions: earlier, the old pump would take up work meant for the next
  // session; later, the new pump could still see a restart pending and leave its work.
  if (beforeStart) beforeStart();
  startNext(ide, std::move(vfs), std::move(reason), std::move(actions));
}

std::shared_ptr<RestartRequests::Shared> restartRequests(const ShakeExtras& extras) {
  auto r = getIdeGlobalExtras<RestartRequests>(extras);
  return r ? r.value().shared : nullptr;
}

// The reason of merged restarts: each asked-for reason, the first few of a
// burst in full.
std::string mergedReason(const std::vector<std::string>& reasons) {
  constexpr std::size_t shown = 5;
  std::string out;
  for (std::size_t i = 0; i < reasons.size() && i < shown; ++i)
    out += (i ? "; " : "") + reasons[i];
  // Seven reasons give the first five joined by semicolons, then " and 2 more".
  if (reasons.size() > shown) out += fmt::format(" and {} more", reasons.size() - shown);
  return out;
}

void superviseSessions(IdeState& ide, std::stop_token st) {
  auto requests = restartRequests(*ide.shakeExtras);
  for (;;) {
    std::unique_lock lock(ide.supervisorMutex);
    // Returns false only when a stop is requested with nothing to do. Asks are handled before a
    // failure, since their restart replaces the failed session too.
    if (!ide.supervisorWake.wait(lock, st, [&] {
          return ide.failedGeneration.has_value() || (requests && requests->next);
        }))
      return;
    if (requests && requests->next) {
      // A burst of asks (an editor opening and closing many files, a
      // checkout touching many) is one restart: take them once the asks
      // have paused, or once the first has waited long enough.
      auto first = std::chrono::steady_clock::now();
      // With asks 0, 6 and 12 ms after the start, each moves the 10 ms pause on and gathering ends
      // at 22 ms. Asks arriving every 5 ms are cut off at 100 ms.
      for (std::uint64_t seen = requests->asked.load();
           std::chrono::steady_clock::now() < first + restartGathering;) {
        auto until =
            std::min(std::chrono::steady_clock::now() + restartQuiet, first + restartGathering);
        if (!ide.supervisorWake.wait_until(lock, st, until, [&] {
              return requests->asked.load() != seen || ide.failedGeneration.has_value();
            }))
          break;
        // After a failure no session is serving callers, so stop gathering and restart at once.
        if (ide.failedGeneration || st.stop_requested()) break;
        seen = requests->asked.load();
      }
      if (st.stop_requested()) return;
      RestartRequests::Asked asked = std::move(*requests->next);
      // Moving out of the optional leaves it engaged; without the reset the same batch would be
      // served again.
      requests->next.reset();
      // Read under the lock that requestRestart counts under, so it matches the batch taken. If it
      // is 3 and a fourth ask comes during the restart, served becomes 3 and a restart stays
      // pending.
      std::uint64_t covered = requests->asked.load();
      // The restart joins the old waiter, which may need supervisorMutex to report a failure;
      // holding it here would deadlock.
      lock.unlock();
      try {
        // Once the old session is gone, the asks so far are served by the next.
        restartLocked(ide, std::move(asked.vfs), mergedReason(asked.reasons),
                      std::move(asked.actions), std::nullopt,
                      [&] { requests->served.store(covered); });
      } catch (...) {
        // Nobody waits for the restart to report to: the old session goes on.
        ide.shakeExtras->logger(plugin::Priority::Error,
                                "restart failed: " +
                                    Tracing::exceptionText(std::current_exception()));
      }
      // A failure noted meanwhile is still set and is handled next round, where the generation
      // check drops it if its session was replaced.
      continue;
    }
    std::uint64_t generation = *ide.failedGeneration;
    ide.failedGeneration.reset();
    lock.unlock();
    restartLocked(ide, VFSUnmodified{}, "build session failed", {}, generation);
  }
}

} // namespace

void shakeSessionInit(IdeState& ide) {
  {
    std::lock_guard lock(ide.shakeSession.restartMutex);
    // A second call, or one after shutdown, starts nothing.
    if (ide.shut.load() || ide.shakeSession.session) return;
    lsp::VFS vfs = ide.shakeExtras->client ? ide.shakeExtras->client->vfs() : lsp::VFS();
    startNext(ide, VFSModified{std::move(vfs)}, "shakeSessionInit", {});
    // Starting the supervisor after the session loses no failure: the note stays in
    // failedGeneration, which is tested before the first sleep.
    if (!ide.supervisor.joinable())
      ide.supervisor = std::jthread([&ide](std::stop_token st) { superviseSessions(ide, st); });
  }
  ide.shakeExtras->logger(plugin::Priority::Debug, "Shake session initialized");
}

void restartShakeSession(IdeState& ide, VFSChange vfs, std::string reason,
                         std::vector<Types::DelayedAction<>> actions) {
  restartLocked(ide, std::move(vfs), std::move(reason), std::move(actions), std::nullopt);
}

void requestRestart(IdeState& ide, VFSChange vfs, std::string reason,
                    std::vector<Types::DelayedAction<>> actions) {
  auto requests = restartRequests(*ide.shakeExtras);
  if (!requests) {
    // With no request table there is no merging, and the caller waits for the whole restart.
    restartShakeSession(ide, std::move(vfs), std::move(reason), std::move(actions));
    return;
  }
  {
    std::lock_guard lock(ide.supervisorMutex);
    if (ide.shut.load()) return;
    auto& asked = requests->next ? *requests->next : requests->next.emplace();
    // The newest modified snapshot wins, and a later ask without one does not discard it.
    if (std::holds_alternative<VFSModified>(vfs)) asked.vfs = std::move(vfs);
    asked.reasons.push_back(std::move(reason));
    for (auto& a : actions)
      asked.actions.push_back(std::move(a));
    requests->asked.fetch_add(1);
  }
  ide.supervisorWake.notify_all();
}

bool restartPending(const ShakeExtras& extras) {
  auto requests = restartRequests(extras);
  return requests && requests->served.load() < requests->asked.load();
}

void shakeShut(IdeState& ide) {
  // Only the first caller does the work; later ones return at once, perhaps before it is finished.
  if (ide.shut.exchange(true)) return;
  if (ide.supervisor.joinable()) {
    ide.supervisor.request_stop();
    // Joined before restartMutex is taken, because the supervisor may be in a restart that needs
    // that mutex to finish.
    ide.supervisor.join();
  }
  {
    // Waits for a restart in progress, then stops what it started.
    std::lock_guard lock(ide.shakeSession.restartMutex);
    if (ide.shakeSession.session) ide.shakeSession.session->cancelShakeSession();
    ide.shakeSession.session.reset();
  }
  // The pointers are tested because the destructor also comes through here, possibly for a state
  // that was never fully set up.
  if (ide.shakeExtras) ide.shakeExtras->shutdown.request_stop();
  if (ide.shakeDatabaseProfile && ide.shakeDb) ide.shakeDatabaseProfile(*ide.shakeDb);
  if (ide.shakeExtras && ide.shakeExtras->progress.progressStop)
    ide.shakeExtras->progress.progressStop();
  if (ide.stopMonitoring) ide.stopMonitoring();
}

IdeState::IdeState() = default;

// The supervisor and the failure callbacks hold references to this object, so they must be
// finished before its members are destroyed.
IdeState::~IdeState() {
  shakeShut(*this);
}

} // namespace Ruvudizaraz::ODU::Core::Shake
