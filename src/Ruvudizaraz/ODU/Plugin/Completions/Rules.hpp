// The two per-file rules of the completion data: the candidates of the
// module's own declarations from its last clean parse, and the candidates of
// its imports from the two import environments (explicit lists dropped, and
// as written) over the module summary and the dependency session. Neither
// has early cutoff or diagnostics; a value missing an input is absent.
//
// Thread-safety: the rules run on the build graph's threads; the interface
// cache and the last clean parses they share are safe to share.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Types.hpp"

namespace Ruvudizaraz::ODU::Core {
template <> struct RuleResult<Plugin::Completions::Types::LocalCompletions> {
  using type = Plugin::Completions::Types::CachedCompletions;
};
template <> struct RuleResult<Plugin::Completions::Types::NonLocalCompletions> {
  using type = Plugin::Completions::Types::CachedCompletions;
};
} // namespace Ruvudizaraz::ODU::Core

namespace Ruvudizaraz::ODU::Plugin::Completions {

// LocalCompletions then NonLocalCompletions.
vesk::graph::Rules completionRules(Core::Shake::Recorder recorder);

} // namespace Ruvudizaraz::ODU::Plugin::Completions
