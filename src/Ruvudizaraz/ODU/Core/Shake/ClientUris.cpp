// The client's spellings of its documents' URIs.
#include "Ruvudizaraz/ODU/Core/Shake/ClientUris.hpp"

#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"

namespace Ruvudizaraz::ODU::Core::Shake {

// Records and looks up the client's URI spellings in a map keyed by the normalized URI and locked
// by its own mutex. Without the IDE global, recording does nothing and lookup falls back to the
// normal form.
void rememberClientUri(const ShakeExtras& extras, const lsp::Uri& uri) {
  auto g = getIdeGlobalExtras<ClientUris>(extras);
  if (!g) return;
  std::lock_guard lock(g.value().shared->mutex);
  // Spellings with the same normal form share one slot, so the latest replaces the earlier.
  g.value().shared->spellings[lsp::toNormalizedUri(uri)] = uri;
}

lsp::Uri clientUri(const ShakeExtras& extras, const NormalizedUri& uri) {
  if (auto g = getIdeGlobalExtras<ClientUris>(extras)) {
    std::lock_guard lock(g.value().shared->mutex);
    auto& spellings = g.value().shared->spellings;
    if (auto it = spellings.find(uri); it != spellings.end()) return it->second;
  }
  return lsp::fromNormalizedUri(uri);
}

} // namespace Ruvudizaraz::ODU::Core::Shake
