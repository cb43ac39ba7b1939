// The client's settings as a project-wide key, so that plugin configuration
// read inside rules is tracked; it reruns in every build and changes its
// readers only when the settings' hash changed.
//
// `usePropertyAction` reads one of a plugin's own properties through it.
//
// Thread-safety: the registered body only reads the guarded configuration.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Logger.hpp"
#include "vesk-plugin-api/Plugin.hpp"
#include "vesk-plugin-api/Properties.hpp"

#include <optional>
#include <string>

namespace Ruvudizaraz::ODU::Core {

vesk::graph::Rules getClientSettingsRule(vesk::plugin::Recorder<Core::Log> recorder);

// The value of the plugin's property `key` in the client's settings (its
// default when the settings leave it out or give it the wrong type); none
// for a key the declarations do not have. The caller depends on the client
// settings. Throws for a plugin id without a descriptor.
std::optional<nlohmann::json> usePropertyAction(vesk::graph::Action& a, const std::string& key,
                                                const vesk::plugin::PluginId& plugin,
                                                const vesk::plugin::Properties& properties);

} // namespace Ruvudizaraz::ODU::Core
