// The compile the interface rules run to regenerate a stale interface: the
// typecheck rule's compile step over the file's parsed module, with object
// code when a linkable is needed and the recompilation flags appended.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules/Iface.hpp"

namespace Ruvudizaraz::ODU::Core {

Rules::IfaceCompileStep ifaceCompileStep();

} // namespace Ruvudizaraz::ODU::Core
