// Command ids as the server advertises them, "<process id>:<plugin>:<command>",
// so that several servers in one client do not claim each other's commands.
#pragma once

#include "vesk-plugin-api/PluginId.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::plugin {

std::string mkLspCmdId(const std::string& processId, const PluginId& plugin,
                       const std::string& commandId);

// A protocol Command {title, command, arguments?}.
nlohmann::json mkLspCommand(const std::string& processId, const PluginId& plugin,
                            const std::string& commandId, const std::string& title,
                            std::optional<std::vector<nlohmann::json>> arguments);

// Every command id of the given plugins, in order.
std::vector<std::string>
allLspCmdIds(const std::string& processId,
             const std::vector<std::pair<PluginId, std::vector<std::string>>>& commands);

} // namespace vesk::plugin
