// The index under concurrency and crashes: readers on one shared connection
// beside a writer always see a file either before or after its re-indexing,
// and a child process killed while indexing leaves a database that opens with
// every file either fully indexed or absent.
#include "TestSupport.hpp"
#include "hiedb/Index.hpp"
#include "hiedb/Query.hpp"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hiedb {
namespace {

namespace fs = std::filesystem;

TEST(HiedbConcurrency, ReadersBesideOneWriterSeeWholeFiles) {
  const auto p = test::compileProject(test::scratchDir("readers"));
  ASSERT_TRUE(p.error.empty()) << p.error;
  const auto path = (p.dir / "readers.hiedb").string();
  auto writer = HieDb::open(path);
  ASSERT_TRUE(writer.ok()) << writer.error().text();
  ghc::NameCache cache;
  for (const auto& hie : p.hieFiles)
    ASSERT_TRUE(addRefsFrom(writer.value(), hie, cache).ok());
  const Occ area{ghc::NameSpace::VarName, "area"};
  const auto expected =
      findReferences(writer.value(), true, area, "Shapes", std::nullopt, {}).value().size();
  ASSERT_GT(expected, 0u);

  auto reader = HieDb::open(path);
  ASSERT_TRUE(reader.ok());
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, failed{0}, reads{0};
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i)
      readers.emplace_back([&] {
        while (!done) {
          auto rows = findReferences(reader.value(), true, area, "Shapes", std::nullopt, {});
          if (!rows.ok())
            ++failed;
          else if (rows.value().size() != expected)
            ++wrong;
          ++reads;
        }
      });
    for (int round = 0; round < 20; ++round)
      for (const auto& hie : p.hieFiles)
        ASSERT_TRUE(addRefsFrom(writer.value(), hie, cache, true).ok());
    done = true;
  }
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

// Rows per table for one file.
using Counts = std::map<std::string, std::int64_t>;
Counts countsFor(HieDb& db, const std::string& hie) {
  Counts c;
  for (const char* table : {"defs", "decls", "refs", "typerefs", "exports"})
    c[table] =
        db.conn()
            .scalar(std::string("SELECT count(*) FROM ") + table + " WHERE hieFile = ?", {hie})
            .value();
  return c;
}

TEST(HiedbConcurrency, AKilledIndexerLeavesWholeFilesOrNone) {
  const auto p = test::generateProject(test::scratchDir("crash"), 24);
  ASSERT_TRUE(p.error.empty()) << p.error;

  // What each file looks like fully indexed.
  std::map<std::string, Counts> full;
  {
    auto db = HieDb::open((p.dir / "reference.hiedb").string());
    ASSERT_TRUE(db.ok());
    ghc::NameCache cache;
    for (const auto& hie : p.hieFiles) {
      ASSERT_TRUE(addRefsFrom(db.value(), hie, cache).ok());
      full[hie] = countsFor(db.value(), hie);
      ASSERT_GT(full[hie]["refs"], 0);
    }
  }

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const auto path = (p.dir / ("crash-" + std::to_string(round) + ".hiedb")).string();
    ASSERT_TRUE(removeDatabaseFiles(path).ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child indexes everything again and again until it is killed.
      // Busy while the parent looks at the new file: retried, as hosts do.
      auto db = HieDb::open(path);
      for (int tries = 0; !db && db.error().isBusy() && tries < 10000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        db = HieDb::open(path);
      }
      if (!db) {
        test::writeText(path + ".err", db.error().text());
        ::_exit(2);
      }
      ghc::NameCache cache;
      for (int pass = 0; pass < 1000; ++pass)
        for (const auto& hie : p.hieFiles)
          for (int tries = 0;; ++tries) {
            auto r = addRefsFrom(db.value(), hie, cache, true);
            if (r) break;
            if (!r.error().isBusy() || tries > 10000) {
              test::writeText(path + ".err", r.error().text());
              ::_exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
      ::_exit(0);
    }
    // Kill it once it has indexed a few files of its first pass (the last
    // round: during a later pass, while it replaces files already indexed).
    const std::int64_t target = round < 3 ? 4 + 6 * round : static_cast<std::int64_t>(full.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<sql::Connection> watch;
    for (std::int64_t seen = 0; seen < target && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!watch)
        if (auto c = sql::Connection::open(path, false)) watch = std::move(c.value());
      if (!watch) continue;
      auto n = watch->scalar("SELECT count(*) FROM mods", {});
      if (n) seen = n.value();
    }
    watch.reset();
    if (round == 3) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the indexer ended before it was killed: " << test::readText(path + ".err");

    auto db = HieDb::open(path);
    ASSERT_TRUE(db.ok()) << db.error().text();
    std::string check;
    ASSERT_TRUE(db.value()
                    .conn()
                    .query("PRAGMA integrity_check", {},
                           [&](const sql::Statement& s) { check = s.text(0); })
                    .ok());
    EXPECT_EQ(check, "ok");
    auto mods = getAllIndexedMods(db.value());
    ASSERT_TRUE(mods.ok());
    for (const auto& m : mods.value()) {
      ASSERT_TRUE(full.count(m.hieFile)) << m.hieFile;
      EXPECT_EQ(countsFor(db.value(), m.hieFile), full[m.hieFile]) << m.hieFile;
    }
    // No rows of files that are absent.
    for (const char* table : {"defs", "decls", "refs", "typerefs", "exports"})
      EXPECT_EQ(db.value()
                    .conn()
                    .scalar(std::string("SELECT count(*) FROM ") + table +
                                " WHERE hieFile NOT IN (SELECT hieFile FROM mods)",
                            {})
                    .value(),
                0)
          << table;
  }
}

} // namespace
} // namespace hiedb
