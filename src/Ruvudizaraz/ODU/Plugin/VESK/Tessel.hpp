// The plugins the core itself provides, as plugin descriptors. The
// navigation, completion and type-lens plugins join the list as their
// modules land.
#pragma once

#include "Ruvudizaraz/ODU/LSP/Notifications.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions.hpp"
#include "Ruvudizaraz/ODU/Plugin/TypeLenses.hpp"

#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::VESK::Tessel {

struct LogNotifications {
  LSP::Notifications::Log log;
};
struct LogTypeLenses {
  TypeLenses::Log log;
};
struct LogCompletions {
  Completions::Log log;
};
using Log = std::variant<LogNotifications, LogTypeLenses, LogCompletions>;
pretty::Doc prettyLog(const Log& log);

std::vector<PluginDescriptor> descriptors(vesk::plugin::Recorder<Log> recorder);

} // namespace Ruvudizaraz::ODU::Plugin::VESK::Tessel
