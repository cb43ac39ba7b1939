// A connection to a workspace index file: opening creates the schema in a new
// file and refuses a file of another schema version or one that is not an
// SQLite database or is damaged, each with its own error kind, so that the
// owner can remove (or move aside) the file and start again. The file runs in WAL mode, so readers
// on other connections work beside the one writer.
#pragma once

#include "hiedb/Result.hpp"
#include "hiedb/Sqlite.hpp"

#include <cstdint>
#include <string>
#include <type_traits>

namespace hiedb {

// Stored in `PRAGMA user_version`; raised whenever the tables change.
inline constexpr std::int64_t kSchemaVersion = 1;
// Stored in `PRAGMA application_id`: marks a file as one of ours ("tshd").
inline constexpr std::int64_t kApplicationId = 0x74736864;

// One open connection. Thread-safety: queries may run from several threads at
// once (SQLite serialises the connection); writes from one thread at a time.
class HieDb {
public:
  // Opens the index at `path`, creating the file and its schema when missing.
  static Result<HieDb> open(const std::string& path);

  sql::Connection& conn() { return conn_; }
  const std::string& path() const { return path_; }

private:
  HieDb(sql::Connection conn, std::string path) : conn_(std::move(conn)), path_(std::move(path)) {}
  sql::Connection conn_;
  std::string path_;
};

// Prepares a connection for use: connection settings and the schema (again,
// harmlessly, when it exists).
Status initConn(HieDb& db);

// Opens the index at `path`, runs `action` with it and closes it, whatever the
// action answers. The answer is the action's, or the error of opening.
template <class F> auto withHieDb(const std::string& path, F&& action) {
  using R = std::invoke_result_t<F, HieDb&>;
  auto db = HieDb::open(path);
  if constexpr (std::is_void_v<R>) {
    if (!db) return Status(db.error());
    action(db.value());
    return success();
  } else {
    if (!db) return Result<R>(db.error());
    return Result<R>(action(db.value()));
  }
}

// Moves a damaged index file aside, keeping it for inspection: PATH becomes
// PATH.damaged-N (the first N not taken) and its "-wal" and "-journal" files
// move with it, while the "-shm" index, which SQLite rebuilds, is deleted.
// Answers the new path. Only a ".hiedb" file is accepted, as for deletion.
Result<std::string> moveDatabaseAside(const std::string& path);

// Deletes an index file together with its "-wal", "-shm" and "-journal" files.
// Only a path whose name ends in ".hiedb" is accepted, so that a mistaken path
// can never remove a file the caller does not own. Missing files are not an
// error.
Status removeDatabaseFiles(const std::string& path);

} // namespace hiedb
