// Declaring rules with early cutoff, and using them. Every rule body runs
// under one evaluation core: reuse of the stored value when no dependency
// changed, an exception guard that turns failures into diagnostics, the
// values store with the last good value kept as stale, the cutoff decision
// on the body's fingerprint bytes, and the dirty mark cleared at the end.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "vesk-graph/Rules.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Shake {

using vesk::graph::Action;

// Turns typed rule bodies into untyped graph rules and reads their answers back with their types.
// The define helpers wrap their function in a RuleBody for defineEarlyCutoff, whose rule picks a
// diagnostics hook and a comparator by the body's alternative and hands both to evaluateRule. That
// function reads and writes the shared values store and returns the answer as a Dynamic holding
// Types::A<V>. The use functions apply keys to the graph and unpack that same type.
template <class K> using RuleResultT = typename RuleResult<K>::type;

// The two fields are independent: a value may come with diagnostics, and a missing value leaves an
// earlier good one in the store as stale.
template <class V> struct IdeResult {
  std::vector<Types::FileDiagnostic> diagnostics;
  std::optional<V> value;
};

// The optional string in the returned pair is the fingerprint that the cutoff compares with the
// previous run's.
template <class K, class V = RuleResultT<K>> struct Rule {
  std::function<std::pair<std::optional<std::string>, IdeResult<V>>(Action&, const K&,
                                                                    const NormalizedFilePath&)>
      run;
};
// Diagnostics that arise for such a rule, from an exception in its body, are logged as warnings
// and not published for the file.
template <class K, class V = RuleResultT<K>> struct RuleNoDiagnostics {
  std::function<std::pair<std::optional<std::string>, std::optional<V>>(Action&, const K&,
                                                                        const NormalizedFilePath&)>
      run;
};
// The check is consulted only when the old and the new cutoff value are of the same kind and both
// carry bytes; otherwise cutoffChange decides without it.
template <class K, class V = RuleResultT<K>> struct RuleWithCustomNewnessCheck {
  // (new bytes, old bytes): true when the result counts as unchanged.
  std::function<bool(const std::string&, const std::string&)> newnessCheck;
  std::function<std::pair<std::optional<std::string>, std::optional<V>>(Action&, const K&,
                                                                        const NormalizedFilePath&)>
      build;
};
// The extra argument is the last good value as Stale, or Failed if there has never been one.
template <class K, class V = RuleResultT<K>> struct RuleWithOldValue {
  std::function<std::pair<std::optional<std::string>, IdeResult<V>>(
      Action&, const K&, const NormalizedFilePath&, const Types::Value<V>&)>
      run;
};
// defineEarlyCutoff handles the alternatives by type, and its last branch takes whatever is not
// Rule or RuleWithOldValue, so a new alternative needs a branch of its own there.
template <class K>
using RuleBody =
    std::variant<Rule<K>, RuleNoDiagnostics<K>, RuleWithCustomNewnessCheck<K>, RuleWithOldValue<K>>;

// The change state for the new cutoff value against the old bytes; throws
// on stored bytes that do not decode (an internal error).
vesk::graph::RunChanged
cutoffChange(const Types::ShakeValue& now, const std::optional<std::string>& old,
             const std::function<bool(const std::string&, const std::string&)>& same);

// "Success", "Stale" or "Failed" by the alternative's index.
std::string resultLabel(std::size_t valueIndex);

std::optional<std::int32_t> vfsVersion(const std::optional<FileVersion>& v);

namespace detail {

template <class V> Types::Value<vesk::graph::Dynamic> toDynamic(const Types::Value<V>& v) {
  return Types::mapValue(v, [](const V& x) { return vesk::graph::Dynamic::of(x); });
}

// Copies the payload out and keeps the alternative it was in. A payload of another type means that
// two value types were stored under one key, which is treated as an internal error.
template <class V> Types::Value<V> fromDynamic(const Types::Value<vesk::graph::Dynamic>& v) {
  return Types::mapValue(v, [](const vesk::graph::Dynamic& d) {
    const V* x = d.get<V>();
    if (!x) throw std::logic_error("a stored value of another type than its rule's");
    return *x;
  });
}

void removeDirty(ShakeExtras& extras, const vesk::graph::Key& key);

std::runtime_error noFileError(const std::string& keyText);

} // namespace detail

