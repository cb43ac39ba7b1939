// What the build service hands to the build graph and gets back: the graph
// key of a rule at a file (Q), the stored outcome of a rule (Value) with its
// diagnostics, and the early-cutoff fingerprint with its byte encoding.
// Plain immutable values; every function is pure and thread-safe.
#pragma once

#include "Ruvudizaraz/ODU/Core/FileVersion.hpp"
#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "lsp/Uri.hpp"
#include "pretty/Show.hpp"
#include "vesk-graph/Dynamic.hpp"
#include "vesk-graph/Key.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Types {

// A rule key type: equality, std::hash and a text form show().
template <class K>
concept RuleKey = std::equality_comparable<K> && std::is_copy_constructible_v<K> &&
    requires(const K& k) {
  { std::hash<K>{}(k) } -> std::convertible_to<std::size_t>;
  { k.show() } -> std::convertible_to<std::string>;
};

// What every Q key exposes without knowing its rule key type.
class QKeyBase {
public:
  virtual ~QKeyBase() = default;
  virtual std::type_index ruleKeyType() const = 0;
  virtual const lsp::NormalizedFilePath& file() const = 0;
};

template <RuleKey K> struct Q {
  K key;
  lsp::NormalizedFilePath file;
  friend bool operator==(const Q&, const Q&) = default;
};

namespace detail {

// The graph key value of Q<K>: the rule key first, then the file.
template <RuleKey K> class QKeyValue final : public vesk::graph::KeyValue, public QKeyBase {
public:
  explicit QKeyValue(Q<K> q) : q_(std::move(q)) {}
  const Q<K>& q() const { return q_; }
  std::type_index type() const override { return typeid(Q<K>); }
  bool equals(const vesk::graph::KeyValue& other) const override {
    return q_ == static_cast<const QKeyValue&>(other).q_;
  }
  std::size_t hash() const override {
    std::size_t h = std::hash<K>{}(q_.key);
    return h ^ (std::hash<lsp::NormalizedFilePath>{}(q_.file) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                (h >> 2));
  }
  // Never parenthesised.
  std::string show() const override { return q_.key.show() + "; " + q_.file.path; }
  std::type_index ruleKeyType() const override { return typeid(K); }
  const lsp::NormalizedFilePath& file() const override { return q_.file; }

private:
  Q<K> q_;
};

} // namespace detail

template <RuleKey K> vesk::graph::Key toKey(K key, lsp::NormalizedFilePath file) {
  return vesk::graph::newKey(
      std::make_unique<const detail::QKeyValue<K>>(Q<K>{std::move(key), std::move(file)}));
}

template <RuleKey K> vesk::graph::Key toNoFileKey(K key) {
  return toKey(std::move(key), lsp::emptyNormalizedFilePath());
}

// The rule key and file when the key is a Q of exactly K.
template <RuleKey K>
std::optional<std::pair<K, lsp::NormalizedFilePath>> fromKey(const vesk::graph::Key& key) {
  if (key.type() != std::type_index(typeid(Q<K>))) return std::nullopt;
  const auto& q = static_cast<const detail::QKeyValue<K>&>(key.value()).q();
  return std::make_pair(q.key, q.file);
}

// The rule key's type and the file of any Q key.
std::optional<std::pair<std::type_index, lsp::NormalizedFilePath>>
fromKeyType(const vesk::graph::Key& key);

template <class V> struct Succeeded {
  std::optional<Core::FileVersion> version;
  V payload;
};
template <class V> struct Stale {
  std::optional<Core::PositionDelta> delta;
  std::optional<Core::FileVersion> version;
  V payload;
};
// flag: false when recorded, true once the persistent lookup was tried.
struct Failed {
  bool flag = false;
};

template <class V> using Value = std::variant<Succeeded<V>, Stale<V>, Failed>;

// The payload of a Succeeded value only: a stale result never counts.
template <class V> std::optional<V> currentValue(const Value<V>& v) {
  if (auto* s = std::get_if<Succeeded<V>>(&v)) return s->payload;
  return std::nullopt;
}

template <class V, class F> auto mapValue(const Value<V>& v, F f) {
  using W = decltype(f(std::declval<const V&>()));
  if (auto* s = std::get_if<Succeeded<V>>(&v))
    return Value<W>(Succeeded<W>{s->version, f(s->payload)});
  if (auto* s = std::get_if<Stale<V>>(&v))
    return Value<W>(Stale<W>{s->delta, s->version, f(s->payload)});
  return Value<W>(std::get<Failed>(v));
}

// Constructor-application form; the payload is shown by showPayload at
// precedence 11.
template <class V, class ShowV>
std::string showValue(const Value<V>& v, ShowV showPayload, int precedence = 0) {
  auto ver = [](const std::optional<Core::FileVersion>& fv) {
    return pretty::showMaybe(
        fv ? std::optional<std::string>(Core::showFileVersion(*fv, 11)) : std::nullopt, 11);
  };
  if (auto* s = std::get_if<Succeeded<V>>(&v))
    return pretty::showConstructor("Succeeded", {ver(s->version), showPayload(s->payload)},
                                   precedence);
  if (auto* s = std::get_if<Stale<V>>(&v))
    return pretty::showConstructor(
        "Stale",
        {pretty::showMaybe(s->delta ? std::optional<std::string>(Core::showPositionDelta(*s->delta))
                                    : std::nullopt,
                           11),
         ver(s->version), showPayload(s->payload)},
        precedence);
  return pretty::showConstructor("Failed", {pretty::showBool(std::get<Failed>(v).flag)},
                                 precedence);
}

// The answer the graph stores for a Q key.
template <class V> struct A { Value<V> value; };

// The value store's entry: the type-erased value with its diagnostics.
struct ValueWithDiagnostics {
  Value<vesk::graph::Dynamic> value;
  std::vector<FileDiagnostic> diagnostics;
};

struct ShakeNoCutoff {
  friend bool operator==(const ShakeNoCutoff&, const ShakeNoCutoff&) = default;
};
struct ShakeResult {
  std::string bytes;
  friend bool operator==(const ShakeResult&, const ShakeResult&) = default;
};
struct ShakeStale {
  std::string bytes;
  friend bool operator==(const ShakeStale&, const ShakeStale&) = default;
};
using ShakeValue = std::variant<ShakeNoCutoff, ShakeResult, ShakeStale>;

std::string encodeShakeValue(const ShakeValue& v);

// A first byte other than 'r' or 's' is an internal error of the stored
// bytes: the text "Failed to parse shake value " and the input, quoted.
struct ShakeValueDecodeError {
  std::string message;
};
std::variant<ShakeValue, ShakeValueDecodeError> decodeShakeValue(std::string_view bytes);

// No bytes give ShakeNoCutoff; bytes give the alternative of them.
template <class Alt> ShakeValue toShakeValue(std::optional<std::string> bytes) {
  if (!bytes) return ShakeNoCutoff{};
  return Alt{std::move(*bytes)};
}

std::string showShakeValue(const ShakeValue& v);

// Raised by the rule-access forms that need a value when a key has none.
class BadDependency : public std::exception {
public:
  explicit BadDependency(std::string key);
  const std::string& key() const { return key_; }
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string key_;
  std::string message_; // "BadDependency " and the key quoted
};

bool isBadDependency(const std::exception_ptr& e);

} // namespace Ruvudizaraz::ODU::Types
