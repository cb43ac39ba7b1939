// Plugin-facing forms of rule reads, action runs and position moves: the E
// forms answer a PluginError or the value, the MT forms an optional value, so
// that handlers can chain steps and stop at the first that comes up empty.
#pragma once

#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "vesk-plugin-api/PluginError.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core::PluginUtils {

using Shake::Action;
using vesk::plugin::PluginError;

// Holds either the error or the value. A function can return a plain T or a PluginError and the
// variant converts from it.
template <class T> using PluginResult = std::variant<PluginError, T>;

// Handlers pass their request's stop token (ctx.stopToken()): a cancelled
// request withdraws its action and the wait raises vesk::graph::Cancelled,
// which the dispatch passes on. Any other failure of the action (it raised,
// or the state shut down) is an internal plugin error.
template <class T>
PluginResult<T> runActionE(const std::string& name, Shake::IdeState& ide,
                           std::function<PluginResult<T>(Action&)> step, std::stop_token st = {}) {
  // Two layers of failure are in play: r tells whether the action itself completed, while the
  // PluginResult inside it is the step's own answer.
  auto r = Service::runAction<PluginResult<T>>(name, ide, std::move(step), st);
  // Tested before the general failure below, otherwise a cancelled request would be reported as an
  // internal error. An action that completed is still answered, even if the stop request came in
  // meanwhile.
  if (!r.ok() && (st.stop_requested() || Shake::isCancellation(r.failure().exception)))
    throw vesk::graph::Cancelled();
  if (!r.ok()) return PluginError(vesk::plugin::PluginInternalError{r.failure().message});
  // May itself hold a PluginError that the step returned; it goes to the caller unchanged.
  return std::move(r.value());
}

// Works like runActionE, but any failure other than cancellation becomes an empty optional and its
// message is lost. Cancellation still throws, so callers can't take an empty answer for a
// cancelled request.
template <class T>
std::optional<T> runActionMT(const std::string& name, Shake::IdeState& ide,
                             std::function<std::optional<T>(Action&)> step,
                             std::stop_token st = {}) {
  auto r = Service::runAction<std::optional<T>>(name, ide, std::move(step), st);
  if (!r.ok() && (st.stop_requested() || Shake::isCancellation(r.failure().exception)))
    throw vesk::graph::Cancelled();
  if (!r.ok()) return std::nullopt;
  return std::move(r.value());
}

// Calls step directly on the caller's thread with the given extras: no action is queued, the name
// is not used, and whatever step throws passes through. The result type R is wholly the step's
// choice.
template <class R>
R runIdeActionE(const std::string&, Shake::ShakeExtras& extras,
                const std::function<R(Shake::ShakeExtras&)>& step) {
  return step(extras);
}
// Same body as runIdeActionE; the optional answer comes only from the R the caller picks.
template <class R>
R runIdeActionMT(const std::string&, Shake::ShakeExtras& extras,
                 const std::function<R(Shake::ShakeExtras&)>& step) {
  return step(extras);
}

// Drops the error and keeps the value. The argument is taken by value so that the result can be
// moved out of it.
template <class T> std::optional<T> toMT(PluginResult<T> r) {
  if (auto* v = std::get_if<T>(&r)) return std::move(*v);
  return std::nullopt;
}

// An empty rule result becomes PluginRuleFailed with the shown key; the error does not name the
// file.
template <Types::RuleKey K, class V = Shake::RuleResultT<K>>
PluginResult<V> useE(Action& a, const K& key, const lsp::NormalizedFilePath& file) {
  if (auto v = Shake::use(a, key, file)) return std::move(*v);
  return PluginError(vesk::plugin::PluginRuleFailed{key.show()});
}
template <Types::RuleKey K, class V = Shake::RuleResultT<K>>
std::optional<V> useMT(Action& a, const K& key, const lsp::NormalizedFilePath& file) {
  return Shake::use(a, key, file);
}