// None means that nothing was ever stored under the key, which differs from a stored Failed. The
// caller gets copies, so it can use them after the store is released.
template <Types::RuleKey K, class V = RuleResultT<K>>
std::optional<std::pair<Types::Value<V>, std::vector<Types::FileDiagnostic>>>
readValue(ShakeExtras& extras, const K& key, const NormalizedFilePath& file) {
  vesk::graph::Key k = Types::toKey(key, file);
  return extras.state.with(
      [&](ValuesStore& store)
          -> std::optional<std::pair<Types::Value<V>, std::vector<Types::FileDiagnostic>>> {
        auto it = store.find(k);
        if (it == store.end()) return std::nullopt;
        return std::pair{detail::fromDynamic<V>(it->second.value), it->second.diagnostics};
      });
}

template <Types::RuleKey K, class V = RuleResultT<K>>
void storeValue(ShakeExtras& extras, const K& key, const NormalizedFilePath& file,
                const Types::Value<V>& value, std::vector<Types::FileDiagnostic> diagnostics) {
  vesk::graph::Key k = Types::toKey(key, file);
  // The entry is built before the lock is taken, which keeps the copy of the value outside the
  // critical section.
  Types::ValueWithDiagnostics entry{detail::toDynamic(value), std::move(diagnostics)};
  // replaceEntryLocked works on the store under a mutex that its caller holds, so the guard must
  // come first.
  std::lock_guard lock(extras.state.mutex());
  replaceEntryLocked(extras, k, std::move(entry));
}

// The version a result belongs to, read without depending on the
// modification-time rule; none when that rule is not there.
template <Types::RuleKey K, class V = RuleResultT<K>>
std::optional<FileVersion> fileVersionOfResult(Action& a, const K&, const V* value,
                                               const NormalizedFilePath& file) {
  if (file == Types::emptyFilePath()) return std::nullopt;
  // The modification-time rule's own value is the version. Asking the graph for it here would make
  // the rule ask for itself.
  if constexpr (std::is_same_v<K, GetModificationTime_>) {
    if (!value) return std::nullopt;
    return *value;
  } else if constexpr (versionlessRuleKey<K>) {
    return std::nullopt;
  } else {
    auto key = Types::toKey(GetModificationTime_{false}, file);
    // Checked first so that a graph without the modification-time rule gives no version instead of
    // a failed lookup.
    if (!a.hasRule(key)) return std::nullopt;
    auto vs = a.applyWithoutDependency({key});
    if (const auto* r = vs.at(0).template get<Types::A<FileVersion>>())
      return Types::currentValue(r->value);
    return std::nullopt;
  }
}

using DiagnosticsHook =
    std::function<void(std::optional<std::int32_t>, const std::vector<Types::FileDiagnostic>&)>;
using Comparator = std::function<bool(const std::string&, const std::string&)>;

// Takes the previous value for every kind of rule; the bodies that have no use for it are wrapped
// in a lambda that ignores it.
template <class V>
using EvaluatedBody =
    std::function<std::pair<std::optional<std::string>, IdeResult<V>>(const Types::Value<V>&)>;

