// A value-or-error result used across the compiler-driving modules, so that
// nothing in this layer reports failure by throwing across its boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ghc {

// A failure of the driver layer: what went wrong and, where there is one, the
// path (executable, file or directory) it was about.
struct DriverError {
  std::string message;
  std::string path;
};

// Either a value of T or an error of E. Immutable after construction; safe to
// share between threads like any value.
template <class T, class E = DriverError> class Outcome {
public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Outcome(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  const T* operator->() const { return &std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }

private:
  std::variant<T, E> v_;
};

} // namespace ghc
