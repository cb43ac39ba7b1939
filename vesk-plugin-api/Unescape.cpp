// Haskell 2010 escapes: character escapes, ASCII control names, ^X controls,
// decimal/hex/octal code points, the empty escape \& and string gaps.
#include "vesk-plugin-api/Unescape.hpp"

#include "pretty/Utf8.hpp"

#include <array>
#include <cctype>
#include <cstdint>

namespace vesk::plugin {

namespace {

// Longest names first where one is a prefix of another (SO / SOH).
constexpr std::array<std::pair<std::string_view, uint32_t>, 34> kAscii = {{
    {"NUL", 0},  {"SOH", 1},  {"STX", 2},  {"ETX", 3},  {"EOT", 4},  {"ENQ", 5},   {"ACK", 6},
    {"BEL", 7},  {"BS", 8},   {"HT", 9},   {"LF", 10},  {"VT", 11},  {"FF", 12},   {"CR", 13},
    {"SO", 14},  {"SI", 15},  {"DLE", 16}, {"DC1", 17}, {"DC2", 18}, {"DC3", 19},  {"DC4", 20},
    {"NAK", 21}, {"SYN", 22}, {"ETB", 23}, {"CAN", 24}, {"EM", 25},  {"SUB", 26},  {"ESC", 27},
    {"FS", 28},  {"GS", 29},  {"RS", 30},  {"US", 31},  {"SP", 32},  {"DEL", 127},
}};

bool digitOf(char c, int base, int& v) {
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else
    return false;
  return v < base;
}

// Reads one escape after the backslash at body[i]; i ends after it.
bool readEscape(std::string_view body, size_t& i, std::string& out) {
  if (i >= body.size()) return false;
  char c = body[i];
  const char* simple = "abfnrtv\\\"'";
  const char* values = "\a\b\f\n\r\t\v\\\"'";
  for (int k = 0; simple[k]; ++k)
    if (c == simple[k]) {
      out += values[k];
      ++i;
      return true;
    }
  if (c == '&') { // the empty escape
    ++i;
    return true;
  }
  if (std::isspace(static_cast<unsigned char>(c))) { // a string gap: \ spaces \.
    while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i])))
      ++i;
    if (i >= body.size() || body[i] != '\\') return false;
    ++i;
    return true;
  }
  if (c == '^') {
    if (i + 1 >= body.size()) return false;
    char x = body[i + 1];
    if (x < '@' || x > '_') return false;
    out += static_cast<char>(x - '@');
    i += 2;
    return true;
  }
  int base = 10;
  if (c == 'x' || c == 'o') {
    base = c == 'x' ? 16 : 8;
    ++i;
  }
  int v;
  if (i < body.size() && digitOf(body[i], base, v)) {
    uint64_t cp = 0;
    while (i < body.size() && digitOf(body[i], base, v)) {
      cp = cp * base + v;
      if (cp > 0x10FFFF) return false;
      ++i;
    }
    pretty::appendUtf8(out, static_cast<char32_t>(cp));
    return true;
  }
  if (base != 10) return false;
  // SOH before SO: try three-letter names first.
  for (size_t len : {3u, 2u})
    for (const auto& [name, cp] : kAscii)
      if (name.size() == len && body.substr(i, len) == name) {
        out += static_cast<char>(cp);
        i += len;
        return true;
      }
  return false;
}

} // namespace

// With keepSyntax, escapes that stand for a quote, a backslash or a control
// character stay as written (with a following \&), so the literal still
// reads as one literal; only printable characters are decoded.
static std::optional<std::string> decodeBody(std::string_view body, bool keepSyntax) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '\\') {
      out += body[i++];
      continue;
    }
    size_t start = i++;
    std::string decoded;
    if (!readEscape(body, i, decoded)) return std::nullopt;
    bool keep = keepSyntax && decoded.size() == 1 &&
                (decoded[0] == '"' || decoded[0] == '\\' ||
                 static_cast<unsigned char>(decoded[0]) < 0x20 || decoded[0] == 0x7F);
    if (!keep) {
      out += decoded;
      continue;
    }
    out.append(body.substr(start, i - start));
    if (body.substr(i, 2) == "\\&") {
      out += "\\&";
      i += 2;
    }
  }
  return out;
}

std::optional<std::string> unescapeLiteralBody(std::string_view body) {
  return decodeBody(body, false);
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t q = text.find('"', i);
    if (q == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    // A quote inside a character literal ('"') does not open a string.
    if (q > 0 && text[q - 1] == '\'' && q + 1 < text.size() && text[q + 1] == '\'') {
      out.append(text.substr(i, q + 2 - i));
      i = q + 2;
      continue;
    }
    out.append(text.substr(i, q + 1 - i));
    size_t j = q + 1;
    while (j < text.size() && text[j] != '"')
      j += text[j] == '\\' ? 2 : 1;
    if (j >= text.size()) return std::nullopt;
    auto body = decodeBody(text.substr(q + 1, j - q - 1), true);
    if (!body) return std::nullopt;
    out += *body;
    out += '"';
    i = j + 1;
  }
  return out;
}

} // namespace vesk::plugin