// Either answers from the store, when the dependencies are unchanged and a succeeded value is
// there, or runs the body and stores what comes out. Both ways end by calling the hook, filling
// `result` and clearing the dirty mark. An exception that leaves `work` skips the remaining steps,
// so the key stays dirty.
template <Types::RuleKey K, class V = RuleResultT<K>>
vesk::graph::RunResult
evaluateRule(Action& a, const DiagnosticsHook& hook, const Comparator& comparator, const K& key,
             const NormalizedFilePath& file, const std::optional<std::string>& old,
             vesk::graph::RunMode mode, const EvaluatedBody<V>& body) {
  ShakeExtras& extras = getShakeExtras(a);
  Types::IdeOptions options = getIdeOptions(a);
  vesk::graph::Key graphKey = Types::toKey(key, file);
  vesk::graph::RunResult result;
  auto work = [&] {
    if (mode == vesk::graph::RunMode::RunDependenciesSame) {
      // Unchanged dependencies can only be reported for a key that was built before, and such a
      // build left bytes behind.
      if (!old) throw std::logic_error("unchanged dependencies reported without earlier bytes");
      auto stored = readValue<K, V>(extras, key, file);
      if (stored) {
        // A stale, failed or absent entry does not count as reusable. Control then falls through
        // and the body runs although no dependency changed.
        if (auto* s = std::get_if<Types::Succeeded<V>>(&stored->first)) {
          auto version = fileVersionOfResult<K, V>(a, key, &s->payload, file);
          // The stored diagnostics go through the hook again even though the body did not run.
          hook(vfsVersion(version), stored->second);
          // The earlier bytes are returned untouched, so the next run compares against the same
          // fingerprint.
          result = {vesk::graph::RunChanged::ChangedNothing, *old,
                    vesk::graph::Dynamic::of(Types::A<V>{stored->first})};
          detail::removeDirty(extras, graphKey);
          return;
        }
      }
    }
    // The last good value is demoted to stale along with the version it was computed for. If
    // version 4 succeeded and the runs for 5 and 6 give nothing, the entry remains stale at
    // version 4, because an entry that is already stale is passed on as it is.
    Types::Value<V> previous = Types::Failed{false};
    if (auto stored = readValue<K, V>(extras, key, file)) {
      if (auto* s = std::get_if<Types::Succeeded<V>>(&stored->first))
        previous = Types::Stale<V>{std::nullopt, s->version, s->payload};
      else
        previous = stored->first;
    }
    std::optional<std::string> bytes;
    IdeResult<V> out;
    try {
      auto r = body(previous);
      bytes = std::move(r.first);
      out = std::move(r.second);
    } catch (...) {
      std::exception_ptr e = std::current_exception();
      // Cancellation says nothing about the rule's outcome. Rethrowing it before anything is
      // stored leaves the old entry, its diagnostics and the dirty mark as they were.
      if (isCancellation(e)) throw;
      bytes.reset();
      out = IdeResult<V>{};
      // A bad dependency means that a rule below gave no value. This rule then has no value
      // either, but it adds no diagnostic of its own for that.
      if (!Types::isBadDependency(e))
        out.diagnostics = {Types::ideErrorText(file, Tracing::exceptionText(e))};
    }
    // Must come before the value is moved into `keep` below, since for the modification-time rule
    // the version is read from the value itself.
    auto version = fileVersionOfResult<K, V>(a, key, out.value ? &*out.value : nullptr, file);
    Types::ShakeValue now;
    // Without a new value the previous one is stored again, so a failing run replaces the
    // diagnostics but never discards the last good value.
    Types::Value<V> keep = previous;
    // The kind is recorded along with the bytes. A rule that goes from a value to none therefore
    // counts as changed even if the body returns equal bytes.
    if (!out.value) {
      now = Types::toShakeValue<Types::ShakeStale>(bytes);
    } else {
      now = Types::toShakeValue<Types::ShakeResult>(bytes);
      keep = Types::Succeeded<V>{version, std::move(*out.value)};
    }
    // Stores a copy, because `keep` is moved into the answer below and the diagnostics are still
    // needed by the hook.
    storeValue<K, V>(extras, key, file, keep, out.diagnostics);
    hook(vfsVersion(version), out.diagnostics);
    // `old` holds the encoded cutoff value of the earlier run, and the encoding of `now` takes its
    // place in the result.
    result = {cutoffChange(now, old, comparator), Types::encodeShakeValue(now),
              vesk::graph::Dynamic::of(Types::A<V>{std::move(keep)})};
    // Cleared last, once the store and the result agree.
    detail::removeDirty(extras, graphKey);
  };
  // The option, when set, decides alone for each key type; notProgressByDefault counts only
  // without it. Either way `work` has to finish before the return, as it fills `result`.
  if (options.optSkipProgress ? options.optSkipProgress(typeid(K)) : notProgressByDefault<K>)
    work();
  else
    extras.progress.inProgress(file, work);
  return result;
}

