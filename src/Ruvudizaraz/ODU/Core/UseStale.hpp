// Values tagged with the age of the text they describe: Current, or a stale
// age unique to one stale result. Positions change age only through a
// PositionMap, which can fail, so a stale range cannot be applied to the
// current text unnoticed. At run time a tagged value is the plain value.
#pragma once

#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"

#include <optional>
#include <utility>

namespace Ruvudizaraz::ODU::Core::UseStale {

struct Current {};
// A stale age; Tag is a type unique to one stale result.
template <class Tag> struct Stale {};

// Thread-safety: a plain value.
template <class Age, class A> struct Tracked {
  A unTrack;
  friend bool operator==(const Tracked&, const Tracked&) = default;
  friend auto operator<=>(const Tracked& a, const Tracked& b) { return a.unTrack <=> b.unTrack; }
  template <class F> auto map(F f) const { return Tracked<Age, decltype(f(unTrack))>{f(unTrack)}; }
};

template <class Age, class A> const A& unTrack(const Tracked<Age, A>& t) {
  return t.unTrack;
}
template <class A> Tracked<Current, A> unsafeMkCurrent(A a) {
  return {std::move(a)};
}
template <class Tag, class A> Tracked<Stale<Tag>, A> unsafeMkStale(A a) {
  return {std::move(a)};
}
template <class Age, class A, class B> Tracked<Age, B> unsafeCopyAge(const Tracked<Age, A>&, B b) {
  return {std::move(b)};
}

template <class From, class To> struct PositionMap { PositionMapping _getPositionMapping; };

template <class From, class To>
PositionMap<To, From> dualPositionMap(const PositionMap<From, To>& m) {
  const PositionDelta& d = m._getPositionMapping.delta;
  return {PositionMapping{PositionDelta{d.fromDelta, d.toDelta}}};
}

template <class A> PositionMap<A, A> idPositionMap() {
  return {PositionMapping{idDelta()}};
}

// g after f.
template <class A, class B, class C>
PositionMap<A, C> composePositionMap(const PositionMap<B, C>& g, const PositionMap<A, B>& f) {
  return {PositionMapping{composeDelta(g._getPositionMapping.delta, f._getPositionMapping.delta)}};
}

template <class Tag, class A> struct TrackedStale {
  Tracked<Stale<Tag>, A> value;
  PositionMap<Stale<Tag>, Current> map;
};

template <class Tag, class A> const A& untrackedStaleValue(const TrackedStale<Tag, A>& t) {
  return t.value.unTrack;
}

// Ranges move between ages only where both ends map exactly.
template <class F, class T>
std::optional<Tracked<T, lsp::Range>> mapAgeTo(const PositionMap<F, T>& m,
                                               const Tracked<F, lsp::Range>& r) {
  if (auto out = toCurrentRange(m._getPositionMapping, r.unTrack))
    return Tracked<T, lsp::Range>{*out};
  return std::nullopt;
}
template <class F, class T>
std::optional<Tracked<F, lsp::Range>> mapAgeFrom(const PositionMap<F, T>& m,
                                                 const Tracked<T, lsp::Range>& r) {
  if (auto out = fromCurrentRange(m._getPositionMapping, r.unTrack))
    return Tracked<F, lsp::Range>{*out};
  return std::nullopt;
}

// useWithStale with the answer tagged by a fresh stale age (Tag).
template <class Tag, Types::RuleKey K, class V = Shake::RuleResultT<K>>
std::optional<TrackedStale<Tag, V>> useWithStale(Shake::Action& a, const K& key,
                                                 const lsp::NormalizedFilePath& file) {
  auto r = Shake::useWithStale(a, key, file);
  if (!r) return std::nullopt;
  return TrackedStale<Tag, V>{{std::move(r->first)}, {std::move(r->second)}};
}

template <class Tag, Types::RuleKey K, class V = Shake::RuleResultT<K>>
TrackedStale<Tag, V> useWithStale_(Shake::Action& a, const K& key,
                                   const lsp::NormalizedFilePath& file) {
  auto r = Shake::useWithStale_(a, key, file);
  return TrackedStale<Tag, V>{{std::move(r.first)}, {std::move(r.second)}};
}

} // namespace Ruvudizaraz::ODU::Core::UseStale
