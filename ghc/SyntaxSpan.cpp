// Byte offsets to GHC line/column spans.
#include "ghc/SyntaxSpan.hpp"

#include <algorithm>

namespace ghc {

// The leading 0 gives even an empty text one line. "a\nb" yields 0 and 2; a final newline opens
// one more, empty line.
LineIndex::LineIndex(std::string_view text) : text_(text), bom_(text.starts_with("\xEF\xBB\xBF")) {
  starts_.push_back(0);
  for (uint32_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts_.push_back(i + 1);
}

uint32_t LineIndex::lineStart(int line) const {
  if (line < 1) return 0;
  if (line > lineCount()) return static_cast<uint32_t>(text_.size());
  return starts_[line - 1];
}

// A tab at columns 1 to 8 leads to 9, at 9 to 17.
int advanceColumn(std::string_view text, uint32_t from, uint32_t to, int col) {
  for (uint32_t i = from; i < to && i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t')
      col = ((col - 1) / 8 + 1) * 8 + 1;
    else if ((c & 0xC0) != 0x80) // count lead bytes only: one per code point
      ++col;
  }
  return col;
}

std::pair<int, int> LineIndex::location(uint32_t b) const {
  b = std::min<uint32_t>(b, static_cast<uint32_t>(text_.size()));
  auto it = std::upper_bound(starts_.begin(), starts_.end(), b);
  auto line = static_cast<int>(it - starts_.begin());
  uint32_t from = starts_[line - 1];
  // The min keeps offsets inside the mark at column 1.
  if (line == 1 && bom_) from = std::min<uint32_t>(b, 3); // GHC drops a byte-order mark
  return {line, advanceColumn(text_, from, b, 1)};
}

SyntaxSpan LineIndex::exactSpan(uint32_t start, uint32_t end) const {
  auto [sl, sc] = location(start);
  auto [el, ec] = location(end);
  return SyntaxSpan{sl, sc, el, ec, start, end};
}

static bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Clamping end before start keeps start <= end. A range of blanks only collapses to an empty span
// at its end.
SyntaxSpan LineIndex::span(uint32_t start, uint32_t end) const {
  end = std::min<uint32_t>(end, static_cast<uint32_t>(text_.size()));
  start = std::min(start, end);
  while (start < end && isBlank(text_[start]))
    ++start;
  while (end > start && isBlank(text_[end - 1]))
    --end;
  return exactSpan(start, end);
}

} // namespace ghc
