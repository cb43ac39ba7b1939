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

// The request whose items a resolve method resolves ("codeLens/resolve":
// "textDocument/codeLens"); none for a method that resolves nothing.
std::optional<std::string> resolvedRequestOf(const std::string& resolveMethod);
// The resolve method of a request's items; none when its items are never
// resolved.
std::optional<std::string> resolveMethodOf(const std::string& requestMethod);

// One plugin's answer to a request with each item's data wrapped (an item
// without data gets none): a list of items, or a completion list's items.
nlohmann::json wrapResultData(const PluginId& plugin, const std::string& uri,
                              nlohmann::json result);

} // namespace vesk::plugin
