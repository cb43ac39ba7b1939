// The built-in plugin list.
#include "Ruvudizaraz/ODU/Plugin/VESK/Tessel.hpp"

#include "Ruvudizaraz/ODU/LSP/HoverDefinition.hpp"
#include "Ruvudizaraz/ODU/LSP/Outline.hpp"

namespace Ruvudizaraz::ODU::Plugin::VESK::Tessel {

pretty::Doc prettyLog(const Log& log) {
  if (const auto* l = std::get_if<LogTypeLenses>(&log)) return TypeLenses::prettyLog(l->log);
  if (const auto* l = std::get_if<LogCompletions>(&log)) return Completions::prettyLog(l->log);
  return LSP::Notifications::prettyLog(std::get<LogNotifications>(log).log);
}

std::vector<PluginDescriptor> descriptors(vesk::plugin::Recorder<Log> recorder) {
  return {LSP::Notifications::descriptor(
              vesk::plugin::cmapWithPrio<LSP::Notifications::Log, Log>(
                  [](const LSP::Notifications::Log& l) { return LogNotifications{l}; }, recorder),
              vesk::plugin::PluginId{"tessel-core"}),
          LSP::HoverDefinition::descriptor(vesk::plugin::PluginId{"tessel-hover-and-symbols"}),
          LSP::Outline::descriptor(vesk::plugin::PluginId{"tessel-outline"}),
          TypeLenses::descriptor(
              vesk::plugin::cmapWithPrio<TypeLenses::Log, Log>(
                  [](const TypeLenses::Log& l) { return LogTypeLenses{l}; }, recorder),
              vesk::plugin::PluginId{"tessel-type-lenses"}),
          Completions::descriptor(
              vesk::plugin::cmapWithPrio<Completions::Log, Log>(
                  [](const Completions::Log& l) { return LogCompletions{l}; }, recorder),
              vesk::plugin::PluginId{"tessel-completions"})};
}

} // namespace Ruvudizaraz::ODU::Plugin::VESK::Tessel
