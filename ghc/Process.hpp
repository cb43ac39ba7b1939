// The compiler layer runs its children through the process runner; these
// are its names in this layer.
#pragma once

#include "process/Process.hpp"

namespace ghc {

using process::describe;
using process::findProgram;
using process::JobSlots;
using process::ProcessResult;
using process::ProcessSpec;
using process::runProcess;
using process::Termination;
namespace termination = process::termination;

} // namespace ghc
