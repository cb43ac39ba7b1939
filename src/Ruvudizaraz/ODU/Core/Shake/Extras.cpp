// The lazily computed client capabilities.
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"

namespace Ruvudizaraz::ODU::Core::Shake {

// Computes the client capabilities once, on first use, even when several threads ask together, and
// replaces entries of the values store. Each replacement also updates the document's count of
// stored values per buffer version.
const lsp::ClientCapabilities& ShakeExtras::clientCapabilities() const {
  std::call_once(capabilitiesOnce_, [&] {
    capabilities_ = client ? client->clientCapabilities() : lsp::ClientCapabilities{};
  });
  return capabilities_;
}

} // namespace Ruvudizaraz::ODU::Core::Shake

namespace Ruvudizaraz::ODU::Core::Shake {

namespace {
// The buffer version a stored value belongs to; -1 for none (buffer
// versions are never negative in practice, and a negative one is simply not
// tracked).
std::int64_t bufferVersion(const Types::Value<vesk::graph::Dynamic>& v) {
  const std::optional<FileVersion>* fv = nullptr;
  if (auto* s = std::get_if<Types::Succeeded<vesk::graph::Dynamic>>(&v)) fv = &s->version;
  if (auto* s = std::get_if<Types::Stale<vesk::graph::Dynamic>>(&v)) fv = &s->version;
  // Neither a succeeded nor a stale value, or one without a version.
  if (!fv || !*fv) return -1;
  if (auto* b = std::get_if<VFSVersion>(&**fv)) return b->version < 0 ? -1 : b->version;
  return -1;
}
} // namespace

bool replaceEntryLocked(ShakeExtras& extras, const vesk::graph::Key& key,
                        std::optional<Types::ValueWithDiagnostics> entry) {
  ValuesStore& store = extras.state.unsafeValue();
  auto it = store.find(key);
  bool existed = it != store.end();
  // Must be read before the store changes, as the old value is gone afterwards.
  std::int64_t before = existed ? bufferVersion(it->second.value) : -1;
  std::int64_t after = entry ? bufferVersion(entry->value) : -1;
  if (entry)
    store.insert_or_assign(key, std::move(*entry));
  else if (existed)
    store.erase(it);
  // With equal versions the counts stay right as they are. Replacing a version 3 value by a
  // version 4 one turns {3: 1} into {4: 1}; removing that one empties the map, and the document's
  // entry goes too.
  if (before != after) {
    if (auto q = Types::fromKeyType(key)) {
      // Locks versionRefs while the caller holds the state's mutex, which follows the lock order.
      extras.versionRefs.with([&](auto& refs) {
        auto& counts = refs[q->second.uri];
        auto b = static_cast<std::int32_t>(before);
        if (before >= 0 && --counts[b] == 0) counts.erase(b);
        if (after >= 0) ++counts[static_cast<std::int32_t>(after)];
        if (counts.empty()) refs.erase(q->second.uri);
      });
    }
  }
  return existed;
}

} // namespace Ruvudizaraz::ODU::Core::Shake
