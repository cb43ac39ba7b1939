// GHC's known-key names: names that interface files refer to by their
// unique alone. Each compiler has its own (the uniques moved between
// versions); the tables are generated from that compiler by
// tools/known-keys/Main.hs into KnownKeyTable.cpp (9.0.2) and
// KnownKeyTable9066.cpp (9.6.6).
#pragma once

#include "ghc/Name.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ghc {

struct KnownKeyEntry {
  char tag;             // the unique's tag character
  std::uint64_t number; // the unique's number
  std::string_view unit;
  std::string_view module;
  NameSpace nameSpace;
  std::string_view occ;
  bool wiredIn;
  UnhelpfulSpanReason spanReason; // known-key names carry no real span
  // A wired-in type constructor's kind in the generator's prefix form
  // (tools/known-keys/Main.hs); empty for every other name.
  std::string_view kind = {};
};

// The compiler whose known keys a file refers to.
enum class KnownKeyVersion : std::uint8_t { Ghc9002, Ghc9066 };

// The table of the compiler named by `version`: the version an interface
// writes ("9002", as in a `.hi` header or after a `.hie` header's "HIE") or
// its numeric version ("9.0.2"). None for a compiler without a table.
std::optional<KnownKeyVersion> knownKeyVersion(std::string_view version);
// The numeric version of the table's compiler ("9.6.6"), for messages.
std::string_view knownKeyCompiler(KnownKeyVersion v);

// The committed table of `v`, in the generator's order (ascending unique).
std::span<const KnownKeyEntry> knownKeyTable(KnownKeyVersion v);
// The entry of GHC's unique `unique` in `v`'s table, if it has one.
const KnownKeyEntry* lookupKnownKey(KnownKeyVersion v, std::uint64_t unique);

// Readers call this with the version a file names before reading its names:
// `cache` then serves `v`'s known keys. The reason it cannot, when it serves
// another compiler's.
std::optional<std::string> useKnownKeysOf(NameCache& cache, KnownKeyVersion v);

} // namespace ghc
