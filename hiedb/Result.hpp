// Errors of the workspace index as values: what went wrong (an SQLite error
// with its result code, a schema of another version, a file that is not a
// database or is damaged, an unreadable `.hie` file, a bad argument) and a value-or-error
// wrapper. Nothing in this library throws across its interface.
#pragma once

#include "result/Result.hpp"

#include <string>

namespace hiedb {

enum class ErrorKind {
  Sqlite,         // an SQLite call failed; `sqliteCode` holds its result code
  SchemaMismatch, // the file holds a database of another schema version
  NotADatabase,   // the file exists but is not an SQLite database
  Damaged,        // an SQLite database whose pages are malformed (truncated, overwritten)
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

// A value or the error that prevented it.
template <class T> using Result = result::Result<T, Error>;

// The value of an operation that answers nothing but success.
struct Done {};
using Status = Result<Done>;
inline Status success() {
  return Done{};
}

} // namespace hiedb
