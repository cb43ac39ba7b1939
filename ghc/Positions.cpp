// Conversions between GHC columns and LSP UTF-16 characters; see Positions.hpp.
#include "ghc/Positions.hpp"

#include <algorithm>

namespace ghc {
namespace {

// One decoded character of a line: its byte length and whether it is a tab or
// needs a surrogate pair in UTF-16.
struct Char {
  std::size_t bytes;
  bool tab;
  bool astral;
};

// Decodes the character at s[i] leniently: a malformed or truncated sequence
// counts as a single one-byte character.
Char decodeAt(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, b == '\t', false};
  std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {1, false, false};
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return {1, false, false};
  return {len, false, len == 4};
}

int nextColumn(int column, bool tab) {
  return tab ? (((column - 1) >> 3) + 1) * 8 + 1 : column + 1;
}

} // namespace

std::uint32_t ghcColumnToUtf16(std::string_view lineText, int column) {
  column = std::max(column, 1);
  int col = 1;
  std::uint32_t units = 0;
  std::size_t i = 0;
  while (i < lineText.size() && col < column) {
    Char c = decodeAt(lineText, i);
    int next = nextColumn(col, c.tab);
    if (next > column) break; // inside a tab's stretch: stay at the tab
    col = next;
    units += c.astral ? 2 : 1;
    i += c.bytes;
  }
  if (i >= lineText.size() && col < column) units += static_cast<std::uint32_t>(column - col);
  return units;
}

int utf16ToGhcColumn(std::string_view lineText, std::uint32_t character) {
  int col = 1;
  std::uint32_t units = 0;
  std::size_t i = 0;
  while (i < lineText.size() && units < character) {
    Char c = decodeAt(lineText, i);
    std::uint32_t width = c.astral ? 2 : 1;
    if (units + width > character) break; // splits a surrogate pair
    units += width;
    col = nextColumn(col, c.tab);
    i += c.bytes;
  }
  if (i >= lineText.size() && units < character) col += static_cast<int>(character - units);
  return col;
}

std::size_t utf16ToByteOffset(std::string_view lineText, std::uint32_t character) {
  std::uint32_t units = 0;
  std::size_t i = 0;
  while (i < lineText.size() && units < character) {
    Char c = decodeAt(lineText, i);
    std::uint32_t width = c.astral ? 2 : 1;
    if (units + width > character) break;
    units += width;
    i += c.bytes;
  }
  return i;
}

SourceLines::SourceLines(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::optional<std::string_view> SourceLines::line(std::size_t index) const {
  if (index >= lines_.size()) return std::nullopt;
  return lines_[index];
}

LspPosition toLspPosition(const SourceLines& text, GhcPosition pos) {
  std::uint32_t line = static_cast<std::uint32_t>(std::max(pos.line, 1) - 1);
  std::string_view lineText = text.line(line).value_or(std::string_view{});
  return {line, ghcColumnToUtf16(lineText, pos.column)};
}

GhcPosition toGhcPosition(const SourceLines& text, LspPosition pos) {
  std::string_view lineText = text.line(pos.line).value_or(std::string_view{});
  return {static_cast<int>(pos.line) + 1, utf16ToGhcColumn(lineText, pos.character)};
}

LspRange spanToRange(const SourceLines& text, const GhcSpan& span) {
  return {toLspPosition(text, {span.startLine, span.startCol}),
          toLspPosition(text, {span.endLine, span.endCol})};
}

GhcSpan rangeToSpan(const SourceLines& text, const LspRange& range, std::string file) {
  GhcPosition start = toGhcPosition(text, range.start), end = toGhcPosition(text, range.end);
  return {std::move(file), start.line, start.column, end.line, end.column};
}

} // namespace ghc
