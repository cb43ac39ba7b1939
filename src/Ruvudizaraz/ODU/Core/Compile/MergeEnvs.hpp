// The dependency session of a module: its own session with the home
// modules it depends on loaded (their interfaces, where their files are, the
// module graph), merged from the sessions of its direct dependencies, each
// of which already holds its own dependencies.
//
// Thread-safety: any thread; the dependency sessions' finder caches are read
// once each and never changed.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"

#include <memory>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// `extra` is the direct dependencies' own information; it overrides what the
// merged sessions hold for the same modules.
GHC::Compat::HscEnv mergeEnvs(const GHC::Compat::HscEnv& base,
                              std::shared_ptr<const GHC::ModuleGraph> graph,
                              const GHC::ModSummary& summary,
                              const std::vector<GHC::Compat::HomeModInfo>& extra,
                              const std::vector<GHC::Compat::HscEnv>& dependencies);

} // namespace Ruvudizaraz::ODU::Core::Compile
