// shakeOpen.
#include "Ruvudizaraz/ODU/Core/Shake/Open.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/LaterHie.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/ClientUris.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/DirtyKeys.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Session.hpp"
#include "hiedb/Query.hpp"
#include "vesk-graph/Profile.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <thread>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Core::Shake {

// The stamp is in UTC and the number is padded to five digits, so 7 ends in "-00007.html". The
// start is the same for every profile of one shakeOpen call, which leaves the number to tell them
// apart; it wraps, so 100007 gives "00007" again.
std::string profileFileName(std::chrono::system_clock::time_point start, std::uint64_t n) {
  std::time_t t = std::chrono::system_clock::to_time_t(start);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The format yields 15 characters for a four-digit year, so the buffer has ample room with the
  // terminating zero.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return fmt::format("ide-{}-{:05}.html", stamp, n % 100000);
}

namespace {

// The index database as the exports index reads it.
class HieDbExports : public Types::ExportsDb {
public:
  // Both arguments are kept as references, so the view must not outlive them. The loader below
  // creates it inside the database callback and uses it only there.
  HieDbExports(hiedb::HieDb& db, ghc::Interner& names) : db_(db), names_(names) {}
  ghc::Outcome<std::vector<ghc::ModuleName>> getAllIndexedMods() override {
    auto rows = hiedb::getAllIndexedMods(db_);
    // A failed query is passed on as a DriverError with the database's text, so the caller sees a
    // failure and not an empty list.
    if (!rows) return ghc::DriverError{rows.error().text(), {}};
    std::vector<ghc::ModuleName> out;
    // Names are interned in the table of the session's NameCache, not in one private to this view.
    for (const auto& r : rows.value())
      out.push_back(ghc::ModuleName{names_.intern(r.moduleName)});
    return out;
  }
  ghc::Outcome<std::vector<Types::ExportRow>>
  getExportsForModule(const ghc::ModuleName& m) override {
    auto rows = hiedb::getExportsForModule(db_, std::string(m.moduleNameFS.view()));
    if (!rows) return ghc::DriverError{rows.error().text(), {}};
    std::vector<Types::ExportRow> out;
    for (const auto& r : rows.value()) {
      // The parent stays empty unless the row has one; it keeps its own name space, which may
      // differ from that of the exported name.
      Types::ExportRow row{ghc::OccName{r.occ.space, names_.intern(r.occ.name)}, std::nullopt};
      if (r.parent) row.exportParent = ghc::OccName{r.parent->space, names_.intern(r.parent->name)};
      out.push_back(std::move(row));
    }
    return out;
  }

private:
  hiedb::HieDb& db_;
  ghc::Interner& names_;
};

// Merges what the index database knows into the exports map; a failure
// ends the loader and changes nothing.
void loadExportsFromHieDb(const Recorder& recorder, std::weak_ptr<ShakeExtras> weak) {
  // The loader runs on its own thread and holds the shared state weakly. If the state is already
  // gone, or has no name cache, there is nothing to do and nothing is logged.
  auto extras = weak.lock();
  if (!extras || !extras->ideNc) return;
  vesk::plugin::logWith(recorder, vesk::plugin::Priority::Debug,
                        Log(LogCreateHieDbExportsMapStart{}));
  // Copies what the load needs and then drops the strong reference, so a long database read does
  // not keep the shared state alive. The name cache has its own shared_ptr because the interner
  // must last until the load ends.
  WithHieDb withHieDb = extras->withHieDb;
  std::shared_ptr<ghc::NameCache> names = extras->ideNc;
  extras.reset();
  std::optional<ghc::Outcome<Types::ExportsMap>> loaded;
  try {
    loaded = Types::createExportsMapHieDb([&](const std::function<void(Types::ExportsDb&)>& q) {
      // The query callback returns nothing, so a database failure is turned into an exception to
      // leave it.
      auto done = withHieDb([&](hiedb::HieDb& db) -> hiedb::Status {
        HieDbExports view(db, names->interner());
        q(view);
        return hiedb::Done{};
      });
      if (!done) throw std::runtime_error(done.error().text());
    });
  } catch (...) {
    // An exception escaping a thread's function would end the process, so everything thrown during
    // the load stops here.
    return;
  }
  // Covers a load that returned an error without throwing. Returning before the merge leaves the
  // exports map as it was.
  if (!loaded || !*loaded) return;
  const Types::ExportsMap& map = loaded->value();
  // The state is locked again because it may have gone during the load. The result is merged into
  // the current map, not assigned over it, so entries added meanwhile take part in the merge.
  if (auto x = weak.lock())
    x->exportsMap.with([&](Types::ExportsMap& m) { m = Types::merge(m, map); });
  // The size is that of the map loaded from the database, not of the merged one.
  vesk::plugin::logWith(
      recorder, vesk::plugin::Priority::Debug,
      Log(LogCreateHieDbExportsMapFinish{static_cast<std::int64_t>(Types::size(map))}));
}

// The worker programs beside our own executable, one per compiler version
// (or the one named by TESSEL_GHC_WORKER), unless TESSEL_GHC_WORKERS=0; at
// most one worker per build thread, as each thread runs one compile at a
// time. A project whose compiler has no worker built for its version runs
// every compile as a plain process.
std::shared_ptr<ghc::WorkerPool> ghcWorkerPool(const vesk::plugin::Logger& logger,
                                               std::size_t threads) {
  const char* on = std::getenv("TESSEL_GHC_WORKERS");
  // Only the exact text "0" turns workers off; an unset variable or another value leaves them on.
  if (on && std::string_view(on) == "0") return nullptr;
  ghc::WorkerPoolOptions o;
  if (const char* named = std::getenv("TESSEL_GHC_WORKER")) {
    o.program = named;
    // A named worker that cannot be executed means no pool at all; the directory beside the
    // executable is not tried instead.
    if (::access(o.program.c_str(), X_OK) != 0) return nullptr;
  } else {
    std::error_code ec;
    // With an error code read_symlink does not throw but returns an empty path, so taking its
    // parent before the check below is harmless.
    o.programDir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return nullptr;
  }
  // Zero threads means as many as the hardware has. hardware_concurrency may itself return 0 when
  // the number is unknown, hence the lower limit of 1.
  o.maxWorkers = threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  o.log = [logger](const std::string& text) { logger(vesk::plugin::Priority::Debug, text); };
  return std::make_shared<ghc::WorkerPool>(std::move(o));
}

} // namespace

