// The client's settings as a project-wide key, so that plugin configuration
// read inside rules is tracked; it reruns in every build and changes its
// readers only when the settings' hash changed.
//
// Thread-safety: the registered body only reads the guarded configuration.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Logger.hpp"

namespace Ruvudizaraz::ODU::Core {

vesk::graph::Rules getClientSettingsRule(vesk::plugin::Recorder<Core::Log> recorder);

} // namespace Ruvudizaraz::ODU::Core
