// Dirty-key collection.
#include "Ruvudizaraz/ODU/Core/Shake/DirtyKeys.hpp"

#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"

#include <chrono>

namespace Ruvudizaraz::ODU::Core::Shake {

// Drops stored values whose keys have stayed dirty beyond an age limit, and builds the trace event
// for newly marked keys. garbageCollectDirtyKeys takes the parent-check setting from the options
// and calls the age-limited collection, which walks the build's dirty set, skips preserved key
// types and removes the other entries. What was removed is logged and, in testing mode, also sent
// to the client.
bool preservedKeyType(vesk::plugin::CheckParents checkParents, std::type_index t) {
  static const std::type_index always[] = {typeid(GetFileExists),     typeid(GetModificationTime_),
                                           typeid(IsFileOfInterest),  typeid(GhcSessionIO),
                                           typeid(GetClientSettings), typeid(AddWatchedFile),
                                           typeid(GetKnownTargets)};
  for (const auto& a : always)
    if (a == t) return true;
  // Under NeverCheck the module summaries and located imports below may be collected too; other
  // settings keep them.
  if (checkParents == vesk::plugin::CheckParents::NeverCheck) return false;
  return t == typeid(GetModSummary) || t == typeid(GetModSummaryWithoutTimestamps) ||
         t == typeid(GetLocatedImports);
}

namespace detail {
std::function<void()> dirtyTraceEvent(std::string keyText, std::vector<std::string> paths) {
  // Owns its strings, so it can run after the caller has released its locks. The text is put
  // together only when user tracing is on.
  return [keyText = std::move(keyText), paths = std::move(paths)] {
    Tracing::withEventTrace("recordDirtyKeys", [&](auto addEvent) {
      if (!Tracing::userTracingEnabled()) return;
      std::string text = "dirty " + keyText + "\n";
      for (const auto& p : paths)
        text.append(p).push_back('\n');
      addEvent(text);
    });
  };
}
} // namespace detail

std::vector<vesk::graph::Key> garbageCollectDirtyKeysOlderThan(vesk::graph::Action& a,
                                                               std::int64_t maxAge,
                                                               vesk::plugin::CheckParents checks) {
  return Tracing::otTracedGarbageCollection(
      "dirty GC",
      [&] {
        auto dirty = a.getDirtySet();
        auto start = std::chrono::steady_clock::now();
        ShakeExtras& extras = getShakeExtras(a);
        std::vector<vesk::graph::Key> collected;
        for (const auto& [key, age] : dirty) {
          // The limit itself is kept: with maxAge 0 a key of age 0 stays and one of age 1 may go.
          if (age <= maxAge) continue;
          auto q = Types::fromKeyType(key);
          if (!q || preservedKeyType(checks, q->first)) continue;
          // Both locks are taken anew for each key, so other threads can get in between removals,
          // yet none sees the value gone without its dirty mark.
          std::scoped_lock lock(extras.state.mutex(), extras.dirtyKeys.mutex());
          // A key with no stored value is neither marked again nor reported.
          if (replaceEntryLocked(extras, key, std::nullopt)) {
            extras.dirtyKeys.unsafeValue().insert(key);
            collected.insert(collected.begin(), key);
          }
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!collected.empty())
          extras.logger(vesk::plugin::Priority::Debug,
                        "dirty GC of " + std::to_string(collected.size()) + " keys (took " +
                            showDuration(seconds) + ")");
        if (extras.ideTesting.value && extras.client) {
          nlohmann::json params = nlohmann::json::array();
          for (const auto& k : collected) {
            auto q = Types::fromKeyType(k);
            // No check of q is needed: a key that fromKeyType cannot split was skipped before it
            // could be collected.
            params.push_back(typeName(q->first) + "; " + q->second.path);
          }
          extras.client->sendNotification("tessel/GC", params);
        }
        return collected;
      },
      [](const vesk::graph::Key& k) { return k.text(); });
}

std::vector<vesk::graph::Key> garbageCollectDirtyKeys(vesk::graph::Action& a) {
  Types::IdeOptions options = getIdeOptions(a);
  vesk::plugin::CheckParents checks =
      options.optCheckParents ? options.optCheckParents() : vesk::plugin::CheckParents::CheckOnSave;
  // Age 0 collects whatever has been dirty for at least one build.
  return garbageCollectDirtyKeysOlderThan(a, 0, checks);
}

} // namespace Ruvudizaraz::ODU::Core::Shake
