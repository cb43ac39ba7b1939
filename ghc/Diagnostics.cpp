// Decoding GHC's compile output; see Diagnostics.hpp.
#include "ghc/Diagnostics.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <span>

namespace ghc {
namespace {

// One row of a warning table. A constructor may have several rows, one for each spelling; the name
// has no "-W" in front.
struct FlagSpelling {
  std::string_view constructor;
  std::string_view name;
};

// The included text supplies the rows, so their order in it is the table order that lookups and
// warningFlagTable follow.
constexpr FlagSpelling kWarningFlags9002[] = {
#include "ghc/DiagnosticsWarningFlags.inc"
};

constexpr FlagSpelling kWarningFlags9066[] = {
#include "ghc/DiagnosticsWarningFlags9066.inc"
};

// Ties a table to the exact version it belongs to. A new table goes at the end of the list below,
// since warningFlagConstructor takes the last one as its fallback.
struct FlagTable {
  std::string_view compilerVersion;
  std::span<const FlagSpelling> flags;
};

// Newest last.
constexpr FlagTable kWarningFlagTables[] = {{"9.0.2", kWarningFlags9002},
                                            {"9.6.6", kWarningFlags9066}};

// Matches the whole version string and gives null for any other. The callers differ on null:
// warningFlagConstructor turns to the newest table, warningFlagTable returns an empty list.
const FlagTable* flagTableOf(std::string_view compilerVersion) {
  for (const auto& t : kWarningFlagTables)
    if (t.compilerVersion == compilerVersion) return &t;
  return nullptr;
}

// The position of a name is the numeric value of its Severity, and both conversions cast on that
// basis. "SevWarning" is at index 4, as Severity::Warning is, so the enum and this array must
// change together.
constexpr std::array<std::string_view, 7> kSeverityNames = {
    "SevOutput", "SevDump", "SevInteractive", "SevInfo", "SevWarning", "SevError", "SevFatal"};

// Gives -1 for a character that is no hex digit, which repairEscapes uses to tell a four-digit
// escape from a five-digit one.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rewrites GHC's over-long "\u" escapes as UTF-16 surrogate pairs. GHC pads
// to four digits and writes more only above U+FFFF, so "\u1f600" is either
// U+1F600 or U+1F60 followed by '0'. We read five digits only when the first
// is '1' (plane 1: emoji, mathematical letters), because a BMP character in
// U+1000..U+1FFF followed by a hex digit is rare in messages, whereas U+2018
// (GHC's opening quote) followed by a letter a-f is everywhere.
std::string repairEscapes(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 16);
  // Escapes have a meaning only inside JSON strings, so text outside them is copied without being
  // examined.
  bool inString = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(c);
      continue;
    }
    // This quote surely ends the string: an escaped one is consumed together with its backslash
    // further down and never reaches this test.
    if (c == '"') {
      inString = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\' || i + 1 >= in.size()) {
      out.push_back(c);
      continue;
    }
    // The bound guarantees that all five candidate digits, at i + 2 to i + 6, exist before they
    // are read.
    if (in[i + 1] == 'u' && i + 6 < in.size() && in[i + 2] == '1') {
      int v = 0;
      bool five = true;
      for (std::size_t k = 2; k < 7; ++k) {
        int h = hexValue(in[i + k]);
        if (h < 0) {
          five = false;
          break;
        }
        v = v * 16 + h;
      }
      if (five) {
        unsigned cp = static_cast<unsigned>(v) - 0x10000;
        out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
        // Together with the loop's own step this passes seven characters: the backslash, the u and
        // five digits.
        i += 6;
        continue;
      }
    }
    out.push_back(c);
    out.push_back(in[i + 1]);
    ++i;
  }
  return out;
}

// The views point into the argument, which must outlive them. Blank lines inside the text are
// kept, because decodePlainMessages needs them to find where a message ends; a final newline adds
// no empty line. A carriage return before the newline is dropped.
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Needs at least one digit; with none it returns false and leaves both the position and the output
// as they were.
bool readInt(std::string_view s, std::size_t& i, int& out) {
  std::size_t start = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
    ++i;
  if (i == start) return false;
  std::from_chars(s.data() + start, s.data() + i, out);
  return true;
}

