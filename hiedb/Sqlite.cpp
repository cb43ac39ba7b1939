// The RAII layer over SQLite's C interface.
#include "hiedb/Sqlite.hpp"

#include <fmt/format.h>
#include <memory>
#include <sqlite3.h>

namespace hiedb {

bool Error::isBusy() const {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  const int primary = sqliteCode & 0xff;
  return kind == ErrorKind::Sqlite && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

std::string Error::text() const {
  const char* name = "sqlite error";
  switch (kind) {
  case ErrorKind::Sqlite:
    name = "sqlite error";
    break;
  case ErrorKind::SchemaMismatch:
    name = "schema mismatch";
    break;
  case ErrorKind::NotADatabase:
    name = "not a database";
    break;
  case ErrorKind::Damaged:
    name = "damaged database";
    break;
  case ErrorKind::HieRead:
    name = "cannot read .hie file";
    break;
  case ErrorKind::Io:
    name = "i/o error";
    break;
  case ErrorKind::Usage:
    name = "usage error";
    break;
  }
  return fmt::format("{}: {}", name, message);
}

namespace sql {

namespace {

// Builds the error from the connection's last-error state, so it has to run before another call on
// that connection replaces the code and message. Without a connection, the text comes from `rc`
// alone.
Error makeError(sqlite3* db, int rc, std::string_view what) {
  Error e;
  e.sqliteCode = db ? sqlite3_extended_errcode(db) : rc;
  // The connection may hold the code of a different call; when the primary codes disagree, the
  // `rc` the caller saw wins.
  if ((e.sqliteCode & 0xff) != (rc & 0xff)) e.sqliteCode = rc;
  e.kind = (rc & 0xff) == SQLITE_NOTADB    ? ErrorKind::NotADatabase
           : (rc & 0xff) == SQLITE_CORRUPT ? ErrorKind::Damaged
                                           : ErrorKind::Sqlite;
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  e.message = fmt::format("{}: {} (code {})", what, msg ? msg : sqlite3_errstr(rc), e.sqliteCode);
  return e;
}

} // namespace

// --- Statement -------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  // Exactly one object may finalise the handle; the null makes the moved-from destructor do
  // nothing.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalised before its handle is overwritten, otherwise it would
    // leak.
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::bind(const std::vector<Value>& values) {
  // SQLite refuses to bind to a statement that is partway through its rows, so the reset comes
  // first. Its return code only repeats the failure of an earlier step and is not an error of this
  // bind.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // SQLite reads an unbound parameter as NULL, so a short list would run with wrong values instead
  // of failing; the count must match exactly.
  if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt_))
    return Error{ErrorKind::Usage, 0,
                 fmt::format("statement takes {} values, {} given",
                             sqlite3_bind_parameter_count(stmt_), values.size())};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to index 1.
    const int idx = static_cast<int>(i) + 1;
    const Value& v = values[i];
    int rc = SQLITE_OK;
    switch (v.type) {
    case Value::Type::Null:
      rc = sqlite3_bind_null(stmt_, idx);
      break;
    case Value::Type::Integer:
      rc = sqlite3_bind_int64(stmt_, idx, v.integer);
      break;
    case Value::Type::Text:
      // SQLITE_TRANSIENT makes SQLite copy the text, so `values` need not outlive this call.
      rc = sqlite3_bind_text64(stmt_, idx, v.text.data(), v.text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
      break;
    }
    if (rc != SQLITE_OK) return makeError(db_, rc, "bind");
  }
  return success();
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is captured before the reset, which then ends the failed execution so that the
  // statement can be bound again.
  Error e = makeError(db_, rc, "step");
  sqlite3_reset(stmt_);
  return e;
}

// Rows, if the statement yields some, are stepped over and dropped.
Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return r.error();
    if (!r.value()) return success();
  }
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const {
  // The text is fetched before its size because the fetch may convert the value to UTF-8, and the
  // byte count must describe the converted form. An SQL NULL comes back as an empty string;
  // optionalText keeps the two apart.
  const auto* p = sqlite3_column_text(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const {
  // The type is asked before the value is read, since SQLite leaves a column's type undefined
  // after a conversion.
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// --- Connection ------------------------------------------------------------------

// Statements prepared earlier, by SQL text, waiting to be used again.
// Thread-safety: guarded by its mutex.
struct Connection::Pool {
  static constexpr std::size_t kMax = 64;
  std::mutex mutex;
  // A multimap, because nested or concurrent queries with the same SQL each hold their own
  // statement and may all give it back. The transparent comparator allows lookup by string_view
  // without building a string.
  std::multimap<std::string, Statement, std::less<>> idle;
};

Connection::Connection(sqlite3* db) : db_(db), pool_(std::make_unique<Pool>()) {}

// Taking a statement removes it from the pool, so no other caller can step it meanwhile. The inner
// block drops the lock before a new statement is compiled.
Result<Statement> Connection::acquire(std::string_view sqlText) {
  {
    std::lock_guard lock(pool_->mutex);
    auto it = pool_->idle.find(sqlText);
    if (it != pool_->idle.end()) {
      Statement s = std::move(it->second);
      pool_->idle.erase(it);
      return s;
    }
  }
  return prepare(sqlText);
}

void Connection::release(std::string_view sqlText, Statement stmt) {
  // An idle statement must not stay mid-execution, where it could hold a read transaction open;
  // clearing the bindings also frees the copied texts.
  sqlite3_reset(stmt.stmt_);
  sqlite3_clear_bindings(stmt.stmt_);
  std::lock_guard lock(pool_->mutex);
  // With 64 statements already idle, this one is not stored and the parameter's destructor
  // finalises it.
  if (pool_->idle.size() < Pool::kMax) pool_->idle.emplace(std::string(sqlText), std::move(stmt));
}

Result<Connection> Connection::open(const std::string& path, bool create) {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = makeError(db, rc, fmt::format("open {}", path));
    // SQLite usually hands back a handle even when opening fails. It supplies the error message
    // first and must then be closed; closing a null handle does nothing.
    sqlite3_close_v2(db);
    return e;
  }
  // From here on, calls return extended codes, which is why comparisons with primary codes mask
  // with 0xff.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

// The trace sink lives on the heap, so the pointer registered with SQLite stays valid across the
// move. The source is left without a pool and can only be destroyed or assigned to.
Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), trace_(std::move(other.trace_)), pool_(std::move(other.pool_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Pooled statements belong to the old database handle and are finalised before it is closed.
    pool_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = other.db_;
    trace_ = std::move(other.trace_);
    pool_ = std::move(other.pool_);
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  pool_.reset(); // finalise the pooled statements first
  // close_v2 defers the close until statements still alive are finalised.
  if (db_) sqlite3_close_v2(db_);
}

Status Connection::exec(std::string_view sqlText) {
  // sqlite3_exec wants a terminated string, which a string_view does not promise.
  const std::string text(sqlText);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  // The separate message is freed unread, as makeError takes the text from the connection.
  sqlite3_free(msg);
  if (rc != SQLITE_OK) return makeError(db_, rc, "exec");
  return success();
}

Result<Statement> Connection::prepare(std::string_view sqlText) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_, sqlText.data(), static_cast<int>(sqlText.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return makeError(db_, rc, "prepare");
  }
  return Statement(db_, stmt);
}

Status Connection::run(std::string_view sqlText, const std::vector<Value>& values) {
  return query(sqlText, values, [](const Statement&) {});
}

// The statement passed to `onRow` is valid only during the callback. No pool lock is held then, so
// `onRow` may query this connection again; with the same SQL it gets a second statement.
Status Connection::query(std::string_view sqlText, const std::vector<Value>& values,
                         const std::function<void(const Statement&)>& onRow) {
  auto stmt = acquire(sqlText);
  if (!stmt) return stmt.error();
  Status result = stmt.value().bind(values);
  // A failed bind skips the loop but still reaches the release below.
  while (result.ok()) {
    auto r = stmt.value().step();
    if (!r)
      result = r.error();
    else if (!r.value())
      break;
    else
      onRow(stmt.value());
  }
  release(sqlText, std::move(stmt.value()));
  return result;
}

Result<std::int64_t> Connection::scalar(std::string_view sqlText, const std::vector<Value>& values,
                                        std::int64_t fallback) {
  std::int64_t out = fallback;
  bool seen = false;
  auto st = query(sqlText, values, [&](const Statement& s) {
    // Only the first row counts: if its column is NULL, as max() gives on an empty table, the
    // fallback stands whatever later rows hold.
    if (!seen && !s.isNull(0)) out = s.integer(0);
    seen = true;
  });
  if (!st) return st.error();
  return out;
}

std::int64_t Connection::lastInsertRowId() const {
  return sqlite3_last_insert_rowid(db_);
}
std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

void Connection::setTrace(TraceSink sink) {
  if (!sink) {
    // Tracing is switched off before the sink is freed, so SQLite never keeps a pointer to a
    // destroyed sink.
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    trace_.reset();
    return;
  }
  trace_ = std::make_unique<TraceSink>(std::move(sink));
  sqlite3_trace_v2(
      db_, SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) -> int {
        // Expansion yields null when memory runs out or the text would exceed SQLite's length
        // limit; that statement then goes untraced. The string is SQLite's allocation, hence
        // sqlite3_free.
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
        if (expanded) {
          (*static_cast<TraceSink*>(ctx))(expanded);
          sqlite3_free(expanded);
        }
        return 0;
      },
      trace_.get());
}

Error Connection::error(int rc, std::string_view what) const {
  return makeError(db_, rc, what);
}

// --- Savepoint -------------------------------------------------------------------

Result<Savepoint> Savepoint::begin(Connection& conn) {
  // Nested savepoints share this one name and SQLite picks the most recent match, so they must end
  // in reverse order of creation.
  if (auto st = conn.exec("SAVEPOINT hiedb_write"); !st) return st.error();
  return Savepoint(conn);
}

Savepoint::Savepoint(Savepoint&& other) noexcept : conn_(other.conn_) {
  other.conn_ = nullptr;
}

Savepoint::~Savepoint() {
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow to remove
  // it. A destructor cannot report failures, so both results are dropped.
  if (conn_) {
    (void)conn_->exec("ROLLBACK TO hiedb_write");
    (void)conn_->exec("RELEASE hiedb_write");
  }
}

Status Savepoint::commit() {
  Connection* c = conn_;
  if (!c) return Error{ErrorKind::Usage, 0, "savepoint already ended"};
  auto st = c->exec("RELEASE hiedb_write");
  // Cleared only on success: after a failed release, for instance on a busy database, the caller
  // may commit again or let the destructor roll back.
  if (st) conn_ = nullptr;
  return st;
}

} // namespace sql
} // namespace hiedb
