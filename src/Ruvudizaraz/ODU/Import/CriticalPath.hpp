// A module's place on the module graph's critical path: how long the chain of
// modules above it is (importers, their importers, ...). Compiles wait for
// free job slots by it, so that when slots are short the module that holds
// up the longest chain goes first.
#pragma once

#include "Ruvudizaraz/ODU/Import/DependencyInformation.hpp"

#include <cstddef>

namespace Ruvudizaraz::ODU::Import {

// The number of modules on the longest chain of importers from the file up,
// the file not counted: 0 for a module nothing imports or a file the graph
// does not know. Import cycles (an error node's) are not followed twice.
std::size_t dependentChainLength(const DependencyInformation& info, const NormalizedFilePath& file);

} // namespace Ruvudizaraz::ODU::Import
