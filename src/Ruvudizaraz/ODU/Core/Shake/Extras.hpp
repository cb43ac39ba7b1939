// The IDE state every handler, plugin and rule receives (`IdeState`) and the
// shared state inside it (`ShakeExtras`), which the build database also
// carries as its extra value so that rules can reach it.
//
// Locking. Each mutable field is its own guarded cell. When one operation
// holds several, it takes them in this order, never the reverse:
//   globals < state < dirtyKeys < persistentKeys < diagnostics <
//   hiddenDiagnostics < publishedDiagnostics < positionMapping <
//   documentTexts < versionRefs < vfsVar < knownTargetsVar < exportsMap < configCache
// No cell is held while a rule body, a delayed action or a log sink runs.
#pragma once

#include "Ruvudizaraz/ODU/Core/Client.hpp"
#include "Ruvudizaraz/ODU/Core/Debouncer.hpp"
#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"
#include "Ruvudizaraz/ODU/Core/ProgressReporting.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"
#include "Ruvudizaraz/ODU/Session/Database.hpp"
#include "Ruvudizaraz/ODU/Types/Action.hpp"
#include "Ruvudizaraz/ODU/Types/Exports.hpp"
#include "Ruvudizaraz/ODU/Types/KnownTargets.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "Ruvudizaraz/ODU/Types/Shake.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/Name.hpp"
#include "ghc/Worker.hpp"
#include "lsp/DiagnosticStore.hpp"
#include "lsp/VFS.hpp"
#include "process/JobSlots.hpp"
#include "vesk-graph/Database.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Config.hpp"
#include "vesk-plugin-api/Logger.hpp"
#include "vesk-plugin-api/Plugin.hpp"

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace lsp {
class LspEnv;
}

namespace Ruvudizaraz::ODU::Core::Compile {
class LaterHies;
}

