// Source spans of the parsed-module model in GHC's convention: 1-based lines,
// 1-based columns counted in code points, a tab advancing to the column after
// the next multiple of 8, end column one past the last character. They are
// computed from byte offsets with the text at hand, so they meet the spans
// GHC writes into its own output.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ghc {

struct SyntaxSpan {
  int startLine = 0;
  int startCol = 0;
  int endLine = 0;
  int endCol = 0;
  uint32_t startByte = 0;
  uint32_t endByte = 0;
  friend bool operator==(const SyntaxSpan&, const SyntaxSpan&) = default;
};

// Whether byte offset b lies in the span (end inclusive, as cursor tests want).
inline bool spanContainsByte(const SyntaxSpan& s, uint32_t b) {
  return s.startByte <= b && b <= s.endByte;
}

// Line starts of one text, for byte offset to line/column conversion.
// Immutable after construction; safe to share between threads. The text
// must outlive the index.
class LineIndex {
public:
  explicit LineIndex(std::string_view text);

  // 1-based line and GHC column of byte offset b (clamped to the text).
  std::pair<int, int> location(uint32_t b) const;
  // The span of bytes [start, end), with leading and trailing white space
  // trimmed first (grammar nodes may begin at the blank before a token).
  SyntaxSpan span(uint32_t start, uint32_t end) const;
  // The span of exactly [start, end).
  SyntaxSpan exactSpan(uint32_t start, uint32_t end) const;

  std::string_view text() const { return text_; }
  // Byte offset of the start of 1-based line (clamped).
  uint32_t lineStart(int line) const;
  int lineCount() const { return static_cast<int>(starts_.size()); }

private:
  std::string_view text_;
  bool bom_; // a leading byte-order mark takes no column
  std::vector<uint32_t> starts_;
};

// GHC's column after advancing over the bytes [from, to) of one line,
// starting at column col.
int advanceColumn(std::string_view text, uint32_t from, uint32_t to, int col);

} // namespace ghc
