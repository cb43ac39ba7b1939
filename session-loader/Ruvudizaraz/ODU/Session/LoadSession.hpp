// The session loader inside the build service: the action the IDE options
// carry (`optGhcSession`) and the rule `GhcSessionIO` runs. Its first run
// binds the loader to the IDE state it runs in, so that a load that adds a
// component restarts the build with the session and known-target keys
// dirty, reports "Setting up …" progress to a client, queues "InitialLoad"
// when the project is checked, and fills the exports map from the new
// session's packages in the background.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Session/Loader.hpp"
#include "Ruvudizaraz/ODU/Types/Exports.hpp"
#include "vesk-graph/Action.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace Ruvudizaraz::ODU::Session {

// Thread-safety: run() may be called from any thread; the binding happens
// once. Stops its loader and its exports worker when the IDE shuts down or
// when it is destroyed, whichever comes first.
class IdeSessionLoader {
public:
  IdeSessionLoader(vesk::plugin::Recorder<Log> recorder, SessionLoadingOptions options,
                   std::string rootDir);
  ~IdeSessionLoader();
  IdeSessionLoader(const IdeSessionLoader&) = delete;
  IdeSessionLoader& operator=(const IdeSessionLoader&) = delete;

  Types::IdeGhcSession run(vesk::graph::Action& a);
  SessionLoader& loader() { return loader_; }

private:
  void bind(Core::Shake::ShakeExtras& extras, const Types::IdeOptions& options);
  void shutdown();
  void exportsWorker(std::stop_token st);
  void idleRestarter(std::stop_token st);

  SessionLoader loader_;
  vesk::plugin::Recorder<Log> recorder_;
  std::mutex bindMutex_;
  bool bound_ = false;
  std::weak_ptr<Core::Shake::ShakeExtras> extras_;
  std::optional<std::stop_callback<std::function<void()>>> onShutdown_;

  std::mutex exportsMutex_;
  std::condition_variable_any exportsChanged_;
  std::deque<std::shared_ptr<const GHC::HscEnvEq>> exportsQueue_;
  std::jthread exportsThread_;

  // The reason of a restart owed once the action queue is empty.
  std::mutex idleMutex_;
  std::condition_variable_any idleChanged_;
  std::optional<std::string> idleRestart_;
  std::jthread idleThread_;
};

// The action of a new loader rooted at `rootDir`.
std::function<Types::IdeGhcSession(vesk::graph::Action&)>
loadSessionWithOptions(vesk::plugin::Recorder<Log> recorder, SessionLoadingOptions options,
                       std::string rootDir);
std::function<Types::IdeGhcSession(vesk::graph::Action&)>
loadSession(vesk::plugin::Recorder<Log> recorder, std::string rootDir);

// The exports of the modules of the session's explicitly named packages,
// read from their interface files; a module whose interface cannot be read
// is left out. Stops early, with what it has, when `st` fires.
Types::ExportsMap loadPackageExports(const GHC::HscEnvEq& session, ghc::NameCache& names,
                                     std::stop_token st = {});

// Runs `work` inside an indefinite, not cancellable work-done progress with
// the given title. The begin is sent once the client has created the token;
// when the work ends first, nothing is shown.
void withIndefiniteProgress(std::shared_ptr<const Core::Client> client, const std::string& title,
                            const std::function<void()>& work);

} // namespace Ruvudizaraz::ODU::Session
