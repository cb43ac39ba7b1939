// Haskell `show` text forms: literal escapes and derived-Show shapes.
#include "pretty/Show.hpp"

#include "pretty/Utf8.hpp"

#include <array>
#include <fmt/format.h>

namespace pretty {
namespace {

// String literals are built in two passes: the UTF-8 bytes are decoded into code points, then each
// one is escaped with a look at its successor, because Haskell's numeric escapes have no fixed
// length and may need a separator. The shape helpers never look inside their arguments; they join
// text that is already shown and, where precedence matters, pass the result through `showParen`,
// so the caller must have shown each argument at the right precedence. No state is kept between
// calls. This table is indexed by the control code itself, so its order must stay as it is.
constexpr std::array<std::string_view, 32> kAsciiNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

std::vector<char32_t> decodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = 0xFFFD;
    bool ok = len > 0 && i + len <= s.size();
    if (ok) {
      // The mask keeps the lead byte's payload bits, 0x1F for two bytes. C3 A9 gives 3, then (3 <<
      // 6) | 0x29 = 233.
      c = len == 1 ? b : b & (0x7F >> len);
      for (int k = 1; k < len && ok; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        ok = (cb & 0xC0) == 0x80;
        c = (c << 6) | (cb & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not characters.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // C0 80 decodes to 0, below the two-byte minimum 0x80, and is rejected.
      if (ok && (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) ok = false;
    }
    if (ok) {
      out.push_back(c);
      i += len;
    } else {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so the bytes after a bad lead are tried afresh: C3 followed by
      // 'A' yields U+FFFD and then 'A'.
      ++i;
    }
  }
  return out;
}

bool isAsciiDigit(char32_t c) {
  return c >= '0' && c <= '9';
}

// One character as `showLitChar` writes it; `next` is the character that
// follows (0 when none), which decides whether "\&" must separate them.
void appendLitChar(std::string& out, char32_t c, std::optional<char32_t> next) {
  if (c > 0x7F) {
    out += fmt::format("\\{}", static_cast<std::uint32_t>(c));
    // Without the separator, code 1234 followed by '5' would read back as the single escape
    // \12345.
    if (next && isAsciiDigit(*next)) out += "\\&";
    return;
  }
  switch (c) {
  case 0x7F:
    out += "\\DEL";
    return;
  case '\\':
    out += "\\\\";
    return;
  case '\a':
    out += "\\a";
    return;
  case '\b':
    out += "\\b";
    return;
  case '\f':
    out += "\\f";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  case '\v':
    out += "\\v";
    return;
  case 0x0E:
    out += "\\SO";
    if (next && *next == 'H') out += "\\&"; // "\SOH" would read as one escape
    return;
  default:
    break;
  }
  if (c >= ' ') {
    out += static_cast<char>(c);
    return;
  }
  out += '\\';
  // Only codes below 0x20 get here, so the index stays within the 32 names.
  out += kAsciiNames[c];
}

std::string join(const std::vector<std::string>& xs, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += sep;
    out += xs[i];
  }
  return out;
}

} // namespace

namespace {
std::string showStringWith(std::string_view utf8, bool keepNonAscii) {
  std::vector<char32_t> cs = decodeUtf8(utf8);
  std::string out = "\"";
  for (std::size_t i = 0; i < cs.size(); ++i) {
    // Handled here because `appendLitChar` leaves a double quote bare, as a character literal
    // needs it.
    if (cs[i] == '"') {
      out += "\\\"";
      continue;
    }
    // Kept characters bypass the escaper, so a digit after one gets no "\&".
    if (keepNonAscii && cs[i] > 0x7F) {
      appendUtf8(out, cs[i]);
      continue;
    }
    std::optional<char32_t> next;
    if (i + 1 < cs.size()) next = cs[i + 1];
    appendLitChar(out, cs[i], next);
  }
  out += '"';
  return out;
}
} // namespace

std::string showString(std::string_view utf8) {
  return showStringWith(utf8, false);
}

std::string showStringKeepingNonAscii(std::string_view utf8) {
  return showStringWith(utf8, true);
}

std::string showChar(char32_t c) {
  if (c == '\'') return "'\\''";
  std::string out = "'";
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  appendLitChar(out, c, std::nullopt);
  out += '\'';
  return out;
}

std::string showParen(bool b, std::string s) {
  return b ? "(" + s + ")" : s;
}

std::string showConstructor(std::string_view ctor, const std::vector<std::string>& args, int prec) {
  std::string out(ctor);
  for (const auto& a : args)
    out += " " + a;
  // A constructor without arguments is a single atom and stays bare at any precedence.
  return showParen(!args.empty() && prec >= kAppPrec1, std::move(out));
}

std::string showRecord(std::string_view ctor,
                       const std::vector<std::pair<std::string, std::string>>& fields, int prec) {
  std::string out(ctor);
  out += " {";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    out += fields[i].first + " = " + fields[i].second;
  }
  out += "}";
  // Unlike `showConstructor`, an empty field list does not prevent the parentheses.
  return showParen(prec >= kAppPrec1, std::move(out));
}

std::string showList(const std::vector<std::string>& elements) {
  return "[" + join(elements, ",") + "]";
}

std::string showTuple(const std::vector<std::string>& elements) {
  return "(" + join(elements, ",") + ")";
}

std::string showInteger(std::int64_t n, int prec) {
  return showParen(n < 0 && prec > 6, fmt::format("{}", n));
}

std::string showBool(bool b) {
  return b ? "True" : "False";
}

std::string showMaybe(const std::optional<std::string>& shownAt11, int prec) {
  if (!shownAt11) return "Nothing";
  return showConstructor("Just", {*shownAt11}, prec);
}

} // namespace pretty
