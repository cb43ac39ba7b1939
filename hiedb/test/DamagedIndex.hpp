// A real index database cut short, as a crash or a full disk leaves one:
// shared by the index layer's tests and the session loader's, which must
// both tell it from a good database.
#pragma once

#include "hiedb/HieDb.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace hiedb::test {

// An index at `path` with enough rows to span many pages, checkpointed into
// the main file, then truncated to half its size.
inline void writeTruncatedIndex(const std::string& path) {
  {
    auto db = HieDb::open(path);
    ASSERT_TRUE(db.ok()) << db.error().text();
    for (int i = 0; i < 2000; ++i)
      ASSERT_TRUE(db.value()
                      .conn()
                      .run("INSERT INTO mods VALUES (?, 'M', 'main', 0, NULL, 0, 'h')",
                           {"/p/M" + std::to_string(i) + ".hie"})
                      .ok());
    ASSERT_TRUE(db.value().conn().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  }
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
}

} // namespace hiedb::test
