// The markup parser; see Parser.hpp. It works on code points (column
// arithmetic in grid tables and the character classes of identifiers are
// per character) with backtracking recursive descent: every alternative
// that fails puts the position back where it started.
#include "haddock/Parser.hpp"

#include "haddock/Doc.hpp"
#include "pretty/Utf8.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unicode/uchar.h>

namespace haddock {

namespace {

using Text = std::u32string;
using View = std::u32string_view;

// Malformed input costs one byte at a time: a bad sequence gives a single U+FFFD and the scan
// resumes at the very next byte. The bytes E2 82 41 thus become U+FFFD, U+FFFD, "A", because 82
// cannot start a sequence but 41 can. No input makes the function fail.
Text decode(std::string_view s) {
  Text out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the high bits of the lead byte: C3 >> 5 is 6, so two bytes; E2 >> 4 is
    // 14, so three; F0 >> 3 is 30, so four. A stray continuation byte such as 80 matches none and
    // gets 0, which makes `ok` false below.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // The length check comes first so that the loop does not read past the end when the input
    // stops inside a sequence.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (c == '\r') { // carriage returns are dropped before parsing
      i += len;
      continue;
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

std::string encode(View v) {
  std::string out;
  out.reserve(v.size());
  for (char32_t c : v)
    pretty::appendUtf8(out, c);
  return out;
}

// Haskell's Data.Char classes.
bool isSpace(char32_t c) {
  // ICU is asked only above U+0377. Below that the spaces are the blank, tab through carriage
  // return (9 to 13) and the no-break space.
  if (c <= 0x377) return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}
// The line feed is the one space left out, because the block parsers use it as their line
// boundary; form feeds and vertical tabs still count as blanks within a line.
bool isHSpace(char32_t c) {
  return c != '\n' && isSpace(c);
}
bool isAlpha(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_UPPERCASE_LETTER:
  case U_LOWERCASE_LETTER:
  case U_TITLECASE_LETTER:
  case U_MODIFIER_LETTER:
  case U_OTHER_LETTER:
    return true;
  default:
    return false;
  }
}
// Letter numbers and other numbers count too, so a superscript two may continue an identifier
// although `isDigit` rejects it.
bool isAlphaNum(char32_t c) {
  if (c < 0x80) return isAlpha(c) || (c >= '0' && c <= '9');
  if (isAlpha(c)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_DECIMAL_DIGIT_NUMBER:
  case U_LETTER_NUMBER:
  case U_OTHER_NUMBER:
    return true;
  default:
    return false;
  }
}
bool isUpper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_UPPERCASE_LETTER || t == U_TITLECASE_LETTER;
}
bool isDigit(char32_t c) {
  return c >= '0' && c <= '9';
}
// The first test removes Haskell's reserved punctuation, whatever its Unicode class. Quotes are
// excluded further down because they delimit identifiers: in '+' the operator run has to stop
// before the closing quote.
bool isSymbolChar(char32_t c) {
  if (View(U",;()[]{}`").find(c) != View::npos) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_MATH_SYMBOL:
  case U_CURRENCY_SYMBOL:
  case U_MODIFIER_SYMBOL:
  case U_OTHER_SYMBOL:
  case U_DASH_PUNCTUATION:
    return true;
  case U_OTHER_PUNCTUATION:
    return c != '\'' && c != '"';
  case U_CONNECTOR_PUNCTUATION:
    return c != '_';
  default:
    return false;
  }
}

// The three strip functions only narrow the view. The result points into the caller's buffer and
// must not outlive it.
View strip(View v) {
  while (!v.empty() && isSpace(v.front()))
    v.remove_prefix(1);
  while (!v.empty() && isSpace(v.back()))
    v.remove_suffix(1);
  return v;
}
View stripStart(View v) {
  while (!v.empty() && isSpace(v.front()))
    v.remove_prefix(1);
  return v;
}
View stripEnd(View v) {
  while (!v.empty() && isSpace(v.back()))
    v.remove_suffix(1);
  return v;
}
bool hasNewline(View v) {
  return v.find(U'\n') != View::npos;
}

// Drops each backslash and keeps the character after it.
Text removeEscapes(View v) {
  // An escaped backslash yields one backslash, since the character after the first is copied
  // without being looked at. A lone backslash at the very end is dropped.
  Text out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\') {
      if (++i >= v.size()) break;
    }
    out.push_back(v[i]);
  }
  return out;
}

// Characters that end a run of plain text so that the markup they may start
// gets its chance.
constexpr View kSpecial = U"_/<@\"&'`# ";

Doc text(View v) {
  return Doc{DocString{encode(v)}};
}

// A position in the text being parsed, with the primitive moves. Every
// parser is a member function that returns false (or an empty optional)
// after restoring `i` on failure.
class Cursor {
public:
  Cursor(View s, Dialect dialect, std::optional<std::vector<int>>* since = nullptr)
      : s_(s), dialect_(dialect), since_(since) {}

  // The cursor does not own its text, so the buffer behind this view must outlive it. `i` stays at
  // or below the size; `substr` would throw beyond that.
  View s_;
  std::size_t i = 0;
  Dialect dialect_;
  // Where a @since version is to be stored, or null when nobody wants it. `Inline` cursors are
  // built without it.
  std::optional<std::vector<int>>* since_;

