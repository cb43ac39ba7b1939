// Lexing of a module's leading pragmas and comments.
#include "ghc/HeaderLexer.hpp"

#include <cctype>
#include <optional>

namespace ghc {
namespace {

bool isSymbolChar(char c) {
  return std::string_view("!#$%&*+./<=>?@\\^|-~:").find(c) != std::string_view::npos;
}
// Bytes from 0x80 up count as identifier characters, so a UTF-8 letter of several bytes is not
// split between tokens.
bool isIdentChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '\'' || c >= 0x80;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
    ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
    --b;
  return std::string(s.substr(a, b - a));
}

// Pragmas that GHC's lexer turns into tokens of their own: they end the header.
bool isTokenPragma(const std::string& name) {
  static const char* const names[] = {
      "INLINE",      "NOINLINE", "INLINABLE",  "INLINEABLE", "SPECIALISE", "SPECIALIZE",
      "SOURCE",      "RULES",    "ANN",        "DEPRECATED", "WARNING",    "UNPACK",
      "NOUNPACK",    "SCC",      "GENERATED",  "CORE",       "MINIMAL",    "OVERLAPPABLE",
      "OVERLAPPING", "OVERLAPS", "INCOHERENT", "CTYPE",      "COMPLETE",   "OPAQUE"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// One scan over one text. Not thread-safe; one per call.
class Lexer {
public:
  // text_ is a view, so the caller's text must outlive the scan.
  explicit Lexer(std::string_view text) : text_(text), index_(text) {}

  HeaderScan run() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = bodyStart_ = 3; // byte-order mark
    while (true) {
      skipBlanks();
      if (pos_ >= text_.size()) {
        // An empty token at the end; it appears when the whole text was header.
        push(HeaderTokenKind::EndOfInput, pos_, pos_);
        break;
      }
      // Testing bodyStart_ first avoids reading before the text at offset 0, and lets a '#' right
      // behind the byte-order mark count as the start of a line. An indented '#' does not count
      // and goes on to the tests below.
      bool lineStart = pos_ == bodyStart_ || text_[pos_ - 1] == '\n';
      if (lineStart && text_[pos_] == '#') {
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        push(HeaderTokenKind::CppLine, pos_, end);
        // GHC's lexer skips line markers, "#pragma" lines and a shebang;
        // any other directive is an ordinary token to it, which ends the
        // options it reads: pragmas below it (in a CPP branch) are read
        // only from the C preprocessor's output.
        if (!skippedByGhc(text_.substr(pos_, end - pos_))) flagsOpen_ = false;
        pos_ = end;
        continue;
      }
      if (at("{-#")) {
        if (!pragma()) break;
        if (scan_.tokens.back().kind == HeaderTokenKind::Other) break;
        continue;
      }
      if (at("{-")) {
        size_t start = pos_;
        if (!blockComment()) break;
        push(isDoc(start + 2) ? HeaderTokenKind::DocBlockComment : HeaderTokenKind::BlockComment,
             start, pos_);
        continue;
      }
      if (lineComment()) continue;
      other();
      break;
    }
    return std::move(scan_);
  }

private:
  bool at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  void skipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
      ++pos_;
  }

  // The reference points into the token vector and is good until the next push.
  HeaderToken& push(HeaderTokenKind kind, size_t start, size_t end) {
    HeaderToken t;
    t.kind = kind;
    t.text = std::string(text_.substr(start, end - start));
    t.span = index_.exactSpan(static_cast<uint32_t>(start), static_cast<uint32_t>(end));
    scan_.tokens.push_back(std::move(t));
    return scan_.tokens.back();
  }

  void fail(std::string message, size_t start, bool lexical = true) {
    scan_.error = HeaderLexError{
        std::move(message),
        index_.exactSpan(static_cast<uint32_t>(start), static_cast<uint32_t>(start)), lexical};
  }

  // Documentation marker after an opening delimiter at p: blanks, then | ^ $ *.
  bool isDoc(size_t p) const {
    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t'))
      ++p;
    return p < text_.size() && std::string_view("|^$*").find(text_[p]) != std::string_view::npos;
  }

  // Nested block comment from pos_ ("{-"); pos_ ends after its "-}".
  bool blockComment() {
    size_t start = pos_;
    int depth = 0;
    while (pos_ < text_.size()) {
      if (at("{-")) {
        // For "{- a {- b -} c -}" the depth runs 1, 2, 1, 0. Delimiters are consumed two
        // characters at a time, so "{-}" opens a comment and does not close it.
        ++depth;
        pos_ += 2;
      } else if (at("-}")) {
        pos_ += 2;
        if (--depth == 0) return true;
      } else {
        ++pos_;
      }
    }
    fail("unterminated `{-'", start);
    return false;
  }

  bool pragma() {
    size_t start = pos_;
    size_t p = pos_ + 3;
    while (p < text_.size() && std::isspace(static_cast<unsigned char>(text_[p])))
      ++p;
    size_t nameStart = p;
    while (p < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[p])) || text_[p] == '_'))
      ++p;
    std::string name = upper(text_.substr(nameStart, p - nameStart));
    if (isTokenPragma(name)) {
      // The token covers just the opening and the name, such as "{-# INLINE", because the header
      // ends here and the rest is not scanned.
      push(HeaderTokenKind::Other, start, p).pragmaName = name;
      return true;
    }
    size_t close = text_.find("#-}", p);
    if (close == std::string_view::npos) {
      fail("unterminated `{-#'", start);
      return false;
    }
    pos_ = close + 3;
    bool line = name == "LINE" || name == "COLUMN";
    HeaderToken& t =
        push(line ? HeaderTokenKind::LinePragma : HeaderTokenKind::Pragma, start, pos_);
    t.pragmaName = name;
    flags(name, p, close);
    return true;
  }

  // `line` must begin with '#', as run checks before calling. "# 12" followed by a file name is a
  // line marker and gives true; "#if" gives false.
  static bool skippedByGhc(std::string_view line) {
    if (line.starts_with("#!") || line.starts_with("#line")) return true;
    std::string_view rest = line.substr(1);
    if (rest.starts_with("pragma")) return true;
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
      ++i;
    return i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]));
  }

  void flags(const std::string& name, size_t from, size_t to) {
    if (!flagsOpen_) return;
    std::string_view body = text_.substr(from, to - from);
    if (name == "LANGUAGE") {
      size_t i = 0;
      // Splits at commas and skips blank items. Offsets are turned back into places in the whole
      // text: in " CPP, GADTs " the second item starts at i = 5 with a = 1 and b = 6, so its span
      // runs from from + 6 to from + 11.
      while (i <= body.size()) {
        size_t comma = body.find(',', i);
        if (comma == std::string_view::npos) comma = body.size();
        std::string_view item = body.substr(i, comma - i);
        size_t a = 0, b = item.size();
        while (a < b && std::isspace(static_cast<unsigned char>(item[a])))
          ++a;
        while (b > a && std::isspace(static_cast<unsigned char>(item[b - 1])))
          --b;
        if (a < b) {
          auto s = static_cast<uint32_t>(from + i + a), e = static_cast<uint32_t>(from + i + b);
          scan_.flags.languages.push_back(
              LocatedName{std::string(item.substr(a, b - a)), index_.exactSpan(s, e)});
          scan_.flags.options.push_back("-X" + std::string(item.substr(a, b - a)));
        }
        i = comma + 1;
      }
    } else if (name == "OPTIONS_GHC" || name == "OPTIONS") {
      auto args = optionArgs(body);
      if (!args) {
        fail("cannot parse the OPTIONS pragma", from, false);
        return;
      }
      // Must happen before the loop below, which moves the words out of args.
      scan_.flags.optionsPragmas.push_back(
          {*args, index_.exactSpan(static_cast<uint32_t>(from), static_cast<uint32_t>(to))});
      for (auto& a : *args) {
        scan_.flags.optionsGhc.push_back(a);
        scan_.flags.options.push_back(std::move(a));
      }
    } else if (name == "OPTIONS_HADDOCK") {
      // The whole trimmed body is passed on as one argument, not split into words.
      scan_.flags.options.push_back("-haddock-opts");
      scan_.flags.options.push_back(trim(body));
    } else if (name == "INCLUDE") {
      std::string file = trim(body);
      scan_.flags.includes.push_back(file);
      scan_.flags.options.push_back("-#include");
      scan_.flags.options.push_back(file);
    }
  }

  // A Haskell string literal at s[i] ('"'); i ends after it. The value is
  // unescaped for the common escapes.
  static std::optional<std::string> stringLiteral(std::string_view s, size_t& i) {
    // The loop steps over the opening quote first. Without a closing quote the result is none.
    std::string out;
    for (++i; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        ++i;
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i >= s.size()) return std::nullopt;
      switch (s[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      default:
        // Any other escaped character stands for itself here, which covers \" and \\.
        out += s[i];
        break;
      }
    }
    return std::nullopt;
  }

  // The words of an OPTIONS_GHC pragma as GHC splits them: blanks separate;
  // a word that is a string literal loses its quotes; a literal inside a
  // word keeps them; a body in brackets is a list of string literals.
  static std::optional<std::vector<std::string>> optionArgs(std::string_view s) {
    std::vector<std::string> out;
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t i = 0;
    while (i < s.size() && blank(s[i]))
      ++i;
    if (i < s.size() && s[i] == '[') {
      ++i;
      for (;;) {
        while (i < s.size() && blank(s[i]))
          ++i;
        // Accepts "[]". After a comma `out` is no longer empty, so a list ending in ",]" falls to
        // the next test and is rejected.
        if (i < s.size() && s[i] == ']' && out.empty()) break;
        if (i >= s.size() || s[i] != '"') return std::nullopt;
        auto str = stringLiteral(s, i);
        if (!str) return std::nullopt;
        out.push_back(*str);
        while (i < s.size() && blank(s[i]))
          ++i;
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == ']') break;
        return std::nullopt;
      }
      // Just blanks may follow the closing bracket.
      for (++i; i < s.size(); ++i)
        if (!blank(s[i])) return std::nullopt;
      return out;
    }
    while (i < s.size()) {
      while (i < s.size() && blank(s[i]))
        ++i;
      if (i >= s.size()) break;
      std::string arg;
      if (s[i] == '"') {
        auto str = stringLiteral(s, i);
        if (!str) return std::nullopt;
        arg = *str;
      } else {
        size_t j = i;
        while (j < s.size() && !blank(s[j]) && s[j] != '"')
          ++j;
        arg = std::string(s.substr(i, j - i));
        i = j;
        if (i < s.size() && s[i] == '"') {
          size_t start = i;
          if (!stringLiteral(s, i)) return std::nullopt;
          // The literal is copied raw, with quotes and escapes: -DX="a b" stays one word exactly
          // as written.
          arg += s.substr(start, i - start);
        }
      }
      if (i < s.size() && !blank(s[i])) return std::nullopt; // a blank must follow a literal
      out.push_back(std::move(arg));
    }
    return out;
  }

  // "--" followed by more dashes and then no symbol character starts a
  // comment; "-->" is an operator.
  bool lineComment() {
    if (!at("--")) return false;
    size_t p = pos_;
    while (p < text_.size() && text_[p] == '-')
      ++p;
    // "--|" is therefore no comment, as '|' is a symbol character; a documentation comment needs a
    // blank, as in "-- |".
    if (p < text_.size() && isSymbolChar(text_[p])) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    // a carriage return before the line feed belongs to the comment, as in GHC
    bool doc = text_.substr(pos_, p - pos_) == "--" && isDoc(p);
    // The line feed stays outside the token and is skipped as a blank.
    push(doc ? HeaderTokenKind::DocLineComment : HeaderTokenKind::LineComment, pos_, end);
    pos_ = end;
    return true;
  }

  // Takes one whole identifier, one run of symbol characters or else a single byte, so the token
  // that ends the header is never empty.
  void other() {
    size_t start = pos_;
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (isIdentChar(c)) {
      while (pos_ < text_.size() && isIdentChar(static_cast<unsigned char>(text_[pos_])))
        ++pos_;
    } else if (isSymbolChar(static_cast<char>(c))) {
      while (pos_ < text_.size() && isSymbolChar(text_[pos_]))
        ++pos_;
    } else {
      ++pos_;
    }
    push(HeaderTokenKind::Other, start, pos_);
  }

  std::string_view text_;
  LineIndex index_;
  // Byte offset of the next unread character.
  size_t pos_ = 0;
  // 0, or 3 behind a byte-order mark.
  size_t bodyStart_ = 0;
  // Goes false at the first directive GHC does not skip and is not set again.
  bool flagsOpen_ = true;
  HeaderScan scan_;
};

} // namespace

HeaderScan lexHeader(std::string_view text) {
  return Lexer(text).run();
}

} // namespace ghc
