// Dirty keys: marks of values that are out of date, read by each new build
// session; and the collection that drops stored values of keys that stayed
// dirty for some builds, except for the key types that are always needed.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "vesk-graph/Action.hpp"

#include <cstdint>
#include <functional>
#include <typeindex>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Shake {

// Whether the collection keeps values of this rule-key type.
bool preservedKeyType(vesk::plugin::CheckParents checkParents, std::type_index ruleKeyType);

// Marks the keys of (ruleKey, file) dirty and returns the trace event to
// emit once the caller's critical section is over.
template <Types::RuleKey K>
std::function<void()> recordDirtyKeys(ShakeExtras& extras, const K& key,
                                      const std::vector<NormalizedFilePath>& files);

// Drops the stored values of dirty keys older than maxAge builds whose type
// is not preserved; answers the keys dropped, the last dropped first. The
// age is a client's 64-bit value, compared as it is.
std::vector<vesk::graph::Key> garbageCollectDirtyKeysOlderThan(vesk::graph::Action& a,
                                                               std::int64_t maxAge,
                                                               vesk::plugin::CheckParents checks);
std::vector<vesk::graph::Key> garbageCollectDirtyKeys(vesk::graph::Action& a);

namespace detail {
std::function<void()> dirtyTraceEvent(std::string keyText, std::vector<std::string> paths);
}

template <Types::RuleKey K>
std::function<void()> recordDirtyKeys(ShakeExtras& extras, const K& key,
                                      const std::vector<NormalizedFilePath>& files) {
  std::vector<std::string> paths;
  extras.dirtyKeys.with([&](vesk::graph::KeySet& ks) {
    for (const auto& f : files) {
      ks.insert(Types::toKey(key, f));
      paths.push_back(f.path);
    }
  });
  return detail::dirtyTraceEvent(key.show(), std::move(paths));
}

} // namespace Ruvudizaraz::ODU::Core::Shake
