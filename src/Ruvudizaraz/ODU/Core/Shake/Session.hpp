// Build sessions: one run of the build database over the queue pump, the
// delayed actions an earlier session left unfinished and those a restart
// brings. At most one session is current; restarts cancel it and start the
// next, one at a time; a session that ends by a failure is followed by a new
// one; shutdown stops whatever runs and lets nothing start after it.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Shake {

// Owns the session's worker (which runs the database) and its waiter (which
// logs the end of the run). Thread-safety: cancelShakeSession may be called
// from any thread but one at a time; the destructor cancels.
class ShakeSession {
public:
  // onFailure runs on the waiter's thread when the run ended by a failure
  // other than its cancellation.
  ShakeSession(Recorder recorder, std::shared_ptr<ShakeExtras> extras,
               vesk::graph::ShakeDatabase& db, std::vector<Types::DelayedAction<>> requeued,
               std::vector<Types::DelayedAction<>> actions, std::optional<vesk::graph::KeySet> keys,
               std::string reason, std::function<void()> onFailure);
  ~ShakeSession();
  ShakeSession(const ShakeSession&) = delete;
  ShakeSession& operator=(const ShakeSession&) = delete;

  // Stops the run and returns once the worker and the waiter have finished.
  void cancelShakeSession();

private:
  struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> failure; // the run's failure text
    bool failed = false;                // a failure other than cancellation
  };
  std::shared_ptr<Outcome> outcome_;
  std::jthread worker_;
  std::jthread waiter_;
};

// Starts a session (installing the VFS snapshot first) and returns at once.
std::unique_ptr<ShakeSession> newSession(const Recorder& recorder,
                                         const std::shared_ptr<ShakeExtras>& extras, VFSChange vfs,
                                         vesk::graph::ShakeDatabase& db,
                                         std::vector<Types::DelayedAction<>> actions,
                                         std::string reason, std::function<void()> onFailure = {});

// A registration step: the body runs in every build session from now on, on
// a thread of its own; a failure of it is logged and ends nothing else.
vesk::graph::Rules sessionAction(std::string name, std::function<void(vesk::graph::Action&)> body);

// Starts the first session ("shakeSessionInit").
void shakeSessionInit(IdeState& ide);

// Cancels the running session, logs the restart and starts the next one.
void restartShakeSession(IdeState& ide, VFSChange vfs, std::string reason,
                         std::vector<Types::DelayedAction<>> actions);

// Asks for a restart and returns at once; the supervisor makes it, merged
// with every restart asked for before it begins, so that a burst of edits
// or opened files costs one cancellation, not one each, and the caller
// (the editor's notifications) never waits for one. Delayed actions queued
// after the ask run in a session started after it; stored values answer
// meanwhile.
void requestRestart(IdeState& ide, VFSChange vfs, std::string reason,
                    std::vector<Types::DelayedAction<>> actions);

// The restarts asked for and not yet made, an IDE global (shakeOpen adds it).
// `next` is guarded by the IdeState's supervisorMutex; the counters say
// whether a session started after every ask so far.
struct RestartRequests {
  struct Asked {
    VFSChange vfs = VFSUnmodified{};
    std::vector<std::string> reasons;
    std::vector<Types::DelayedAction<>> actions;
  };
  struct Shared {
    std::optional<Asked> next;
    std::atomic<std::uint64_t> asked{0};
    std::atomic<std::uint64_t> served{0}; // asks whose session has been started
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// Whether a restart has been asked for and its session not yet started: the
// queue pump leaves what it takes then to that session.
bool restartPending(const ShakeExtras& extras);

// Stops the session (also one a concurrent restart is about to start),
// answers every waiting caller, writes a last profile, stops progress and
// monitoring. Safe to call more than once.
void shakeShut(IdeState& ide);

// How long restart asks must pause before the supervisor serves them, and
// the longest the first of a burst waits.
inline constexpr std::chrono::milliseconds restartQuiet{10};
inline constexpr std::chrono::milliseconds restartGathering{100};

// How long a restart waits for a cancellation before it complains.
inline constexpr std::chrono::duration<double> restartTakingTooLong{10.0};

} // namespace Ruvudizaraz::ODU::Core::Shake
