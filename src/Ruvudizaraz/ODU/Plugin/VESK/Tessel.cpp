// The built-in plugin list.
#include "Ruvudizaraz/ODU/Plugin/VESK/Tessel.hpp"

#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/LSP/HoverDefinition.hpp"
#include "Ruvudizaraz/ODU/LSP/Outline.hpp"

namespace Ruvudizaraz::ODU::Plugin::VESK::Tessel {

// Tries two wrappers and takes the third as given, so an alternative added to Log without a branch
// here would make std::get throw std::bad_variant_access. showLog below has the same shape and
// needs the same care.
pretty::Doc prettyLog(const Log& log) {
  if (const auto* l = std::get_if<LogTypeLenses>(&log)) return TypeLenses::prettyLog(l->log);
  if (const auto* l = std::get_if<LogCompletions>(&log)) return Completions::prettyLog(l->log);
  return LSP::Notifications::prettyLog(std::get<LogNotifications>(log).log);
}

// The inner log is shown at precedence 11, as a constructor's argument, so it can bracket itself.
// The whole is bracketed only above 10: precedence 0 gives LogCompletions and its argument bare,
// 11 puts round brackets about both.
std::string showLog(const Log& log, int precedence) {
  std::string out;
  if (const auto* l = std::get_if<LogTypeLenses>(&log))
    out = "LogTypeLenses " + TypeLenses::showLog(l->log, 11);
  else if (const auto* l = std::get_if<LogCompletions>(&log))
    out = "LogCompletions " + Completions::showLog(l->log, 11);
  else
    out =
        "LogNotifications " + LSP::Notifications::showLog(std::get<LogNotifications>(log).log, 11);
  return precedence > 10 ? "(" + out + ")" : out;
}

namespace {

// Navigation and the outline under one id, so that the client's settings of
// that plugin switch both.
PluginDescriptor hoverAndSymbols(vesk::plugin::PluginId id) {
  PluginDescriptor d = LSP::HoverDefinition::descriptor(id);
  // merge takes over only the methods that d lacks; for a method in both, the navigation handler
  // stays.
  d.pluginHandlers.merge(LSP::Outline::descriptor(id).pluginHandlers);
  auto& hover = d.pluginHandlers.at("textDocument/hover");
  // The old handler moves into the closure before the closure is assigned to the same slot, so the
  // wrapper owns it and cannot call itself. The at() above throws if navigation registers no hover
  // handler.
  hover = [navigate = std::move(hover)](auto& ctx, const vesk::plugin::PluginId& pid,
                                        Core::Shake::IdeState& ide, const nlohmann::json& params) {
    Core::Shake::ideLogger(ide)(vesk::plugin::Priority::Debug, "Tessel.hover entered (ideLogger)");
    return navigate(ctx, pid, ide, params);
  };
  return d;
}

} // namespace

std::vector<PluginDescriptor> descriptors(vesk::plugin::Recorder<Log> recorder) {
  // Each plugin logs its own type; the adapters wrap that in the matching Log alternative before
  // it reaches the shared recorder.
  return {hoverAndSymbols(vesk::plugin::PluginId{"tessel-hover-and-symbols"}),
          Completions::descriptor(
              vesk::plugin::cmapWithPrio<Completions::Log, Log>(
                  [](const Completions::Log& l) { return LogCompletions{l}; }, recorder),
              vesk::plugin::PluginId{"tessel-completions"}),
          TypeLenses::descriptor(
              vesk::plugin::cmapWithPrio<TypeLenses::Log, Log>(
                  [](const TypeLenses::Log& l) { return LogTypeLenses{l}; }, recorder),
              vesk::plugin::PluginId{"tessel-type-lenses"}),
          LSP::Notifications::descriptor(
              vesk::plugin::cmapWithPrio<LSP::Notifications::Log, Log>(
                  [](const LSP::Notifications::Log& l) { return LogNotifications{l}; }, recorder),
              vesk::plugin::PluginId{"tessel-core"})};
}

} // namespace Ruvudizaraz::ODU::Plugin::VESK::Tessel