// Counts the keys the gauges report: those that fromKeyType can read back and that are not of a
// preserved type. Keys it cannot read are left out.
std::int64_t countNonPreservedKeys(vesk::plugin::CheckParents checkParents,
                                   const std::vector<vesk::graph::Key>& keys) {
  std::int64_t n = 0;
  for (const auto& k : keys)
    if (auto q = Types::fromKeyType(k); q && !preservedKeyType(checkParents, q->first)) ++n;
  return n;
}

// Fills the shared state, starts the exports loader, builds the database from the rules, then
// reads the options those rules registered and connects monitoring. The order matters: later steps
// read what earlier ones stored, and several arguments are moved from on the way. An error from a
// global, the database or the options is returned in place of the state.
Types::Result<std::unique_ptr<IdeState>>
shakeOpen(Recorder recorder, std::shared_ptr<const Client> client,
          vesk::plugin::Config defaultConfig, IdePlugins idePlugins, vesk::plugin::Logger logger,
          Debouncer<NormalizedUri> debouncer, std::optional<std::string> profileDir,
          Types::IdeReportProgress reportProgress, Types::IdeTesting testing, WithHieDb withHieDb,
          std::shared_ptr<IndexQueue> indexQueue, vesk::graph::ShakeOptions shakeOptions,
          Types::Monitoring monitoring, vesk::graph::Rules rules) {
  auto ide = std::make_unique<IdeState>();
  // The state lives on the heap, so this pointer stays valid when the unique_ptr is returned to
  // the caller.
  IdeState* idePtr = ide.get();
  ide->recorder = recorder;
  auto extras = std::make_shared<ShakeExtras>();
  // Serves no compiler's known keys yet: the session loader gives it those
  // of the first session's compiler before any file is read.
  extras->ideNc = std::make_shared<ghc::NameCache>();
  // Has to come before logger is moved into the extras below, as the pool's log function copies
  // it.
  extras->ghcWorkers = ghcWorkerPool(logger, shakeOptions.shakeThreads);
  extras->laterHies = std::make_shared<Compile::LaterHies>();
  // Uses the same thread count as the build, with the hardware's number standing in for zero.
  extras->compileSlots = std::make_shared<process::JobSlots>(
      shakeOptions.shakeThreads > 0 ? shakeOptions.shakeThreads
                                    : std::max(1u, std::thread::hardware_concurrency()));
  extras->client = std::move(client);
  extras->debouncer = std::move(debouncer);
  extras->logger = std::move(logger);
  extras->idePlugins = std::move(idePlugins);
  // The style is known only once the rules have registered the options.
  auto style = std::make_shared<std::atomic<Types::ProgressReportingStyle>>(
      Types::ProgressReportingStyle::Explicit);
  // Reads extras->client, so the client must have been moved in already. The style is asked for
  // through a function, which lets the value stored later take effect; the shared_ptr keeps the
  // atomic alive after this function returns.
  extras->progress = reportProgress.value
                         ? delayedProgressReporting(testing.value ? 0.0 : 0.1, 0.1, extras->client,
                                                    [style] { return style->load(); })
                         : noProgressReporting();
  extras->ideTesting = testing;
  // Without a client the state starts with an empty default VFS.
  extras->vfsVar.write(extras->client ? extras->client->vfs() : lsp::VFS());
  extras->hiedbWriter.indexQueue = std::move(indexQueue);
  extras->withHieDb = std::move(withHieDb);
  extras->defaultConfig = std::move(defaultConfig);
  // Started only after ideNc and withHieDb are set, since the loader reads both without a lock. It
  // captures the state weakly, so the thread alone does not prolong its life.
  ide->exportsMapLoader = std::jthread([recorder, weak = std::weak_ptr<ShakeExtras>(extras)] {
    loadExportsFromHieDb(recorder, weak);
  });
  // The IdeState outlives every restart: it shuts sessions down before it
  // goes. Restarts are asked for, not waited on: a burst of them is one.
  if (auto added = addIdeGlobalExtras(*extras, RestartRequests{}); !added)
    return Types::IdeError{added.error().message};
  if (auto added = addIdeGlobalExtras(*extras, ClientUris{}); !added)
    return Types::IdeError{added.error().message};
  extras->restartShakeSession = [idePtr](VFSChange vfs, std::string reason,
                                         std::vector<Types::DelayedAction<>> actions) {
    requestRestart(*idePtr, std::move(vfs), std::move(reason), std::move(actions));
  };

  // The shared_ptr itself is stored, because getShakeExtras looks for exactly that type; a plain
  // pointer here would make it throw. It must be set before the options are moved into the
  // database.
  shakeOptions.shakeExtra = vesk::graph::Dynamic::of(extras);
  auto db = vesk::graph::shakeNewDatabase(std::move(shakeOptions), rules);
  if (!db) return Types::IdeError{db.error().message};
  ide->shakeDb = std::move(db).value();
  ide->shakeExtras = extras;

  auto start = std::chrono::system_clock::now();
  // The number and its mutex are shared, so copies of the profile function go on counting
  // together. The count starts at 0 and is raised before use, which makes the first file 00001.
  auto counter = std::make_shared<std::pair<std::mutex, std::uint64_t>>();
  ide->shakeDatabaseProfile = [recorder, profileDir, start, counter](
                                  vesk::graph::ShakeDatabase& d) -> std::optional<std::string> {
    if (!profileDir) return std::nullopt;
    std::uint64_t n;
    {
      // The lock covers just taking a number, not the writing, so a slow write does not hold up
      // another one. A failed write still uses up its number.
      std::lock_guard lock(counter->first);
      n = ++counter->second;
    }
    std::string path = (std::filesystem::path(*profileDir) / profileFileName(start, n)).string();
    // A profile that cannot be written is only a warning: the caller gets no path and the build is
    // not failed by it.
    if (auto r = vesk::graph::writeProfile(path, d); !r) {
      vesk::plugin::logWith(recorder, vesk::plugin::Priority::Warning,
                            Log(LogProfileNotWritten{path, r.error().message}));
      return std::nullopt;
    }
    return path;
  };

  // Must follow shakeNewDatabase, since the rules put the options among the globals while it runs.
  auto options = getIdeOptionsIO(*extras);
  if (!options) {
    ide->shut = true; // nothing started: no shutdown steps to run
    return options.error();
  }
  style->store(options.value().optProgressStyle);
  // The function may be empty, in which case CheckOnSave is used. The gauges capture this value,
  // so they keep counting by it for as long as they are registered.
  vesk::plugin::CheckParents checkParents = options.value().optCheckParents
                                                ? options.value().optCheckParents()
                                                : vesk::plugin::CheckParents::CheckOnSave;

  std::weak_ptr<ShakeExtras> weak = extras;
  vesk::graph::ShakeDatabase* dbPtr = ide->shakeDb.get();
  // Wraps a reading so that it takes the shared state weakly: it reports 0 once the state is gone,
  // and holds the state alive while f runs.
  auto guarded = [weak](auto f) {
    return [weak, f]() -> std::int64_t {
      auto x = weak.lock();
      return x ? f(*x) : 0;
    };
  };
  if (monitoring.registerGauge) {
    monitoring.registerGauge("tessel.values_count", guarded([checkParents](ShakeExtras& x) {
                               // The keys are copied inside with and counted after it returns,
                               // which keeps the work done on the shared map short.
                               std::vector<vesk::graph::Key> keys = x.state.with([](auto& s) {
                                 std::vector<vesk::graph::Key> ks;
                                 for (const auto& [k, _] : s)
                                   ks.push_back(k);
                                 return ks;
                               });
                               return countNonPreservedKeys(checkParents, keys);
                             }));
    monitoring.registerGauge("tessel.dirty_keys_count", guarded([checkParents](ShakeExtras& x) {
                               return countNonPreservedKeys(checkParents,
                                                            x.dirtyKeys.read().toList());
                             }));
    monitoring.registerGauge("tessel.indexing_pending_count", guarded([](ShakeExtras& x) {
                               return static_cast<std::int64_t>(x.hiedbWriter.indexPending.with(
                                   [](auto& m) { return m.size(); }));
                             }));
    monitoring.registerGauge("tessel.exports_map_count", guarded([](ShakeExtras& x) {
                               return static_cast<std::int64_t>(x.exportsMap.with(
                                   [](const auto& m) { return Types::exportsMapSize(m); }));
                             }));
    monitoring.registerGauge("tessel.database_count", guarded([checkParents, dbPtr](ShakeExtras&) {
                               std::vector<vesk::graph::Key> keys;
                               for (const auto& [k, _] : vesk::graph::getKeysAndVisitAge(*dbPtr))
                                 keys.push_back(k);
                               return countNonPreservedKeys(checkParents, keys);
                             }));
  }
  // Gauges and counters are registered independently, so a monitor may offer either one alone.
  if (monitoring.registerCounter)
    monitoring.registerCounter("tessel.num_builds", guarded([dbPtr](ShakeExtras&) {
                                 return static_cast<std::int64_t>(
                                     vesk::graph::getDatabaseStep(*dbPtr));
                               }));
  // Started last, after everything has been registered. Without a start function a stop that does
  // nothing is stored, so stopMonitoring can be called either way.
  ide->stopMonitoring = monitoring.start ? monitoring.start() : Types::Monitoring::Stop([] {});
  return ide;
}

} // namespace Ruvudizaraz::ODU::Core::Shake
