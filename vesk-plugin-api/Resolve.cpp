#include "vesk-plugin-api/Resolve.hpp"

namespace vesk::plugin {

nlohmann::json wrapResolveData(const PluginId& plugin, const std::string& uri,
                               nlohmann::json data) {
  return {{"plugin_id", plugin.text}, {"uri", uri}, {"value", std::move(data)}};
}

std::optional<ResolveData> unwrapResolveData(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto p = value.find("plugin_id");
  auto u = value.find("uri");
  if (p == value.end() || !p->is_string() || u == value.end() || !u->is_string())
    return std::nullopt;
  auto v = value.find("value");
  return ResolveData{PluginId{p->get<std::string>()}, u->get<std::string>(),
                     v == value.end() ? nlohmann::json() : *v};
}

} // namespace vesk::plugin
