/*
 * Tags the data of answer items with the plugin and document they came from, and reads that tag
 * back. On the way out, wrapResultData finds the item list and passes its elements to wrapItem,
 * which replaces data in place through wrapResolveData; on the way back, unwrapResolveData
 * recovers the three parts. One table of method pairs serves the lookups in both directions.
 */
#include "vesk-plugin-api/Resolve.hpp"

#include <array>
#include <utility>

namespace vesk::plugin {

namespace {

// (resolve method, request whose items it resolves)
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kResolvePairs = {{
    {"codeLens/resolve", "textDocument/codeLens"},
    {"completionItem/resolve", "textDocument/completion"},
    {"codeAction/resolve", "textDocument/codeAction"},
}};

void wrapItem(const PluginId& plugin, const std::string& uri, nlohmann::json& item) {
  if (!item.is_object()) return;
  auto d = item.find("data");
  if (d == item.end()) return;
  *d = wrapResolveData(plugin, uri, std::move(*d));
}

} // namespace

nlohmann::json wrapResolveData(const PluginId& plugin, const std::string& uri,
                               nlohmann::json data) {
  return {{"plugin_id", plugin.text}, {"uri", uri}, {"value", std::move(data)}};
}

std::optional<ResolveData> unwrapResolveData(const nlohmann::json& value) {
  // find on a non-object would yield end anyway, but the rule is explicit: wrapped data is an
  // object with string plugin_id and uri. A missing value is tolerated and becomes null.
  if (!value.is_object()) return std::nullopt;
  auto p = value.find("plugin_id");
  auto u = value.find("uri");
  if (p == value.end() || !p->is_string() || u == value.end() || !u->is_string())
    return std::nullopt;
  auto v = value.find("value");
  return ResolveData{PluginId{p->get<std::string>()}, u->get<std::string>(),
                     v == value.end() ? nlohmann::json() : *v};
}

std::optional<std::string> resolvedRequestOf(const std::string& resolveMethod) {
  for (auto [resolve, request] : kResolvePairs)
    if (resolve == resolveMethod) return std::string(request);
  return std::nullopt;
}

std::optional<std::string> resolveMethodOf(const std::string& requestMethod) {
  for (auto [resolve, request] : kResolvePairs)
    if (request == requestMethod) return std::string(resolve);
  return std::nullopt;
}

nlohmann::json wrapResultData(const PluginId& plugin, const std::string& uri,
                              nlohmann::json result) {
  nlohmann::json* items = &result;
  // A null result, or an object without items, is not an array and passes through unchanged.
  if (result.is_object() && result.contains("items")) items = &result["items"];
  if (items->is_array())
    for (auto& item : *items)
      wrapItem(plugin, uri, item);
  return result;
}

} // namespace vesk::plugin
