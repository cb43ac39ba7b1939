// GHC 9.0.2's known-key names: names that interface files refer to by their
// unique alone. The table is generated from the installed compiler by
// tools/known-keys/Main.hs into KnownKeyTable.cpp.
#pragma once

#include "ghc/Name.hpp"

#include <cstdint>
#include <span>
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

// The committed table, in the generator's order (ascending unique).
std::span<const KnownKeyEntry> knownKeyTable();
// The entry of GHC's unique `unique`, if the table has one.
const KnownKeyEntry* lookupKnownKey(std::uint64_t unique);

} // namespace ghc
