// Moving parts of a parsed-module model after an edit above them: every
// span of a declaration, comment or problem shifted by a byte and a line
// delta (columns stay, as the edit ended on an earlier line).
#pragma once

#include "ghc/Syntax.hpp"

namespace ghc {

void shiftDeclaration(Declaration& d, int64_t bytes, int lines);
void shiftSpan(SyntaxSpan& s, int64_t bytes, int lines);

} // namespace ghc
