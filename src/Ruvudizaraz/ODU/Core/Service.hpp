// The front door of the build-graph service: initialise builds the IDE state
// with the rules every state has, runAction runs one build-graph action for
// a caller outside the graph and waits for it, shutdown stops everything.
#pragma once

#include "Ruvudizaraz/ODU/Core/FileExists.hpp"
#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/Types/Monitoring.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "Ruvudizaraz/ODU/Types/Result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace Ruvudizaraz::ODU::Core::Service {

// The messages of the modules the service starts.
struct LogShake {
  Shake::Log log;
};
struct LogOfInterest {
  OfInterest::Log log;
};
struct LogFileExists {
  FileExists::Log log;
};
using Log = std::variant<LogShake, LogOfInterest, LogFileExists>;

pretty::Doc prettyLog(const Log& log);
std::string showLog(const Log& log, int precedence = 0);

// The profile directory: the option's, else TESSEL_BUILD_PROFILING's value
// (an empty value counts as set), else none.
std::optional<std::string> profileDirectory(const Types::IdeOptions& options);

Types::Result<std::unique_ptr<Shake::IdeState>>
initialise(vesk::plugin::Recorder<Log> recorder, vesk::plugin::Config defaultConfig,
           Shake::IdePlugins plugins, vesk::graph::Rules rules,
           std::shared_ptr<const Client> client, vesk::plugin::Logger logger,
           Core::Debouncer<lsp::NormalizedUri> debouncer, Types::IdeOptions options,
           Shake::WithHieDb withHieDb, std::shared_ptr<Shake::IndexQueue> indexQueue,
           Types::Monitoring monitoring);

inline void shutdown(Shake::IdeState& ide) {
  Shake::shakeShut(ide);
}

// Queues the action at priority Debug and waits for its outcome; st (a
// request's stop token) cancels the wait and withdraws the action, and the
// state's shutdown ends the wait too.
template <class T>
Shake::ActionResult<T> runAction(const std::string& name, Shake::IdeState& ide,
                                 std::function<T(vesk::graph::Action&)> action,
                                 std::stop_token st = {}) {
  auto waiting = Shake::shakeEnqueue(
      *ide.shakeExtras,
      Shake::mkDelayedAction<T>(name, vesk::plugin::Priority::Debug, std::move(action)));
  return waiting.wait(st);
}

} // namespace Ruvudizaraz::ODU::Core::Service
