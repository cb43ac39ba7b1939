// The text of a piece of syntax as a name or detail shows it: the source
// between two byte offsets with its comments dropped and every run of white
// space folded to one blank, trimmed. "instance Show {- x -} T" names the
// instance "Show T", and a head written over three lines reads as one.
//
// Thread-safety: pure functions.
#pragma once

#include "ghc/Syntax.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ghc {

// comments are the module's, in source order (ParsedModule::comments).
std::string renderSource(std::string_view text, const std::vector<Comment>& comments,
                         uint32_t startByte, uint32_t endByte);

inline std::string renderSource(std::string_view text, const std::vector<Comment>& comments,
                                const SyntaxSpan& span) {
  return renderSource(text, comments, span.startByte, span.endByte);
}

} // namespace ghc
