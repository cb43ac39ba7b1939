// The plugins the core itself provides, as plugin descriptors: navigation
// with the outline, completions, type lenses and the document notifications,
// in that order.
#pragma once

#include "Ruvudizaraz/ODU/LSP/Notifications.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions.hpp"
#include "Ruvudizaraz/ODU/Plugin/TypeLenses.hpp"

#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::VESK::Tessel {

struct LogNotifications {
  LSP::Notifications::Log log;
};
struct LogCompletions {
  Completions::Log log;
};
struct LogTypeLenses {
  TypeLenses::Log log;
};
using Log = std::variant<LogNotifications, LogCompletions, LogTypeLenses>;
pretty::Doc prettyLog(const Log& log);
// The constructor-notation text form ("LogCompletions (...)").
std::string showLog(const Log& log, int precedence = 0);

std::vector<PluginDescriptor> descriptors(vesk::plugin::Recorder<Log> recorder);

} // namespace Ruvudizaraz::ODU::Plugin::VESK::Tessel
