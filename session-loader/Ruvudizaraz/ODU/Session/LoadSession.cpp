// Binding the session loader to the IDE state, and the background work it
// sets off.
#include "Ruvudizaraz/ODU/Session/LoadSession.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Docs.hpp"
#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/DirtyKeys.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "ghc/IfaceBinary.hpp"

#include <filesystem>

namespace Ruvudizaraz::ODU::Session {
namespace fs = std::filesystem;
namespace Shake = Core::Shake;

// Runs the work on the calling thread while the client's answer to the token request may come
// before, during or after it. Whichever of the callback and finish comes second sends the end, so
// a begun progress is ended once.
void withIndefiniteProgress(std::shared_ptr<const Core::Client> client, const std::string& title,
                            const std::function<void()>& work) {
  // The token may only be used once the client has created it; by then the
  // work may be over (a file joining a loaded component has none), and then
  // the progress begins and ends at once: every load is shown.
  struct State {
    // Guards both flags and is also held while the messages are sent, so an end cannot overtake
    // its begin.
    std::mutex mutex;
    bool begun = false;
    bool ended = false;
  };
  // Shared with the callback, which may run after this function has returned.
  auto state = std::make_shared<State>();
  lsp::ProgressToken token = client->freshProgressToken();
  client->createProgress(token,
                         [client, token, title, state](std::optional<lsp::ResponseError> err) {
                           // With no token created, begun stays false and finish sends nothing.
                           if (err) return;
                           std::lock_guard lock(state->mutex);
                           lsp::WorkDoneProgressBegin begin;
                           begin.title = title;
                           begin.cancellable = false;
                           client->progressBegin(token, begin);
                           state->begun = true;
                           if (state->ended) client->progressEnd(token, lsp::WorkDoneProgressEnd{});
                         });
  auto finish = [&] {
    std::lock_guard lock(state->mutex);
    state->ended = true;
    // If the progress has not begun yet, setting ended is enough: the callback sees it and closes
    // the progress itself.
    if (state->begun) client->progressEnd(token, lsp::WorkDoneProgressEnd{});
  };
  // The progress has to be closed on an exception too; the exception then goes on to the caller
  // unchanged.
  try {
    work();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Reads the interface files behind a session's package exports and builds one map from them. A
// stop request ends the loop early and gives a partial map, so a caller that can be stopped must
// check the token before using the result, as exportsWorker does.
Types::ExportsMap loadPackageExports(const GHC::HscEnvEq& session, ghc::NameCache& names,
                                     std::stop_token st) {
  const auto& env = session.hscEnv();
  if (!env.hsc_unit_env || !env.hsc_unit_env->ue_units) return {};
  const auto& units = *env.hsc_unit_env->ue_units;
  std::vector<ghc::ModIface> ifaces;
  for (const auto& e : session.envPackageExports()) {
    if (st.stop_requested()) break;
    // Exports of a unit that this session's unit state does not know are passed over.
    if (!units.lookupUnit(e.unitId)) continue;
    ghc::Module m{ghc::Unit{ghc::UnitKind::RealUnit, ghc::UnitId{names.intern(e.unitId)}, nullptr},
                  ghc::ModuleName{names.intern(e.moduleName)}};
    // A module whose interface is not found or cannot be read is simply absent from the map; the
    // others still load.
    if (auto hi = Core::Compile::moduleInterfacePath(env, m))
      if (auto iface = ghc::readModIface(hi->string(), names))
        ifaces.push_back(std::move(iface).value());
  }
  return Types::createExportsMap(ifaces);
}

// The threads start in the body, after loader_ and recorder_ are set up. Both sleep until a
// callback installed by bind gives them work.
IdeSessionLoader::IdeSessionLoader(vesk::plugin::Recorder<Log> recorder,
                                   SessionLoadingOptions options, std::string rootDir)
    : loader_(recorder, std::move(options), std::move(rootDir), {}), recorder_(recorder) {
  exportsThread_ = std::jthread([this](std::stop_token st) { exportsWorker(st); });
  idleThread_ = std::jthread([this](std::stop_token st) { idleRestarter(st); });
}

IdeSessionLoader::~IdeSessionLoader() {
  // Waits for a shutdown callback that is running now, and stops another.
  onShutdown_.reset();
  shutdown();
}

// May run from the shutdown callback and again from the destructor; a thread already joined is no
// longer joinable and is passed over. The loader stops first, then each worker. A worker that gets
// here itself must not join itself, hence the id test.
void IdeSessionLoader::shutdown() {
  loader_.stop();
  for (auto* t : {&exportsThread_, &idleThread_}) {
    t->request_stop();
    if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
  }
}

// Turns restart requests into restarts of the build session, but only after the action queue has
// emptied. It ends on a stop request or when the IDE state is gone.
void IdeSessionLoader::idleRestarter(std::stop_token st) {
  const vesk::graph::Key known = Types::toKey(Core::GetKnownTargets{}, Types::emptyFilePath());
  for (;;) {
    {
      std::unique_lock lock(idleMutex_);
      // The wait answers with the predicate's value, so false means that a stop came with no
      // request pending.
      if (!idleChanged_.wait(lock, st, [&] { return idleRestart_.has_value(); })) return;
    }
    auto x = extras_.lock();
    if (!x || !x->actionQueue.waitEmpty(st)) return;
    // What was owed while the queue emptied is paid by this one restart.
    std::string reason;
    {
      std::lock_guard lock(idleMutex_);
      // Taken only after the wait, since requests made meanwhile overwrite the reason. Three
      // requests while the queue empties give at most one restart, with the third one's reason.
      reason = std::move(*idleRestart_);
      idleRestart_.reset();
    }
    // A build session that ran the known-targets rule since has seen them.
    if (x->dirtyKeys.read().contains(known) && x->restartShakeSession)
      x->restartShakeSession(Shake::VFSUnmodified{}, reason, {});
  }
}

// Takes sessions in order of arrival and loads the package exports of one at a time, off the
// threads that announce them.
void IdeSessionLoader::exportsWorker(std::stop_token st) {
  for (;;) {
    std::shared_ptr<const GHC::HscEnvEq> session;
    {
      std::unique_lock lock(exportsMutex_);
      if (!exportsChanged_.wait(lock, st, [&] { return !exportsQueue_.empty(); })) return;
      session = exportsQueue_.front();
      exportsQueue_.pop_front();
    }
    auto extras = extras_.lock();
    if (!extras) return;
    // The worker keeps its own share of the name cache, so the cache outlives the release of the
    // IDE state on the next line.
    std::shared_ptr<ghc::NameCache> names = extras->ideNc;
    extras.reset(); // not held while the interfaces load
    if (!names) continue;
    Types::ExportsMap loaded = loadPackageExports(*session, *names, st);
    // After a stop the map may be partial, so it is thrown away instead of merged.
    if (st.stop_requested()) return;
    // The state is locked afresh because it may have gone away during the load. The merge happens
    // inside with, on the map as it is now, so entries added meanwhile are kept in view.
    if (auto x = extras_.lock())
      x->exportsMap.with([&](Types::ExportsMap& m) { m = Types::merge(loaded, m); });
  }
}

// Fills the loader's environment with callbacks into the IDE state. They hold it weakly and do
// nothing, or answer false, once it is gone, so the loader does not keep it alive. The extras must
// be owned by a shared_ptr, or the weak pointer is empty from the start.
void IdeSessionLoader::bind(Shake::ShakeExtras& extras, const Types::IdeOptions& options) {
  std::weak_ptr<Shake::ShakeExtras> weak = extras.weak_from_this();
  extras_ = weak;
  LoaderEnvironment env;
  env.ideNc = extras.ideNc;
  env.optTesting = options.optTesting.value;
  env.optExtensions = options.optExtensions;
  env.optCheckProject = options.optCheckProject;
  env.restartShakeSession = [weak](const std::string& reason) {
    if (auto x = weak.lock(); x && x->restartShakeSession)
      x->restartShakeSession(Shake::VFSUnmodified{}, reason, {});
  };
  // Only notes the reason and wakes idleRestarter, so the calling thread does not wait for the
  // queue. A later reason replaces one not yet taken.
  env.restartWhenIdle = [this](const std::string& reason) {
    std::lock_guard lock(idleMutex_);
    idleRestart_ = reason;
    idleChanged_.notify_all();
  };
  env.isFileOfInterest = [weak](const Types::NormalizedFilePath& file) {
    auto x = weak.lock();
    if (!x) return false;
    auto var = Shake::getIdeGlobalExtras<Core::OfInterest::OfInterestVar>(*x);
    return var && var.value().var->read().count(file) > 0;
  };
  // Without a client, sendNotification and withProgress keep the defaults of LoaderEnvironment.
  if (extras.client) {
    std::shared_ptr<const Core::Client> client = extras.client;
    env.sendNotification = [client](const std::string& method, const nlohmann::json& params) {
      client->sendNotification(method, params);
    };
    env.withProgress = [client](const std::string& title, const std::function<void()>& work) {
      withIndefiniteProgress(client, title, work);
    };
  }
  env.publishKnownTargets = [weak](const Types::KnownTargets& published) {
    auto x = weak.lock();
    if (!x) return;
    vesk::graph::Key key = Types::toKey(Core::GetKnownTargets{}, Types::emptyFilePath());
    {
      // The new targets and the dirty mark in one step: no reader sees the
      // one without the other.
      std::scoped_lock lock(x->dirtyKeys.mutex(), x->knownTargetsVar.mutex());
      // unsafeValue does no locking of its own here; the scoped lock above covers both variables
      // until the block ends.
      auto& known = x->knownTargetsVar.unsafeValue();
      // Targets are only added to. If a target has file x and y is published for it, it then has
      // both.
      for (const auto& [target, files] : published)
        known.targets[target].insert(files.begin(), files.end());
      // Computed after the loop, over the merged targets and not just the published ones.
      known.hash = Types::hashKnownTargets(known.targets);
      x->dirtyKeys.unsafeValue().insert(key);
    }
    Shake::detail::dirtyTraceEvent(Core::GetKnownTargets{}.show(), {Types::emptyFilePath().path})();
  };
  env.sessionsChanged = [weak] {
    if (auto x = weak.lock())
      Shake::recordDirtyKeys(*x, Core::GhcSessionIO{}, {Types::emptyFilePath()})();
  };
  env.initialLoad = [weak](const std::vector<Types::NormalizedFilePath>& files) {
    auto x = weak.lock();
    if (!x) return;
    // Fills the exports map from the new component's interfaces.
    Shake::shakeEnqueue(
        *x, Shake::mkDelayedAction<void>(
                "InitialLoad", vesk::plugin::Priority::Debug, [files](vesk::graph::Action& a) {
                  // Results line up with the files by index. With files A and B and a time only
                  // for A, present holds A alone, so no interface is asked for a file without a
                  // modification time.
                  auto times = Shake::uses(a, Core::GetModificationTime, files);
                  std::vector<Types::NormalizedFilePath> present;
                  for (std::size_t i = 0; i < files.size(); ++i)
                    if (times[i]) present.push_back(files[i]);
                  auto his = Shake::uses(a, Core::GetModIface{}, present);
                  std::vector<ghc::ModIface> ifaces;
                  // A file whose interface could not be made is left out, and the rest still reach
                  // the exports map.
                  for (const auto& h : his)
                    if (h && h->hirModIface) ifaces.push_back(*h->hirModIface);
                  Types::ExportsMap fresh = Types::createExportsMap(ifaces);
                  Shake::getShakeExtras(a).exportsMap.with(
                      [&](Types::ExportsMap& m) { m = Types::merge(fresh, m); });
                }));
  };
  // Only queues the session; exportsWorker reads the interfaces, so the caller does not wait for
  // the disk.
  env.newSession = [this](const std::shared_ptr<const GHC::HscEnvEq>& session) {
    std::lock_guard lock(exportsMutex_);
    exportsQueue_.push_back(session);
    exportsChanged_.notify_all();
  };
  // Handed over whole once the callbacks are set, since env is moved from here.
  loader_.setEnvironment(std::move(env));
  // The loader's threads must be gone before the IDE state they call into.
  onShutdown_.emplace(extras.shutdown.get_token(), std::function<void()>([this] { shutdown(); }));
}

// The IDE state is first reachable through a rule's action, so binding waits for the first call.
// The mutex makes other early callers wait until the environment is complete. If bind throws,
// bound_ stays false and the next call tries again.
Types::IdeGhcSession IdeSessionLoader::run(vesk::graph::Action& a) {
  {
    std::lock_guard lock(bindMutex_);
    if (!bound_) {
      bind(Shake::getShakeExtras(a), Shake::getIdeOptions(a));
      bound_ = true;
    }
  }
  return loader_.ideGhcSession();
}

std::function<Types::IdeGhcSession(vesk::graph::Action&)>
loadSessionWithOptions(vesk::plugin::Recorder<Log> recorder, SessionLoadingOptions options,
                       std::string rootDir) {
  // Created once, here, and shared by the returned function and its copies, so they use one set of
  // sessions and bind once. The loader and its threads end when the last copy goes.
  auto loader = std::make_shared<IdeSessionLoader>(std::move(recorder), std::move(options),
                                                   std::move(rootDir));
  return [loader](vesk::graph::Action& a) { return loader->run(a); };
}

std::function<Types::IdeGhcSession(vesk::graph::Action&)>
loadSession(vesk::plugin::Recorder<Log> recorder, std::string rootDir) {
  return loadSessionWithOptions(std::move(recorder), defaultSessionLoadingOptions(),
                                std::move(rootDir));
}

} // namespace Ruvudizaraz::ODU::Session
