// A dynamically typed, immutable, shared value: what rules produce, what the
// database carries as its one extra value. The type identity travels with the
// value so a reader can check it before use.
#pragma once

#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace vesk::graph {

// Thread-safety: immutable after construction; copies share the value and may
// be read from any thread.
class Dynamic {
public:
  Dynamic() = default;

  template <class T> static Dynamic of(T value) {
    using V = std::decay_t<T>;
    Dynamic d;
    d.value_ = std::make_shared<const V>(std::move(value));
    d.type_ = typeid(V);
    return d;
  }

  bool empty() const { return value_ == nullptr; }
  std::type_index type() const { return type_; }
  template <class T> bool is() const { return value_ && type_ == std::type_index(typeid(T)); }

  // The value when it has type T, else null.
  template <class T> const T* get() const {
    return is<T>() ? static_cast<const T*>(value_.get()) : nullptr;
  }

  // The value when it has type T, sharing its ownership, else null.
  template <class T> std::shared_ptr<const T> share() const {
    return is<T>() ? std::static_pointer_cast<const T>(value_) : nullptr;
  }

  // Whether both hold the very same stored object (not a value comparison).
  bool sameObject(const Dynamic& other) const { return value_ == other.value_; }

private:
  std::shared_ptr<const void> value_;
  std::type_index type_ = typeid(void);
};

} // namespace vesk::graph
