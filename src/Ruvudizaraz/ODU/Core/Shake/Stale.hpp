// The last good value of a rule at a file with the mapping of its positions
// to the newest document version: inside rule work after building the key,
// and outside the graph at once from what is stored (queueing a fresh
// computation), waiting only when nothing at all is known.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/PositionMappings.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Shake {

template <class V> using StaleAnswer = std::optional<std::pair<V, PositionMapping>>;
// The same answer holding the stored value itself: no copy of a large value
// (the completion candidates) on the request's path.
template <class V>
using SharedStaleAnswer = std::optional<std::pair<std::shared_ptr<const V>, PositionMapping>>;

template <class V> struct FastResult {
  StaleAnswer<V> stale;
  // Waits for the fresh value (use of the key); none when it could not be had.
  std::function<std::optional<V>()> uptoDate;
};

namespace detail {

// The file's modification time; none when it cannot be read.
std::optional<FileVersion> modificationTimeOf(const NormalizedFilePath& file);

template <class V> StaleAnswer<V> copied(SharedStaleAnswer<V> s) {
  if (!s) return std::nullopt;
  return std::pair{*s->first, std::move(s->second)};
}

template <class V>
SharedStaleAnswer<V> answerFrom(ShakeExtras& extras, const NormalizedFilePath& file,
                                const Types::Value<vesk::graph::Dynamic>& stored) {
  if (auto* s = std::get_if<Types::Succeeded<vesk::graph::Dynamic>>(&stored)) {
    auto v = s->payload.template share<V>();
    if (!v) return std::nullopt;
    auto m = versionMapping(extras, file, s->version);
    if (!m) return std::nullopt;
    return std::pair{std::move(v), std::move(*m)};
  }
  if (auto* s = std::get_if<Types::Stale<vesk::graph::Dynamic>>(&stored)) {
    auto v = s->payload.template share<V>();
    if (!v) return std::nullopt;
    auto m = versionMapping(extras, file, s->version);
    if (!m) return std::nullopt;
    if (s->delta) m = PositionMapping{composeDelta(m->delta, *s->delta)};
    return std::pair{std::move(v), std::move(*m)};
  }
  return std::nullopt;
}

inline bool hasStoredEntry(ShakeExtras& extras, const vesk::graph::Key& k) {
  return extras.state.with([&](const ValuesStore& s) { return s.find(k) != s.end(); });
}

} // namespace detail

// The stored value, else the key's persistent lookup (recorded as Stale, or
// Failed(true) when it finds nothing, so it is asked once).
template <Types::RuleKey K, class V = RuleResultT<K>>
SharedStaleAnswer<V> lookupLastValueShared(ShakeExtras& extras, const K& key,
                                           const NormalizedFilePath& file) {
  vesk::graph::Key k = Types::toKey(key, file);
  auto stored = extras.state.with(
      [&](const ValuesStore& s) -> std::optional<Types::Value<vesk::graph::Dynamic>> {
        auto it = s.find(k);
        if (it == s.end()) return std::nullopt;
        return it->second.value;
      });
  if (stored) {
    if (auto* f = std::get_if<Types::Failed>(&*stored)) {
      if (f->flag) return std::nullopt;
    } else {
      return detail::answerFrom<V>(extras, file, *stored);
    }
  }
  if (extras.ideTesting.value) return std::nullopt;
  auto lookups = extras.persistentKeys.read();
  extras.logger(vesk::plugin::Priority::Debug, "LOOKUP PERSISTENT FOR: " + key.show());
  PersistentResult found;
  if (auto it = lookups.find(vesk::graph::newKey(key)); it != lookups.end())
    found = it->second(extras, file);
  if (found && !std::get<0>(*found).template is<V>()) found.reset();
  // Records v unless a value is stored meanwhile; a Failed entry keeps its
  // diagnostics.
  auto record = [&](Types::Value<vesk::graph::Dynamic> v) {
    std::lock_guard lock(extras.state.mutex());
    ValuesStore& s = extras.state.unsafeValue();
    auto it = s.find(k);
    if (it == s.end()) {
      replaceEntryLocked(extras, k, Types::ValueWithDiagnostics{std::move(v), {}});
    } else if (std::holds_alternative<Types::Failed>(it->second.value)) {
      replaceEntryLocked(extras, k,
                         Types::ValueWithDiagnostics{std::move(v), it->second.diagnostics});
    }
  };
  if (!found) {
    record(Types::Failed{true});
    return std::nullopt;
  }
  auto& [payload, delta, buffer] = *found;
  std::optional<FileVersion> version =
      buffer ? std::optional<FileVersion>(VFSVersion{*buffer}) : detail::modificationTimeOf(file);
  record(Types::Stale<vesk::graph::Dynamic>{delta, version, payload});
  auto m = versionMapping(extras, file, version);
  if (!m) return std::nullopt;
  return std::pair{payload.template share<V>(), PositionMapping{composeDelta(m->delta, delta)}};
}

template <Types::RuleKey K, class V = RuleResultT<K>>
StaleAnswer<V> lookupLastValue(ShakeExtras& extras, const K& key, const NormalizedFilePath& file) {
  return detail::copied(lookupLastValueShared<K, V>(extras, key, file));
}

template <Types::RuleKey K, class V = RuleResultT<K>>
std::vector<StaleAnswer<V>> usesWithStale(Action& a, const K& key,
                                          const std::vector<NormalizedFilePath>& files) {
  std::vector<vesk::graph::Key> keys;
  for (const auto& f : files)
    keys.push_back(Types::toKey(key, f));
  a.apply(keys);
  ShakeExtras& extras = getShakeExtras(a);
  std::vector<StaleAnswer<V>> out;
  for (const auto& f : files)
    out.push_back(lookupLastValue<K, V>(extras, key, f));
  return out;
}