  bool eof() const { return i >= s_.size(); }
  // Past the end this gives 0, so callers can compare with a wanted character without a bounds
  // check. A loop that runs while the character is not some value still needs `eof`.
  char32_t peek(std::size_t k = 0) const { return i + k < s_.size() ? s_[i + k] : 0; }
  // Moves only on a full match, so tests can be chained with || without saving the position. A
  // literal longer than the remaining text just compares unequal.
  bool lit(View w) {
    if (s_.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  View takeWhile(const std::function<bool(char32_t)>& p) {
    std::size_t start = i;
    while (i < s_.size() && p(s_[i]))
      ++i;
    return s_.substr(start, i - start);
  }
  View takeHSpace() { return takeWhile(isHSpace); }
  // A run of characters satisfying p in which a backslash also takes the
  // character after it; at least one character.
  std::optional<View> takeWhile1Escaped(const std::function<bool(char32_t)>& p) {
    // The view returned still contains its backslashes. Callers that parse the content again must
    // get it that way, so that an escaped delimiter stays escaped there: "@a\@b@" hands on "a\@b",
    // and the nested parse turns it into "a@b".
    std::size_t start = i;
    bool escaped = false;
    while (i < s_.size()) {
      char32_t c = s_[i];
      if (escaped) {
        escaped = false;
      } else if (!p(c)) {
        break;
      } else {
        escaped = c == '\\';
      }
      ++i;
    }
    if (i == start) return std::nullopt;
    return s_.substr(start, i - start);
  }
  // Text up to and without `end`, which is consumed; a backslash takes the
  // next character literally unless it begins `end`. A mismatch restarts the
  // match of `end` at the next character (haddock-library's scanner does
  // not re-examine the mismatching one). Content must be non-empty.
  std::optional<View> takeUntil(View end) {
    std::size_t start = i;
    bool escaped = false;
    std::size_t matched = 0;
    while (i < s_.size()) {
      // Tested before the next character is read, so the scan stops right behind `end`. When `end`
      // is the last thing in the text, the loop condition stops it instead, and the check below
      // covers both ways out.
      if (matched == end.size()) break;
      char32_t c = s_[i];
      // An escaped character also breaks a partial match. With the end mark ">>", the text "a\>>>"
      // gives "a\>": the first > is taken by the backslash and the next two close.
      if (escaped) {
        escaped = false;
        matched = 0;
      } else if (c == end[matched]) {
        ++matched;
      } else {
        // A mismatching character can itself begin an escape. With the end mark "\)", the text
        // "\\)" does not close: the first backslash matches, the second mismatches and becomes an
        // escape, and that takes the parenthesis.
        escaped = c == '\\';
        matched = 0;
      }
      ++i;
    }
    View scanned = s_.substr(start, i - start);
    // The size test rejects empty content: after the opening mark of "<>", one character is
    // scanned and the end mark is one long. Callers therefore see "<>" and "____" as failures.
    if (matched != end.size() || scanned.size() <= end.size()) {
      i = start;
      return std::nullopt;
    }
    return scanned.substr(0, scanned.size() - end.size());
  }
  // The rest of the line, its line feed consumed (or the end of input).
  View takeLine() {
    // At the end of input this returns an empty view and does not move, so a loop over lines needs
    // a stop of its own; `nonEmptyLine` gives one by failing there.
    View l = takeWhile([](char32_t c) { return c != '\n'; });
    lit(U"\n");
    return l;
  }
  std::optional<View> nonEmptyLine() {
    std::size_t start = i;
    View l = takeLine();
    // A blank line is put back, not consumed, which leaves it as the separator for whichever
    // parser runs next. An empty view counts as blank, so this also fails at the end of input.
    if (std::all_of(l.begin(), l.end(), isSpace)) {
      i = start;
      return std::nullopt;
    }
    return l;
  }
  std::optional<int> decimal() {
    std::size_t start = i;
    long long n = 0;
    while (i < s_.size() && isDigit(s_[i])) {
      // The running value is held at 2^40, where another step of times ten plus nine still fits in
      // 64 bits. Digit runs of any length are consumed, and the result saturates: 99999999999
      // gives 2147483647.
      n = std::min<long long>(n * 10 + (s_[i] - '0'), 1LL << 40);
      ++i;
    }
    if (i == start) return std::nullopt;
    return static_cast<int>(std::clamp<long long>(n, 0, 0x7FFFFFFF));
  }
};

// ---------------------------------------------------------------------------
// Inline markup.

Doc parseParagraph(Dialect dialect, View v);

class Inline : public Cursor {
public:
  using Cursor::Cursor;

  std::optional<Doc> monospace() {
    std::size_t start = i;
    // The content may span lines, because only an unescaped @ ends it. It is parsed as inline
    // markup again, so links and identifiers work inside the span.
    if (lit(U"@"))
      if (auto in = takeWhile1Escaped([](char32_t c) { return c != '@'; }))
        if (lit(U"@")) return Doc{DocMonospaced{parseParagraph(dialect_, *in)}};
    i = start;
    return std::nullopt;
  }

  std::optional<Doc> anchor() {
    std::size_t start = i;
    if (lit(U"#"))
      if (auto in = takeWhile1Escaped([](char32_t c) { return c != '#' && !isSpace(c); }))
        if (lit(U"#")) return Doc{DocAName{encode(*in)}};
    i = start;
    return std::nullopt;
  }

  // An identifier or operator, possibly qualified, candidates longest
  // first: each is (length, position after it).
  using Candidates = std::vector<std::pair<std::size_t, std::size_t>>;

  std::optional<std::pair<std::size_t, std::size_t>> identLike(std::size_t at) const {
    // Returns (length, position after the name). A digit cannot start a name but may follow, and a
    // run of # signs is accepted at the end only, as in Int#.
    if (at >= s_.size() || !(isAlpha(s_[at]) || s_[at] == '_')) return std::nullopt;
    std::size_t j = at;
    while (j < s_.size() && (isAlphaNum(s_[j]) || s_[j] == '_'))
      ++j;
    while (j < s_.size() && s_[j] == '#')
      ++j;
    return std::make_pair(j - at, j);
  }

  void general(bool identOnly, std::size_t n0, Candidates& acc, std::size_t at) const {
    // Collects every point where a name could end, without deciding which is right; `identifier`
    // picks one by looking for the closing quote. `n0` is the length already covered by earlier
    // parts, and inserting at the front puts the longer readings first.
    if (auto id = identLike(at)) {
      auto [n, rest] = *id;
      // A name that runs to the end of the text has no room for a closing quote, so it adds no
      // candidate. The same goes for a name followed by any character not listed in the switch.
      if (rest >= s_.size()) return;
      switch (s_[rest]) {
      case '`':
      case ')':
        acc.insert(acc.begin(), {n + n0, rest});
        return;
      case '.':
        // The 1 is the dot. In "Data.Map'" the first part gives 4, the recursion starts with 5,
        // and Map adds 3 for a length of 8. An operator may follow the dot too, so "M.+" is one
        // name.
        general(false, n + n0 + 1, acc, rest + 1);
        return;
      case '\'': {
        // 1.11 counts backticks in the run too: "`foldl'`" names foldl'.
        const bool backticks = dialect_ == Dialect::Haddock111;
        // A quote may belong to the name or close it. The last of the run is taken as the closing
        // one and those before it as part of the name: for "foldl''" the run is two, `m` is 1, and
        // the candidate is "foldl'" with length 6.
        std::size_t q = rest;
        while (q < s_.size() && (s_[q] == '\'' || (backticks && s_[q] == '`')))
          ++q;
        std::size_t m = q - rest - 1; // all quotes but the last
        std::size_t last = rest + m;
        acc.insert(acc.begin(), {n + m + n0, last});
        // The last quote may also sit inside a longer name, so the search goes on behind it, for
        // identifiers only. "a'b'" gives the candidates "a'b" (3) and then "a" (1), and the longer
        // is tried first.
        general(true, n + m + 1 + n0, acc, last + 1);
        return;
      }
      default:
        return;
      }
    }
    if (identOnly) return;
    // An operator is taken as the whole run of symbol characters. It has a single candidate, since
    // quotes are not symbol characters and end the run.
    std::size_t j = at;
    while (j < s_.size() && isSymbolChar(s_[j]))
      ++j;
    if (j > at) acc.insert(acc.begin(), {j - at + n0, j});
  }

  // The wrapped name's candidates as (name length from `at`, position after).
  Candidates wrapped(std::size_t at) const {
    Candidates out;
    if (at >= s_.size()) return out;
    char32_t c = s_[at];
    auto closed = [&](char32_t close) {
      Candidates inner;
      general(false, 0, inner, at + 1);
      // `general` measures the inner name only; 2 is added for the two wrapping characters, and
      // the position moves past the closing one. Candidates not followed by the right closer are
      // discarded, and the rest keep their longest-first order.
      for (auto [n, rest] : inner)
        if (rest < s_.size() && s_[rest] == close) out.push_back({n + 2, rest + 1});
    };
    // Tuple and unit names hold no identifier or operator, so they are matched here before the
    // general rule. For "(,,)" `j` stops on the closing parenthesis at offset 3, and the length is
    // 3 + 1 = 4; "()" gives 2.
    if (c == '(' && at + 1 < s_.size() && (s_[at + 1] == ',' || s_[at + 1] == ')')) {
      std::size_t j = at + 1;
      while (j < s_.size() && s_[j] == ',')
        ++j;
      if (j < s_.size() && s_[j] == ')') out.push_back({j - at + 1, j + 1});
    } else if (c == '(') {
      closed(')');
    } else if (c == '`') {
      closed('`');
    } else {
      general(false, 0, out, at);
    }
    return out;
  }

  std::optional<Doc> identifier() {
    // Works on `at` and assigns `i` only on success, so failure needs no restore. A leading v or t
    // counts as a namespace only if a quote follows at once; an ordinary word such as "value"
    // fails here and `next` goes on to read it as text.
    std::size_t at = i;
    Namespace ns = Namespace::None;
    if (peek() == 'v') {
      ns = Namespace::Value;
      ++at;
    } else if (peek() == 't') {
      ns = Namespace::Type;
      ++at;
    }
    if (at >= s_.size() || (s_[at] != '\'' && s_[at] != '`')) return std::nullopt;
    char open = static_cast<char>(s_[at]);
    for (auto [n, rest] : wrapped(at + 1)) {
      // Either quote character may close, whichever one opened. Both are stored with the
      // identifier, so the source spelling can be rebuilt, as `plainText` does.
      if (rest < s_.size() && (s_[rest] == '\'' || s_[rest] == '`')) {
        Identifier id{ns, open, encode(s_.substr(at + 1, n)), static_cast<char>(s_[rest])};
        i = rest + 1;
        return Doc{DocIdentifier{std::move(id)}};
      }
    }
    return std::nullopt;
  }

  // conid(.conid)* with an optional anchor (#x or \#x).
  std::optional<Text> moduleNameString() {
    std::size_t start = i;
    auto conid = [&]() -> bool {
      // Both tests are needed in principle: a module name part must start with a letter, and that
      // letter must be uppercase or titlecase.
      if (eof() || !(isAlpha(peek()) && isUpper(peek()))) return false;
      ++i;
      while (!eof() && (isAlphaNum(peek()) || peek() == '_'))
        ++i;
      return true;
    };
    if (!conid()) return std::nullopt;
    while (peek() == '.') {
      ++i;
      // A dot with no name part behind it fails the whole name instead of ending it early, so
      // "Data." in quotes stays text.
      if (!conid()) {
        i = start;
        return std::nullopt;
      }
    }
    Text name(s_.substr(start, i - start));
    std::size_t beforeAnchor = i;
    if (lit(U"#") || lit(U"\\#")) {
      // The anchor mark goes into the name just as written, # or \#, followed by everything up to
      // a quote or a space.
      Text anchor(s_.substr(beforeAnchor, i - beforeAnchor));
      while (!eof() && peek() != '"' && !isSpace(peek()))
        anchor.push_back(s_[i++]);
      name += anchor;
    }
    return name;
  }

  std::optional<Doc> moduleName() {
    std::size_t start = i;
    if (lit(U"\""))
      if (auto m = moduleNameString())
        if (lit(U"\"")) return Doc{DocModule{encode(*m), std::nullopt}};
    i = start;
    return std::nullopt;
  }

  // `<<uri title>>` and `<url label>`: the first word, then the rest.
  static std::pair<std::string, std::optional<std::string>> labeled(View raw) {
    // Escapes are removed before the split, so an escaped space still separates the address from
    // the title. The view below points into `t`, and everything returned is encoded into strings
    // of its own.
    Text t = removeEscapes(strip(raw));
    View v(t);
    std::size_t sp = 0;
    while (sp < v.size() && !isSpace(v[sp]))
      ++sp;
    if (sp == v.size()) return {encode(v), std::nullopt};
    return {encode(v.substr(0, sp)), encode(stripStart(v.substr(sp)))};
  }

  std::optional<View> delimited(View open, View close, bool oneLine) {
    std::size_t start = i;
    if (lit(open))
      if (auto in = takeUntil(close))
        if (!oneLine || !hasNewline(*in)) return in;
    i = start;
    return std::nullopt;
  }

  std::optional<Doc> picture() {
    auto in = delimited(U"<<", U">>", true);
    if (!in) return std::nullopt;
    auto [uri, title] = labeled(*in);
    return Doc{DocPic{std::move(uri), std::move(title)}};
  }

  std::optional<Doc> mathDisplay() {
    auto in = delimited(U"\\[", U"\\]", false);
    if (!in) return std::nullopt;
    return Doc{DocMathDisplay{encode(*in)}};
  }

  std::optional<Doc> mathInline() {
    auto in = delimited(U"\\(", U"\\)", true);
    if (!in) return std::nullopt;
    return Doc{DocMathInline{encode(*in)}};
  }

  // `[label]` then, after blanks and at most one line break, `("Module")`
  // or `(url)`.
  std::optional<Doc> markdownLink() {
    std::size_t start = i;
    auto fail = [&]() -> std::optional<Doc> {
      i = start;
      return std::nullopt;
    };
    // A link that fails anywhere goes back to its opening bracket, since the text may still be a
    // definition list item or plain text.
    auto raw = delimited(U"[", U"]", false);
    if (!raw) return fail();
    Doc label = parseParagraph(dialect_, strip(*raw));
    takeHSpace();
    {
      std::size_t nl = i;
      if (lit(U"\n"))
        takeHSpace();
      else
        i = nl;
    }
    std::size_t target = i;
    // The module form goes first because the address form below would also accept a quoted name in
    // parentheses, quotes included. If it fails partway, the position returns to the parenthesis.
    if (lit(U"(\""))
      if (auto m = moduleNameString())
        if (lit(U"\")")) return Doc{DocModule{encode(*m), Box<Doc>(std::move(label))}};
    i = target;
    auto url = delimited(U"(", U")", false);
    if (!url) return fail();
    Text u = removeEscapes(*url);
    // Checked after the escapes are gone, so a backslash does not let a space or line break into
    // the address.
    if (std::any_of(u.begin(), u.end(), isSpace)) return fail();
    return Doc{DocHyperlink{encode(u), Box<Doc>(std::move(label))}};
  }

  std::optional<Doc> markdownImage() {
    std::size_t start = i;
    if (!lit(U"!")) return std::nullopt;
    auto link = markdownLink();
    if (!link) {
      i = start;
      return std::nullopt;
    }
    // `markdownLink` returns either a module or a hyperlink. Ruling out the module here is what
    // allows the unchecked `std::get` below.
    if (auto* m = std::get_if<DocModule>(&link->v)) { // not an image target
      (void)m;
      i = start;
      return std::nullopt;
    }
    auto& h = std::get<DocHyperlink>(link->v);
    return Doc{DocPic{h.url, plainText(**h.label)}};
  }

  // The label of a picture as plain text.
  static std::string plainText(const Doc& d) {
    // A picture title is a plain string, so markup in the label is flattened: wrappers give their
    // content, identifiers get their quotes back, links give their label or else their target. A
    // quote of 0 adds nothing, and node kinds without a branch contribute an empty string.
    return std::visit(
        [](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, DocString>)
            return x.text;
          else if constexpr (std::is_same_v<T, DocAppend>)
            return plainText(*x.first) + plainText(*x.second);
          else if constexpr (std::is_same_v<T, DocIdentifier>)
            return std::string(x.id.open ? 1 : 0, x.id.open) + x.id.name +
                   std::string(x.id.close ? 1 : 0, x.id.close);
          else if constexpr (std::is_same_v<T, DocModule>)
            return x.label ? plainText(**x.label) : x.name;
          else if constexpr (std::is_same_v<T, DocHyperlink>)
            return x.label ? plainText(**x.label) : x.url;
          else if constexpr (requires { x.doc; })
            return plainText(*x.doc);
          else if constexpr (std::is_same_v<T, DocMathInline> || std::is_same_v<T, DocMathDisplay>)
            return x.formula;
          else
            return "";
        },
        d.v);
  }

  std::optional<Doc> angleBracketLink() {
    auto in = delimited(U"<", U">", true);
    if (!in) return std::nullopt;
    auto [url, label] = labeled(*in);
    std::optional<Box<Doc>> l;
    // The label becomes one plain string and is not parsed for markup, unlike the label in
    // `markdownLink`.
    if (label) l = Box<Doc>(Doc{DocString{*label}});
    return Doc{DocHyperlink{std::move(url), std::move(l)}};
  }

  std::optional<Doc> autoUrl() {
    std::size_t start = i;
    if (!(lit(U"http://") || lit(U"https://") || lit(U"ftp://"))) return std::nullopt;
    // A bare scheme with nothing behind it is no link, so it goes back to being text.
    if (eof() || isSpace(peek())) {
      i = start;
      return std::nullopt;
    }
    takeWhile([](char32_t c) { return !isSpace(c); });
    View url = s_.substr(start, i - start);
    char32_t last = url.back();
    // Sentence punctuation at the end is not part of the address. Just one character is split off:
    // of three trailing dots, two stay in the link and the last becomes text.
    if (View(U",.!?").find(last) != View::npos)
      return docAppend(Doc{DocHyperlink{encode(url.substr(0, url.size() - 1)), std::nullopt}},
                       text(url.substr(url.size() - 1)));
    return Doc{DocHyperlink{encode(url), std::nullopt}};
  }

  std::optional<Doc> bold() {
    auto in = delimited(U"__", U"__", true);
    if (!in) return std::nullopt;
    return Doc{DocBold{parseParagraph(dialect_, *in)}};
  }

  std::optional<Doc> emphasis() {
    std::size_t start = i;
    if (lit(U"/"))
      if (auto in = takeWhile1Escaped([](char32_t c) { return c != '/'; }))
        if (!hasNewline(*in) && lit(U"/")) return Doc{DocEmphasis{parseParagraph(dialect_, *in)}};
    i = start;
    return std::nullopt;
  }

  std::optional<Doc> encodedChar() {
    std::size_t start = i;
    if (lit(U"&#")) {
      std::optional<long long> n;
      if (lit(U"x") || lit(U"X")) {
        std::size_t d = i;
        long long v = 0;
        // Characters above ASCII are replaced by 0 before the call, because `std::isxdigit` is
        // defined only for values that fit an unsigned char.
        while (!eof() && std::isxdigit(static_cast<int>(peek() < 0x80 ? peek() : 0))) {
          char32_t c = peek();
          // Setting bit 0x20 lowercases the letter, so F and f both give 15; "&#x41;" gives 4 * 16
          // + 1 = 65, an A. The cap keeps long digit runs from overflowing, and the clamp below
          // brings the value down to 0x10FFFF.
          v = std::min<long long>(v * 16 + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10),
                                  0x10FFFF + 1);
          ++i;
        }
        // Without a digit `n` stays empty, so "&#x;" falls through to the restore and is read as
        // text.
        if (i > d) n = v;
      } else if (auto v = decimal()) {
        n = *v;
      }
      if (n && lit(U";")) {
        Text one(1, static_cast<char32_t>(std::min<long long>(*n, 0x10FFFF)));
        return text(one);
      }
    }
    i = start;
    return std::nullopt;
  }

