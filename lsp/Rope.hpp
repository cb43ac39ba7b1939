// An immutable rope of UTF-8 text addressed by protocol positions (0-based
// lines, UTF-16 columns). Nodes are shared between versions, so a copy costs
// O(1) and an edit O(log n + length of the touched lines).
//
// Lines end where the protocol ends them: at "\n", "\r\n" and a lone "\r"
// (the compiler breaks lines at "\n" only; ghc/Positions converts between
// the two). Positions past a line's end stop before its terminator.
//
// Thread-safety: immutable; values may be shared freely between threads.
#pragma once

#include "lsp/Types.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace lsp {

class Rope {
public:
  Rope() = default;
  explicit Rope(std::string_view text);

  std::size_t byteLength() const;
  // Number of lines: one more than the number of line ends.
  std::size_t lineCount() const;
  std::string toString() const;
  // Bytes [from, to), clamped to the text.
  std::string substring(std::size_t from, std::size_t to) const;
  // The text of line `n` without its terminator; empty past the end.
  std::string line(std::size_t n) const;

  // The byte offset of a position. A line past the last is the end of the
  // text; a column past the line's end is the line's end; a column inside a
  // surrogate pair (the middle of a character above U+FFFF) is the start of
  // that character. Always a character boundary.
  std::size_t offsetOf(const Position& p) const;
  // The position of a byte offset (clamped; rounded down to a character start).
  Position positionOf(std::size_t offset) const;

  // Replaces bytes [from, to) (clamped, and swapped when inverted).
  Rope splice(std::size_t from, std::size_t to, std::string_view text) const;
  // Replaces a range of positions, as a content change of the protocol does.
  Rope replace(const Range& range, std::string_view text) const;

  struct Node;

private:
  explicit Rope(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

} // namespace lsp
