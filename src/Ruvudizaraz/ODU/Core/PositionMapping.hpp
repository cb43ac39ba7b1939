// Translating positions between an older version of a document, for which a
// result was computed, and the current one. Where an edit replaced the text
// around a position there is no exact answer, only bounds.
//
// Deltas are immutable and shared: composing builds new deltas over the old
// ones, so a mapping accumulated over n edits costs n steps per query.
// Everything here is pure and thread-safe.
#pragma once

#include "lsp/Types.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core {

template <class T> struct PositionRange {
  T unsafeLowerRange;
  T unsafeUpperRange;
  friend bool operator==(const PositionRange&, const PositionRange&) = default;
  friend auto operator<=>(const PositionRange&, const PositionRange&) = default;
};

template <class T> struct PositionExact {
  T value;
  friend bool operator==(const PositionExact&, const PositionExact&) = default;
  friend auto operator<=>(const PositionExact&, const PositionExact&) = default;
};

// Every range orders before every exact result (the variant's index order).
template <class T> using PositionResult = std::variant<PositionRange<T>, PositionExact<T>>;

template <class T> PositionResult<T> exact(T v) {
  return PositionExact<T>{std::move(v)};
}
template <class T> PositionResult<T> range(T lo, T hi) {
  return PositionRange<T>{std::move(lo), std::move(hi)};
}

template <class T> const T& lowerRange(const PositionResult<T>& r) {
  if (auto* e = std::get_if<PositionExact<T>>(&r)) return e->value;
  return std::get<PositionRange<T>>(r).unsafeLowerRange;
}
template <class T> const T& upperRange(const PositionResult<T>& r) {
  if (auto* e = std::get_if<PositionExact<T>>(&r)) return e->value;
  return std::get<PositionRange<T>>(r).unsafeUpperRange;
}
template <class T> std::optional<T> positionResultToMaybe(const PositionResult<T>& r) {
  if (auto* e = std::get_if<PositionExact<T>>(&r)) return e->value;
  return std::nullopt;
}

// map f over a result: both bounds of a range go through f.
template <class T, class F> auto mapResult(const PositionResult<T>& r, F f) {
  using U = decltype(f(std::declval<T>()));
  if (auto* e = std::get_if<PositionExact<T>>(&r)) return exact<U>(f(e->value));
  auto& rg = std::get<PositionRange<T>>(r);
  return range<U>(f(rg.unsafeLowerRange), f(rg.unsafeUpperRange));
}

// Chaining: an exact value goes through the step; a range never becomes
// exact again, its lower bound keeps the lower end of the step's answer and
// its upper bound the upper end.
template <class T, class F> auto chain(const PositionResult<T>& r, F step) {
  using R = decltype(step(std::declval<T>()));
  if (auto* e = std::get_if<PositionExact<T>>(&r)) return R(step(e->value));
  auto& rg = std::get<PositionRange<T>>(r);
  auto lo = step(rg.unsafeLowerRange);
  auto hi = step(rg.unsafeUpperRange);
  return R(range(lowerRange(lo), upperRange(hi)));
}

using PositionStep = std::function<PositionResult<lsp::Position>(const lsp::Position&)>;

struct PositionDelta {
  PositionStep toDelta;   // older → newer
  PositionStep fromDelta; // newer → older
};

// Holds the accumulated delta from a stored result's version to the current
// version of the document.
struct PositionMapping {
  PositionDelta delta;
};

PositionDelta idDelta();
PositionMapping zeroMapping();

// newer ∘ older.
PositionDelta composeDelta(PositionDelta newer, PositionDelta older);
PositionMapping addDelta(PositionDelta delta, const PositionMapping& mapping);

std::optional<lsp::Position> toCurrentPosition(const PositionMapping& m, const lsp::Position& p);
std::optional<lsp::Position> fromCurrentPosition(const PositionMapping& m, const lsp::Position& p);
std::optional<lsp::Range> toCurrentRange(const PositionMapping& m, const lsp::Range& r);
std::optional<lsp::Range> fromCurrentRange(const PositionMapping& m, const lsp::Range& r);

// One content change of a document change notification.
struct PartialContentChange {
  lsp::Range range;
  std::optional<lsp::UInt> rangeLength; // not read
  std::string text;
};
struct WholeContentChange {
  std::string text;
};
using ContentChange = std::variant<PartialContentChange, WholeContentChange>;

// Mapping across one replacement of range r by text t. Columns are counted
// in UTF-16 code units, the unit of the protocol's positions.
PositionResult<lsp::Position> toCurrent(const lsp::Range& r, std::string_view t,
                                        const lsp::Position& p);
PositionResult<lsp::Position> fromCurrent(const lsp::Range& r, std::string_view t,
                                          const lsp::Position& p);

// d extended by one change on its newer side. A whole-document change needs
// the text it replaces: its delta comes from a line diff of the two texts, so
// answers computed before a full-sync edit stay in place.
PositionDelta applyChange(PositionDelta d, const ContentChange& change,
                          std::string_view textBefore);

// The delta of one notification's changes, each range referring to the text
// left by the changes before it. textBefore is the document's text before
// the first change; it is read only when a whole-document change occurs.
PositionDelta mkDelta(const std::vector<ContentChange>& changes, std::string_view textBefore);

// A delta from a line diff of two texts; toDelta maps old to new. The tables
// are built once; each lookup is constant time.
PositionDelta deltaFromDiff(std::string_view oldText, std::string_view newText);

// "PositionRange {unsafeLowerRange = ..., unsafeUpperRange = ...}" or
// "PositionExact (...)", parenthesised at precedence 11 and above.
std::string showPositionResult(const PositionResult<lsp::Position>& r, int precedence = 0);
inline std::string showPositionDelta(const PositionDelta&) {
  return "PositionDelta{..}";
}

} // namespace Ruvudizaraz::ODU::Core