  std::optional<Doc> plain() {
    // Characters such as [, ! and the backslash do not end a run, so links, images, addresses and
    // math are found only where `next` starts afresh, for instance after a space. That is why the
    // space is in `kSpecial`. A backslash followed by a special character keeps that character in
    // the run.
    auto run = takeWhile1Escaped([](char32_t c) { return kSpecial.find(c) == View::npos; });
    if (!run) return std::nullopt;
    return text(removeEscapes(*run));
  }

  std::optional<Doc> special() {
    // The last resort for markup characters that started nothing. Taking one character as text
    // guarantees progress, after which `next` tries every form again.
    if (eof() || kSpecial.find(peek()) == View::npos) return std::nullopt;
    return text(s_.substr(i++, 1));
  }

  std::optional<Doc> next() {
    // The end of input is the only way to get an empty result: any other character is taken by
    // `plain` or, if it is in `kSpecial`, by `special`. The loop in `parseParagraph` relies on
    // this to consume all its text.
    if (eof()) return std::nullopt;
    // Cheap dispatch on the first character; the order among the parsers
    // that may start with the same character is haddock-library's.
    switch (peek()) {
    case '@':
      if (auto d = monospace()) return d;
      break;
    case '#':
      if (auto d = anchor()) return d;
      break;
    case 'v':
    case 't':
    case '\'':
    case '`':
      if (auto d = identifier()) return d;
      break;
    case '"':
      if (auto d = moduleName()) return d;
      break;
    case '<':
      // The picture goes first, because its opening "<<" would also satisfy the single bracket of
      // the link.
      if (auto d = picture()) return d;
      if (auto d = angleBracketLink()) return d;
      break;
    case '\\':
      if (auto d = mathDisplay()) return d;
      if (auto d = mathInline()) return d;
      break;
    case '!':
      if (auto d = markdownImage()) return d;
      break;
    case '[':
      if (auto d = markdownLink()) return d;
      break;
    case 'h':
    case 'f':
      if (auto d = autoUrl()) return d;
      break;
    case '_':
      if (auto d = bold()) return d;
      break;
    case '/':
      if (auto d = emphasis()) return d;
      break;
    case '&':
      if (auto d = encodedChar()) return d;
      break;
    default:
      break;
    }
    if (auto d = plain()) return d;
    return special();
  }
};

