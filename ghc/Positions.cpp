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
  std::size_t start = 0, lsp = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.push_back(line);
    lspFirst_.push_back(lsp);
    lsp += 1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), '\r'));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::optional<std::string_view> SourceLines::line(std::size_t index) const {
  if (index >= lines_.size()) return std::nullopt;
  return lines_[index];
}

std::size_t SourceLines::lspLineOf(std::size_t index) const {
  if (index < lspFirst_.size()) return lspFirst_[index];
  return lspFirst_.back() + (index - (lspFirst_.size() - 1)) +
         static_cast<std::size_t>(std::count(lines_.back().begin(), lines_.back().end(), '\r'));
}

namespace {

std::uint32_t utf16Length(std::string_view s) {
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    Char c = decodeAt(s, i);
    units += c.astral ? 2 : 1;
    i += c.bytes;
  }
  return units;
}

} // namespace

LspPosition toLspPosition(const SourceLines& text, GhcPosition pos) {
  std::size_t line = static_cast<std::size_t>(std::max(pos.line, 1) - 1);
  std::string_view lineText = text.line(line).value_or(std::string_view{});
  std::uint32_t units = ghcColumnToUtf16(lineText, pos.column);
  // The LSP line is the GHC line's first plus the lone CRs before the
  // column; the character counts from the last of them.
  std::size_t at = utf16ToByteOffset(lineText, units);
  std::size_t crs = 0, segment = 0;
  for (std::size_t i = 0; i < at; ++i)
    if (lineText[i] == '\r') ++crs, segment = i + 1;
  std::uint32_t before = utf16Length(lineText.substr(0, segment));
  return {static_cast<std::uint32_t>(text.lspLineOf(line) + crs), units - before};
}

GhcPosition toGhcPosition(const SourceLines& text, LspPosition pos) {
  // The GHC line holding the LSP line: the last one starting at or before it.
  std::size_t lo = 0, hi = text.size();
  while (hi - lo > 1) {
    std::size_t mid = lo + (hi - lo) / 2;
    (text.lspLineOf(mid) <= pos.line ? lo : hi) = mid;
  }
  std::size_t line = lo;
  std::string_view lineText = *text.line(line);
  std::size_t k = pos.line - text.lspLineOf(line);
  std::size_t crs = static_cast<std::size_t>(std::count(lineText.begin(), lineText.end(), '\r'));
  if (k > crs) {
    // Past the text: the lines beyond count as empty.
    line += k - crs;
    return {static_cast<int>(line) + 1, utf16ToGhcColumn({}, pos.character)};
  }
  std::size_t segment = 0;
  for (std::size_t seen = 0; seen < k; ++segment)
    if (lineText[segment] == '\r') ++seen;
  std::size_t segmentEnd = lineText.find('\r', segment);
  std::uint32_t before = utf16Length(lineText.substr(0, segment));
  std::uint32_t character = pos.character;
  if (segmentEnd != std::string_view::npos)
    character = std::min(character, utf16Length(lineText.substr(segment, segmentEnd - segment)));
  return {static_cast<int>(line) + 1, utf16ToGhcColumn(lineText, before + character)};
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
