// Syntax as shown in names and details; see SyntaxText.hpp.
#include "ghc/SyntaxText.hpp"

#include <algorithm>

namespace ghc {

// Walks the bytes once while an iterator moves through the sorted comments alongside; white space
// and comments merely set a flag, which becomes one blank when the next kept byte arrives.
std::string renderSource(std::string_view text, const std::vector<Comment>& comments,
                         uint32_t startByte, uint32_t endByte) {
  endByte = std::min<uint32_t>(endByte, static_cast<uint32_t>(text.size()));
  std::string out;
  bool blank = false;
  // Finds the first comment ending after startByte, so one already open there is dropped too.
  auto it = std::lower_bound(comments.begin(), comments.end(), startByte,
                             [](const Comment& c, uint32_t b) { return c.span.endByte <= b; });
  for (uint32_t b = startByte; b < endByte;) {
    while (it != comments.end() && it->span.endByte <= b)
      ++it;
    if (it != comments.end() && it->span.startByte <= b) {
      blank = true; // a comment separates like white space
      b = it->span.endByte;
      continue;
    }
    char c = text[b++];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = true;
      continue;
    }
    // Written late, so gaps at either end leave nothing.
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

} // namespace ghc
