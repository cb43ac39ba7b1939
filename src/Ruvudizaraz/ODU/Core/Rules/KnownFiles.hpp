// Project-wide keys over state the IDE keeps outside the build graph: the
// known targets the session loader publishes and the client's settings.
// Both rerun in every build but change their readers only when the hash
// stored with the state changed.
//
// Thread-safety: the registered bodies run on the build graph's threads and
// only read the guarded state.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Logger.hpp"

namespace Ruvudizaraz::ODU::Core {

vesk::graph::Rules knownFilesRule(vesk::plugin::Recorder<Core::Log> recorder);

} // namespace Ruvudizaraz::ODU::Core
