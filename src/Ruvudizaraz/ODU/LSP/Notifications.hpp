// The editor's document and workspace notifications as updates of the IDE
// state, offered as the built-in plugin "tessel-core". The handlers run on
// the reactor thread, one notification at a time.
#pragma once

#include "Ruvudizaraz/ODU/Core/FileStore.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"
#include "Ruvudizaraz/ODU/Plugin.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <functional>
#include <optional>
#include <variant>

namespace Ruvudizaraz::ODU::LSP::Notifications {

struct LogShake {
  Core::Shake::Log log;
};
struct LogFileStore {
  Core::FileStore::Log log;
};
using Log = std::variant<LogShake, LogFileStore>;
pretty::Doc prettyLog(const Log& log);
std::string showLog(const Log& log, int precedence = 0);

// "[(path,change type),...]": the log line's tail and the restart reason of
// a watched-files notification.
std::string showFileChanges(const Core::FileStore::FileChanges& changes);

inline constexpr unsigned tesselNotificationsPluginPriority = 100;

// Runs the action on the file the URI names; does nothing for other URIs.
void whenUriFile(const std::string& uri,
                 const std::function<void(const lsp::NormalizedFilePath&)>& f);

Plugin::PluginDescriptor descriptor(vesk::plugin::Recorder<Log> recorder,
                                    vesk::plugin::PluginId id);

} // namespace Ruvudizaraz::ODU::LSP::Notifications
