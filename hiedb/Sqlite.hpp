// A small RAII layer over SQLite: connections and prepared statements that are
// closed and finalised by their destructors, values always bound as
// parameters, results as `Result` values carrying SQLite's result code, and
// savepoints that roll back unless committed.
#pragma once

#include "hiedb/Result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace hiedb::sql {

// One bindable value. Thread-safety: plain value.
struct Value {
  enum class Type { Null, Integer, Text } type = Type::Null;
  std::int64_t integer = 0;
  std::string text;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::int64_t v) : type(Type::Integer), integer(v) {}
  Value(int v) : type(Type::Integer), integer(v) {}
  Value(bool v) : type(Type::Integer), integer(v ? 1 : 0) {}
  Value(std::string v) : type(Type::Text), text(std::move(v)) {}
  Value(std::string_view v) : type(Type::Text), text(v) {}
  Value(const char* v) : type(Type::Text), text(v) {}
  template <class T> Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }
};

class Connection;

// A prepared statement; finalised when destroyed. Thread-safety: one thread at
// a time.
class Statement {
public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds `values` to parameters 1..n, after clearing earlier bindings and
  // resetting the statement.
  Status bind(const std::vector<Value>& values);
  // Steps once: true when a row is available, false when done.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Status run();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optionalText(int column) const;
  std::optional<std::int64_t> optionalInteger(int column) const;
  bool isNull(int column) const;

private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Called with each SQL text as it runs (expanded with its bound values).
using TraceSink = std::function<void(std::string_view)>;

// An open connection; closed when destroyed. Thread-safety: the connection is
// opened in SQLite's serialised mode, so calls from several threads are safe;
// a `Statement` belongs to one thread at a time.
class Connection {
public:
  // Opens (creating when `create`) the database file at `path`.
  static Result<Connection> open(const std::string& path, bool create);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs SQL text that carries no values (schema statements, pragmas).
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares, binds and runs a statement that returns no rows.
  Status run(std::string_view sql, const std::vector<Value>& values);
  // Prepares, binds and calls `onRow` for every row.
  Status query(std::string_view sql, const std::vector<Value>& values,
               const std::function<void(const Statement&)>& onRow);
  // A single integer (the first column of the first row), or `fallback`.
  Result<std::int64_t> scalar(std::string_view sql, const std::vector<Value>& values,
                              std::int64_t fallback = 0);

  std::int64_t lastInsertRowId() const;
  std::int64_t changes() const;
  // Sends every statement's SQL to `sink` (empty: stop tracing).
  void setTrace(TraceSink sink);

  // The error value for result code `rc` of the last call on this connection.
  Error error(int rc, std::string_view what) const;

private:
  struct Pool;
  explicit Connection(sqlite3* db);
  // A prepared statement of the pool (or a new one) for `sql`; given back
  // with `release`. Each statement is held by one thread at a time.
  Result<Statement> acquire(std::string_view sql);
  void release(std::string_view sql, Statement stmt);
  sqlite3* db_ = nullptr;
  std::unique_ptr<TraceSink> trace_;
  std::unique_ptr<Pool> pool_;
};

// A savepoint: rolled back when destroyed without `commit`. Savepoints nest,
// and outside any transaction one acts as a deferred transaction.
// Thread-safety: the thread that owns the connection's writes.
class Savepoint {
public:
  static Result<Savepoint> begin(Connection& conn);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Status commit();

private:
  explicit Savepoint(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

} // namespace hiedb::sql
