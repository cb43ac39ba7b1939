// The IDE's own errors as values: what the IDE state's operations (globals,
// files of interest, configuration, start-up) answer when they fail. The
// build graph's errors stay the graph's; they are turned into these where
// the IDE reports them.
#pragma once

#include "result/Result.hpp"

#include <string>

namespace Ruvudizaraz::ODU::Types {

struct IdeError {
  std::string message;
};

template <class T> using Result = result::Result<T, IdeError>;

} // namespace Ruvudizaraz::ODU::Types
