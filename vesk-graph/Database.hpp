// The build database: keys with their last results, dependency edges, dirty
// marks and build steps, and the runs that bring demanded keys up to date.
#pragma once

#include "vesk-graph/Action.hpp"
#include "vesk-graph/Key.hpp"
#include "vesk-graph/Result.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-graph/Types.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace vesk::graph {

namespace detail {
class Engine;
struct DatabaseAccess;
} // namespace detail

// Thread-safety: all members may be called from any thread; runs of one
// database take turns.
class ShakeDatabase {
public:
  ~ShakeDatabase();
  ShakeDatabase(const ShakeDatabase&) = delete;
  ShakeDatabase& operator=(const ShakeDatabase&) = delete;

private:
  // The engine is the library's own: callers go through the functions below.
  friend struct detail::DatabaseAccess;
  detail::Engine& engine() const { return *engine_; }
  friend Result<std::unique_ptr<ShakeDatabase>> shakeNewDatabase(ShakeOptions, const Rules&);
  explicit ShakeDatabase(std::unique_ptr<detail::Engine> engine);
  std::unique_ptr<detail::Engine> engine_;
};

// Creates a database and runs the rules' registration steps; a step's failure
// (or a second rule for one key type) is the error.
Result<std::unique_ptr<ShakeDatabase>> shakeNewDatabase(ShakeOptions options, const Rules& rules);

// Runs the actions concurrently, each on a thread of its own, and returns when
// all have ended, every thread of the run joined. With a list of keys only
// those keys (with the keys that depend on them, and the keys marked to rerun
// always) count as changed; without one every key is checked again. Answers
// the first failure, or RunCancelled once stop was requested.
std::optional<RunFailure> shakeRunDatabaseForKeys(std::optional<std::vector<Key>> keys,
                                                  ShakeDatabase& db,
                                                  std::vector<Action::Body> actions,
                                                  std::stop_token stop = {});

// The current build step: the number of runs started so far.
int getDatabaseStep(const ShakeDatabase& db);
// Every key with a result and the builds since it was last checked.
std::vector<std::pair<Key, int>> getKeysAndVisitAge(const ShakeDatabase& db);
// The dirty keys, each once, in id order, with the builds since their last check.
std::vector<std::pair<Key, int>> getDirtySet(const ShakeDatabase& db);
// Every known key with its status and last result, in id order.
std::vector<DatabaseValue> getDatabaseValues(const ShakeDatabase& db);
// The clean keys with their results, in id order.
std::vector<std::pair<Key, KeyResult>> shakeGetCleanKeys(const ShakeDatabase& db);

} // namespace vesk::graph
