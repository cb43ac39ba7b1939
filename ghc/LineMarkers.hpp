// Lines of a preprocessed buffer against lines of the file the user edits.
// The parser reads what the preprocessors wrote: C preprocessor output
// (`ghc -E`, hundreds of lines of included headers before the module's first
// line) and unlit output (one #line marker above the module). Their line
// markers ("# 12 \"A.hs\" 2", "#line 1 \"A.lhs\"") say which file and line
// the next buffer line comes from; lines of other files have no place in the
// edited file. Every range computed from the buffer passes through this map
// before it leaves the server, and positions of the edited file pass through
// it the other way before they are looked up in the buffer.
//
// Thread-safety: immutable after construction.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace ghc {

class LineMap {
public:
  // Every buffer line is the same line of the edited file.
  LineMap() = default;

  // The map of a preprocessor's output: a marker line, a line before the
  // first marker and a line of a file other than ownFile map to nothing.
  // ownFile is compared with the markers' names after lexical normalisation.
  static LineMap fromMarkers(std::string_view buffer, std::string_view ownFile);

  // 1-based lines both ways; nothing when the line has no counterpart.
  std::optional<int> realLine(int bufferLine) const;
  std::optional<int> bufferLine(int realLine) const;
  bool isIdentity() const { return identity_; }

private:
  bool identity_ = true;
  std::vector<int> real_;   // by buffer line - 1; 0 for none
  std::vector<int> buffer_; // by real line - 1; 0 for none; the first buffer line wins
};

// A line marker's line number and file name, or nothing for any other
// line.
struct LineMarker {
  int line = 0;
  std::string_view fileQuoted; // between the quotes, escapes kept; empty when none
};
std::optional<LineMarker> parseLineMarker(std::string_view line);

} // namespace ghc
