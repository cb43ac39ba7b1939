// initialise and the service's log texts.
#include "Ruvudizaraz/ODU/Core/Service.hpp"

#include <cstdlib>

namespace Ruvudizaraz::ODU::Core::Service {

// Brings up the build-graph service and renders its log messages. initialise narrows one recorder
// into three, one per message source, joins the built-in rules with the caller's, and hands the
// whole set to shakeOpen, which yields the state or an error. Messages from those sources come
// back as one variant, which the two log functions unwrap and pass to the matching module. The
// final branch takes LogShake for granted, so a new alternative needs its own test or std::get
// throws.
pretty::Doc prettyLog(const Log& log) {
  if (const auto* l = std::get_if<LogOfInterest>(&log)) return OfInterest::prettyLog(l->log);
  if (const auto* l = std::get_if<LogFileExists>(&log)) return FileExists::prettyLog(l->log);
  return Shake::prettyLog(std::get<LogShake>(log).log);
}

// Precedence 11 asks the inner text to parenthesise itself as a constructor argument. At the
// default 0 the outer text stays bare; called with 11, it is wrapped too, since 11 > 10.
std::string showLog(const Log& log, int precedence) {
  std::string body;
  if (const auto* l = std::get_if<LogOfInterest>(&log))
    body = "LogOfInterest " + OfInterest::showLog(l->log, 11);
  else if (const auto* l = std::get_if<LogFileExists>(&log))
    body = "LogFileExists " + FileExists::showLog(l->log, 11);
  else
    body = "LogShake " + Shake::showLog(std::get<LogShake>(log).log, 11);
  return pretty::showParen(precedence > 10, body);
}

std::optional<std::string> profileDirectory(const Types::IdeOptions& options) {
  // Presence decides, not content: an option holding an empty string still wins over the
  // environment.
  if (options.optShakeProfiling) return options.optShakeProfiling;
  if (const char* env = std::getenv("TESSEL_BUILD_PROFILING")) return std::string(env);
  return std::nullopt;
}

Types::Result<std::unique_ptr<Shake::IdeState>>
initialise(vesk::plugin::Recorder<Log> recorder, vesk::plugin::Config defaultConfig,
           Shake::IdePlugins plugins, vesk::graph::Rules rules,
           std::shared_ptr<const Client> client, vesk::plugin::Logger logger,
           Core::Debouncer<lsp::NormalizedUri> debouncer, Types::IdeOptions options,
           Shake::WithHieDb withHieDb, std::shared_ptr<Shake::IndexQueue> indexQueue,
           Types::Monitoring monitoring) {
  auto shakeRecorder = vesk::plugin::cmapWithPrio<Shake::Log, Log>(
      [](const Shake::Log& m) { return LogShake{m}; }, recorder);
  // Built-in rules first: the options global, the files of interest, then
  // file existence with the file store (it reads the options).
  vesk::graph::Rules all = Shake::addIdeGlobal(Shake::GlobalIdeOptions{options});
  all += OfInterest::ofInterestRules(vesk::plugin::cmapWithPrio<OfInterest::Log, Log>(
      [](const OfInterest::Log& m) { return LogOfInterest{m}; }, recorder));
  all += FileExists::fileExistsRules(
      vesk::plugin::cmapWithPrio<FileExists::Log, Log>(
          [](const FileExists::Log& m) { return LogFileExists{m}; }, recorder),
      client);
  all += rules;
  // client may be moved only here, once the file-existence rules have been given it. options is
  // read by several arguments of this call, whose evaluation order is unspecified, so none of them
  // may move it.
  return Shake::shakeOpen(shakeRecorder, std::move(client), std::move(defaultConfig),
                          std::move(plugins), std::move(logger), std::move(debouncer),
                          profileDirectory(options), options.optReportProgress, options.optTesting,
                          std::move(withHieDb), std::move(indexQueue), options.optShakeOptions,
                          std::move(monitoring), std::move(all));
}

} // namespace Ruvudizaraz::ODU::Core::Service