namespace Ruvudizaraz::ODU::Core::Shake {

using lsp::NormalizedFilePath;
using lsp::NormalizedUri;
using Recorder = vesk::plugin::Recorder<Log>;

// A value behind its own mutex. Thread-safety: every member may be called
// from any thread; `with` runs its function under the lock.
template <class T> class Guarded {
public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class F> decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F> decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T read() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void write(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::mutex& mutex() const { return mutex_; }
  // Only with mutex() held.
  T& unsafeValue() { return value_; }

private:
  mutable std::mutex mutex_;
  T value_{};
};

class IdeState;
class ShakeExtras;
class ShakeSession;

// The types the plugin library passes through for this IDE. The protocol
// connection is only named here: handlers get it from the front end, and
// the core speaks to the client through `Client`.
struct IdeEnv {
  using IdeState = Shake::IdeState;
  using Rules = vesk::graph::Rules;
  using DynFlags = ghc::DynFlags;
  using LspContext = lsp::LspEnv;
  using VfsSnapshot = lsp::VFS;
  using IdeCommand = std::function<void(Shake::IdeState&)>;
};
using IdePlugins = vesk::plugin::IdePlugins<IdeEnv>;

// The index database as the IDE sees it: the read access runs a query on
// the read connection (an error once the database is closed), and the index
// queue takes write jobs for the one writer thread. Both are the database
// run's own types.
using WithHieDb = Session::WithHieDb;
using IndexQueue = Session::IndexQueue;

// Thread-safety: the fields are thread-safe cells.
struct HieDbWriter {
  std::shared_ptr<IndexQueue> indexQueue;
  Guarded<std::unordered_map<NormalizedFilePath, std::string>> indexPending;
  Guarded<std::int64_t> indexCompleted;
  Guarded<std::optional<std::string>> indexProgressToken;
  // Files whose last indexing failed after every attempt (a full disk, say).
  Guarded<std::unordered_set<NormalizedFilePath>> indexFailed;
};

// Whether a restart installs a new snapshot of the open documents.
struct VFSUnmodified {};
struct VFSModified {
  lsp::VFS vfs;
};
using VFSChange = std::variant<VFSUnmodified, VFSModified>;

// Work outside the build graph that reads the shared state.
template <class T> using IdeAction = std::function<T(ShakeExtras&)>;

// What a persistent lookup finds for a file: the payload, the mapping from
// its text to the current one, and the document version it belongs to.
using PersistentResult =
    std::optional<std::tuple<vesk::graph::Dynamic, PositionDelta, std::optional<std::int32_t>>>;
using PersistentLookup = std::function<PersistentResult(ShakeExtras&, const NormalizedFilePath&)>;

using ValuesStore = std::unordered_map<vesk::graph::Key, Types::ValueWithDiagnostics>;
using DiagnosticStore = std::unordered_map<NormalizedUri, lsp::StoreItem>;
using PublishedDiagnostics = std::unordered_map<NormalizedUri, std::vector<lsp::Diagnostic>>;
using PositionMappings =
    std::unordered_map<NormalizedUri,
                       std::map<std::int32_t, std::pair<PositionDelta, PositionMapping>>>;

struct HashedKnownTargets {
  Types::KnownTargets targets;
  std::size_t hash = 0;
};

using RestartFunction =
    std::function<void(VFSChange, std::string, std::vector<Types::DelayedAction<>>)>;

// The shared state. Created once by shakeOpen and never replaced; only the
// contents of its cells change. Thread-safety: any thread may use it; every
// mutable field is a guarded cell (lock order in the file comment).
class ShakeExtras : public std::enable_shared_from_this<ShakeExtras> {
public:
  // The editor; null when none is connected.
  std::shared_ptr<const Client> client;
  Debouncer<NormalizedUri> debouncer;
  vesk::plugin::Logger logger;
  IdePlugins idePlugins;
  Guarded<std::unordered_map<std::type_index, vesk::graph::Dynamic>> globals;
  Guarded<ValuesStore> state;
  Guarded<DiagnosticStore> diagnostics;
  Guarded<DiagnosticStore> hiddenDiagnostics;
  // Shared with pending publications, which must not own the extras: the
  // last owner of the extras would then be the debouncer's own thread.
  std::shared_ptr<Guarded<PublishedDiagnostics>> publishedDiagnostics =
      std::make_shared<Guarded<PublishedDiagnostics>>();
  Guarded<PositionMappings> positionMapping;
  // Each open document's newest text as its notifications left it: the text
  // a whole-document change is diffed against. Not the build's snapshot
  // (`vfsVar`), which restarts replace and coalesced ones leave behind.
  Guarded<std::unordered_map<NormalizedUri, lsp::Rope>> documentTexts;
  ProgressReporting progress;
  Types::IdeTesting ideTesting;
  RestartFunction restartShakeSession;
  std::shared_ptr<ghc::NameCache> ideNc;
  // Warm compile workers; none when turned off or not installed.
  std::shared_ptr<ghc::WorkerPool> ghcWorkers;
  // The compiles' extended interfaces their workers are still writing.
  std::shared_ptr<Compile::LaterHies> laterHies;
  // The compiles running at once: one per build thread, the longest chain
  // of importers first when they are short.
  std::shared_ptr<process::JobSlots> compileSlots;
  Guarded<HashedKnownTargets> knownTargetsVar;
  // What the known modules export: the index database's, the packages' of
  // each new session, the project's interfaces.
  Guarded<Types::ExportsMap> exportsMap;
  Types::ActionQueue actionQueue;
  WithHieDb withHieDb;
  HieDbWriter hiedbWriter;
  Guarded<std::unordered_map<vesk::graph::Key, PersistentLookup>> persistentKeys;
  Guarded<lsp::VFS> vfsVar;
  vesk::plugin::Config defaultConfig;
  Guarded<vesk::graph::KeySet> dirtyKeys;

  // Work that runs in every build session beside the delayed actions (the
  // kick), registered with the rules by sessionAction.
  Guarded<std::vector<std::function<void(vesk::graph::Action&)>>> sessionActions;

  // Per document, how many stored values belong to each buffer version: the
  // position mappings older than the oldest of them are no longer needed.
  Guarded<std::unordered_map<NormalizedUri, std::map<std::int32_t, int>>> versionRefs;

  // Computed on first use: the client's, or the defaults without a client.
  const lsp::ClientCapabilities& clientCapabilities() const;

  // Fires when the service shuts down: nothing will run queued work again.
  std::stop_source shutdown;

  // The last client configuration seen and the options adjusted to it.
  struct ConfigCache {
    std::shared_ptr<const std::any> config;
    std::optional<std::pair<bool, vesk::plugin::CheckParents>> checks;
  };
  Guarded<ConfigCache> configCache;

private:
  mutable std::once_flag capabilitiesOnce_;
  mutable lsp::ClientCapabilities capabilities_;
};

// Sets (or with none, removes) the values-store entry of a key, keeping the
// version references in step. The caller holds the state's mutex. Answers
// whether there was an entry before.
bool replaceEntryLocked(ShakeExtras& extras, const vesk::graph::Key& key,
                        std::optional<Types::ValueWithDiagnostics> entry);

// Removes the stored value of (key, file) and marks its graph key dirty, in
// one critical section over the values store and the dirty keys.
template <Types::RuleKey K>
void deleteValue(ShakeExtras& extras, const K& key, const NormalizedFilePath& file) {
  vesk::graph::Key k = Types::toKey(key, file);
  std::scoped_lock lock(extras.state.mutex(), extras.dirtyKeys.mutex());
  replaceEntryLocked(extras, k, std::nullopt);
  extras.dirtyKeys.unsafeValue().insert(k);
}

// The current session and the lock that serialises restarts and shutdown.
// Thread-safety: restartMutex is held for a whole restart; the session
// pointer is read and written only under it.
struct SessionCell {
  std::mutex restartMutex;
  std::unique_ptr<ShakeSession> session;
  std::uint64_t generation = 0; // of the current session
};

// The handle of the running IDE. Thread-safety: every member may be used from
// any thread; the session cell serialises restarts.
class IdeState {
public:
  IdeState();
  ~IdeState(); // shuts down (shakeShut) and joins every thread it owns
  IdeState(const IdeState&) = delete;
  IdeState& operator=(const IdeState&) = delete;

  std::unique_ptr<vesk::graph::ShakeDatabase> shakeDb;
  SessionCell shakeSession;
  std::shared_ptr<ShakeExtras> shakeExtras;
  std::function<std::optional<std::string>(vesk::graph::ShakeDatabase&)> shakeDatabaseProfile;
  std::function<void()> stopMonitoring;

  // The build service's recorder, bound by shakeOpen.
  Recorder recorder;
  // Set once by shakeShut: no session starts after it.
  std::atomic<bool> shut{false};
  // Restarts after a session ended by a failure; started with the first session.
  std::jthread supervisor;
  std::mutex supervisorMutex;
  std::condition_variable_any supervisorWake;
  std::optional<std::uint64_t> failedGeneration; // under supervisorMutex
  // Loads the index database's exports into the exports map once, at start.
  std::jthread exportsMapLoader;
};

} // namespace Ruvudizaraz::ODU::Core::Shake
