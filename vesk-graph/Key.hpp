// Keys of the build graph. A key stands for one value of some key type (its
// type identity, equality, hash and text form come with it) and is interned:
// equal values give the same key, with a dense integer id that orders key sets
// and indexes the database's tables. Interning is process-wide so that keys can
// be made from plain values anywhere, without a database at hand.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vesk::graph {

// The value behind a key. Implementations are immutable. Thread-safety: every
// member may be called from any thread.
class KeyValue {
public:
  virtual ~KeyValue() = default;
  virtual std::type_index type() const = 0;
  // Called only with a value of the same type().
  virtual bool equals(const KeyValue& other) const = 0;
  virtual std::size_t hash() const = 0;
  virtual std::string show() const = 0;
};

// How a plain type serves as a key value: equality, std::hash and a text form
// from a show() member, std::to_string or a conversion to a string view.
template <class T>
concept KeyType = std::equality_comparable<T> && std::is_copy_constructible_v<T> &&
    requires(const T& t) {
  { std::hash<T>{}(t) } -> std::convertible_to<std::size_t>;
} &&(
    requires(const T& t) {
      { t.show() } -> std::convertible_to<std::string>;
    } ||
    requires(const T& t) {
      { std::to_string(t) } -> std::convertible_to<std::string>;
    } ||
    std::convertible_to<const T&, std::string_view>);

template <class T> std::string showKeyType(const T& t) {
  if constexpr (requires { t.show(); })
    return std::string(t.show());
  else if constexpr (std::convertible_to<const T&, std::string_view>)
    return std::string(std::string_view(t));
  else
    return std::to_string(t);
}

// A KeyValue holding a T. Thread-safety: immutable.
template <KeyType T> class TypedKeyValue final : public KeyValue {
public:
  explicit TypedKeyValue(T value) : value_(std::move(value)) {}
  const T& value() const { return value_; }
  std::type_index type() const override { return typeid(T); }
  bool equals(const KeyValue& other) const override {
    return value_ == static_cast<const TypedKeyValue&>(other).value_;
  }
  std::size_t hash() const override { return std::hash<T>{}(value_); }
  std::string show() const override { return showKeyType(value_); }

private:
  T value_;
};

struct KeyEntry;

// An interned key: compared, ordered and hashed by its id. Thread-safety: a
// plain value; the entry it points to is immutable and lives for the process.
class Key {
public:
  std::uint32_t id() const;
  const KeyValue& value() const;
  // The text kept for the key when it was interned (its value's show()).
  const std::string& text() const;
  std::type_index type() const { return value().type(); }
  // The key's value when it is a TypedKeyValue<T>, else null.
  template <class T> const T* valueAs() const {
    if (type() != std::type_index(typeid(T))) return nullptr;
    return &static_cast<const TypedKeyValue<T>&>(value()).value();
  }

  friend bool operator==(const Key& a, const Key& b) { return a.entry_ == b.entry_; }
  friend auto operator<=>(const Key& a, const Key& b) { return a.id() <=> b.id(); }

  // The key with this id, if one was interned.
  static const Key* fromId(std::uint32_t id);

private:
  friend Key newKey(std::unique_ptr<const KeyValue> value);
  friend struct KeyEntry;
  explicit Key(const KeyEntry* entry) : entry_(entry) {}
  const KeyEntry* entry_;
};

// Interns a value: the same key for equal values of the same type.
Key newKey(std::unique_ptr<const KeyValue> value);

template <KeyType T> Key newKey(T value) {
  return newKey(std::make_unique<const TypedKeyValue<T>>(std::move(value)));
}

// The key's value with its type identity and text form.
inline const KeyValue& lookupKeyValue(const Key& key) {
  return key.value();
}

// How many keys have been interned so far; ids are below this.
std::uint32_t internedKeyCount();

// A set of keys listed in ascending id order. Thread-safety: a plain value.
class KeySet {
public:
  KeySet() = default;
  KeySet(std::initializer_list<Key> keys) : keys_(keys) {}
  template <class It> KeySet(It first, It last) : keys_(first, last) {}

  bool insert(const Key& k) { return keys_.insert(k).second; }
  bool erase(const Key& k) { return keys_.erase(k) > 0; }
  bool contains(const Key& k) const { return keys_.contains(k); }
  void insertAll(const KeySet& other) { keys_.insert(other.keys_.begin(), other.keys_.end()); }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  std::vector<Key> toList() const { return {keys_.begin(), keys_.end()}; }
  auto begin() const { return keys_.begin(); }
  auto end() const { return keys_.end(); }
  friend bool operator==(const KeySet&, const KeySet&) = default;

private:
  std::set<Key> keys_;
};

} // namespace vesk::graph

template <> struct std::hash<vesk::graph::Key> {
  std::size_t operator()(const vesk::graph::Key& k) const noexcept { return k.id(); }
};
