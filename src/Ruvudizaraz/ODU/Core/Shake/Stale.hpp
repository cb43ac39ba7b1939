// The last good value of a rule at a file with the mapping of its positions
// to the newest document version: inside rule work after building the key,
// and outside the graph at once from what is stored (queueing a fresh
// computation), waiting only when nothing at all is known.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/PositionMappings.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Shake {

template <class V> using StaleAnswer = std::optional<std::pair<V, PositionMapping>>;

template <class V> struct FastResult {
  StaleAnswer<V> stale;
  // Waits for the fresh value (use of the key); none when it could not be had.
  std::function<std::optional<V>()> uptoDate;
};

namespace detail {

// The file's modification time; none when it cannot be read.
std::optional<FileVersion> modificationTimeOf(const NormalizedFilePath& file);

template <class V>
StaleAnswer<V> answerFrom(ShakeExtras& extras, const NormalizedFilePath& file,
                          const Types::Value<vesk::graph::Dynamic>& stored) {
  if (auto* s = std::get_if<Types::Succeeded<vesk::graph::Dynamic>>(&stored)) {
    const V* v = s->payload.template get<V>();
    if (!v) return std::nullopt;
    auto m = versionMapping(extras, file, s->version);
    if (!m) return std::nullopt;
    return std::pair{*v, std::move(*m)};
  }
  if (auto* s = std::get_if<Types::Stale<vesk::graph::Dynamic>>(&stored)) {
    const V* v = s->payload.template get<V>();
    if (!v) return std::nullopt;
    auto m = versionMapping(extras, file, s->version);
    if (!m) return std::nullopt;
    if (s->delta) m = PositionMapping{composeDelta(m->delta, *s->delta)};
    return std::pair{*v, std::move(*m)};
  }
  return std::nullopt;
}

} // namespace detail

// The stored value, else the key's persistent lookup (recorded as Stale, or
// Failed(true) when it finds nothing, so it is asked once).
template <Types::RuleKey K, class V = RuleResultT<K>>
StaleAnswer<V> lookupLastValue(ShakeExtras& extras, const K& key, const NormalizedFilePath& file) {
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
  return std::pair{*payload.template get<V>(), PositionMapping{composeDelta(m->delta, delta)}};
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

// Queues "C:<key>:<path>" and answers from the store at once when it has an
// entry for the key; waits for the queued use only when nothing is known.
template <Types::RuleKey K, class V = RuleResultT<K>>
FastResult<V> useWithStaleFastPrime(ShakeExtras& extras, const K& key,
                                    const NormalizedFilePath& file) {
  auto waiting = std::make_shared<WaitingAction<std::optional<V>>>(
      shakeEnqueue(extras, mkDelayedAction<std::optional<V>>(
                               "C:" + key.show() + ":" + file.path, vesk::plugin::Priority::Debug,
                               [key, file](Action& a) { return use(a, key, file); })));
  std::function<std::optional<V>()> wait = [waiting]() -> std::optional<V> {
    auto r = waiting->wait();
    return r.ok() ? r.value() : std::nullopt;
  };
  bool hasEntry = readValue<K, V>(extras, key, file).has_value();
  StaleAnswer<V> stale = lookupLastValue<K, V>(extras, key, file);
  if (hasEntry || stale) return {std::move(stale), wait};
  std::optional<V> fresh = wait();
  StaleAnswer<V> answer;
  if (fresh) answer = std::pair{*fresh, zeroMapping()};
  return {std::move(answer), [fresh] { return fresh; }};
}

template <Types::RuleKey K, class V = RuleResultT<K>>
StaleAnswer<V> useWithStaleFast(ShakeExtras& extras, const K& key, const NormalizedFilePath& file) {
  return useWithStaleFastPrime<K, V>(extras, key, file).stale;
}

} // namespace Ruvudizaraz::ODU::Core::Shake
