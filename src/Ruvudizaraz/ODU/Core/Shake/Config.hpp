// The client's configuration of all plugins, or of one, read through the
// build graph so that whoever reads it is rebuilt when the settings change.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "vesk-plugin-api/Config.hpp"

namespace Ruvudizaraz::ODU::Core::Shake {

// Depends on GetClientSettings; unparsable settings give the client's
// current configuration (or the default one without a client).
vesk::plugin::Config getClientConfigAction(Action& a);

// Throws "Plugin not found: PluginId \"<id>\"" for an unknown plugin.
vesk::plugin::PluginConfig getPluginConfigAction(Action& a, const vesk::plugin::PluginId& id);

} // namespace Ruvudizaraz::ODU::Core::Shake