// Registers the rule for K's keys.
template <Types::RuleKey K>
vesk::graph::Rules defineEarlyCutoff(Recorder recorder, RuleBody<K> body) {
  using V = RuleResultT<K>;
  vesk::graph::Rules rules;
  // The closure owns the body and a copy of the recorder, so both live as long as the registered
  // rule. The lambdas inside capture by reference and are meant only for the duration of one run.
  rules.addRule<Types::Q<K>>([recorder, body = std::move(body)](
                                 Action& a, const vesk::graph::Key& graphKey,
                                 const std::optional<std::string>& old,
                                 vesk::graph::RunMode mode) -> vesk::graph::RunResult {
    auto q = Types::fromKey<K>(graphKey);
    // `key` and `file` refer into `q`, which therefore has to outlive the traced action below.
    const K& key = q->first;
    const NormalizedFilePath& file = q->second;
    auto describe = [](const vesk::graph::RunResult& r) {
      // An answer without a typed value is labelled with index 2, which resultLabel renders as
      // "Failed".
      const auto* av = r.runValue.get<Types::A<V>>();
      return Tracing::RunOutcomeText{resultLabel(av ? av->value.index() : 2),
                                     vesk::graph::toText(r.runChanged)};
    };
    return Tracing::otTracedAction(
        key.show(), file.path, vesk::graph::toText(mode), describe,
        [&](const auto& report) -> vesk::graph::RunResult {
          auto reportSpan = [&](const std::vector<Types::FileDiagnostic>& ds) {
            // The text is passed as a function, so it is built only if `report` calls it.
            report([&] { return Types::showDiagnostics(ds); });
          };
          Comparator bytewise = [](const std::string& x, const std::string& y) { return x == y; };
          auto publishing = [&](ShakeExtras& extras) -> DiagnosticsHook {
            return [&](std::optional<std::int32_t> version,
                       const std::vector<Types::FileDiagnostic>& ds) {
              reportSpan(ds);
              std::vector<std::pair<Types::ShowDiagnostic, lsp::Diagnostic>> pairs;
              for (const auto& d : ds)
                pairs.emplace_back(d.visibility, d.diagnostic);
              // Called for an empty list too, which tells the diagnostics store that this rule now
              // has none for the file. The key names the rule alone, as the file is passed
              // separately.
              updateFileDiagnostics(recorder, file, version, vesk::graph::newKey(key), extras,
                                    std::move(pairs));
            };
          };
          auto logging = [&](bool custom) -> DiagnosticsHook {
            // `custom` is captured by value because the returned hook outlives the parameter.
            return [&, custom](std::optional<std::int32_t>,
                               const std::vector<Types::FileDiagnostic>& ds) {
              reportSpan(ds);
              for (const auto& d : ds)
                vesk::plugin::logWith(recorder, vesk::plugin::Priority::Warning,
                                      custom ? Log(LogDefineEarlyCutoffRuleCustomNewnessHasDiag{d})
                                             : Log(LogDefineEarlyCutoffRuleNoDiagHasDiag{d}));
            };
          };
          return std::visit(
              [&](const auto& b) -> vesk::graph::RunResult {
                using B = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<B, Rule<K>>) {
                  ShakeExtras& extras = getShakeExtras(a);
                  return evaluateRule<K, V>(
                      a, publishing(extras), bytewise, key, file, old, mode,
                      [&](const Types::Value<V>&) { return b.run(a, key, file); });
                } else if constexpr (std::is_same_v<B, RuleWithOldValue<K>>) {
                  ShakeExtras& extras = getShakeExtras(a);
                  return evaluateRule<K, V>(
                      a, publishing(extras), bytewise, key, file, old, mode,
                      [&](const Types::Value<V>& prev) { return b.run(a, key, file, prev); });
                } else {
                  // The two remaining kinds share this branch and differ in three things: the
                  // comparator, the log message and the name of the function member.
                  constexpr bool custom = std::is_same_v<B, RuleWithCustomNewnessCheck<K>>;
                  Comparator cmp;
                  if constexpr (custom)
                    cmp = b.newnessCheck;
                  else
                    cmp = bytewise;
                  return evaluateRule<K, V>(
                      a, logging(custom), cmp, key, file, old, mode,
                      [&](const Types::Value<V>&)
                          -> std::pair<std::optional<std::string>, IdeResult<V>> {
                        auto r = [&] {
                          if constexpr (custom)
                            return b.build(a, key, file);
                          else
                            return b.run(a, key, file);
                        }();
                        // The body cannot report diagnostics, so the list starts empty, and
                        // evaluateRule fills it only when the body throws.
                        return {std::move(r.first), IdeResult<V>{{}, std::move(r.second)}};
                      });
                }
              },
              body);
        });
  });
  return rules;
}