Doc parseParagraph(Dialect dialect, View v) {
  Inline p(v, dialect);
  std::vector<Doc> parts;
  // Plain text arrives in many small pieces, with each space on its own; `docConcat` merges
  // neighbours, so the tree does not show the splits.
  while (auto d = p.next())
    parts.push_back(std::move(*d));
  return docConcat(std::move(parts));
}

// ---------------------------------------------------------------------------
// Paragraph structure.

Text unlines(const std::vector<View>& ls) {
  Text out;
  for (View l : ls) {
    out += l;
    out.push_back('\n');
  }
  return out;
}
// Returns a view into its argument. The list parsers pass it a temporary from `unlines`, which
// works because the parse finishes within the same expression and the tree holds its own strings.
View dropTrailingNewlines(View v) {
  while (!v.empty() && v.back() == '\n')
    v.remove_suffix(1);
  return v;
}

Doc parseParasText(View v, Dialect dialect, std::optional<std::vector<int>>* since);

class Block : public Cursor {
public:
  using Cursor::Cursor;

  void emptyLines() {
    while (true) {
      std::size_t start = i;
      takeHSpace();
      if (!lit(U"\n")) {
        // Blanks in front of real text are put back, since `example` and `takeIndent` need to see
        // that indentation.
        i = start;
        return;
      }
    }
  }

