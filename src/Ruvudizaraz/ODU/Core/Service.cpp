// initialise and the service's log texts.
#include "Ruvudizaraz/ODU/Core/Service.hpp"

#include <cstdlib>

namespace Ruvudizaraz::ODU::Core::Service {

pretty::Doc prettyLog(const Log& log) {
  return Shake::prettyLog(std::get<LogShake>(log).log);
}

std::string showLog(const Log& log, int precedence) {
  return pretty::showParen(precedence > 10,
                           "LogShake " + Shake::showLog(std::get<LogShake>(log).log, 11));
}

std::optional<std::string> profileDirectory(const Types::IdeOptions& options) {
  if (options.optShakeProfiling) return options.optShakeProfiling;
  if (const char* env = std::getenv("TESSEL_BUILD_PROFILING")) return std::string(env);
  return std::nullopt;
}

vesk::graph::Result<std::unique_ptr<Shake::IdeState>>
initialise(vesk::plugin::Recorder<Log> recorder, vesk::plugin::Config defaultConfig,
           Shake::IdePlugins plugins, vesk::graph::Rules rules, std::optional<lsp::LspEnv> lspEnv,
           vesk::plugin::Logger logger, Core::Debouncer<lsp::NormalizedUri> debouncer,
           Types::IdeOptions options, Shake::WithHieDb withHieDb,
           std::shared_ptr<Shake::IndexQueue> indexQueue, Types::Monitoring monitoring) {
  auto shakeRecorder = vesk::plugin::cmapWithPrio<Shake::Log, Log>(
      [](const Shake::Log& m) { return LogShake{m}; }, recorder);
  // Built-in rules first: the options global. The files-of-interest and
  // file-exists rules are installed here once they exist.
  vesk::graph::Rules all = Shake::addIdeGlobal(Shake::GlobalIdeOptions{options});
  all += rules;
  return Shake::shakeOpen(shakeRecorder, std::move(lspEnv), std::move(defaultConfig),
                          std::move(plugins), std::move(logger), std::move(debouncer),
                          profileDirectory(options), options.optReportProgress, options.optTesting,
                          std::move(withHieDb), std::move(indexQueue), options.optShakeOptions,
                          std::move(monitoring), std::move(all));
}

} // namespace Ruvudizaraz::ODU::Core::Service
