// Picks a compiler's known-key table; see KnownKey.hpp.
#include "ghc/KnownKey.hpp"

#include <algorithm>

namespace ghc {

// Defined by the generated tables.
std::span<const KnownKeyEntry> knownKeyTable();
std::span<const KnownKeyEntry> knownKeyTable9066();

// Accepts both the interface header's spelling and the dotted one; others give nullopt.
std::optional<KnownKeyVersion> knownKeyVersion(std::string_view version) {
  if (version == "9002" || version == "9.0.2") return KnownKeyVersion::Ghc9002;
  if (version == "9066" || version == "9.6.6") return KnownKeyVersion::Ghc9066;
  return std::nullopt;
}

// Any value but Ghc9066 falls through to 9.0.2, here and in knownKeyTable, so a new version must
// be added to both.
std::string_view knownKeyCompiler(KnownKeyVersion v) {
  return v == KnownKeyVersion::Ghc9066 ? "9.6.6" : "9.0.2";
}

std::span<const KnownKeyEntry> knownKeyTable(KnownKeyVersion v) {
  return v == KnownKeyVersion::Ghc9066 ? knownKeyTable9066() : knownKeyTable();
}

const KnownKeyEntry* lookupKnownKey(KnownKeyVersion v, std::uint64_t unique) {
  auto table = knownKeyTable(v);
  // The generator writes the table in ascending unique order.
  auto it = std::lower_bound(
      table.begin(), table.end(), unique,
      [](const KnownKeyEntry& e, std::uint64_t u) { return mkUnique(e.tag, e.number) < u; });
  // The search stops at the first unique not below the wanted one: among 10 and 20, looking for 15
  // lands on 20, hence the equality test.
  if (it == table.end() || mkUnique(it->tag, it->number) != unique) return nullptr;
  return &*it;
}

// Nullopt means success; the text explains a refusal and names both versions.
std::optional<std::string> useKnownKeysOf(NameCache& cache, KnownKeyVersion v) {
  if (cache.useKnownKeys(v)) return std::nullopt;
  return "written by GHC " + std::string(knownKeyCompiler(v)) +
         ", but the session's names are those of GHC " +
         std::string(knownKeyCompiler(*cache.knownKeys()));
}

} // namespace ghc
