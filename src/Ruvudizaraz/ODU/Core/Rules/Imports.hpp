// The rules over imports: where each import of a file comes from, the
// workspace's module graph, and the import-cycle report of a file.
//
// Thread-safety: the registered bodies run on the build graph's threads and
// share nothing but what they read through it.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Logger.hpp"

namespace Ruvudizaraz::ODU::Core {

vesk::graph::Rules getLocatedImportsRule(vesk::plugin::Recorder<Core::Log> recorder);
vesk::graph::Rules reportImportCyclesRule(vesk::plugin::Recorder<Core::Log> recorder);
vesk::graph::Rules getModuleGraphRule(vesk::plugin::Recorder<Core::Log> recorder);

} // namespace Ruvudizaraz::ODU::Core
