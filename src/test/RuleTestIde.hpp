// IDE states for rule tests: one over exactly the rules a test gives,
// without the built-in file rules of the service, for tests whose own small
// rules stand in for the file store, the files of interest and file
// existence; and the service as the server starts it over the test's rules.
#pragma once

#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Open.hpp"

namespace Ruvudizaraz::ODU::Core::test {

inline Types::Result<std::unique_ptr<Shake::IdeState>> openRuleTestIde(
    vesk::graph::Rules rules, Types::IdeOptions options = Types::defaultIdeOptions(nullptr),
    Shake::WithHieDb withHieDb = nullptr,
    std::shared_ptr<Shake::IndexQueue> queue = std::make_shared<Shake::IndexQueue>(),
    Shake::Recorder recorder = {}, Types::Monitoring monitoring = Types::emptyMonitoring()) {
  vesk::graph::Rules all = Shake::addIdeGlobal(Shake::GlobalIdeOptions{options});
  all += rules;
  return Shake::shakeOpen(std::move(recorder), nullptr, vesk::plugin::Config{}, Shake::IdePlugins{},
                          vesk::plugin::noLogging(), Core::noopDebouncer<lsp::NormalizedUri>(),
                          std::nullopt, options.optReportProgress, options.optTesting,
                          std::move(withHieDb), std::move(queue), options.optShakeOptions,
                          std::move(monitoring), std::move(all));
}

// The service with its built-in rules and the test's, no client, default
// options, its first session started.
inline Types::Result<std::unique_ptr<Shake::IdeState>> startServiceIde(vesk::graph::Rules rules) {
  vesk::plugin::Recorder<Service::Log> recorder([](const auto&) {});
  auto ide =
      Service::initialise(recorder, vesk::plugin::Config{}, Shake::IdePlugins{}, std::move(rules),
                          nullptr, vesk::plugin::noLogging(), noopDebouncer<lsp::NormalizedUri>(),
                          Types::defaultIdeOptions(nullptr), nullptr,
                          std::make_shared<Shake::IndexQueue>(), Types::emptyMonitoring());
  if (ide) Shake::shakeSessionInit(*ide.value());
  return ide;
}

} // namespace Ruvudizaraz::ODU::Core::test
