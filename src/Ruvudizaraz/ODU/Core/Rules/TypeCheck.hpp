// The typecheck rule (a file's parsed module compiled in its dependency
// session: the type errors shown for the file and the start of everything
// that needs types) and the compilation-need rule (whether a module must be
// compiled to object code because modules that import it, directly or
// further up, run Template Haskell).
//
// Thread-safety: the rule bodies share nothing but the values they read.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules/Parse.hpp"

namespace Ruvudizaraz::ODU::Core {

vesk::graph::Rules typeCheckRule(RulesRecorder recorder);

// The body after the reads; also what rebuilding an interface runs.
std::pair<std::vector<Types::FileDiagnostic>, std::optional<TcModuleResult>>
typeCheckRuleDefinition(vesk::graph::Action& a, const GHC::Compat::HscEnv& session,
                        const ParsedModule& parsed, bool objectCode = false);

// The answer and its cutoff bytes ("0", "1", "2": no linkable, byte code,
// object code).
std::pair<std::optional<std::string>, std::optional<std::optional<LinkableType>>>
needsCompilationRule(vesk::graph::Action& a, const Types::NormalizedFilePath& file);

// The registration mainRule makes of it: with Template Haskell support, a
// rise in need alone counts as a change; without, no file needs anything.
vesk::graph::Rules needsCompilationRules(bool enableTemplateHaskell, RulesRecorder recorder);

} // namespace Ruvudizaraz::ODU::Core
