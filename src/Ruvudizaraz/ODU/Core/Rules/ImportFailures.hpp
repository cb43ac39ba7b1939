// Why a file could not be compiled when its own text is not to blame: an
// import of a workspace module that left no interface behind (the module
// failed to compile, was itself left uncompiled by its imports, or its
// interface or extended interface could not be read). Each such import gets
// one diagnostic at the import, naming the module and where to look, so a
// module that was never checked does not look clean.
//
// Imports that cannot be located and import cycles are not reported here:
// the located-imports and cycle rules report those.
//
// Thread-safety: reads the build graph only; no state of its own.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vesk::graph {
class Action;
}

namespace Ruvudizaraz::ODU::Core {

inline constexpr const char* sourceImport = "import";

// Why the module of `file` has no interface, as the text an importer shows
// after the module's name; none when it has one. The reads follow the
// interface rule's own path, so no key is computed that the interface did
// not need.
std::optional<std::string> missingInterfaceReason(vesk::graph::Action& a,
                                                  const Types::NormalizedFilePath& file);

// One diagnostic per import of `file` whose module has no interface, at the
// module's name in the import, in import order (a module imported twice is
// reported at its first import).
std::vector<Types::FileDiagnostic> importFailureDiagnostics(vesk::graph::Action& a,
                                                            const Types::NormalizedFilePath& file);

} // namespace Ruvudizaraz::ODU::Core
