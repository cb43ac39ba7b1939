// Span helpers between the compiler's positions and the editor's. GHC counts
// lines and columns from 1, columns in code points with a tab advancing to the
// next multiple of 8 (plus one); LSP counts from 0, characters in UTF-16 code
// units. Every conversion needs the line's text: a plain "subtract one" is
// wrong after a tab or a character outside the Basic Multilingual Plane.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ghc {

// A 1-based position as GHC reports it.
struct GhcPosition {
  int line = 1;
  int column = 1;
  bool operator==(const GhcPosition&) const = default;
};

// A 0-based position as LSP counts it (UTF-16 code units).
struct LspPosition {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  bool operator==(const LspPosition&) const = default;
};

struct LspRange {
  LspPosition start;
  LspPosition end;
  bool operator==(const LspRange&) const = default;
};

// A located span of a compiler message: file as GHC printed it, 1-based.
struct GhcSpan {
  std::string file;
  int startLine = 1;
  int startCol = 1;
  int endLine = 1;
  int endCol = 1;
  bool operator==(const GhcSpan&) const = default;
};

// The UTF-16 offset in lineText of GHC's 1-based column. A column inside a
// tab's stretch maps to the tab itself; columns past the end of the line
// count one unit each (GHC's end columns may point one past the last
// character). Invalid UTF-8 bytes count as one character each.
std::uint32_t ghcColumnToUtf16(std::string_view lineText, int column);

// GHC's 1-based column of a UTF-16 offset in lineText. An offset that splits a
// surrogate pair maps to the column of that character; offsets past the end
// count one column each.
int utf16ToGhcColumn(std::string_view lineText, std::uint32_t character);

// The byte offset in lineText of a UTF-16 offset (clamped to the line's
// length; never splits a UTF-8 sequence).
std::size_t utf16ToByteOffset(std::string_view lineText, std::uint32_t character);

// The lines of a text as both sides count them. GHC ends a line at '\n'
// only (a lone '\r' is one more column to it), while LSP also ends one at
// "\r\n" and at a lone '\r'; each GHC line is one or more LSP lines.
// Holds views: the text must outlive it. Immutable; safe to share between
// threads.
class SourceLines {
public:
  explicit SourceLines(std::string_view text);
  // Number of GHC lines.
  std::size_t size() const { return lines_.size(); }
  // The 0-based GHC line without its "\n" or "\r\n", or nothing past the end.
  std::optional<std::string_view> line(std::size_t index) const;
  // The 0-based LSP line on which GHC line `index` starts (past the end,
  // the lines beyond are counted on as if empty).
  std::size_t lspLineOf(std::size_t index) const;

private:
  std::vector<std::string_view> lines_;
  std::vector<std::size_t> lspFirst_; // per GHC line, its first LSP line
};

// Through the text, both ways: tabs, UTF-16 and LSP's extra line ends are
// taken into account. An LSP character past the end of a line that ends in
// a lone '\r' stops at that '\r'.
LspPosition toLspPosition(const SourceLines& text, GhcPosition pos);
GhcPosition toGhcPosition(const SourceLines& text, LspPosition pos);

// The LSP range of a span in the given text. Lines and columns below 1 are
// treated as 1; a line outside the text converts its column without a line
// text (one unit per column).
LspRange spanToRange(const SourceLines& text, const GhcSpan& span);
// The span of `file` that an LSP range covers in the given text.
GhcSpan rangeToSpan(const SourceLines& text, const LspRange& range, std::string file);

} // namespace ghc