  View takeIndent() {
    while (true) {
      std::size_t start = i;
      takeHSpace();
      // Skips blank lines on the way, so the result is the indentation of the first line with
      // content. It is consumed, and `paragraph` passes it to the lists, which expect later items
      // to start with it.
      if (lit(U"\n")) continue;
      return s_.substr(start, i - start);
    }
  }

  Doc paragraphs() {
    emptyLines();
    std::vector<Doc> out;
    while (auto p = paragraph()) {
      out.push_back(std::move(*p));
      emptyLines();
    }
    return docConcat(std::move(out));
  }

  // Restores the position for the parser it runs. The block parsers lean on this and simply return
  // when a match breaks off halfway; one called without it must restore `i` itself.
  template <typename F> std::optional<Doc> attempt(F f) {
    std::size_t start = i;
    auto d = f();
    if (!d) i = start;
    return d;
  }

  std::optional<Doc> paragraph() {
    if (eof()) return std::nullopt;
    std::size_t start = i;
    // Examples and tables read their own indentation, so they run before it is taken. Examples
    // must also precede `birdtracks`, whose single > would match the start of ">>>".
    if (auto d = attempt([&] { return examples(); })) return d;
    if (auto d = attempt([&] { return table(); })) return d;
    Text indent(takeIndent());
    std::size_t after = i;
    auto alt = [&](auto f) {
      i = after;
      return attempt(f);
    };
    // The order settles shared openings: a code block goes before the text paragraph, which would
    // read its @ as monospaced text, and a leading link goes before the definition list, which
    // also starts with a bracket. The text paragraph comes last, since it accepts any line that is
    // not blank.
    if (auto d = alt([&] { return since(); })) return d;
    if (auto d = alt([&] { return unorderedList(indent); })) return d;
    if (auto d = alt([&] { return orderedList(indent); })) return d;
    if (auto d = alt([&] { return birdtracks(); })) return d;
    if (auto d = alt([&] { return codeblock(); })) return d;
    if (auto d = alt([&] { return property(); })) return d;
    if (auto d = alt([&] { return header(); })) return d;
    if (auto d = alt([&] { return paragraphStartingWithLink(); })) return d;
    if (auto d = alt([&] { return definitionList(indent); })) return d;
    if (auto d = alt([&]() -> std::optional<Doc> {
          auto t = textParagraph();
          if (!t) return std::nullopt;
          return docParagraph(std::move(*t));
        }))
      return d;
    i = start;
    return std::nullopt;
  }

  bool endOfLine() { return lit(U"\n") || eof(); }

  std::optional<Doc> since() {
    if (!lit(U"@since ")) return std::nullopt;
    std::vector<int> version;
    auto first = decimal();
    if (!first) return std::nullopt;
    version.push_back(*first);
    while (true) {
      std::size_t dot = i;
      if (!lit(U".")) break;
      auto n = decimal();
      if (!n) {
        // A dot without a number is put back, and the end-of-line check then rejects the line, so
        // "@since 1.2." is treated as text.
        i = dot;
        break;
      }
      version.push_back(*n);
    }
    takeHSpace();
    if (!endOfLine()) return std::nullopt;
    // Stored only once the whole line has matched. If there are several such lines, the last one
    // parsed wins, including those in the indented paragraphs of a list item, which share the
    // pointer.
    if (since_) *since_ = std::move(version);
    return Doc{};
  }

