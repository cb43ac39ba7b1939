// The parser of haddock's documentation-comment markup: paragraphs, lists,
// definition lists, code blocks and bird tracks, examples, properties,
// headers and grid tables, and inside them the inline markup (emphasis,
// bold, monospace, identifiers, module links, hyperlinks, pictures, math,
// anchors, character references and backslash escapes). It yields the same
// tree as haddock-library's `parseParas` and `parseString`; ordered lists also
// keep the number each item was written with.
//
// Parsing never fails: text that is no markup stays text. Input is UTF-8
// (invalid bytes read as U+FFFD).
//
// Thread-safety: pure functions.
#pragma once

#include "haddock/Types.hpp"

#include <string_view>

namespace haddock {

// The haddock-library release whose reading is followed where releases
// differ: 1.10 (GHC 9.0's haddock) or 1.11 (GHC 9.6's), which also closes an
// identifier with a backtick after its trailing quotes ("`foldl'`").
enum class Dialect { Haddock110, Haddock111 };

// A whole comment: paragraph structure and inline markup. An `@since` line
// goes into the metadata, not the tree.
MetaDoc parseParas(std::string_view input, Dialect dialect = Dialect::Haddock110);

// Inline markup only, the text taken as one paragraph's content.
Doc parseString(std::string_view input, Dialect dialect = Dialect::Haddock110);

} // namespace haddock
