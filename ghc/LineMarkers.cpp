// Line markers of preprocessor output; see LineMarkers.hpp.
#include "ghc/LineMarkers.hpp"

#include <cctype>
#include <filesystem>
#include <string>

namespace ghc {
namespace {

// Drops the backslash of an escape and keeps the character after it, so an escaped quote gives a
// plain quote. A lone backslash at the very end is kept.
std::string unescape(std::string_view quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    out.push_back(quoted[i]);
  }
  return out;
}

// Works on the text alone and reads no disk, so "./src/../A.hs" and "A.hs" compare equal. An empty
// result falls back to the path as given.
std::string normalised(std::string_view path) {
  std::string n = std::filesystem::path(path).lexically_normal().string();
  return n.empty() ? std::string(path) : n;
}

} // namespace

std::optional<LineMarker> parseLineMarker(std::string_view line) {
  if (line.empty() || line[0] != '#') return std::nullopt;
  std::size_t i = 1;
  auto blanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
  };
  blanks();
  if (line.substr(i).starts_with("line")) {
    i += 4;
    std::size_t before = i;
    blanks();
    // A blank must follow the word: "#line1" and "#linear" are no markers, though "#12" is.
    if (i == before) return std::nullopt;
  }
  std::size_t digits = i;
  long n = 0;
  // The bound keeps n at or below 999999999, which fits an int.
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && n < 100000000)
    n = n * 10 + (line[i++] - '0');
  if (i == digits) return std::nullopt;
  LineMarker m{static_cast<int>(n), {}};
  blanks();
  if (i < line.size() && line[i] == '"') {
    std::size_t start = ++i;
    // A backslash takes the next character with it, so an escaped quote does not end the name. The
    // double step may pass the end, which then counts as an unclosed quote.
    while (i < line.size() && line[i] != '"')
      i += line[i] == '\\' ? 2 : 1;
    if (i >= line.size()) return std::nullopt;
    m.fileQuoted = line.substr(start, i - start);
  }
  return m;
}

LineMap LineMap::fromMarkers(std::string_view buffer, std::string_view ownFile) {
  LineMap map;
  map.identity_ = false;
  const std::string own = normalised(ownFile);
  bool inOwn = false; // before the first marker the origin is unknown
  int next = 0;
  std::size_t start = 0;
  while (start <= buffer.size()) {
    std::size_t nl = buffer.find('\n', start);
    std::string_view line =
        buffer.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (auto m = parseLineMarker(line)) {
      // A marker without a name changes only the line number and stays in the current file.
      if (!m->fileQuoted.empty()) inOwn = normalised(unescape(m->fileQuoted)) == own;
      next = m->line;
      map.real_.push_back(0);
    } else {
      int real = inOwn && next > 0 ? next : 0;
      map.real_.push_back(real);
      if (real > 0) {
        if (map.buffer_.size() < static_cast<std::size_t>(real)) map.buffer_.resize(real, 0);
        if (map.buffer_[real - 1] == 0) map.buffer_[real - 1] = static_cast<int>(map.real_.size());
      }
      ++next;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return map;
}

std::optional<int> LineMap::realLine(int bufferLine) const {
  // The identity map does not know the buffer's length, so it sets no upper limit.
  if (identity_) return bufferLine >= 1 ? std::optional<int>(bufferLine) : std::nullopt;
  if (bufferLine < 1 || static_cast<std::size_t>(bufferLine) > real_.size()) return std::nullopt;
  int r = real_[bufferLine - 1];
  return r > 0 ? std::optional<int>(r) : std::nullopt;
}

std::optional<int> LineMap::bufferLine(int realLine) const {
  if (identity_) return realLine >= 1 ? std::optional<int>(realLine) : std::nullopt;
  if (realLine < 1 || static_cast<std::size_t>(realLine) > buffer_.size()) return std::nullopt;
  int b = buffer_[realLine - 1];
  return b > 0 ? std::optional<int>(b) : std::nullopt;
}

} // namespace ghc