  std::optional<Doc> textParagraph() {
    std::vector<View> lines;
    while (auto l = nonEmptyLine())
      lines.push_back(*l);
    if (lines.empty()) return std::nullopt;
    Text joined;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // Line feeds go between the lines only, so the paragraph has none at its end. Indentation at
      // the start of the later lines is kept.
      if (k) joined.push_back('\n');
      joined += lines[k];
    }
    return parseParagraph(dialect_, joined);
  }

  // Lists: an item's first line, its continuation lines, then either
  // indented paragraphs (which end the list) or the next item.
  template <typename Item> struct More {
    // After the continuation lines at most one of the two fields below is filled, because `more`
    // returns from the first alternative that succeeds.
    std::vector<View> lines;
    std::optional<Doc> paragraphs; // Left
    std::vector<Item> items;       // Right
  };

  template <typename Item, typename P> More<Item> more(View indent, P item) {
    std::size_t start = i;
    // Indented paragraphs need an empty line first. If they do not follow, the position returns to
    // that line and the list ends there; items after it form a new list, which `docAppend` merges
    // with this one.
    if (lit(U"\n"))
      if (auto p = indentedParagraphs(indent)) return {{}, std::move(p), {}};
    i = start;
    // The list's own indentation is required, and further blanks are allowed. So an item indented
    // more deeply, with no empty line before it, becomes a sibling and not a nested list.
    if (lit(indent)) {
      takeHSpace();
      if (auto items = item()) return {{}, std::nullopt, std::move(*items)};
    }
    i = start;
    if (auto l = nonEmptyLine()) {
      // Recursion collects the remaining lines, so this one goes in front of them. Paragraphs or
      // items found at the end pass through unchanged.
      auto rest = more<Item>(indent, item);
      rest.lines.insert(rest.lines.begin(), *l);
      return rest;
    }
    i = start;
    return {};
  }

  // Lines indented past the list's own indentation, paragraphs separated
  // by blank lines, parsed as paragraphs of their own.
  std::optional<Doc> indentedParagraphs(View indent) {
    Text prefix(indent);
    // Four spaces beyond the list's indentation are needed: a list indented by two takes
    // paragraphs indented by six. The prefix is cut from every line, so the nested parse sees them
    // as top-level text and can find lists of its own.
    prefix += U"    ";
    std::vector<Text> lines;
    if (!dropFrontOfPara(prefix, lines)) return std::nullopt;
    Text all;
    for (const auto& l : lines)
      all += l;
    return parseParasText(all, dialect_, since_);
  }

  bool dropFrontOfPara(View prefix, std::vector<Text>& out) {
    std::size_t start = i;
    std::size_t count = 0;
    while (true) {
      std::size_t line = i;
      if (!lit(prefix)) break;
      View l = takeWhile([](char32_t c) { return c != '\n'; });
      // A blank line or one without a line feed ends the block and is put back. `parseParas` adds
      // a final line feed so that the last line of a comment qualifies.
      if (l.empty() || std::all_of(l.begin(), l.end(), isSpace) || !lit(U"\n")) {
        i = line;
        break;
      }
      out.emplace_back(l);
      out.back().push_back('\n');
      ++count;
    }
    if (count == 0) {
      i = start;
      return false;
    }
    std::size_t after = i;
    takeHSpace();
    // A blank line may lead to another block with the same prefix, which the recursion collects.
    // The separator is stored as a bare line feed, so the nested parse sees separate paragraphs.
    // If no block follows, the position stays just behind the blank line.
    if (lit(U"\n")) {
      std::size_t mark = out.size();
      std::size_t nl = i;
      std::vector<Text> rest;
      if (dropFrontOfPara(prefix, rest)) {
        out.emplace_back(U"\n");
        for (auto& r : rest)
          out.push_back(std::move(r));
        return true;
      }
      out.resize(mark);
      i = nl;
      out.emplace_back(U"\n");
      return true;
    }
    i = after;
    // Text that follows directly without the prefix cancels the block: the position and the
    // collected lines are undone, and the caller reads the lines as ordinary continuation lines.
    if (eof()) return true;
    i = start;
    out.resize(out.size() - count);
    return false;
  }

  template <typename Item> static Item withContents(const Item& like, Doc d) {
    // Items of an unordered list are bare documents. Those of an ordered list are pairs, whose
    // number is carried over from `like`.
    if constexpr (std::is_same_v<Item, Doc>) {
      (void)like;
      return d;
    } else {
      return {like.first, std::move(d)};
    }
  }

  template <typename Item>
  static std::vector<Item> joinItems(Doc contents, More<Item> m, Item head = {}) {
    std::vector<Item> out;
    // Indented paragraphs belong to this item and end the list, so they are appended to its
    // contents and there are no further items to add.
    if (m.paragraphs) {
      out.push_back(withContents(head, docAppend(std::move(contents), std::move(*m.paragraphs))));
      return out;
    }
    out.push_back(withContents(head, std::move(contents)));
    for (auto& x : m.items)
      out.push_back(std::move(x));
    return out;
  }

  // One item of a list (and, through `more`, the items after it).
  template <typename Item, typename Marker>
  std::optional<std::vector<Item>> listItem(View indent, Marker marker) {
    std::size_t start = i;
    auto number = marker();
    if (!number) {
      i = start;
      return std::nullopt;
    }
    // `more` calls this for the next line, and that call parses all the items behind it as well.
    // One outer call therefore returns the whole list.
    auto self = [&]() { return listItem<Item>(indent, marker); };
    View first = takeLine();
    More<Item> m = more<Item>(indent, self);
    std::vector<View> lines{first};
    lines.insert(lines.end(), m.lines.begin(), m.lines.end());
    // An item starts at its first non-blank character.
    Doc contents =
        docParagraph(parseParagraph(dialect_, stripStart(dropTrailingNewlines(unlines(lines)))));
    Item head{};
    // The number is taken from the source and not counted, so a list written 5. and 9. holds 5 and
    // 9.
    if constexpr (!std::is_same_v<Item, Doc>) head.first = *number;
    return joinItems<Item>(std::move(contents), std::move(m), std::move(head));
  }

  std::optional<Doc> unorderedList(View indent) {
    auto marker = [&]() -> std::optional<int> {
      // No blank is required after the marker, so "*text" is an item too. The 0 only reports a
      // match; `listItem` does not use it for plain documents.
      if (lit(U"*") || lit(U"-")) return 0;
      return std::nullopt;
    };
    auto items = listItem<Doc>(indent, marker);
    if (!items) return std::nullopt;
    return Doc{DocUnorderedList{std::move(*items)}};
  }

  std::optional<Doc> orderedList(View indent) {
    auto marker = [&]() -> std::optional<int> {
      std::size_t start = i;
      // Accepts "(1)" and "1.", but not "1)". The two forms may be mixed in one list, since the
      // marker is matched anew for each item.
      if (lit(U"("))
        if (auto n = decimal())
          if (lit(U")")) return n;
      i = start;
      if (auto n = decimal())
        if (lit(U".")) return n;
      i = start;
      return std::nullopt;
    };
    auto items = listItem<std::pair<int, Doc>>(indent, marker);
    if (!items) return std::nullopt;
    return Doc{DocOrderedList{std::move(*items)}};
  }

  using Def = std::pair<Doc, Doc>;

  std::optional<std::vector<Def>> defItem(View indent) {
    std::size_t start = i;
    auto fail = [&]() -> std::optional<std::vector<Def>> {
      i = start;
      return std::nullopt;
    };
    if (!lit(U"[")) return fail();
    // The term must close on its own line and must not be empty. The colon after the bracket is
    // optional, and both spellings give the same result.
    View label = takeWhile([](char32_t c) { return c != ']' && c != '\n'; });
    if (label.empty() || !lit(U"]")) return fail();
    lit(U":");
    View first = takeLine();
    auto self = [&]() { return defItem(indent); };
    More<Def> m = more<Def>(indent, self);
    std::vector<View> lines{first};
    lines.insert(lines.end(), m.lines.begin(), m.lines.end());
    // A definition starts at its first non-blank character.
    Doc contents = parseParagraph(dialect_, stripStart(dropTrailingNewlines(unlines(lines))));
    std::vector<Def> out;
    Doc term = parseParagraph(dialect_, label);
    if (m.paragraphs) {
      // As in `joinItems`, indented paragraphs join this definition and end the list. The contents
      // are not wrapped by `docParagraph`, unlike those of other list items.
      out.emplace_back(std::move(term), docAppend(std::move(contents), std::move(*m.paragraphs)));
      return out;
    }
    out.emplace_back(std::move(term), std::move(contents));
    for (auto& x : m.items)
      out.push_back(std::move(x));
    return out;
  }

  std::optional<Doc> definitionList(View indent) {
    auto items = defItem(indent);
    if (!items) return std::nullopt;
    return Doc{DocDefList{std::move(*items)}};
  }

  std::optional<Doc> birdtracks() {
    std::vector<View> lines;
    while (true) {
      std::size_t start = i;
      takeHSpace();
      if (!lit(U">")) {
        i = start;
        break;
      }
      lines.push_back(takeLine());
    }
    if (lines.empty()) return std::nullopt;
    // One leading space goes from every line when every line has it (or is
    // empty).
    bool strip = std::all_of(lines.begin(), lines.end(),
                             [](View l) { return l.empty() || l.front() == ' '; });
    Text joined;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k) joined.push_back('\n');
      View l = lines[k];
      if (strip && !l.empty()) l.remove_prefix(1);
      joined += l;
    }
    // The code is stored as literal text, with no markup parsed, whereas `codeblock` below runs
    // the inline parser over its content.
    return Doc{DocCodeBlock{text(joined)}};
  }

  std::optional<Doc> codeblock() {
    if (!lit(U"@")) return std::nullopt;
    takeHSpace();
    if (!lit(U"\n")) return std::nullopt;
    std::size_t start = i;
    // Becomes true after a line feed and stays true across blanks, so the block is closed by an @
    // that is the first visible character of a line. It starts false: an @ on the first line of
    // content does not close.
    bool atLineStart = false;
    while (i < s_.size()) {
      char32_t c = s_[i];
      if (atLineStart && c == '@') break;
      if (!(atLineStart && isSpace(c))) atLineStart = c == '\n';
      ++i;
    }
    // The view includes any blanks before the closing @. They form its last line, which is where
    // `dropSpaces` finds the indentation.
    View block = s_.substr(start, i - start);
    if (!lit(U"@")) return std::nullopt;
    return Doc{DocCodeBlock{parseParagraph(dialect_, dropSpaces(block))}};
  }

  // When the closing line is indented, one space goes from every line that
  // has one (all must, or be empty), as the block's indentation.
  static Text dropSpaces(View block) {
    std::vector<View> lines;
    std::size_t from = 0;
    while (true) {
      std::size_t nl = block.find('\n', from);
      lines.push_back(block.substr(from, nl == View::npos ? View::npos : nl - from));
      if (nl == View::npos) break;
      from = nl + 1;
    }
    Text original(block);
    // Only the last line decides whether anything is cut, and one space goes however deep the
    // indentation is: lines "  x", " y" and " " become " x", "y" and an empty line. A non-empty
    // line without a leading space returns the whole block unchanged.
    if (lines.empty() || lines.back().empty() || lines.back().front() != ' ') return original;
    Text out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      View l = lines[k];
      if (!l.empty()) {
        if (l.front() != ' ') return original;
        l.remove_prefix(1);
      }
      if (k) out.push_back('\n');
      out += l;
    }
    return out;
  }

  std::optional<Doc> property() {
    if (!lit(U"prop>")) return std::nullopt;
    // The line feed is left in place for `emptyLines`. The property text is stored without parsing
    // any markup in it.
    View rest = takeWhile([](char32_t c) { return c != '\n'; });
    if (rest.empty()) return std::nullopt;
    return Doc{DocProperty{encode(strip(rest))}};
  }

  std::optional<Doc> header() {
    int level = 0;
    // Counts down so that the longest run wins. With seven equals signs the level is 6 and the
    // seventh becomes part of the title.
    for (int n = 6; n >= 1; --n)
      if (lit(Text(static_cast<std::size_t>(n), U'='))) {
        level = n;
        break;
      }
    if (!level) return std::nullopt;
    takeHSpace();
    auto line = nonEmptyLine();
    if (!line) return std::nullopt;
    Doc title = parseParagraph(dialect_, *line);
    Doc rest;
    // The next paragraph is parsed here and joined behind the header. It skips blank lines by
    // itself, and at the end of input `rest` simply stays as it is.
    if (auto p = attempt([&] { return paragraph(); })) rest = std::move(*p);
    return docAppend(Doc{DocHeader{level, std::move(title)}}, std::move(rest));
  }

  // A paragraph that opens with `[label](url)`: not a definition list.
  std::optional<Doc> paragraphStartingWithLink() {
    // The link parser belongs to `Inline`, so a second cursor runs over the same text and its
    // position is copied back only on success.
    Inline in(s_, dialect_);
    in.i = i;
    auto link = in.markdownLink();
    if (!link) return std::nullopt;
    i = in.i;
    Doc rest;
    std::size_t mark = i;
    View ws = takeHSpace();
    bool nl = lit(U"\n");
    if (auto t = textParagraph()) {
      // Blanks and one line break after the link shrink to a single space; text that touches the
      // link gets none.
      rest = docAppend(text(ws.empty() && !nl ? U"" : U" "), std::move(*t));
    } else {
      i = mark;
    }
    return docParagraph(docAppend(std::move(*link), std::move(rest)));
  }

  std::optional<Doc> examples() {
    while (true) {
      // Only whole blank lines are skipped. The indentation of the first line with content is put
      // back, since `example` measures it as the prefix to cut from the results.
      std::size_t start = i;
      takeHSpace();
      if (!lit(U"\n")) {
        i = start;
        break;
      }
    }
    std::vector<Example> out;
    if (!example(out)) return std::nullopt;
    return Doc{DocExamples{std::move(out)}};
  }

  bool example(std::vector<Example>& out) {
    std::size_t start = i;
    View prefix = takeHSpace();
    if (!lit(U">>>")) {
      i = start;
      return false;
    }
    View expr = takeLine();
    std::vector<View> results;
    std::vector<Example> later;
    while (true) {
      // Checked before each result line, because a line starting with ">>>" begins a new example.
      // That call takes everything up to the blank line, so the loop ends, and its examples are
      // added after this one to keep the source order.
      if (example(later)) break;
      auto l = nonEmptyLine();
      if (!l) break;
      results.push_back(*l);
    }
    Example e;
    e.expression = encode(strip(expr));
    for (View r : results) {
      // A result line loses the prefix only if it has all of it; shorter indentation is left
      // alone. The cut comes before the <BLANKLINE> test, which needs an exact match.
      if (r.substr(0, prefix.size()) == prefix) r.remove_prefix(prefix.size());
      e.result.push_back(r == U"<BLANKLINE>" ? std::string() : encode(r));
    }
    out.push_back(std::move(e));
    for (auto& x : later)
      out.push_back(std::move(x));
    return true;
  }

  // Grid tables: a first border row fixes the width; the rows of the same
  // width that follow form the block, which is cut into cells by following
  // the borders from each cell's top-left corner.
  std::optional<Doc> table() {
    std::vector<Text> rows;
    takeHSpace();
    View first = takeWhile([](char32_t c) { return c == '-' || c == '+'; });
    if (first.size() < 2 || first.front() != '+' || first.back() != '+') return std::nullopt;
    takeHSpace();
    if (!lit(U"\n")) return std::nullopt;
    rows.emplace_back(first);
    const std::size_t width = first.size();
    while (true) {
      std::size_t start = i;
      takeHSpace();
      std::size_t from = i;
      // Reads at most `width` characters after the indentation, so columns count from the table's
      // left edge on every row. A longer row then fails the line feed test, and the first row that
      // does not fit is left for the next paragraph.
      while (i < s_.size() && i - from < width && s_[i] != '\n')
        ++i;
      View r = s_.substr(from, i - from);
      auto edge = [](char32_t c) { return c == '|' || c == '+'; };
      bool ok = r.size() == width && edge(r.front()) && edge(r.back());
      if (ok) {
        takeHSpace();
        ok = lit(U"\n");
      }
      if (!ok) {
        i = start;
        break;
      }
      rows.emplace_back(r);
    }
    return Doc{tableCells(std::move(rows), width)};
  }

  DocTable tableCells(std::vector<Text> rs, std::size_t width) {
    std::optional<std::size_t> headerAt;
    for (std::size_t n = 0; n < rs.size(); ++n)
      if (std::all_of(rs[n].begin(), rs[n].end(),
                      [](char32_t c) { return c == '+' || c == '='; })) {
        // Once noted, the header border is rewritten with dashes, so the scans below treat it like
        // any other horizontal border.
        for (auto& c : rs[n])
          if (c == '=') c = '-';
        headerAt = n;
        break;
      }
    const std::size_t height = rs.size();
    using Corner = std::pair<std::size_t, std::size_t>; // (y, x)
    auto at = [&](std::size_t y, std::size_t x) { return rs[y][x]; };
    auto scanUp = [&](std::size_t x, std::size_t y, std::size_t y2) {
      for (std::size_t yy = y; yy <= y2; ++yy)
        if (at(yy, x) != '+' && at(yy, x) != '|') return false;
      return true;
    };
    // Checks the bottom border from `x` to `x2`, then the left border through `scanUp`. Together
    // with the top and right sides already walked, this closes the rectangle.
    auto scanLeft = [&](std::size_t x, std::size_t y, std::size_t x2, std::size_t y2) {
      for (std::size_t xx = x; xx <= x2; ++xx)
        if (at(y2, xx) != '+' && at(y2, xx) != '-') return false;
      return scanUp(x, y, y2);
    };
    auto scanDown = [&](std::size_t x, std::size_t y, std::size_t x2) -> std::optional<Corner> {
      for (std::size_t yy = y + 1; yy < height; ++yy) {
        char32_t c = at(yy, x2);
        if (c == '+') {
          // The pair returned is (x, y), the reverse of the order used in the queue, and the
          // caller unpacks it that way. A + that closes no rectangle is passed over, which lets a
          // cell span several rows.
          if (scanLeft(x, y, x2, yy)) return Corner{x2, yy};
        } else if (c != '|') {
          return std::nullopt;
        }
      }
      return std::nullopt;
    };
    auto scanRight = [&](std::size_t x, std::size_t y) -> std::optional<Corner> {
      for (std::size_t xx = x + 1; xx < width; ++xx) {
        char32_t c = at(y, xx);
        if (c == '+') {
          // The nearest + is tried first, so the narrowest closed cell wins. If none closes there,
          // the border is followed further, which gives cells that span columns.
          if (auto r = scanDown(x, y, xx)) return r;
        } else if (c != '-') {
          return std::nullopt;
        }
      }
      return std::nullopt;
    };
    struct Cell {
      std::size_t y, x, y2, x2;
    };
    std::vector<Cell> cells;
    std::set<Corner> queue{{0, 0}};
    while (!queue.empty()) {
      // The smallest corner comes first, so cells are found from top to bottom and left to right.
      // The corners added below are all greater than the current one, so none is handled twice and
      // the loop ends.
      auto [y, x] = *queue.begin();
      queue.erase(queue.begin());
      if (y + 1 >= height || x + 1 >= width) continue;
      auto found = scanRight(x, y);
      if (!found) continue;
      auto [x2, y2] = *found;
      queue.insert({y, x2});
      queue.insert({y2, x});
      queue.insert({y2, x2});
      cells.push_back({y, x, y2, x2});
    }
    std::set<std::size_t> xs, ys;
    for (const auto& c : cells) {
      xs.insert(c.x);
      xs.insert(c.x2);
      ys.insert(c.y);
      ys.insert(c.y2);
    }
    auto countIn = [](const std::set<std::size_t>& stops, std::size_t lo, std::size_t hi) {
      // Counts the grid lines in the half-open range, which is the number of columns or rows
      // spanned. With stops 0, 4 and 8, a cell from 0 to 8 covers 0 and 4 and so spans two.
      return static_cast<int>(std::count_if(stops.begin(), stops.end(),
                                            [&](std::size_t s) { return s >= lo && s < hi; }));
    };
    std::vector<std::size_t> yStops(ys.begin(), ys.end());
    std::vector<TableRow> rows;
    // The last stop is the bottom edge, where no cell starts. A cell that spans rows is listed
    // only in the row of its top border, and cells within a row are already in column order.
    for (std::size_t k = 0; k + 1 < yStops.size(); ++k) {
      TableRow row;
      for (const auto& c : cells) {
        if (c.y != yStops[k]) continue;
        Text content;
        for (std::size_t yy = c.y + 1; yy + 1 <= c.y2; ++yy) {
          if (yy > c.y + 1) content.push_back('\n');
          // Takes what lies strictly between the borders: for `x` 0 and `x2` 5, four characters
          // from column 1. Each line is stripped on both sides, so indentation inside a cell is
          // lost.
          View line = View(rs[yy]).substr(c.x + 1, c.x2 - c.x - 1);
          content += stripEnd(stripStart(line));
        }
        row.cells.push_back(TableCell{countIn(xs, c.x, c.x2), countIn(ys, c.y, c.y2),
                                      Box<Doc>(parseParagraph(dialect_, content))});
      }
      rows.push_back(std::move(row));
    }
    DocTable t;
    if (headerAt) {
      // Row `k` starts at stop `k`, so the border's index among the stops is also the number of
      // header rows: with stops 0, 2 and 4 and the border at 2, one row is header. If no cell edge
      // lies on that border, all rows go to the body.
      auto pos = std::find(yStops.begin(), yStops.end(), *headerAt);
      if (pos != yStops.end()) {
        auto split = static_cast<std::size_t>(pos - yStops.begin());
        t.header.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(split));
        t.body.assign(rows.begin() + static_cast<std::ptrdiff_t>(split), rows.end());
        return t;
      }
    }
    t.body = std::move(rows);
    return t;
  }
};

Doc parseParasText(View v, Dialect dialect, std::optional<std::vector<int>>* since) {
  Block b(v, dialect, since);
  return b.paragraphs();
}

} // namespace

MetaDoc parseParas(std::string_view input, Dialect dialect) {
  Text t = decode(input);
  // Table rows and indented list paragraphs require a line feed after each line, so one is added
  // for input that ends without it.
  t.push_back('\n');
  MetaDoc out;
  out.doc = parseParasText(t, dialect, &out.meta.version);
  return out;
}

Doc parseString(std::string_view input, Dialect dialect) {
  // Only inline markup is recognised here: lists, headers and @since lines come out as ordinary
  // text, and no paragraph node is put around the result.
  Text t = decode(input);
  return parseParagraph(dialect, t);
}

} // namespace haddock
