// Errors of the workspace index as values: what went wrong (an SQLite error
// with its result code, a schema of another version, a file that is not a
// database, an unreadable `.hie` file, a bad argument) and a value-or-error
// wrapper. Nothing in this library throws across its interface.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace hiedb {

enum class ErrorKind {
  Sqlite,         // an SQLite call failed; `sqliteCode` holds its result code
  SchemaMismatch, // the file holds a database of another schema version
  NotADatabase,   // the file exists but is not an SQLite database
  HieRead,        // a `.hie` file could not be read
  Io,             // a file-system operation failed
  Usage           // a caller's argument was not acceptable
};

// Thread-safety: plain value.
struct Error {
  ErrorKind kind = ErrorKind::Sqlite;
  int sqliteCode = 0; // primary and extended SQLite result code, 0 when not an SQLite error
  std::string message;

  // Lock contention (SQLITE_BUSY or SQLITE_LOCKED family): worth retrying.
  bool isBusy() const;
  // One line for people: "<kind>: <message>".
  std::string text() const;
};

// A value or the error that prevented it. Thread-safety: plain value.
template <class T> class Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

private:
  std::variant<T, Error> v_;
};

// The value of an operation that answers nothing but success.
struct Done {};
using Status = Result<Done>;
inline Status success() {
  return Done{};
}

} // namespace hiedb
