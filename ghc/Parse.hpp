// In-process parsing of Haskell source into the parsed-module model, on the
// tree-sitter grammar. It always yields a model; error and missing nodes
// make it a failed parse while what did parse stays available. The user's
// parse errors themselves come from GHC's compile, not from here.
#pragma once

#include "ghc/Syntax.hpp"
#include "ghc/TreeSitter.hpp"

#include <optional>
#include <stop_token>
#include <string_view>

namespace ghc {

// The text the grammar is given for text, with the same byte offsets:
// tabs after the first non-blank character of a line become blanks (the
// grammar rejects a tab before an operator, "1\t+ 2", which GHC accepts;
// an interior tab never moves a layout column as the grammar counts them),
// and each character beyond the basic plane, which the grammar cannot lex,
// becomes four ASCII characters of its class (letter, upper-case letter,
// digit, symbol). Names and spans are always read from the real text.
std::string grammarText(std::string_view text);

// Parses text (UTF-8, already unlit) with a fresh parser.
ParsedModule parseModuleText(std::string_view text);
// The same, given up as soon as `stop` fires: none then. A build that is
// being cancelled does not wait for a long parse.
std::optional<ParsedModule> parseModuleText(std::string_view text, std::stop_token stop);

// Builds the model from tree, a parse of grammarText(text). parser serves the recovery
// reparses of top-level chunks that an error swallowed.
ParsedModule buildParsedModule(const TSTree* tree, std::string_view text, TsParser& parser);

// Appends d to a declaration list, merging adjacent equations of one
// function into one binding as GHC does.
void appendDeclaration(std::vector<Declaration>& out, Declaration d);

// Byte offsets (of line starts) from from on where a top-level declaration
// may begin under the layout rule: lines whose first non-blank character
// stands in the given GHC column, outside block comments, other than
// comment and CPP lines.
std::vector<uint32_t> topLevelStarts(std::string_view text, uint32_t from, int column);

} // namespace ghc
