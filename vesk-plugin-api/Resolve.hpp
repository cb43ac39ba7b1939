// Resolve requests (completion and code-lens resolve) come back without the
// document or the plugin: the data of an item is wrapped with both when it
// is sent, and unwrapped to route the resolve request.
#pragma once

#include "vesk-plugin-api/PluginId.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk::plugin {

struct ResolveData {
  PluginId plugin;
  std::string uri;
  nlohmann::json data;
};

nlohmann::json wrapResolveData(const PluginId& plugin, const std::string& uri, nlohmann::json data);

// None when the value is not wrapped data.
std::optional<ResolveData> unwrapResolveData(const nlohmann::json& value);

} // namespace vesk::plugin
