// Values tagged with the age of the text they describe: Current, or a stale
// age unique to one stale result. Positions change age only through a
// PositionMap, which can fail, so a stale range cannot be applied to the
// current text unnoticed. At run time a tagged value is the plain value.
#pragma once

#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"

#include <cstddef>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Core::UseStale {

struct Current {};
// A stale age; Tag is a type unique to one stale result.
template <class Tag> struct Stale {};

// Its text form, JSON and order are the value's own; as a container it
// holds exactly that one value.
// Thread-safety: a plain value.
template <class Age, class A> struct Tracked {
  A unTrack;
  friend bool operator==(const Tracked&, const Tracked&) = default;
  friend auto operator<=>(const Tracked& a, const Tracked& b) { return a.unTrack <=> b.unTrack; }
  template <class F> auto map(F f) const { return Tracked<Age, decltype(f(unTrack))>{f(unTrack)}; }

  static constexpr std::size_t size() { return 1; }
  std::vector<A> toList() const { return {unTrack}; }
  template <class B, class F> B foldr(F f, B z) const { return f(unTrack, std::move(z)); }
  // f gives an optional; the wrapper is rebuilt around what it gives.
  template <class F> auto traverse(F f) const {
    using B = typename decltype(f(unTrack))::value_type;
    auto b = f(unTrack);
    return b ? std::optional<Tracked<Age, B>>(Tracked<Age, B>{std::move(*b)}) : std::nullopt;
  }
  // As a computation: f gives the next tracked value of the same age.
  template <class F> auto bind(F f) const { return f(unTrack); }

  friend std::ostream& operator<<(std::ostream& o, const Tracked& t) { return o << t.unTrack; }
  friend std::istream& operator>>(std::istream& i, Tracked& t) { return i >> t.unTrack; }
  friend void to_json(nlohmann::json& j, const Tracked& t) { j = t.unTrack; }
  friend void from_json(const nlohmann::json& j, Tracked& t) { j.get_to(t.unTrack); }
};

// A plain value wrapped at an age.
template <class Age, class A> Tracked<Age, A> pure(A a) {
  return {std::move(a)};
}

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
  // The value mapped, the position map kept.
  template <class F> auto fmap(F f) const {
    using B = decltype(f(value.unTrack));
    return TrackedStale<Tag, B>{value.map(f), map};
  }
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

// A compiler span moves through its LSP range: the texts of the two ages
// convert columns (null: each column counts one unit), and the span keeps
// its file.
struct SpanTexts {
  ghc::Interner& interner;                // names the moved span's file
  const ghc::SourceLines* from = nullptr; // the text the span is measured in
  const ghc::SourceLines* to = nullptr;   // the text it moves to
};

namespace detail {
template <class MoveRange>
std::optional<ghc::RealSrcSpan> moveSpan(const ghc::RealSrcSpan& s, const SpanTexts& texts,
                                         MoveRange move) {
  std::string file(s.srcSpanFile.view());
  GHC::TextOf from = texts.from ? GHC::textOf(file, *texts.from) : GHC::noTexts();
  std::optional<lsp::Range> moved = move(GHC::realSrcSpanToRange(from, s));
  if (!moved) return std::nullopt;
  return GHC::rangeToRealSrcSpan(texts.to, texts.interner, Types::toNormalizedFilePathPrime(file),
                                 *moved);
}
} // namespace detail

template <class F, class T>
std::optional<Tracked<T, ghc::RealSrcSpan>> mapAgeTo(const PositionMap<F, T>& m,
                                                     const Tracked<F, ghc::RealSrcSpan>& s,
                                                     const SpanTexts& texts) {
  auto out = detail::moveSpan(s.unTrack, texts, [&](const lsp::Range& r) {
    return toCurrentRange(m._getPositionMapping, r);
  });
  if (!out) return std::nullopt;
  return Tracked<T, ghc::RealSrcSpan>{*out};
}
template <class F, class T>
std::optional<Tracked<F, ghc::RealSrcSpan>> mapAgeFrom(const PositionMap<F, T>& m,
                                                       const Tracked<T, ghc::RealSrcSpan>& s,
                                                       const SpanTexts& texts) {
  auto out = detail::moveSpan(s.unTrack, texts, [&](const lsp::Range& r) {
    return fromCurrentRange(m._getPositionMapping, r);
  });
  if (!out) return std::nullopt;
  return Tracked<F, ghc::RealSrcSpan>{*out};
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
