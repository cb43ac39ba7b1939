// Queries over a module's extended-interface AST at and around a point. For
// now it holds what the rule set needs when it makes a fresh AST: the names
// a type mentions and the type-reference map (each type or class name to the
// spans of the declared or bound identifiers whose types mention it), which
// the references query reads as `typeRefs`.
//
// Thread-safety: pure functions over immutable values.
#pragma once

#include "ghc/HieTypes.hpp"
#include "ghc/Name.hpp"

#include <map>
#include <vector>

namespace Ruvudizaraz::ODU::Spans {

// The names of the type at `index` of `table`, depth first, left to right,
// as the compiler's types give them: a forall's bound variable is included,
// a function arrow's multiplicity is not. Indices outside the table, and a
// table whose references loop, contribute nothing beyond what was reached.
std::vector<ghc::Name> namesInType(const std::vector<ghc::HieTypeFlat>& table,
                                   ghc::TypeIndex index);

using TypeReferences = std::map<ghc::Name, std::vector<ghc::RealSrcSpan>>;

// Over every tree, in order; per tree in pre-order (a node's own spans before
// its descendants'); a name mentioned k times in a node's types gets that
// node's span k times. Occurrences that are only uses contribute nothing.
TypeReferences computeTypeReferences(const ghc::HieASTs& asts,
                                     const std::vector<ghc::HieTypeFlat>& table);

} // namespace Ruvudizaraz::ODU::Spans
