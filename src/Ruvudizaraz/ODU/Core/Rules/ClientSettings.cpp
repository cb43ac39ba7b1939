// GetClientSettings over the IDE configuration.
#include "Ruvudizaraz/ODU/Core/Rules/ClientSettings.hpp"

#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Session.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Config.hpp"

namespace Ruvudizaraz::ODU::Core {

// Registers a rule without a file whose cutoff bytes are the encoded settings hash and whose value
// is the hashed settings, and reads single plugin properties from a configuration fetched through
// the same action.
vesk::graph::Rules getClientSettingsRule(vesk::plugin::Recorder<Core::Log> recorder) {
  return Shake::defineEarlyCutOffNoFile<
      GetClientSettings>(shakeRecorder(std::move(recorder)), [](vesk::graph::Action& a,
                                                                const GetClientSettings&) {
    // Without the forced rerun, changed settings would go unnoticed unless some recorded
    // dependency changed too.
    a.alwaysRerun();
    HashedClientSettings settings = IdeConfiguration::getIdeConfiguration(a).clientSettings;
    // The hash is encoded before the pair's constructor moves the settings out, since braces
    // evaluate left to right.
    return std::pair{encodeInt64(static_cast<std::int64_t>(settings.hash)), std::move(settings)};
  });
}

std::optional<nlohmann::json> usePropertyAction(vesk::graph::Action& a, const std::string& key,
                                                const vesk::plugin::PluginId& plugin,
                                                const vesk::plugin::Properties& properties) {
  vesk::plugin::PluginConfig config = Shake::getPluginConfigAction(a, plugin);
  return vesk::plugin::useProperty(key, properties, config.plcConfig);
}

} // namespace Ruvudizaraz::ODU::Core