// Advances only on a match, so a chain of these calls joined by || stops at the first character
// that does not fit.
bool eat(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

// The span grammar of GHC's plain messages after "file:":
// "l:c:", "l:c-c2:", "(l,c)-(l2,c2):".
std::optional<GhcSpan> spanAfterFile(std::string_view s, std::size_t& i) {
  GhcSpan sp;
  // Parsing goes on a copy of the position. The caller's index moves only when the whole span,
  // with its closing colon, has matched.
  std::size_t j = i;
  if (eat(s, j, '(')) {
    if (!readInt(s, j, sp.startLine) || !eat(s, j, ',') || !readInt(s, j, sp.startCol) ||
        !eat(s, j, ')') || !eat(s, j, '-') || !eat(s, j, '(') || !readInt(s, j, sp.endLine) ||
        !eat(s, j, ',') || !readInt(s, j, sp.endCol) || !eat(s, j, ')') || !eat(s, j, ':'))
      return std::nullopt;
  } else {
    if (!readInt(s, j, sp.startLine) || !eat(s, j, ':') || !readInt(s, j, sp.startCol))
      return std::nullopt;
    // The short form names one place, so the end starts out equal to the start: "12:5:" ends at
    // column 5, while "12:5-9:" replaces the end column with 9.
    sp.endLine = sp.startLine;
    sp.endCol = sp.startCol;
    if (eat(s, j, '-') && !readInt(s, j, sp.endCol)) return std::nullopt;
    if (!eat(s, j, ':')) return std::nullopt;
  }
  i = j;
  return sp;
}

// "file:l:c: error:" and friends: the span, the severity and the text after
// the keyword.
struct PlainHeader {
  // The flag is what follows "-W" up to a comma, so it may still begin with "error=";
  // decodePlainMessages removes that.
  std::optional<GhcSpan> span;
  Severity severity;
  std::string rest;
  std::optional<std::string> flag;
  std::optional<std::string> code;
};

std::optional<PlainHeader> spannedHeader(std::string_view line) {
  // Tries each colon in turn as the end of the file name, since a name may contain colons itself.
  // In "C:\A.hs:3:1: error:" the first colon is followed by no number and is passed over; the
  // second one fits.
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    if (colon == 0) continue;
    std::size_t i = colon + 1;
    auto sp = spanAfterFile(line, i);
    if (!sp) continue;
    std::string_view rest = line.substr(i);
    while (!rest.empty() && rest.front() == ' ')
      rest.remove_prefix(1);
    static constexpr std::pair<std::string_view, Severity> kinds[] = {
        {"error:", Severity::Error}, {"fatal:", Severity::Fatal}, {"warning:", Severity::Warning}};
    for (auto [kw, sev] : kinds) {
      // The keyword must follow the span directly. When a span fits but none of the three keywords
      // does, the line is no header and later colons are not tried.
      if (rest.substr(0, kw.size()) != kw) continue;
      rest.remove_prefix(kw.size());
      while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
      PlainHeader h{std::nullopt, sev, {}, std::nullopt, std::nullopt};
      // The span parser sees only what comes after the name, so the file is filled in here.
      sp->file = std::string(line.substr(0, colon));
      h.span = *sp;
      // GHC 9.6's code first ("[GHC-38417]"), then the flag: "[-Wtabs]",
      // "[-Wunused-matches, -Werror=unused-matches]" (9.0) or
      // "[-Wunused-matches, Werror=unused-matches]" (9.6).
      for (bool more = true; more && !rest.empty() && rest.front() == '[';) {
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos) break;
        std::string_view inside = rest.substr(1, close - 1);
        more = false;
        if (inside.starts_with("GHC-") && !h.code && !h.flag) {
          h.code = std::string(inside);
          more = true;
        } else if (inside.starts_with("-W") && !h.flag) {
          // With no comma, npos minus 2 is still far longer than the text, and substr clamps it to
          // the end.
          h.flag = std::string(inside.substr(2, inside.find(',') - 2));
        } else {
          break;
        }
        rest.remove_prefix(close + 1);
        while (!rest.empty() && rest.front() == ' ')
          rest.remove_prefix(1);
      }
      h.rest = std::string(rest);
      return h;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<PlainHeader> spanlessHeader(std::string_view line) {
  // Returns the text after the prefix without its leading spaces, or none when the prefix is
  // absent, so an empty remainder still counts as a match.
  auto strip = [](std::string_view prefix, std::string_view l) -> std::optional<std::string> {
    if (l.substr(0, prefix.size()) != prefix) return std::nullopt;
    l.remove_prefix(prefix.size());
    while (!l.empty() && l.front() == ' ')
      l.remove_prefix(1);
    return std::string(l);
  };
  if (auto r = strip("<command line>:", line)) return PlainHeader{{}, Severity::Error, *r, {}, {}};
  if (auto r = strip("<no location info>:", line)) {
    // The "error:" after the location is optional here; it is removed so that the text begins with
    // the message itself.
    std::string_view v = *r;
    if (v.substr(0, 6) == "error:") v.remove_prefix(6);
    while (!v.empty() && v.front() == ' ')
      v.remove_prefix(1);
    return PlainHeader{{}, Severity::Error, std::string(v), {}, {}};
  }
  // "`gcc' failed in phase `C pre-processor'. (Exit code: 1)"
  if (!line.empty() && line.front() == '`' && line.find("' failed in phase `") != line.npos)
    return PlainHeader{{}, Severity::Error, std::string(line), {}, {}};
  // The program's own complaints: "ghc: unrecognised flag: -fbogus",
  // "ghc-9.0.2: panic! (the 'impossible' happened)".
  std::size_t colon = line.find(": ");
  if (colon != std::string_view::npos && line.substr(0, 3) == "ghc" &&
      line.substr(0, colon).find_first_of(" /") == std::string_view::npos)
    return PlainHeader{{}, Severity::Error, std::string(line.substr(colon + 2)), {}, {}};
  return std::nullopt;
}

bool indented(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// Continuation lines lose the indentation they share.
std::string joinBody(std::string first, const std::vector<std::string_view>& body) {
  // Takes the smallest indentation of the lines that hold something other than spaces: with 4 and
  // 6 spaces the common part is 4, leaving 0 and 2. Blank lines have no say, or they would pull it
  // down to 0.
  std::size_t common = std::string_view::npos;
  for (auto l : body) {
    std::size_t n = l.find_first_not_of(' ');
    if (n != std::string_view::npos) common = std::min(common, n);
  }
  if (common == std::string_view::npos) common = 0;
  std::string text = std::move(first);
  for (auto l : body) {
    if (!text.empty()) text += '\n';
    // A blank line may be shorter than the common indentation, and substr throws when it starts
    // past the end.
    text += l.size() >= common ? l.substr(common) : std::string_view{};
  }
  // Trailing blanks go only after joining, so blank lines between paragraphs of the message
  // survive.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// GHC 9.6's message class: "MCOutput", "MCFatal", ... or "MCDiagnostic",
// the severity, the reason ("WarningWithFlag Opt_WarnTabs",
// "WarningWithoutFlag", "ErrorWithoutFlag") and the code ("Just GHC-94817",
// "Nothing"). A warning made fatal is "SevError WarningWithFlag ...".
bool readMessageClass(std::string_view cls, GhcMessage& m) {
  // Returns false unless the class matches in full. The message may be partly filled by then, so
  // the caller has to discard it, as decodeJsonMessage does.
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < cls.size();) {
    std::size_t end = cls.find(' ', i);
    if (end == std::string_view::npos) end = cls.size();
    if (end > i) words.push_back(cls.substr(i, end - i));
    i = end + 1;
  }
  if (words.empty()) return false;
  static constexpr std::pair<std::string_view, Severity> plain[] = {
      {"MCOutput", Severity::Output},
      {"MCFatal", Severity::Fatal},
      {"MCInteractive", Severity::Interactive},
      {"MCDump", Severity::Dump},
      {"MCInfo", Severity::Info}};
  for (auto [name, sev] : plain)
    if (words[0] == name) {
      m.severity = sev;
      // These classes stand alone; further words mean a form that is not known here.
      return words.size() == 1;
    }
  // Four words are the shortest diagnostic, as in "MCDiagnostic SevWarning WarningWithoutFlag
  // Nothing", so words[3] exists from here on.
  if (words[0] != "MCDiagnostic" || words.size() < 4) return false;
  if (words[1] == "SevWarning")
    m.severity = Severity::Warning;
  else if (words[1] == "SevError")
    m.severity = Severity::Error;
  else
    return false;
  // Index of the word where the code begins: 3, or 4 when a flag's constructor comes first. In
  // "MCDiagnostic SevWarning WarningWithFlag Opt_WarnTabs Just GHC-94817" it is 4, and 4 + 2
  // equals the six words.
  std::size_t at = 3;
  if (words[2] == "WarningWithFlag") {
    m.reason = std::string(words[3]);
    // A constructor that is in no table still keeps its reason; only the flag's name stays empty.
    if (auto name = warningFlagName(words[3])) m.warningFlag = std::string(*name);
    at = 4;
  } else if (words[2] != "WarningWithoutFlag" && words[2] != "ErrorWithoutFlag") {
    return false;
  }
  // The exact count rejects trailing words and also guards the index, since after a flag there may
  // be no word left.
  if (at + 1 == words.size() && words[at] == "Nothing") return true;
  if (at + 2 == words.size() && words[at] == "Just") {
    m.diagnosticCode = std::string(words[at + 1]);
    return true;
  }
  return false;
}

} // namespace

// Needs the exact name; the index found is cast straight to the enum.
std::optional<Severity> parseSeverity(std::string_view sevName) {
  for (std::size_t i = 0; i < kSeverityNames.size(); ++i)
    if (kSeverityNames[i] == sevName) return static_cast<Severity>(i);
  return std::nullopt;
}

std::string_view severityName(Severity s) {
  return kSeverityNames[static_cast<std::size_t>(s)];
}

// For the flag "tabs" this is "-Wtabs". GHC's own "GHC-..." code is kept apart, in diagnosticCode.
std::optional<std::string> GhcMessage::code() const {
  if (!warningFlag) return std::nullopt;
  return "-W" + *warningFlag;
}

std::optional<std::string_view> warningFlagName(std::string_view constructor) {
  // Goes through the tables oldest first and takes the first row of the constructor, so the order
  // of the rows decides which spelling is shown.
  for (const auto& t : kWarningFlagTables)
    for (const auto& f : t.flags)
      if (f.constructor == constructor) return f.name;
  return std::nullopt;
}

std::optional<std::string_view> warningFlagConstructor(std::string_view name,
                                                       std::string_view compilerVersion) {
  const FlagTable* t = flagTableOf(compilerVersion);
  // An unknown version, the empty default included, is answered from the last table in the list.
  if (!t) t = &kWarningFlagTables[std::size(kWarningFlagTables) - 1];
  for (const auto& f : t->flags)
    if (f.name == name) return f.constructor;
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::string_view>>
warningFlagTable(std::string_view compilerVersion) {
  // The pairs hold views of the constant tables, so they stay valid after the call.
  std::vector<std::pair<std::string_view, std::string_view>> out;
  if (const FlagTable* t = flagTableOf(compilerVersion))
    for (const auto& f : t->flags)
      out.emplace_back(f.constructor, f.name);
  return out;
}

std::optional<GhcMessage> decodeJsonMessage(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
    line.remove_suffix(1);
  if (line.empty() || line.front() != '{') return std::nullopt;
  // The escapes are repaired before parsing, as a parser would split a five-digit one into a
  // character and a stray digit. With exceptions off, malformed text gives a discarded value,
  // tested next.
  auto j = nlohmann::json::parse(repairEscapes(line), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto doc = j.find("doc");
  if (doc == j.end() || !doc->is_string()) return std::nullopt;
  GhcMessage m;
  m.text = doc->get<std::string>();
  // The presence of "messageClass" selects the newer form. If it is there but cannot be read, the
  // line is rejected and the older keys are not tried.
  if (auto cls = j.find("messageClass"); cls != j.end()) {
    if (!cls->is_string() || !readMessageClass(cls->get_ref<const std::string&>(), m))
      return std::nullopt;
  } else {
    auto sev = j.find("severity");
    if (sev == j.end() || !sev->is_string()) return std::nullopt;
    auto severity = parseSeverity(sev->get_ref<const std::string&>());
    if (!severity) return std::nullopt;
    m.severity = *severity;
    if (auto r = j.find("reason"); r != j.end() && r->is_string()) {
      m.reason = r->get<std::string>();
      if (auto name = warningFlagName(*m.reason)) m.warningFlag = std::string(*name);
    }
  }
  // A span that is null or absent is no error: the message is simply about no place.
  if (auto sp = j.find("span"); sp != j.end() && sp->is_object()) {
    GhcSpan s;
    // A key that is missing or not an integer leaves the field at its default, and the rest of the
    // span is still used.
    auto num = [&](const char* key, int& out) {
      auto it = sp->find(key);
      if (it != sp->end() && it->is_number_integer()) out = it->get<int>();
    };
    if (auto f = sp->find("file"); f != sp->end() && f->is_string()) s.file = f->get<std::string>();
    num("startLine", s.startLine);
    num("startCol", s.startCol);
    num("endLine", s.endLine);
    num("endCol", s.endCol);
    m.span = std::move(s);
  }
  // GHC 9.0 files the C preprocessor's warnings (a #warning among them) as
  // errors of a run that still succeeds; the preprocessor calls them
  // warnings, and so do we.
  if (m.severity == Severity::Error && !m.reason && m.span && m.text.starts_with(" warning:"))
    m.severity = Severity::Warning;
  return m;
}

CompilerOutput decodePlainMessages(std::string_view stderrBytes) {
  CompilerOutput out;
  auto lines = splitLines(stderrBytes);
  // The body loop below moves the same index, so lines taken into a message are not looked at
  // again as headers.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The form with a span has to be tried first: "ghcLib.hs:3:1: error: x" would also pass as a
    // complaint of a program whose name starts with "ghc", and would lose its place.
    auto header = spannedHeader(line);
    if (!header) header = spanlessHeader(line);
    if (!header) {
      if (!line.empty()) out.otherLines.emplace_back(line);
      continue;
    }
    std::vector<std::string_view> body;
    // The body takes indented lines, and a blank line only if an indented one follows it directly.
    // A blank line before unindented text therefore ends the message, and the outer loop then
    // drops it.
    while (i + 1 < lines.size() && (indented(lines[i + 1]) || lines[i + 1].empty()) &&
           !(lines[i + 1].empty() && (i + 2 >= lines.size() || !indented(lines[i + 2])))) {
      body.push_back(lines[++i]);
    }
    GhcMessage m;
    m.span = header->span;
    m.severity = header->severity;
    m.text = joinBody(header->rest, body);
    m.diagnosticCode = header->code;
    if (header->flag) {
      std::string flag = *header->flag;
      // A header with "[-Werror=tabs]" arrives here as "error=tabs" and is looked up as "tabs".
      if (flag.rfind("error=", 0) == 0) flag = flag.substr(6);
      // Going to the constructor and back turns any spelling into the table's first one, so plain
      // and JSON messages name a flag alike. The second lookup cannot fail, because the
      // constructor has just come from a table.
      if (auto ctor = warningFlagConstructor(flag)) {
        m.reason = std::string(*ctor);
        m.warningFlag = std::string(*warningFlagName(*ctor));
      }
    }
    out.messages.push_back(std::move(m));
  }
  return out;
}

CompilerOutput decodeCompilerOutput(std::string_view stdoutBytes, std::string_view stderrBytes) {
  CompilerOutput out;
  // Whatever is not a JSON message is kept as text unless it is empty, since programs that GHC
  // runs may write to the same stream.
  for (auto line : splitLines(stdoutBytes)) {
    if (auto m = decodeJsonMessage(line))
      out.messages.push_back(std::move(*m));
    else if (!line.empty())
      out.otherLines.emplace_back(line);
  }
  // Appended after everything from stdout; the two streams carry nothing that tells how their
  // lines were interleaved.
  CompilerOutput plain = decodePlainMessages(stderrBytes);
  for (auto& m : plain.messages)
    out.messages.push_back(std::move(m));
  for (auto& l : plain.otherLines)
    out.otherLines.push_back(std::move(l));
  return out;
}

// The names must be equal character by character, with no normalising of paths, so the caller
// passes the spelling that was on GHC's command line. Messages without a span are left alone.
void renameSpanFile(std::vector<GhcMessage>& messages, std::string_view from, std::string_view to) {
  for (auto& m : messages)
    if (m.span && m.span->file == from) m.span->file = std::string(to);
}

} // namespace ghc
