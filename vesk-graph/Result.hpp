// Errors as values at the boundary of the build graph: database creation,
// profile writing and runs report failure through these types, never by an
// exception that escapes the library.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vesk::graph {

struct Error {
  std::string message;
};

// A value or an error. Thread-safety: a plain value type.
template <class T> class Result {
public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

private:
  std::variant<T, Error> v_;
};

// Success or an error, for operations without a value. Thread-safety: a plain value type.
template <> class Result<void> {
public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

private:
  Error error_;
  bool ok_ = true;
};

} // namespace vesk::graph
