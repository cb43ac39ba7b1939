/*
 * Builds command ids and protocol command objects, with the id's form set in one function so that
 * advertised ids and the ids inside commands agree.
 */
#include "vesk-plugin-api/CommandId.hpp"

namespace vesk::plugin {

std::string mkLspCmdId(const std::string& processId, const PluginId& plugin,
                       const std::string& commandId) {
  // The parts are joined without escaping: "12", "fmt" and "run" give "12:fmt:run".
  return processId + ":" + plugin.text + ":" + commandId;
}

nlohmann::json mkLspCommand(const std::string& processId, const PluginId& plugin,
                            const std::string& commandId, const std::string& title,
                            std::optional<std::vector<nlohmann::json>> arguments) {
  nlohmann::json cmd{{"title", title}, {"command", mkLspCmdId(processId, plugin, commandId)}};
  // No arguments leaves the member out, while an empty vector still writes an empty array.
  if (arguments) cmd["arguments"] = *arguments;
  return cmd;
}

std::vector<std::string>
allLspCmdIds(const std::string& processId,
             const std::vector<std::pair<PluginId, std::vector<std::string>>>& commands) {
  std::vector<std::string> out;
  for (const auto& [plugin, ids] : commands)
    for (const auto& id : ids)
      out.push_back(mkLspCmdId(processId, plugin, id));
  return out;
}

} // namespace vesk::plugin
