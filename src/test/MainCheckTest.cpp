// The check mode's file finding and exit status, and the LSP mode's thread count.
#include "Ruvudizaraz/ODU/Main.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace Ruvudizaraz::ODU::Main;

namespace {
// The directory is named by process id alone, so two trees alive at once in one process would
// share it, and the first destroyed would delete the other's files. Each test holds one tree,
// removed even when an ASSERT returns early.
struct TempTree {
  fs::path root = fs::temp_directory_path() / ("tessel-main-" + std::to_string(::getpid()));
  TempTree() { fs::create_directories(root); }
  ~TempTree() { fs::remove_all(root); }
  void file(const std::string& rel) {
    // Opening an output stream creates no directories, so the parents must exist first.
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "module M where\n";
  }
};
} // namespace

TEST(MainCheck, WalkSkipsHiddenAndDistDirectoriesAndDeduplicates) {
  TempTree t;
  for (const char* f : {"A.hs", "src/B.lhs", "src/C.HS", ".hidden/D.hs", "dist/E.hs",
                        "dist-newstyle/F.hs", "src/.git/G.hs", "src/notes.txt"})
    t.file(f);
  // A.hs is reachable twice, through the root and by its own path, but must be listed once. The
  // upper-case extension of C.HS does not count as a source.
  auto found = findFilesToCheck({t.root.string(), (t.root / "A.hs").string()});
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(found));
  auto files = std::get<std::vector<std::string>>(found);
  // The expected paths are canonical because the temporary directory may itself lie behind a
  // symbolic link.
  std::vector<std::string> expected{fs::canonical(t.root / "A.hs").string(),
                                    fs::canonical(t.root / "src/B.lhs").string()};
  EXPECT_EQ(files, expected);
}

TEST(MainCheck, DirectoryWithoutSourcesIsAnError) {
  TempTree t;
  t.file("src/readme.txt");
  auto found = findFilesToCheck({t.root.string()});
  ASSERT_TRUE(std::holds_alternative<std::string>(found));
  EXPECT_EQ(std::get<std::string>(found),
            "Couldn't find any .hs/.lhs files inside directory: " + t.root.string());
}

// A process exit status keeps only eight bits on POSIX, so 256 failures passed on unchanged would
// read as 0, success. Counts above 255 are therefore held at 255.
TEST(MainCheck, ExitStatusNeverWrapsToSuccess) {
  for (auto [failed, status] : std::vector<std::pair<std::size_t, int>>{
           {0, 0}, {2, 2}, {255, 255}, {256, 255}, {1000, 255}})
    EXPECT_EQ(checkExitStatus(failed), status) << failed;
}

TEST(MainCheck, LspThreadCount) {
  struct Case {
    std::optional<unsigned> threads;
    unsigned procs;
    unsigned expected;
  };
  // With no thread count given, half the processors are used, rounded down but at least one: 7
  // gives 3 and 1 gives 1. An explicit 0 becomes 1, while an explicit 6 stands even on 2
  // processors.
  for (auto c : std::vector<Case>{{{}, 1, 1}, {{}, 8, 4}, {{}, 7, 3}, {0u, 8, 1}, {6u, 2, 6}})
    EXPECT_EQ(lspThreadCount(c.threads, c.procs), c.expected);
}

TEST(MainCommandLine, Subcommands) {
  struct Case {
    std::vector<std::string> argv;
    std::string shown;
  };
  // An empty command line selects the LSP mode, the same as naming it.
  for (const auto& c : std::vector<Case>{{{"typecheck"}, "Check []"},
                                         {{"typecheck", "a", "b/"}, "Check [\"a\",\"b/\"]"},
                                         {{"lsp"}, "LSP"},
                                         {{"hiedb", "-q", "index", "x.hie"},
                                          "Db {hieOptions = Options {database = \"\", trace = "
                                          "False, quiet = True, colour = True, context = Nothing, "
                                          "reindex = False, keepMissing = False}, hieCommand = "
                                          "Index [\"x.hie\"]}"},
                                         {{}, "LSP"}}) {
    CLI::App app;
    auto get = commandP({}, app);
    // CLI11 takes a vector of arguments last first, hence the reversed copy. The command is
    // fetched only after parsing has filled in the options.
    std::vector<std::string> args(c.argv.rbegin(), c.argv.rend());
    app.parse(args);
    EXPECT_EQ(showCommand(get()), c.shown);
  }
}