template <Types::RuleKey K, class V = RuleResultT<K>>
StaleAnswer<V> useWithStale(Action& a, const K& key, const NormalizedFilePath& file) {
  return usesWithStale<K, V>(a, key, {file}).at(0);
}

template <Types::RuleKey K, class V = RuleResultT<K>>
std::vector<std::pair<V, PositionMapping>>
usesWithStale_(Action& a, const K& key, const std::vector<NormalizedFilePath>& files) {
  std::vector<std::pair<V, PositionMapping>> out;
  for (auto& r : usesWithStale<K, V>(a, key, files)) {
    if (!r) throw Types::BadDependency(key.show());
    out.push_back(std::move(*r));
  }
  return out;
}

template <Types::RuleKey K, class V = RuleResultT<K>>
std::pair<V, PositionMapping> useWithStale_(Action& a, const K& key,
                                            const NormalizedFilePath& file) {
  return usesWithStale_<K, V>(a, key, {file}).at(0);
}

namespace detail {

// The fresh uses that stale-fast reads have queued and that wait or run, by
// action name. One queued use serves every read of its key: requests that
// each follow an edit would otherwise pile up copies that every restart of
// the build requeues. Thread-safe; its lock is taken before the queue's.
struct FreshReads {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint64_t> pending; // name to the use's token
};
std::shared_ptr<FreshReads> freshReadsOf(ShakeExtras& extras);
// Forgets the use unless another has taken its name since.
void forgetFreshRead(ShakeExtras& extras, const std::string& name, std::uint64_t token);

template <Types::RuleKey K, class V>
WaitingAction<std::optional<V>> enqueueUse(ShakeExtras& extras, const K& key,
                                           const NormalizedFilePath& file, std::string name,
                                           std::optional<std::uint64_t> token) {
  return shakeEnqueue(extras,
                      mkDelayedAction<std::optional<V>>(
                          name, vesk::plugin::Priority::Debug, [key, file, name, token](Action& a) {
                            if (!token) return use(a, key, file);
                            // Cancelled, the use is requeued and still pending.
                            try {
                              auto v = use(a, key, file);
                              forgetFreshRead(getShakeExtras(a), name, *token);
                              return v;
                            } catch (...) {
                              if (!isCancellation(std::current_exception()))
                                forgetFreshRead(getShakeExtras(a), name, *token);
                              throw;
                            }
                          }));
}

// The queued use's action name.
template <Types::RuleKey K>
std::string freshReadName(const K& key, const NormalizedFilePath& file) {
  return "C:" + key.show() + ":" + file.path;
}

// Queues the key's use unless one is pending already.
template <Types::RuleKey K, class V>
void queueFreshRead(ShakeExtras& extras, const K& key, const NormalizedFilePath& file) {
  std::string name = freshReadName(key, file);
  auto reads = freshReadsOf(extras);
  std::lock_guard lock(reads->mutex);
  if (reads->pending.count(name)) return;
  std::uint64_t token = Types::newUniqueID();
  reads->pending.emplace(name, token);
  (void)enqueueUse<K, V>(extras, key, file, std::move(name), token);
}

template <Types::RuleKey K, class V>
std::function<std::optional<V>()> waitForUse(ShakeExtras& extras, const K& key,
                                             const NormalizedFilePath& file) {
  auto waiting = std::make_shared<WaitingAction<std::optional<V>>>(
      enqueueUse<K, V>(extras, key, file, freshReadName(key, file), std::nullopt));
  return [waiting]() -> std::optional<V> {
    auto r = waiting->wait();
    return r.ok() ? r.value() : std::nullopt;
  };
}

} // namespace detail

// Answers from the store at once when it has an entry for the key, with the
// stored value itself, and makes sure a use of the key is queued ("C:<key>:
// <path>", one for all such reads while it is pending); waits for a use only
// when nothing is known. The second part waits for a fresh use of the key.
template <Types::RuleKey K, class V = RuleResultT<K>>
std::pair<SharedStaleAnswer<V>, std::function<std::optional<V>()>>
useWithStaleFastShared(ShakeExtras& extras, const K& key, const NormalizedFilePath& file) {
  bool hasEntry = detail::hasStoredEntry(extras, Types::toKey(key, file));
  SharedStaleAnswer<V> stale = lookupLastValueShared<K, V>(extras, key, file);
  if (hasEntry || stale) {
    detail::queueFreshRead<K, V>(extras, key, file);
    std::shared_ptr<ShakeExtras> owner = extras.shared_from_this();
    return {std::move(stale),
            [owner, key, file] { return detail::waitForUse<K, V>(*owner, key, file)(); }};
  }
  std::optional<V> fresh = detail::waitForUse<K, V>(extras, key, file)();
  SharedStaleAnswer<V> answer;
  if (fresh) answer = std::pair{std::make_shared<const V>(*fresh), zeroMapping()};
  return {std::move(answer), [fresh] { return fresh; }};
}

template <Types::RuleKey K, class V = RuleResultT<K>>
FastResult<V> useWithStaleFastPrime(ShakeExtras& extras, const K& key,
                                    const NormalizedFilePath& file) {
  auto [stale, wait] = useWithStaleFastShared<K, V>(extras, key, file);
  return {detail::copied(std::move(stale)), std::move(wait)};
}

template <Types::RuleKey K, class V = RuleResultT<K>>
StaleAnswer<V> useWithStaleFast(ShakeExtras& extras, const K& key, const NormalizedFilePath& file) {
  return detail::copied(useWithStaleFastShared<K, V>(extras, key, file).first);
}

} // namespace Ruvudizaraz::ODU::Core::Shake
