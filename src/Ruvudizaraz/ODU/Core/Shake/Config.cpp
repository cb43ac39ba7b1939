// Client and plugin configuration actions.
#include "Ruvudizaraz/ODU/Core/Shake/Config.hpp"

#include "pretty/Show.hpp"

namespace Ruvudizaraz::ODU::Core::Shake {

// Parses the client settings held in the build graph into a plugin configuration, with the
// client's current configuration as fallback, and picks one plugin's part of it on request.
vesk::plugin::Config getClientConfigAction(Action& a) {
  ShakeExtras& extras = getShakeExtras(a);
  std::optional<vesk::plugin::Config> current;
  if (extras.client)
    if (auto cfg = extras.client->config())
      if (const auto* c = std::any_cast<vesk::plugin::Config>(cfg.get())) current = *c;
  // Read even when the client already gave a configuration: this call makes the caller depend on
  // the settings.
  HashedClientSettings settings = useNoFile_(a, GetClientSettings{});
  vesk::plugin::Config fallback = current.value_or(vesk::plugin::Config{});
  if (!settings.settings) return fallback;
  auto parsed = vesk::plugin::parseConfig(extras.idePlugins.configDescriptors(), fallback,
                                          *settings.settings);
  // Any other outcome of the parse is dropped without an error, and the fallback is answered.
  if (auto* c = std::get_if<vesk::plugin::Config>(&parsed)) return *c;
  return fallback;
}

vesk::plugin::PluginConfig getPluginConfigAction(Action& a, const vesk::plugin::PluginId& id) {
  vesk::plugin::Config config = getClientConfigAction(a);
  ShakeExtras& extras = getShakeExtras(a);
  for (const auto& d : extras.idePlugins.ipMap())
    if (d.pluginId == id) return vesk::plugin::pluginConfigOf(config, d);
  throw std::runtime_error("Plugin not found: PluginId " + pretty::showString(id.text));
}

} // namespace Ruvudizaraz::ODU::Core::Shake