// The body gives no fingerprint bytes, so there is nothing by which a recomputed value could be
// found equal to the old one. Use defineEarlyCutoff directly where dependents should be spared.
template <Types::RuleKey K>
vesk::graph::Rules
define(Recorder recorder,
       std::function<IdeResult<RuleResultT<K>>(Action&, const K&, const NormalizedFilePath&)> op) {
  return defineEarlyCutoff<K>(
      std::move(recorder),
      Rule<K>{[op = std::move(op)](Action& a, const K& k, const NormalizedFilePath& f) {
        return std::pair{std::optional<std::string>(), op(a, k, f)};
      }});
}

template <Types::RuleKey K>
vesk::graph::Rules defineNoDiagnostics(
    Recorder recorder,
    std::function<std::optional<RuleResultT<K>>(Action&, const K&, const NormalizedFilePath&)> op) {
  return defineEarlyCutoff<K>(
      std::move(recorder), RuleNoDiagnostics<K>{[op = std::move(op)](Action& a, const K& k,
                                                                     const NormalizedFilePath& f) {
        return std::pair{std::optional<std::string>(), op(a, k, f)};
      }});
}

// For rules asked only at the empty file path.
template <Types::RuleKey K>
vesk::graph::Rules defineNoFile(Recorder recorder,
                                std::function<RuleResultT<K>(Action&, const K&)> f) {
  return defineNoDiagnostics<K>(
      std::move(recorder),
      [f = std::move(f)](Action& a, const K& k,
                         const NormalizedFilePath& file) -> std::optional<RuleResultT<K>> {
        // Thrown inside the body, so evaluateRule turns it into a diagnostic at the offending
        // file, and the caller sees a missing value, not this exception.
        if (!(file == Types::emptyFilePath())) throw detail::noFileError(k.show());
        return f(a, k);
      });
}

// Unlike defineNoFile, the function must supply fingerprint bytes, so equal bytes in two
// successful runs spare the dependents.
template <Types::RuleKey K>
vesk::graph::Rules defineEarlyCutOffNoFile(
    Recorder recorder, std::function<std::pair<std::string, RuleResultT<K>>(Action&, const K&)> f) {
  return defineEarlyCutoff<K>(
      std::move(recorder),
      RuleNoDiagnostics<K>{
          [f = std::move(f)](Action& a, const K& k, const NormalizedFilePath& file)
              -> std::pair<std::optional<std::string>, std::optional<RuleResultT<K>>> {
            if (!(file == Types::emptyFilePath())) throw detail::noFileError(k.show());
            auto [bytes, value] = f(a, k);
            return {std::move(bytes), std::move(value)};
          }});
}

