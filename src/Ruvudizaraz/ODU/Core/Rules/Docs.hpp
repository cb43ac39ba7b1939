// The rules of a module's documentation and kind map (`GetDocMap`, for hover
// and completion documentation) and of its local bindings (`GetBindings`,
// for completions of local names). Neither keeps cutoff bytes: every rerun
// counts as a change for its readers.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Logger.hpp"

namespace Ruvudizaraz::ODU::Core {

// Built from the last typechecked version of the module, its dependency
// session and its extended-interface AST, each stale-allowed.
vesk::graph::Rules getDocMapRule(vesk::plugin::Recorder<Log> recorder);

// Built from the module's current extended-interface AST when this run made
// it; an AST loaded from disk gives no value.
vesk::graph::Rules getBindingsRule(vesk::plugin::Recorder<Log> recorder);

} // namespace Ruvudizaraz::ODU::Core
