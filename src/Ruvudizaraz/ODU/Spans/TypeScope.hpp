// The type names in scope in a module, as GHC 9.6's printer asks about them
// for its promotion ticks: a promoted data constructor is ticked only where
// a type constructor or class of its name is in scope unqualified, one the
// module declares or one an import brings in unqualified (the implicit
// Prelude among them). GHC 9.0 ticks every promoted name, so its types need
// no scope.
//
// Thread-safety: a scope answers on one thread at a time (it fills itself
// on the first question).
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "ghc/Name.hpp"
#include "ghc/Syntax.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::Spans {

// Whether the compiler of this version prints promotion ticks by the scope
// (9.6), not on every promoted name (9.0; also an unknown version).
bool promotionTicksFollowScope(std::string_view compilerVersion);

// The type constructors and classes the module itself declares: its own
// things in the kind map.
std::vector<std::string> ownTypeNames(const Core::DocAndKindMap& docs, const ghc::Module& module);

// The question `ghc::PprOptions::typeInScope` asks, for a module with these
// imports (as its summary holds them) and its own type-level names. The
// imports' interfaces are read on the first question only: most types show
// no promoted constructor. Where the imports cannot be worked out (GHC
// would reject them) every name counts as in scope, so every promoted name
// is ticked. Valid while `session` and `names` are.
std::function<bool(std::string_view occ)> typeNamesInScope(const GHC::Compat::HscEnv& session,
                                                           ghc::NameCache& names,
                                                           std::vector<ghc::ImportDecl> imports,
                                                           std::vector<std::string> ownTypeNames);

} // namespace Ruvudizaraz::ODU::Spans
