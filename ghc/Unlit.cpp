// Unlitting literate Haskell with line numbers kept.
#include "ghc/Unlit.hpp"

#include <cctype>

namespace ghc {
namespace {

bool blank(std::string_view line) {
  for (char c : line)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

bool startsWithCommand(std::string_view line, std::string_view command) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  return line.substr(i).starts_with(command);
}

} // namespace

bool isLiterateFile(std::string_view path) {
  return path.ends_with(".lhs") || path.ends_with(".lhs-boot");
}

UnlitResult unlit(std::string_view src) {
  UnlitResult r;
  r.text.reserve(src.size());
  enum class Prev { Blank, Bird, Comment } prev = Prev::Blank;
  bool inCode = false;
  int lineNo = 0;
  size_t pos = 0;
  while (pos < src.size()) {
    ++lineNo;
    size_t end = src.find('\n', pos);
    bool newline = end != std::string_view::npos;
    if (!newline) end = src.size();
    std::string_view line = src.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = newline ? end + 1 : end;

    Prev kind = Prev::Comment;
    if (inCode) {
      if (startsWithCommand(line, "\\end{code}")) {
        inCode = false;
        kind = Prev::Blank;
      } else {
        r.text += line;
        kind = Prev::Blank; // LaTeX code never borders on bird lines
      }
    } else if (startsWithCommand(line, "\\begin{code}")) {
      inCode = true;
      kind = Prev::Blank;
    } else if (!line.empty() && line[0] == '>') {
      // As GHC's unlit does: the '>' becomes a blank and tabs are expanded
      // to 8-column stops, so columns stay those of the literate file.
      r.text += ' ';
      size_t col = 1;
      for (char ch : line.substr(1)) {
        if (ch == '\t') {
          do
            r.text += ' ';
          while (++col % 8 != 0);
        } else {
          r.text += ch;
          if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++col;
        }
      }
      kind = Prev::Bird;
    } else if (!line.empty() && line[0] == '#') {
      r.text += line; // CPP lines pass through
      kind = Prev::Blank;
    } else if (blank(line)) {
      kind = Prev::Blank;
    }
    // Bird code must be set off from prose by a blank line, as GHC demands.
    if (!r.error && ((kind == Prev::Bird && prev == Prev::Comment) ||
                     (kind == Prev::Comment && prev == Prev::Bird)))
      r.error = UnlitError{"program line next to comment", lineNo};
    prev = kind;
    if (newline) r.text += '\n';
  }
  if (inCode && !r.error) r.error = UnlitError{"missing \\end{code}", lineNo};
  return r;
}

} // namespace ghc
