// Opening an index file, its schema and the removal of an owned index file.
#include "hiedb/HieDb.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>

namespace hiedb {

namespace {

// Child tables name their file; deleting a module row deletes its rows.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS mods (
  hieFile TEXT NOT NULL PRIMARY KEY,
  mod TEXT NOT NULL,
  unit TEXT NOT NULL,
  is_boot INTEGER NOT NULL,
  hs_src TEXT,
  is_real INTEGER NOT NULL,
  hash TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS mods_mod ON mods(mod, unit);
CREATE INDEX IF NOT EXISTS mods_src ON mods(hs_src);

CREATE TABLE IF NOT EXISTS defs (
  hieFile TEXT NOT NULL REFERENCES mods(hieFile) ON DELETE CASCADE,
  ns INTEGER NOT NULL,
  occ TEXT NOT NULL,
  sl INTEGER NOT NULL, sc INTEGER NOT NULL, el INTEGER NOT NULL, ec INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS defs_occ ON defs(occ, ns);
CREATE INDEX IF NOT EXISTS defs_file ON defs(hieFile);

CREATE TABLE IF NOT EXISTS decls (
  hieFile TEXT NOT NULL REFERENCES mods(hieFile) ON DELETE CASCADE,
  ns INTEGER NOT NULL,
  occ TEXT NOT NULL,
  sl INTEGER NOT NULL, sc INTEGER NOT NULL, el INTEGER NOT NULL, ec INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS decls_file ON decls(hieFile);

CREATE TABLE IF NOT EXISTS refs (
  hieFile TEXT NOT NULL REFERENCES mods(hieFile) ON DELETE CASCADE,
  ns INTEGER NOT NULL,
  occ TEXT NOT NULL,
  mod TEXT NOT NULL,
  unit TEXT NOT NULL,
  sl INTEGER NOT NULL, sc INTEGER NOT NULL, el INTEGER NOT NULL, ec INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS refs_name ON refs(occ, ns, mod, unit);
CREATE INDEX IF NOT EXISTS refs_file ON refs(hieFile);

CREATE TABLE IF NOT EXISTS typenames (
  id INTEGER PRIMARY KEY,
  occ TEXT NOT NULL,
  mod TEXT NOT NULL,
  unit TEXT NOT NULL,
  UNIQUE (occ, mod, unit)
);

CREATE TABLE IF NOT EXISTS typerefs (
  id INTEGER NOT NULL REFERENCES typenames(id),
  hieFile TEXT NOT NULL REFERENCES mods(hieFile) ON DELETE CASCADE,
  sl INTEGER NOT NULL, sc INTEGER NOT NULL, el INTEGER NOT NULL, ec INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS typerefs_id ON typerefs(id);
CREATE INDEX IF NOT EXISTS typerefs_file ON typerefs(hieFile);

CREATE TABLE IF NOT EXISTS exports (
  hieFile TEXT NOT NULL REFERENCES mods(hieFile) ON DELETE CASCADE,
  ns INTEGER NOT NULL,
  occ TEXT NOT NULL,
  mod TEXT NOT NULL,
  unit TEXT NOT NULL,
  parent_ns INTEGER,
  parent_occ TEXT,
  is_datacon INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS exports_file ON exports(hieFile);
)sql";

// SQLite keeps both settings per connection and not in the file, so each connection must set them
// again. With foreign keys off, the ON DELETE CASCADE clauses would do nothing and deleting a
// module row would leave its child rows behind.
Status connectionSettings(sql::Connection& conn) {
  if (auto st = conn.exec("PRAGMA foreign_keys = ON"); !st) return st;
  // NORMAL is safe in WAL mode: a killed process never corrupts the file.
  return conn.exec("PRAGMA synchronous = NORMAL");
}

// Runs inside the caller's transaction. The tables, the application id and the version thus appear
// together or, after a rollback, not at all, and a matching version implies a complete schema.
Status createSchema(sql::Connection& conn) {
  if (auto st = conn.exec(kSchema); !st) return st;
  if (auto st = conn.exec(fmt::format("PRAGMA application_id = {}", kApplicationId)); !st)
    return st;
  return conn.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
}

// Checks the stored version; a fresh file gets the schema. `fresh` is set when
// the file held no tables at all.
Status checkOrCreate(sql::Connection& conn, const std::string& path) {
  auto version = conn.scalar("PRAGMA user_version", {});
  if (!version) return version.error();
  auto appId = conn.scalar("PRAGMA application_id", {});
  if (!appId) return appId.error();
  // The usual case for an existing index: both numbers match and no write lock is taken.
  if (version.value() == kSchemaVersion && appId.value() == kApplicationId) return success();
  // Any other nonzero number means a different schema version or another program's file. It is
  // refused and left unchanged; there is no conversion between versions.
  if (version.value() != 0 || appId.value() != 0)
    return Error{ErrorKind::SchemaMismatch, 0,
                 fmt::format("{} holds schema version {} (application id {}), expected {}", path,
                             version.value(), appId.value(), kSchemaVersion)};
  // Version 0: a new file, unless it already holds someone else's tables. The
  // write lock makes concurrent openers of a new file create it once.
  if (auto st = conn.exec("BEGIN IMMEDIATE"); !st) return st;
  // Both values are read again under the lock. If two processes saw version 0, the one that gets
  // the lock second finds the first one's finished schema and must not take its tables for another
  // program's.
  auto tables = conn.scalar("SELECT count(*) FROM sqlite_master", {});
  auto again = conn.scalar("PRAGMA user_version", {});
  if (!tables || !again) {
    (void)conn.exec("ROLLBACK");
    return !tables ? tables.error() : again.error();
  }
  // Nothing was written in this transaction; the commit only gives up the lock.
  if (again.value() == kSchemaVersion) return conn.exec("COMMIT");
  if (tables.value() != 0) {
    (void)conn.exec("ROLLBACK");
    return Error{ErrorKind::SchemaMismatch, 0,
                 fmt::format("{} holds tables of another program, expected schema version {}", path,
                             kSchemaVersion)};
  }
  if (auto st = createSchema(conn); !st) {
    (void)conn.exec("ROLLBACK");
    return st;
  }
  return conn.exec("COMMIT");
}

} // namespace

// The version check comes before the switch to WAL, because that mode is stored in the file: a
// database of another program is refused before it is altered. The check also ends its transaction
// first, as SQLite can change neither the journal mode to WAL nor the foreign key setting inside
// one.
Result<HieDb> HieDb::open(const std::string& path) {
  auto conn = sql::Connection::open(path, true);
  if (!conn) return conn.error();
  if (auto st = checkOrCreate(conn.value(), path); !st) return st.error();
  std::string mode;
  auto st = conn.value().query("PRAGMA journal_mode = WAL", {},
                               [&](const sql::Statement& s) { mode = s.text(0); });
  if (!st) return st.error();
  if (auto s2 = connectionSettings(conn.value()); !s2) return s2.error();
  return HieDb(std::move(conn.value()), path);
}

// Can be repeated on an open database: the settings are simply set again, and the schema's IF NOT
// EXISTS clauses leave existing tables and their rows alone. The version numbers are not touched.
Status initConn(HieDb& db) {
  if (auto st = connectionSettings(db.conn()); !st) return st;
  return db.conn().exec(kSchema);
}

namespace {

// An index file's path as the owner may remove or rename it.
Status ownedIndexFile(const std::string& path, std::string_view verb) {
  namespace fs = std::filesystem;
  // Only the last extension counts: "a.hiedb" passes, while "a.hiedb.damaged-1" has the extension
  // ".damaged-1" and is refused. A copy that was moved aside therefore can't be deleted or moved
  // again through these functions.
  const fs::path p(path);
  if (p.extension() != ".hiedb" || p.filename() == ".hiedb")
    return Error{ErrorKind::Usage, 0,
                 fmt::format("refusing to {} {}: not an index file (*.hiedb)", verb, path)};
  // A path that doesn't exist is not a directory and passes, so the callers must cope with a
  // missing file.
  std::error_code ec;
  if (fs::is_directory(p, ec))
    return Error{ErrorKind::Usage, 0, fmt::format("refusing to {} directory {}", verb, path)};
  return success();
}

} // namespace

// Returns the new path of the main file. For "a.hiedb" the first choice is "a.hiedb.damaged-1"; if
// that exists, the number goes up until a free one is found, and after 1000 tries the call gives
// up.
Result<std::string> moveDatabaseAside(const std::string& path) {
  namespace fs = std::filesystem;
  if (auto st = ownedIndexFile(path, "move"); !st) return st.error();
  std::error_code ec;
  std::string target;
  for (int n = 1;; ++n) {
    target = fmt::format("{}.damaged-{}", path, n);
    // An error while testing the name counts as taken, so a name is used only when it is known to
    // be free.
    if (!fs::exists(target, ec) && !ec) break;
    if (n == 1000)
      return Error{ErrorKind::Io, 0, fmt::format("no free name to move {} aside", path)};
  }
  // SQLite finds the log and journal by the database's name plus a suffix, so they are renamed to
  // match the new name; the moved copy would otherwise lose changes held only there. Files that
  // don't exist are skipped. If a rename fails, those already done are not undone.
  for (const char* suffix : {"", "-wal", "-journal"}) {
    const fs::path from(path + suffix);
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, target + suffix, ec);
    if (ec)
      return Error{ErrorKind::Io, 0,
                   fmt::format("cannot move {} aside: {}", from.string(), ec.message())};
  }
  // The shared memory file is only an index into the log, which SQLite rebuilds when needed, so it
  // is dropped and a failure to do so is ignored.
  fs::remove(path + "-shm", ec);
  return target;
}

// Succeeds when the files are already gone, since removing a missing file sets no error code. It
// stops at the first file that can't be deleted, and those before it stay deleted.
Status removeDatabaseFiles(const std::string& path) {
  namespace fs = std::filesystem;
  if (auto st = ownedIndexFile(path, "delete"); !st) return st;
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const fs::path f(path + suffix);
    fs::remove(f, ec);
    if (ec)
      return Error{ErrorKind::Io, 0, fmt::format("cannot delete {}: {}", f.string(), ec.message())};
  }
  return success();
}

} // namespace hiedb
