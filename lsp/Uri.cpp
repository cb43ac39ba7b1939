// URIs and file paths: parsing of file URIs, percent-encoding, normal forms.
#include "lsp/Uri.hpp"

#include "pretty/Show.hpp"

#define XXH_INLINE_ALL
#include <vector>
#include <xxhash.h>

namespace lsp {
namespace {

// Converts between file paths and URIs and gives each a canonical text, so that different
// spellings of one document compare equal. For a file URI, toNormalizedUri extracts the path,
// tidies it with normalizeFilePath and encodes it again with filePathToUri; other URIs only have
// their scheme and escapes unified by normalizeGenericUri. The final text goes through
// normalizedUriFromText, which pairs it with its hash. The work is purely textual, byte by byte,
// and never consults the file system.
constexpr std::string_view kHex = "0123456789ABCDEF";

// Plain comparisons, unlike std::isalpha, do not depend on the locale and are defined for negative
// char values, as bytes of UTF-8 text can be.
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
char toLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char toUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Returns -1 for a character that is not a hex digit; callers test for this before combining two
// digits.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// RFC 3986 pchar without pct-encoded, plus the segment separator.
bool isPathChar(char c) {
  if (isUnreserved(c)) return true;
  switch (c) {
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
  case ':':
  case '@':
  case '/':
    return true;
  default:
    return false;
  }
}

std::string percentEncodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (isPathChar(c)) {
      out += c;
    } else {
      // char may be signed, and a negative value would index outside kHex. The bytes C3 A9 of an
      // accented letter become "%C3%A9". A '%' in the path is escaped too, as "%25", so it
      // survives decoding.
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// Decodes %XX escapes; a '%' not followed by two hex digits is kept as it is
// (clients do send such URIs, and refusing them would lose the document).
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound ensures that both digits exist, so a final "%4" is copied as it is. Decoding is a
    // single pass: "%2541" gives "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The scheme's length (before ':'), or 0 when the text does not start with one.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return 0;
  }
  return 0;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLower(a[i]) != toLower(b[i])) return false;
  return true;
}

// Normal form of a URI that names no local file.
std::string normalizeGenericUri(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t scheme = schemeLength(text);
  for (std::size_t i = 0; i < scheme; ++i)
    out += toLower(text[i]);
  for (std::size_t i = scheme; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        char decoded = static_cast<char>(hi * 16 + lo);
        // Only unreserved characters may be decoded without changing the meaning; a decoded "%2F"
        // would turn into a path separator.
        if (isUnreserved(decoded)) {
          out += decoded;
        } else {
          out += '%';
          out += toUpper(text[i + 1]);
          out += toUpper(text[i + 2]);
        }
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

} // namespace

std::uint64_t hashUriText(std::string_view text) {
  return XXH3_64bits(text.data(), text.size());
}

NormalizedUri normalizedUriFromText(std::string text) {
  // Computed before the text is moved from. The text is taken as already normal; nothing here
  // checks it.
  auto h = hashUriText(text);
  return NormalizedUri{h, std::move(text)};
}

// "/a//./b/" becomes "/a/b": empty and "." segments vanish, and so does a trailing slash. ".." is
// kept, because with symbolic links "a/../b" need not be "b".
std::string normalizeFilePath(std::string_view path) {
  if (path.empty()) return {};
  bool absolute = path.front() == '/';
  std::vector<std::string_view> segments;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (!seg.empty() && seg != ".") segments.push_back(seg);
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (k > 0) out += '/';
    out += segments[k];
  }
  // A relative path made only of dots and slashes, such as "./", still names the current
  // directory; an empty input was returned as empty above.
  if (out.empty()) out = ".";
  return out;
}

Uri filePathToUri(std::string_view path) {
  if (path.empty()) return Uri{"file://"};
  if (path.front() == '/') return Uri{"file://" + percentEncodePath(path)};
  return Uri{"file:" + percentEncodePath(path)};
}

