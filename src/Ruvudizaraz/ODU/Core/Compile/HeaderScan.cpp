// Line markers and the lexical reading of a header; see HeaderScan.hpp.
#include "Ruvudizaraz/ODU/Core/Compile/HeaderScan.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <tuple>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

// Traces preprocessed module text back to the files its lines came from, and reads a module's name
// and imports straight from the characters, without a parse tree. markLines walks the text once,
// records an origin for each line and blanks the markers; placeSpan later uses those origins to
// move a span to the file and line it was written at. The lexical half pairs Reader, a cursor that
// moves forward over tokens, with Positions, which turns the byte offsets Reader reports into
// lines and columns. Both hold views, so the text must outlive them.
bool isSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool isUpper(char c) {
  return std::isupper(static_cast<unsigned char>(c)) != 0;
}
// The quote mark counts because Haskell names may contain it, as in foldl'. Bytes from 0x80 up
// count so that a UTF-8 letter, which takes several bytes, does not cut a name in two.
bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '\'' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A marker's line number and file, or none for any other line.
std::optional<LineOrigin> lineMarker(std::string_view line) {
  std::size_t p;
  if (line.starts_with("# "))
    p = 2;
  else if (line.starts_with("#line "))
    p = 6;
  else if (line.starts_with("{-# LINE "))
    p = 9;
  else
    return std::nullopt;
  while (p < line.size() && line[p] == ' ')
    ++p;
  std::size_t digits = p;
  while (p < line.size() && isDigit(line[p]))
    ++p;
  // A directive such as "# define X" has the prefix but no number, and is turned away here.
  if (p == digits) return std::nullopt;
  int n = std::stoi(std::string(line.substr(digits, p - digits)));
  while (p < line.size() && line[p] == ' ')
    ++p;
  if (p >= line.size() || line[p] != '"') return std::nullopt;
  std::string file;
  for (++p; p < line.size() && line[p] != '"'; ++p) {
    // The backslash is dropped and the character after it kept as it stands, so an escaped quote
    // does not end the name.
    if (line[p] == '\\' && p + 1 < line.size()) ++p;
    file.push_back(line[p]);
  }
  if (p >= line.size()) return std::nullopt;
  return LineOrigin{std::move(file), n};
}

// Compares spellings, not files on disk: relative paths are taken from the current directory and
// dot segments folded, so "./src/../M.hs" equals "M.hs", but symbolic links are not followed. A
// path that cannot be made absolute counts as a different file.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  auto na = fs::absolute(a, ec).lexically_normal();
  if (ec) return false;
  auto nb = fs::absolute(b, ec).lexically_normal();
  return !ec && na == nb;
}

// Offsets to GHC's 1-based lines and code-point columns.
class Positions {
public:
  explicit Positions(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  ghc::SyntaxSpan span(std::size_t from, std::size_t to) const {
    ghc::SyntaxSpan s;
    std::tie(s.startLine, s.startCol) = at(from);
    std::tie(s.endLine, s.endCol) = at(to);
    s.startByte = static_cast<uint32_t>(from);
    s.endByte = static_cast<uint32_t>(to);
    return s;
  }

private:
  std::pair<int, int> at(std::size_t offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset) - 1;
    int col = 1;
    // UTF-8 continuation bytes have the top bits 10 and are not counted, so a two-byte letter
    // moves the column by one.
    for (std::size_t i = *it; i < offset; ++i)
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++col;
    return {static_cast<int>(it - starts_.begin()) + 1, col};
  }
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// A reader of the tokens that can stand before and inside an import
// declaration: blanks, comments and pragmas are skipped between them.
class Reader {
public:
  explicit Reader(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}
  std::size_t pos() const { return pos_; }
  bool atEnd() const { return pos_ >= text_.size(); }

  // Skips blanks and comments; a pragma is kept when keepPragmas.
  void skip(bool keepPragmas = false) {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (isSpace(c)) {
        ++pos_;
      } else if (c == '#' && (pos_ == 0 || text_[pos_ - 1] == '\n')) {
        skipLine(); // a shebang or a directive line
      } else if (at("{-#") && keepPragmas) {
        return;
      } else if (at("{-")) {
        skipBlock();
      } else if (lineComment()) {
        skipLine();
      } else {
        return;
      }
    }
  }

  bool keyword(std::string_view word) {
    if (!at(word)) return false;
    std::size_t end = pos_ + word.size();
    // Keeps "imports" or "module'" from matching a shorter keyword. The cursor moves only on a
    // full match, so callers can try one word after another.
    if (end < text_.size() && isIdentChar(text_[end])) return false;
    pos_ = end;
    return true;
  }

  // {-# NAME #-} with NAME in any case.
  bool pragma(std::string_view name) {
    if (!at("{-#")) return false;
    std::size_t p = pos_ + 3;
    while (p < text_.size() && isSpace(text_[p]))
      ++p;
    std::size_t q = p;
    while (q < text_.size() && isIdentChar(text_[q]))
      ++q;
    std::string word(text_.substr(p, q - p));
    for (auto& ch : word)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Whatever stands between the name and the close is passed over with it. The word was
    // upper-cased above, so callers must give the name in upper case.
    std::size_t close = text_.find("#-}", q);
    if (word != name || close == std::string_view::npos) return false;
    pos_ = close + 3;
    return true;
  }