// All or nothing: the rule is requested for the whole list first, then the first empty result ends
// the call with an error. With three files whose second result is empty, the one value already
// collected is discarded.
template <Types::RuleKey K, class V = Shake::RuleResultT<K>>
PluginResult<std::vector<V>> usesE(Action& a, const K& key,
                                   const std::vector<lsp::NormalizedFilePath>& files) {
  std::vector<V> out;
  for (auto& v : Shake::uses(a, key, files)) {
    if (!v) return PluginError(vesk::plugin::PluginRuleFailed{key.show()});
    out.push_back(std::move(*v));
  }
  return out;
}
// Built on usesE, so a single empty result empties the whole answer rather than leaving a gap in
// the vector.
template <Types::RuleKey K, class V = Shake::RuleResultT<K>>
std::optional<std::vector<V>> usesMT(Action& a, const K& key,
                                     const std::vector<lsp::NormalizedFilePath>& files) {
  return toMT(usesE(a, key, files));
}

// The value may have been computed for an older version of the document. Positions inside it must
// go through the paired mapping before they are used against the current text, and current
// positions must be mapped back before they are looked up in it.
template <Types::RuleKey K, class V = Shake::RuleResultT<K>>
PluginResult<std::pair<V, PositionMapping>> useWithStaleE(Action& a, const K& key,
                                                          const lsp::NormalizedFilePath& file) {
  if (auto v = Shake::useWithStale(a, key, file)) return std::move(*v);
  return PluginError(vesk::plugin::PluginRuleFailed{key.show()});
}
template <Types::RuleKey K, class V = Shake::RuleResultT<K>>
std::optional<std::pair<V, PositionMapping>> useWithStaleMT(Action& a, const K& key,
                                                            const lsp::NormalizedFilePath& file) {
  return Shake::useWithStale(a, key, file);
}

// Takes the extras instead of an Action, so it can be called outside the graph, for example from a
// step given to runIdeActionE. The pair is to be read as in useWithStaleE.
template <Types::RuleKey K, class V = Shake::RuleResultT<K>>
PluginResult<std::pair<V, PositionMapping>>
useWithStaleFastE(Shake::ShakeExtras& extras, const K& key, const lsp::NormalizedFilePath& file) {
  if (auto v = Shake::useWithStaleFast(extras, key, file)) return std::move(*v);
  return PluginError(vesk::plugin::PluginRuleFailed{key.show()});
}
template <Types::RuleKey K, class V = Shake::RuleResultT<K>>
std::optional<std::pair<V, PositionMapping>>
useWithStaleFastMT(Shake::ShakeExtras& extras, const K& key, const lsp::NormalizedFilePath& file) {
  return Shake::useWithStaleFast(extras, key, file);
}

// "uriToFilePath' failed. Uri:" and the shown URI when it names no file.
PluginResult<std::string> uriToFilePathE(const lsp::Uri& uri);

// The "to" forms carry a position from the stored result's version to the current document, the
// "from" forms carry it back. Each answers PluginInvalidUserState when an edit replaced the text
// around the position, and the range forms do so when either end is affected.
PluginResult<lsp::Position> toCurrentPositionE(const PositionMapping& m, const lsp::Position& p);
PluginResult<lsp::Position> fromCurrentPositionE(const PositionMapping& m, const lsp::Position& p);
PluginResult<lsp::Range> toCurrentRangeE(const PositionMapping& m, const lsp::Range& r);
PluginResult<lsp::Range> fromCurrentRangeE(const PositionMapping& m, const lsp::Range& r);
// The same four mappings with an empty optional in place of the error.
std::optional<lsp::Position> toCurrentPositionMT(const PositionMapping& m, const lsp::Position& p);
std::optional<lsp::Position> fromCurrentPositionMT(const PositionMapping& m,
                                                   const lsp::Position& p);
std::optional<lsp::Range> toCurrentRangeMT(const PositionMapping& m, const lsp::Range& r);
std::optional<lsp::Range> fromCurrentRangeMT(const PositionMapping& m, const lsp::Range& r);

} // namespace Ruvudizaraz::ODU::Core::PluginUtils
