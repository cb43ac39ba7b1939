// The core rule set as one registration: the rules' globals, then every core
// rule in a fixed order.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Logger.hpp"

namespace Ruvudizaraz::ODU::Core {

vesk::graph::Rules mainRule(vesk::plugin::Recorder<Core::Log> recorder, const RulesConfig& config);

} // namespace Ruvudizaraz::ODU::Core
