// A value or the error that prevented it: the one result type of every
// layer, each of which names its own error type with an alias
// (`hiedb::Result<T>`, `ghc::Outcome<T>`, ...). Header-only; depends on
// nothing. Thread-safety: a plain value type.
#pragma once

#include <utility>
#include <variant>

namespace result {

template <class T, class E> class Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

private:
  std::variant<T, E> v_;
};

// Success or an error, for operations without a value.
template <class E> class Result<void, E> {
public:
  Result() = default;
  Result(E error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const& { return error_; }

private:
  E error_{};
  bool ok_ = true;
};

} // namespace result