  std::optional<std::string> stringLiteral() {
    if (!at("\"")) return std::nullopt;
    std::size_t close = text_.find('"', pos_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string s(text_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return s;
  }

  // A module name: conids joined by dots. [from, to) of its text.
  std::optional<std::pair<std::size_t, std::size_t>> moduleName() {
    std::size_t p = pos_;
    for (;;) {
      if (p >= text_.size() || !isUpper(text_[p])) return std::nullopt;
      while (p < text_.size() && isIdentChar(text_[p]))
        ++p;
      // A dot joins two parts only when an upper-case letter follows: "Data.Map" is read whole,
      // while "M.x" stops after "M".
      if (p + 1 < text_.size() && text_[p] == '.' && isUpper(text_[p + 1])) {
        ++p;
        continue;
      }
      break;
    }
    auto r = std::pair{pos_, p};
    pos_ = p;
    return r;
  }

private:
  // substr throws when the offset is past the end. Each step that moves the cursor stops at
  // text_.size() at the latest, which keeps this call valid at the end of the text too.
  bool at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  void skipLine() {
    std::size_t nl = text_.find('\n', pos_);
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  }

  void skipBlock() {
    // Block comments nest in Haskell: "{- a {- b -} c -}" takes the depth through 1, 2, 1, 0. The
    // cursor must stand on an opening "{-". An unclosed comment runs to the end of the text.
    int depth = 0;
    while (pos_ < text_.size()) {
      if (at("{-")) {
        ++depth;
        pos_ += 2;
      } else if (at("-}")) {
        pos_ += 2;
        if (--depth == 0) return;
      } else {
        ++pos_;
      }
    }
  }

  // "--" (or more dashes) not followed by a symbol character: "-->" is an
  // operator.
  bool lineComment() const {
    if (!at("--")) return false;
    std::size_t p = pos_;
    while (p < text_.size() && text_[p] == '-')
      ++p;
    return p >= text_.size() ||
           std::string_view("!#$%&*+./<=>?@\\^|~:").find(text_[p]) == std::string_view::npos;
  }

  std::string_view text_;
  std::size_t pos_;
};

} // namespace

MarkedText markLines(std::string_view text, const std::string& path) {
  MarkedText out;
  out.text.assign(text);
  std::string file = path;
  int next = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    out.origins.push_back(LineOrigin{file, next});
    ++next;
    if (auto m = lineMarker(line)) {
      out.hasMarkers = true;
      // Spaces replace the marker byte for byte and the newline is left alone, which keeps the
      // later offsets and line numbers valid.
      std::fill(out.text.begin() + static_cast<std::ptrdiff_t>(start),
                out.text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
      // Settling on one spelling here lets placeSpan compare file names as plain strings.
      file = sameFile(m->file, path) ? path : m->file;
      next = m->line;
    }
    start = end + 1;
  }
  return out;
}

PlacedSpan placeSpan(const MarkedText& marked, const std::string& path, const ghc::SyntaxSpan& s) {
  auto origin = [&](int line) -> LineOrigin {
    // A line with no recorded origin, such as the empty one after a final newline, is placed in
    // path under its own number.
    if (line >= 1 && static_cast<std::size_t>(line) <= marked.origins.size())
      return marked.origins[static_cast<std::size_t>(line) - 1];
    return LineOrigin{path, line};
  };
  LineOrigin from = origin(s.startLine), to = origin(s.endLine);
  // A span across a marker ends where it began.
  int endLine = to.file == from.file ? to.line : from.line;
  return PlacedSpan{from.file, from.line, s.startCol, endLine, s.endCol};
}

std::optional<ghc::LocatedName> lexicalModuleName(std::string_view text) {
  // A UTF-8 byte order mark is three bytes long and would otherwise hide the first token. Offsets
  // still count from the start of the text.
  Reader r(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  r.skip();
  if (!r.keyword("module")) return std::nullopt;
  r.skip();
  auto name = r.moduleName();
  if (!name) return std::nullopt;
  Positions positions(text);
  return ghc::LocatedName{std::string(text.substr(name->first, name->second - name->first)),
                          positions.span(name->first, name->second)};
}

std::vector<ghc::ImportDecl> lexicalImports(std::string_view text) {
  std::vector<ghc::ImportDecl> out;
  Positions positions(text);
  Reader r(text);
  for (;;) {
    r.skip();
    if (r.atEnd()) break;
    std::size_t start = r.pos();
    // Taken before any keyword is tried, since a match moves the reader on.
    const bool column1 = start == 0 || text[start - 1] == '\n';
    if (r.keyword("import")) {
      ghc::ImportDecl d;
      r.skip(true);
      if (r.pragma("SOURCE")) {
        d.source = true;
        r.skip(true);
      }
      if (r.keyword("safe")) {
        d.safe = true;
        r.skip(true);
      }
      if (r.keyword("qualified")) {
        d.qualified = ghc::ImportQualified::QualifiedPre;
        r.skip(true);
      }
      if (auto pkg = r.stringLiteral()) {
        d.package = std::move(*pkg);
        r.skip(true);
      }
      // The reader stops right after the name. On the next round an alias or import list left on
      // the line is no import keyword and not at column 1, so the code below skips to the next
      // line. Without a module name nothing is recorded and the scan goes on.
      if (auto name = r.moduleName()) {
        d.moduleName.text = std::string(text.substr(name->first, name->second - name->first));
        d.moduleName.span = positions.span(name->first, name->second);
        d.span = positions.span(start, name->second);
        out.push_back(std::move(d));
      }
      continue;
    }
    // A top-level declaration ends the imports; the header's own lines
    // (its name, export list and `where`) do not.
    if (column1 && isIdentChar(text[start]) && !r.keyword("module") && !r.keyword("where")) break;
    // The rest of the line.
    std::size_t nl = text.find('\n', r.pos());
    if (nl == std::string_view::npos) break;
    r = Reader(text, nl + 1);
  }
  return out;
}

} // namespace Ruvudizaraz::ODU::Core::Compile
