// The values the workspace index stores and answers: the content hash of a
// `.hie` file, the source-file form given when indexing, spans, occurrence
// names as text, and one row type per table, each answered joined with the
// row of the module it belongs to.
#pragma once

#include "ghc/Name.hpp"
#include "hiedb/Result.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace hiedb {

// Every type here is a plain value (thread-safety: copy freely, share
// read-only).

// The MD5 digest of a file's bytes as two 64-bit words, each read big-endian
// from the digest (so `hex()` is the digest in the usual hexadecimal form).
// Thread-safety: plain value.
struct Fingerprint {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::string hex() const;
  static std::optional<Fingerprint> fromHex(std::string_view text);
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The MD5 fingerprint of the file's bytes.
Result<Fingerprint> fileHash(const std::string& path);
Fingerprint bytesHash(std::string_view bytes);

// The source of an indexed module: a file on disk (removed from the index when
// the file goes away), or one that is not a real file, with an optional path.
struct RealFile {
  std::string path;
};
struct FakeFile {
  std::optional<std::string> path;
};
using SourceFile = std::variant<RealFile, FakeFile>;

// 1-based lines and columns; the end column one past the last character.
struct Span {
  std::int32_t startLine = 0;
  std::int32_t startCol = 0;
  std::int32_t endLine = 0;
  std::int32_t endCol = 0;
  friend auto operator<=>(const Span&, const Span&) = default;
};

// An occurrence name by name space and text.
struct Occ {
  ghc::NameSpace space = ghc::NameSpace::VarName;
  std::string name;
  friend auto operator<=>(const Occ&, const Occ&) = default;
};
Occ occOf(const ghc::OccName& occ);
// "v:name", "c:Con", "t:Type" or "z:tyvar", as the command line takes them.
std::string occText(const Occ& occ);
// Parses the form above; a bare name is a type constructor or class when it
// starts with an upper-case letter, a data constructor when it starts with ':',
// else a value.
Occ parseOcc(std::string_view text);

// One indexed `.hie` file and its module.
struct ModuleRow {
  std::string hieFile; // absolute path of the .hie file
  std::string moduleName;
  std::string unit;
  bool isBoot = false;
  std::optional<std::string> srcFile; // source path, when known
  bool isReal = false;                // the source is a real file on disk
  Fingerprint hash;                   // of the .hie file's bytes
};

// A name defined in a module: the span of its defining occurrence.
struct DefRow {
  std::string hieFile;
  Occ occ;
  Span span;
};

// A declaration: the span of the whole declaration of a name.
struct DeclRow {
  std::string hieFile;
  Occ occ;
  Span span;
};

// An occurrence of an external name (defining module and unit) in a module.
struct RefRow {
  std::string hieFile;
  Occ occ;
  std::string moduleName;
  std::string unit;
  Span span;
};

// A place whose type mentions a type constructor or class: the span of the
// node that carries the typed binder.
struct TypeRefRow {
  std::string hieFile;
  Occ occ;
  std::string moduleName;
  std::string unit;
  Span span;
};

// One name a module exports: where it is defined and, when exported as a child
// of an exported type or class, that parent.
struct ExportRow {
  std::string hieFile;
  Occ occ;
  std::string moduleName; // the defining module
  std::string unit;
  std::optional<Occ> parent;
  bool isDatacon = false;
};

template <class R> struct WithModule {
  R row;
  ModuleRow module;
};

} // namespace hiedb
