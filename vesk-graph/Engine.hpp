// Inside the database: per-key state, the run state, and the algorithms of
// demand, build, dirty marking and cancellation. Used by Database.cpp and
// Action.cpp only.
#pragma once

#include "vesk-graph/Action.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-graph/Types.hpp"
#include "vesk-graph/WorkerPool.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vesk::graph {
class ShakeDatabase;
}

namespace vesk::graph::detail {

enum class St : std::uint8_t { Absent, Dirty, Running, Clean, Failed };

// One demander waiting for a number of keys to settle. Thread-safety:
// guarded by the engine's mutex.
struct Waiter {
  std::condition_variable_any cv;
  std::size_t pending = 0;
};

// Guarded by the engine's mutex.
struct KeyState {
  explicit KeyState(Key k) : key(k) {}
  Key key;
  St status = St::Absent;
  St before = St::Absent; // what a build that is given up returns the key to
  std::shared_ptr<const KeyResult> result;
  std::shared_ptr<const StackException> failure;
  bool failedLast = false; // the last build threw: the next result counts as a change
  bool forced = false;     // named as changed by a run: its rule reruns whatever its dependencies
  int visitedStep = 0;
  std::uint64_t seen = 0;              // de-duplicates one demand's keys
  std::vector<Waiter*> waiters;        // demanders of a running key
  std::vector<KeyState*> pendingOn;    // keys a running key waits for (cycle detection)
  WorkerPool::TaskRef task;            // its build, while queued for the workers
  std::unordered_set<KeyState*> rdeps; // keys whose last result depends on this one
};

// One run. Thread-safety: stop and pool are thread-safe; failure is guarded by failMutex.
struct RunState {
  RunState(ShakeDatabase& db, std::size_t threads, int step) : db(db), step(step), pool(threads) {}
  ShakeDatabase& db;
  int step;
  std::stop_source stop;
  WorkerPool pool;
  std::mutex failMutex;
  std::optional<StackException> failure;
  void fail(StackException e);
};

// Thread-safety: every member may be called from any thread; state is guarded
// by one mutex that is never held while a rule runs.
class Engine {
public:
  Engine(ShakeOptions options, std::unordered_map<std::type_index, BuildFunction> rules);

  std::optional<RunFailure> run(ShakeDatabase& db, std::optional<std::vector<Key>> keys,
                                std::vector<Action::Body> actions, std::stop_token stop);
  std::vector<const KeyResult*> demand(Action& a, const std::vector<Key>& keys);
  void runFork(Action& a, const Action::Body& body, std::exception_ptr& error);
  void finishOwned(Action& a, bool normal);
  void pruneOwned(Action& a);

  int step() const;
  std::vector<std::pair<Key, int>> keysAndVisitAge() const;
  std::vector<std::pair<Key, int>> dirtySet() const;
  std::vector<DatabaseValue> values() const;
  const ShakeOptions& options() const { return options_; }
  // The rules are fixed at construction: no lock.
  bool hasRule(std::type_index keyType) const { return rules_.contains(keyType); }

private:
  // One pass of a demand: its keys' states, the ones it claimed to build
  // and the running ones it waits for; how many it settled on its thread.
  struct DemandPass {
    std::vector<KeyState*> at, toBuild, waitFor;
    std::vector<std::pair<WorkerPool::TaskRef, KeyState*>> tasks;
    std::size_t ours = 0;
    bool allSettled = true;
  };
  // Classifies the keys under the lock and claims those to build, all but
  // the first (when built inline) as tasks for the workers.
  DemandPass claim(Action& a, const std::vector<Key>& keys, bool inlineOk);
  // Builds the first claimed key here, then any claimed or awaited key no
  // worker has started.
  void buildInline(Action& a, DemandPass& d);
  // Waits until every key settled: the results, or none when a key was
  // given up and the demand must be made again.
  std::optional<std::vector<const KeyResult*>> waitFor(Action& a, DemandPass& d,
                                                       const std::vector<Key>& keys, bool inlineOk);
  // The wait beyond the short one: blocking, with cycle checks; throws the
  // cycle or Cancelled when the keys did not settle.
  void waitLonger(Action& a, DemandPass& d, Waiter& w, std::unique_lock<std::mutex>& lock,
                  bool inlineOk);
  KeyState& stateLocked(const Key& k);
  void markDirtyLocked(const std::optional<std::vector<Key>>& keys);
  // Both answer false when the build was given up (its key is unclaimed again).
  bool buildKey(Action& parent, KeyState& s, RunState& run);
  bool buildWith(Action& self, KeyState& s);
  void completeLocked(KeyState& s, std::shared_ptr<const KeyResult> result);
  void settleLocked(KeyState& s);
  void failKey(KeyState& s, const StackException& e);
  void abandonKey(KeyState& s);
  std::optional<std::vector<KeyState*>> cyclePathLocked(KeyState* from, KeyState* target,
                                                        std::size_t budget) const;
  StackException cycleError(const Action& a, const std::vector<KeyState*>& path) const;
  void runTopAction(RunState& run, const Action::Body& body);
  void settleFork(Action& a, ForkedAction& f, bool normal);

  ShakeOptions options_;
  std::size_t threads_;
  std::unordered_map<std::type_index, BuildFunction> rules_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<KeyState>> states_; // by key id
  std::unordered_set<KeyState*> rerunRoots_;      // always-rerun and failed keys
  std::uint64_t demandSeq_ = 0;
  std::uint64_t completions_ = 0; // keys settled so far, to tell progress from a stall
  int step_ = 0;
  std::mutex runMutex_;
};

} // namespace vesk::graph::detail