// Registers an older value's lookup for K, read when the store has nothing.
template <Types::RuleKey K>
vesk::graph::Rules addPersistentRule(
    K key,
    std::function<
        std::optional<std::tuple<RuleResultT<K>, PositionDelta, std::optional<std::int32_t>>>(
            ShakeExtras&, const NormalizedFilePath&)>
        lookup) {
  vesk::graph::Rules rules;
  rules.step([key, lookup](vesk::graph::RuleRegistry& registry) {
    ShakeExtras* extras = getShakeExtrasRules(registry);
    // The lookup table lives in the extras, so registration fails as a whole when they have not
    // been put in the registry.
    if (!extras) return registry.fail("missing ShakeExtras");
    // Erases the value's type so that lookups for different keys fit in one map; the delta and the
    // version pass through unchanged.
    PersistentLookup erased = [lookup](ShakeExtras& x,
                                       const NormalizedFilePath& f) -> PersistentResult {
      auto r = lookup(x, f);
      if (!r) return std::nullopt;
      return std::tuple{vesk::graph::Dynamic::of(std::get<0>(*r)), std::get<1>(*r),
                        std::get<2>(*r)};
    };
    // The entry is per rule, not per file, and a second registration for the same key replaces the
    // first.
    extras->persistentKeys.with([&](auto& map) { map[vesk::graph::newKey(key)] = erased; });
  });
  return rules;
}

// The values of K at the files, in order; none where the rule gave none now.
template <Types::RuleKey K>
std::vector<std::optional<RuleResultT<K>>> uses(Action& a, const K& key,
                                                const std::vector<NormalizedFilePath>& files) {
  using V = RuleResultT<K>;
  std::vector<vesk::graph::Key> keys;
  keys.reserve(files.size());
  for (const auto& f : files)
    keys.push_back(Types::toKey(key, f));
  // All keys go to the graph in one call, and the calling rule comes to depend on each of them.
  // The answers are matched to the files by position.
  std::vector<vesk::graph::Dynamic> values = a.apply(keys);
  std::vector<std::optional<V>> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    const auto* av = v.get<Types::A<V>>();
    // An answer of an unexpected type is treated like a missing value and does not throw.
    out.push_back(av ? Types::currentValue(av->value) : std::nullopt);
  }
  return out;
}

template <Types::RuleKey K>
std::optional<RuleResultT<K>> use(Action& a, const K& key, const NormalizedFilePath& file) {
  return uses(a, key, {file}).at(0);
}

template <Types::RuleKey K> std::optional<RuleResultT<K>> useNoFile(Action& a, const K& key) {
  return use(a, key, Types::emptyFilePath());
}

// The same, raising BadDependency (the key's text) when any file has no value.
template <Types::RuleKey K>
std::vector<RuleResultT<K>> uses_(Action& a, const K& key,
                                  const std::vector<NormalizedFilePath>& files) {
  auto vs = uses(a, key, files);
  std::vector<RuleResultT<K>> out;
  out.reserve(vs.size());
  for (auto& v : vs) {
    if (!v) throw Types::BadDependency(key.show());
    out.push_back(std::move(*v));
  }
  return out;
}

template <Types::RuleKey K>
RuleResultT<K> use_(Action& a, const K& key, const NormalizedFilePath& file) {
  return uses_(a, key, {file}).at(0);
}

template <Types::RuleKey K> RuleResultT<K> useNoFile_(Action& a, const K& key) {
  return use_(a, key, Types::emptyFilePath());
}

// The same value in place, for values too large to copy at every use: the
// pointer keeps the stored answer alive.
template <Types::RuleKey K>
std::shared_ptr<const RuleResultT<K>> useNoFileShared_(Action& a, const K& key) {
  using V = RuleResultT<K>;
  std::vector<vesk::graph::Dynamic> values = a.apply({Types::toKey(key, Types::emptyFilePath())});
  auto answer = values.at(0).template share<Types::A<V>>();
  // Only a succeeded answer is accepted; a stale one raises BadDependency just as a failed one
  // does.
  const auto* s = answer ? std::get_if<Types::Succeeded<V>>(&answer->value) : nullptr;
  if (!s) throw Types::BadDependency(key.show());
  // The pointer shares ownership of the whole answer but points at the payload inside it. Moving
  // `answer` does not move the object, so `s` remains valid.
  return std::shared_ptr<const V>(std::move(answer), &s->payload);
}

} // namespace Ruvudizaraz::ODU::Core::Shake