// RFC 3986 5.2.4 on an absolute path: "." segments dropped, ".." takes the
// segment before it away (never above the root); a trailing dot segment
// leaves the trailing slash.
static std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool trailingSlash = false;
  // Starts after the leading slash, so the path must begin with one.
  std::size_t i = 1;
  // The "<=" admits the empty segment after a final slash: "/a/" keeps "a" and "" and comes out as
  // "/a/" again.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    bool last = j == path.size();
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      // A final ".." leaves a directory: "/a/b/.." gives "/a/".
      trailingSlash = last;
    } else if (seg == ".") {
      trailingSlash = last;
    } else {
      kept.push_back(seg);
      trailingSlash = false;
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : kept)
    out += "/" + std::string(seg);
  if (out.empty() || trailingSlash) out += '/';
  return out;
}

std::optional<std::string> uriToFilePath(const Uri& uri) {
  std::string_view text = uri.getUri;
  std::size_t scheme = schemeLength(text);
  if (scheme == 0 || !equalsIgnoreCase(text.substr(0, scheme), "file")) return std::nullopt;
  std::string_view rest = text.substr(scheme + 1);
  // The fragment goes first because it may itself contain '?'. Both cuts precede decoding, so an
  // escaped "%23" or "%3F" stays part of the path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto query = rest.find('?'); query != std::string_view::npos) rest = rest.substr(0, query);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && !equalsIgnoreCase(authority, "localhost")) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  std::string path = percentDecode(rest);
  // "%00" decodes to a NUL, at which system calls would end the path and so name a different file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // A URI's dot segments are syntax, not directories: "src/../src/A.hs"
  // names the same document as "src/A.hs".
  if (path.starts_with('/')) return removeDotSegments(path);
  return path;
}

NormalizedUri toNormalizedUri(const Uri& uri) {
  if (auto path = uriToFilePath(uri))
    return normalizedUriFromText(filePathToUri(normalizeFilePath(*path)).getUri);
  return normalizedUriFromText(normalizeGenericUri(uri.getUri));
}

Uri fromNormalizedUri(const NormalizedUri& uri) {
  return Uri{uri.text};
}

NormalizedFilePath toNormalizedFilePath(std::string_view path) {
  std::string normal = normalizeFilePath(path);
  // Built from the normal path before that string is moved into the result, so the URI and the
  // path agree.
  NormalizedUri uri = normalizedUriFromText(filePathToUri(normal).getUri);
  return NormalizedFilePath{std::move(uri), std::move(normal)};
}

const NormalizedFilePath& emptyNormalizedFilePath() {
  // Initialised once, even with concurrent first calls. It holds the same text and path that
  // toNormalizedFilePath gives for an empty path.
  static const NormalizedFilePath empty{normalizedUriFromText("file://"), ""};
  return empty;
}

std::optional<NormalizedFilePath> uriToNormalizedFilePath(const NormalizedUri& uri) {
  auto path = uriToFilePath(fromNormalizedUri(uri));
  if (!path) return std::nullopt;
  return toNormalizedFilePath(*path);
}

std::string show(const Uri& u, int prec) {
  return pretty::showRecord("Uri", {{"getUri", pretty::showString(u.getUri)}}, prec);
}

std::string show(const NormalizedUri& u, int prec) {
  // The hash is shown as a signed number, so values from 2^63 up appear negative.
  return pretty::showConstructor(
      "NormalizedUri",
      {pretty::showInteger(static_cast<std::int64_t>(u.hash), pretty::kAppPrec1),
       pretty::showString(u.text)},
      prec);
}

std::string show(const NormalizedFilePath& p, int prec) {
  return pretty::showConstructor("NormalizedFilePath", {pretty::showString(p.path)}, prec);
}

void to_json(nlohmann::json& j, const Uri& u) {
  j = u.getUri;
}
void from_json(const nlohmann::json& j, Uri& u) {
  u.getUri = j.get<std::string>();
}
void to_json(nlohmann::json& j, const NormalizedUri& u) {
  // The hash is left out, as reading computes it again from the text.
  j = u.text;
}
void from_json(const nlohmann::json& j, NormalizedUri& u) {
  // Normalises instead of trusting the incoming text, so any spelling a client sends ends up in
  // the canonical form.
  u = toNormalizedUri(Uri{j.get<std::string>()});
}

} // namespace lsp
