// Building and reading document trees: the smart joins that keep a tree in
// haddock-library's normal form (adjacent texts and lists merged), the
// paragraph rule that turns a lone monospaced paragraph into a code block,
// identifiers reduced to their plain names, and the tree's `show` text (the
// form haddock-library's derived `Show` prints, which tests compare with).
//
// Thread-safety: pure functions.
#pragma once

#include "haddock/Types.hpp"

#include <string>
#include <vector>

namespace haddock {

// `docAppend`: merges adjacent texts, definition lists and ordered and
// unordered lists, and drops empty documents.
Doc docAppend(Doc a, Doc b);
// Right fold of `docAppend` over the list, from the empty document.
Doc docConcat(std::vector<Doc> docs);
// A paragraph that is only a monospaced span (blank text around it allowed)
// is a code block; anything else is a paragraph.
Doc docParagraph(Doc d);
// Trailing blanks of a code block's last text are dropped.
Doc docCodeBlock(Doc d);

// Every identifier reduced to its plain name (`toRegular`).
Doc toRegular(Doc d);

// The tree in the text form of haddock-library's derived `Show`, at
// precedence `prec`. With `withNumbers` false, ordered lists print their
// items only, as haddock-library releases before 1.11 hold them.
std::string showDoc(const Doc& d, bool withNumbers = true, int prec = 0);

} // namespace haddock
