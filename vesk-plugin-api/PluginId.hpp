// A plugin's identifier: a text, with the derived text form `PluginId "abc"`.
#pragma once

#include <functional>
#include <string>

namespace vesk::plugin {

struct PluginId {
  std::string text;
  friend bool operator==(const PluginId&, const PluginId&) = default;
  friend auto operator<=>(const PluginId&, const PluginId&) = default;
};

// `PluginId "abc"`, the id as a Haskell string literal.
std::string showPluginId(const PluginId& id);

} // namespace vesk::plugin

template <> struct std::hash<vesk::plugin::PluginId> {
  std::size_t operator()(const vesk::plugin::PluginId& p) const noexcept {
    return std::hash<std::string>{}(p.text);
  }
};
