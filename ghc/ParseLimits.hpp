// How deep a text may nest for the in-process parser to read it. The
// grammar's trees past about 65,000 levels break tree-sitter's own deletion
// of them (a double free), and the model is built by recursion over the
// tree: parseModuleText refuses a text beyond these limits whole, with one
// problem that says where, and no tree is ever built for it.
#pragma once

#include "ghc/Syntax.hpp"

namespace ghc {

inline constexpr int kMaxNesting = 2000;   // brackets, outside strings and comments
inline constexpr int kMaxTreeDepth = 6000; // levels of the grammar's tree

// The problem of a refused parse; null when the parse was not refused.
const ParseProblem* refusal(const ParsedModule& parsed);

} // namespace ghc
