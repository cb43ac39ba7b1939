// URIs and file paths as the protocol exchanges them, and their normal forms.
//
// A document is named by a `Uri` (the text the client sent), by a
// `NormalizedUri` (a canonical text with its hash computed once, so that maps
// keyed by documents hash cheaply) or by a `NormalizedFilePath` (a normalised
// path together with its normalised URI). Only the `file` scheme names files;
// paths are POSIX paths, handled as bytes (non-ASCII names are UTF-8 and are
// percent-encoded byte by byte in URIs).
//
// Thread-safety: every type here is an immutable value; all functions are pure
// and may be called from any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lsp {

// A URI exactly as the client wrote it.
struct Uri {
  std::string getUri;

  friend bool operator==(const Uri&, const Uri&) = default;
  friend auto operator<=>(const Uri&, const Uri&) = default;
};

// A URI in normal form. `hash` is always the hash of `text` (see
// `hashUriText`); build values with `toNormalizedUri` or `normalizedUriFromText`.
struct NormalizedUri {
  std::uint64_t hash = 0;
  std::string text;

  friend bool operator==(const NormalizedUri& a, const NormalizedUri& b) {
    return a.hash == b.hash && a.text == b.text;
  }
  friend std::strong_ordering operator<=>(const NormalizedUri& a, const NormalizedUri& b) {
    return a.text <=> b.text;
  }
};

// A normalised path with its normalised URI; equality and hashing go through
// the URI, whose hash is precomputed.
struct NormalizedFilePath {
  NormalizedUri uri;
  std::string path;

  friend bool operator==(const NormalizedFilePath& a, const NormalizedFilePath& b) {
    return a.uri == b.uri && a.path == b.path;
  }
  friend std::strong_ordering operator<=>(const NormalizedFilePath& a,
                                          const NormalizedFilePath& b) {
    if (auto c = a.path <=> b.path; c != 0) return c;
    return a.uri <=> b.uri;
  }
};

// The hash that normalised URIs carry: XXH3, 64 bits, seed 0, over the bytes.
std::uint64_t hashUriText(std::string_view text);

// A normalised URI made directly from a text already in normal form.
NormalizedUri normalizedUriFromText(std::string text);

// The normal form of a URI: a file URI becomes the URI of its normalised path
// (so differently escaped spellings of one file compare equal); any other URI
// keeps its text with the scheme lower-cased, percent escapes upper-cased and
// escaped unreserved characters decoded.
NormalizedUri toNormalizedUri(const Uri& uri);
Uri fromNormalizedUri(const NormalizedUri& uri);

// POSIX normalisation of a path: repeated separators collapse, "." segments
// and a trailing separator go; ".." stays (a symbolic link may stand before
// it). A relative path that normalises to nothing becomes ".". The empty path
// stays empty.
std::string normalizeFilePath(std::string_view path);

// The file URI of a path as given (not normalised): "file://" then the path
// percent-encoded for an absolute path, "file:" then the encoded path for a
// relative one, "file://" for the empty path. Every byte outside RFC 3986's
// path characters (unreserved, sub-delims, ":", "@", "/") is encoded.
Uri filePathToUri(std::string_view path);

// The local path that a URI names: the decoded path of a `file` URI whose
// authority is empty or "localhost"; query and fragment are dropped. None for
// other schemes, other hosts, and paths that decode to a NUL byte (no file
// system can name them).
std::optional<std::string> uriToFilePath(const Uri& uri);

NormalizedFilePath toNormalizedFilePath(std::string_view path);
// The empty path, whose URI is "file://".
const NormalizedFilePath& emptyNormalizedFilePath();
inline const std::string& fromNormalizedFilePath(const NormalizedFilePath& p) {
  return p.path;
}
inline const NormalizedUri& normalizedFilePathToUri(const NormalizedFilePath& p) {
  return p.uri;
}
std::optional<NormalizedFilePath> uriToNormalizedFilePath(const NormalizedUri& uri);

// Text forms for logs and traces, at a `showsPrec` precedence:
// `Uri {getUri = "..."}`, `NormalizedUri <hash> "..."` (the hash as a signed
// 64-bit integer), `NormalizedFilePath "..."`, strings with Haskell escapes.
std::string show(const Uri& u, int prec = 0);
std::string show(const NormalizedUri& u, int prec = 0);
std::string show(const NormalizedFilePath& p, int prec = 0);

// JSON: each of these is the URI (or path) text.
void to_json(nlohmann::json& j, const Uri& u);
void from_json(const nlohmann::json& j, Uri& u);
void to_json(nlohmann::json& j, const NormalizedUri& u);
void from_json(const nlohmann::json& j, NormalizedUri& u);

} // namespace lsp

template <> struct std::hash<lsp::Uri> {
  std::size_t operator()(const lsp::Uri& u) const noexcept {
    return std::hash<std::string>{}(u.getUri);
  }
};
template <> struct std::hash<lsp::NormalizedUri> {
  std::size_t operator()(const lsp::NormalizedUri& u) const noexcept {
    return static_cast<std::size_t>(u.hash);
  }
};
template <> struct std::hash<lsp::NormalizedFilePath> {
  std::size_t operator()(const lsp::NormalizedFilePath& p) const noexcept {
    return static_cast<std::size_t>(p.uri.hash);
  }
};
