// What the module summary reads of a preprocessed module text besides the
// parse: the C preprocessor's line markers (which lines of the text came from
// which lines of which file, so that an import is placed where it was
// written), and a lexical reading of the header's name and imports for when
// the parse of the text fails around them. GHC's own lexer honours line
// markers and decides "no header" from the first token alone; these follow
// the same rules.
//
// Thread-safety: pure functions.
#pragma once

#include "ghc/Syntax.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// Where a line of the text was written.
struct LineOrigin {
  std::string file;
  int line = 0;
};

struct MarkedText {
  // The text with its line-marker lines blanked: every byte offset and
  // every other line kept, so the parser's spans stay offsets of the text.
  std::string text;
  // origins[i] is where line i + 1 of the text was written.
  std::vector<LineOrigin> origins;
  bool hasMarkers = false;
};

// Line markers "# 12 \"f\" 2", "#line 12 \"f\"" and "{-# LINE 12 \"f\" #-}":
// the line after one is line 12 of f. Lines before any marker are the lines
// of `path`; a marker that names `path` (or the same file spelt otherwise)
// names it as `path`.
MarkedText markLines(std::string_view text, const std::string& path);

// The span of the text placed in the file and line it was written at; its
// columns are kept.
struct PlacedSpan {
  std::string file;
  int startLine = 0, startCol = 0, endLine = 0, endCol = 0;
};
PlacedSpan placeSpan(const MarkedText& marked, const std::string& path, const ghc::SyntaxSpan& s);

// The name in the module header, read as GHC's lexer would: the first token
// after blanks, comments and pragmas is `module`, followed by the module
// name. None when the module has no header (it is then Main).
std::optional<ghc::LocatedName> lexicalModuleName(std::string_view text);

// The import declarations written at the start of a line, outside comments,
// up to the first top-level declaration: module name, package, SOURCE.
std::vector<ghc::ImportDecl> lexicalImports(std::string_view text);

} // namespace Ruvudizaraz::ODU::Core::Compile
