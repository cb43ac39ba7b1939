// Places in files: path and URI helpers, placeholders, the span reader.
#include "Ruvudizaraz/ODU/Types/Location.hpp"

#include <fmt/format.h>
#include <limits>

namespace Ruvudizaraz::ODU::Types {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isSymbolChar(char c) {
  switch (c) {
  case '!':
  case '#':
  case '$':
  case '%':
  case '&':
  case '*':
  case '+':
  case '.':
  case '/':
  case '<':
  case '=':
  case '>':
  case '?':
  case '@':
  case '\\':
  case '^':
  case '|':
  case '-':
  case '~':
  case ':':
    return true;
  default:
    return false;
  }
}

int digitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v >= 0 && v < base ? v : -1;
}

struct Num {
  std::int64_t value;
  std::size_t end;
};

std::size_t skipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && isBlank(s[i]))
    ++i;
  return i;
}

// An unsigned integer lexeme at `i` (decimal, 0x hexadecimal, 0o octal),
// negated when `negative`. A lexeme with a fraction or an exponent is not an
// integer; a value outside 64 bits is refused rather than wrapped.
std::optional<Num> integerLexeme(std::string_view s, std::size_t i, bool negative) {
  if (i >= s.size() || digitValue(s[i], 10) < 0) return std::nullopt;
  int base = 10;
  if (s[i] == '0' && i + 1 < s.size()) {
    char p = s[i + 1];
    if ((p == 'x' || p == 'X') && i + 2 < s.size() && digitValue(s[i + 2], 16) >= 0) base = 16;
    if ((p == 'o' || p == 'O') && i + 2 < s.size() && digitValue(s[i + 2], 8) >= 0) base = 8;
    if (base != 10) i += 2;
  }
  // Magnitudes up to 2^63 (the most negative value) are representable.
  const unsigned __int128 limit =
      static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  unsigned __int128 acc = 0;
  bool overflow = false;
  for (int d; i < s.size() && (d = digitValue(s[i], base)) >= 0; ++i) {
    acc = acc * base + d;
    if (acc > limit) {
      overflow = true;
      acc = limit + 1; // keep scanning the lexeme without growing further
    }
  }
  if (base == 10) {
    if (i + 1 < s.size() && s[i] == '.' && digitValue(s[i + 1], 10) >= 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && digitValue(s[j], 10) >= 0) return std::nullopt;
    }
  }
  if (overflow) return std::nullopt;
  std::int64_t v = negative ? static_cast<std::int64_t>(-static_cast<__int128>(acc))
                            : static_cast<std::int64_t>(acc);
  return Num{v, i};
}

// A number as Haskell's reader of Int takes it: blanks first, an optional
// lone "-" (blanks may follow), the integer, the whole in any number of
// parentheses with blanks inside them.
std::optional<Num> readNumber(std::string_view s, std::size_t i) {
  i = skipBlanks(s, i);
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '(') {
    auto inner = readNumber(s, i + 1);
    if (!inner) return std::nullopt;
    std::size_t j = skipBlanks(s, inner->end);
    if (j < s.size() && s[j] == ')') return Num{inner->value, j + 1};
    return std::nullopt;
  }
  if (s[i] == '-') {
    // "-" must be a symbol of its own ("--" or "-+" is another symbol).
    if (i + 1 < s.size() && isSymbolChar(s[i + 1])) return std::nullopt;
    return integerLexeme(s, skipBlanks(s, i + 1), true);
  }
  return integerLexeme(s, i, false);
}

bool validSpan(const RealSrcSpan& sp) {
  return sp.srcSpanSLine >= 1 && sp.srcSpanSCol >= 1 && sp.srcSpanELine >= 1 && sp.srcSpanECol >= 1;
}

using Readings = std::vector<std::pair<RealSrcSpan, std::string>>;

void add(Readings& out, RealSrcSpan sp, std::string_view rest) {
  if (validSpan(sp)) out.emplace_back(std::move(sp), std::string(rest));
}

// line ":" column ["-" column]
void singleLine(std::string_view s, std::size_t i, const std::string& file, Readings& out) {
  auto line = readNumber(s, i);
  if (!line || line->end >= s.size() || s[line->end] != ':') return;
  auto col = readNumber(s, line->end + 1);
  if (!col) return;
  add(out, RealSrcSpan{file, line->value, col->value, line->value, col->value}, s.substr(col->end));
  if (col->end < s.size() && s[col->end] == '-') {
    if (auto end = readNumber(s, col->end + 1))
      add(out, RealSrcSpan{file, line->value, col->value, line->value, end->value},
          s.substr(end->end));
  }
}

// "(" line "," column ")"
std::optional<std::pair<Num, Num>> parenLocation(std::string_view s, std::size_t i) {
  if (i >= s.size() || s[i] != '(') return std::nullopt;
  auto line = readNumber(s, i + 1);
  if (!line || line->end >= s.size() || s[line->end] != ',') return std::nullopt;
  auto col = readNumber(s, line->end + 1);
  if (!col || col->end >= s.size() || s[col->end] != ')') return std::nullopt;
  return std::pair{*line, Num{col->value, col->end + 1}};
}

// "(" location ")" "-" "(" location ")"
void multiLine(std::string_view s, std::size_t i, const std::string& file, Readings& out) {
  auto start = parenLocation(s, i);
  if (!start || start->second.end >= s.size() || s[start->second.end] != '-') return;
  auto end = parenLocation(s, start->second.end + 1);
  if (!end) return;
  add(out,
      RealSrcSpan{file, start->first.value, start->second.value, end->first.value,
                  end->second.value},
      s.substr(end->second.end));
}

} // namespace

const NormalizedFilePath& emptyFilePath() {
  return lsp::emptyNormalizedFilePath();
}

const NormalizedUri& emptyPathUri() {
  static const NormalizedUri uri{lsp::hashUriText("file://"), "file://"};
  return uri;
}

NormalizedFilePath toNormalizedFilePathPrime(std::string_view path) {
  if (path.empty()) return emptyFilePath();
  return lsp::toNormalizedFilePath(path);
}

NormalizedFilePath fromUri(const NormalizedUri& uri) {
  if (auto path = lsp::uriToNormalizedFilePath(uri)) return *path;
  static const NormalizedFilePath unknown = lsp::toNormalizedFilePath(noFilePath);
  return unknown;
}

std::optional<std::string> uriToFilePathPrime(const Uri& uri) {
  if (uri.getUri == emptyPathUri().text) return std::string();
  return lsp::uriToFilePath(uri);
}

NormalizedUri filePathToUriPrime(const NormalizedFilePath& path) {
  return lsp::normalizedFilePathToUri(path);
}

std::string showPosition(const Position& p) {
  return fmt::format("{}:{}", lsp::addUInt(p.line, 1), lsp::addUInt(p.character, 1));
}

std::vector<std::pair<RealSrcSpan, std::string>> readSrcSpan(std::string_view text) {
  Readings out;
  // Without a file part.
  singleLine(text, 0, std::string(), out);
  multiLine(text, 0, std::string(), out);
  // With a file part ending at each colon (a file name may hold colons).
  for (std::size_t colon = text.find(':', 1); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    std::string file(text.substr(0, colon));
    singleLine(text, colon + 1, file, out);
    multiLine(text, colon + 1, file, out);
  }
  return out;
}

} // namespace Ruvudizaraz::ODU::Types
