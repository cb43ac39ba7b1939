// Runs the real tessel-test-preprocessor as a child process.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
// Spawns the built preprocessor with chosen arguments and checks its exit status, its error text
// and the files it leaves. Each test gets its own temporary directory from the fixture, writes
// input there with spit, starts the program through run and reads the result with slurp. run keeps
// the child's stderr in a file in that same directory and deletes it before returning, so a test
// may count the files left over.
extern char** environ;

namespace {

struct Outcome {
  // The exit code, or -1 when the child did not exit normally, for example when a signal ended it.
  int status;
  std::string err;
};

Outcome run(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), PREPROCESSOR_PATH);
  fs::path errFile = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 of the child goes to a file rather than a pipe, so the child cannot block on a
  // full pipe while the parent waits.
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // These pointers refer to the strings in args, so args must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // ASSERT_EQ cannot be used in a function that returns a value.
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Waiting first ensures that the error file is complete when it is read.
  waitpid(pid, &status, 0);
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  fs::remove(errFile);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& s) {
  // The temporary stream closes at the end of the statement, so the content is on file before a
  // child starts.
  std::ofstream(p, std::ios::binary) << s;
}

class Preprocessor : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time apart.
    dir = fs::temp_directory_path() /
          ("tessel-pp-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an earlier run may have left this directory behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Preprocessor, ReplacesLowerCaseXOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x X x\n", "y X y\n"},
      {"no final newline x", "no final newline y"},
      {"", ""},
      {"\r\nxx\r\n", "\r\nyy\r\n"},
      {"caf\xc3\xa9 x \xf0\x9d\x94\xb8", "caf\xc3\xa9 y \xf0\x9d\x94\xb8"},
  };
  for (const auto& c : cases) {
    spit(dir / "in.hs", c.in);
    // Longer than each expected output, so a missing truncation would show as a leftover tail.
    spit(dir / "out.hs", "a much longer previous content that must disappear entirely");
    Outcome r = run({"Src.hs", (dir / "in.hs").string(), (dir / "out.hs").string(), "extra"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "out.hs"), c.out);
  }
}

TEST_F(Preprocessor, LargeInputIsCopiedAcrossChunks) {
  // Multi-byte characters straddle the program's read chunks.
  std::string in, out;
  // Each round adds 1 + 2 + 3 = 6 bytes, 300000 in all. A 65536-byte buffer ends 4 bytes into a
  // round, after the first byte of the three-byte character.
  for (int i = 0; i < 50000; ++i) {
    in += "x\xc3\xa9\xe2\x82\xac";
    out += "y\xc3\xa9\xe2\x82\xac";
  }
  spit(dir / "in.hs", in);
  Outcome r = run({"S", (dir / "in.hs").string(), (dir / "out.hs").string()}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "out.hs"), out);
}

TEST_F(Preprocessor, TooFewArgumentsCreateNothing) {
  // With the program name these give argc 1, 2 and 3, all below the required 4.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"S"}, {"S", (dir / "in.hs").string()}}) {
    spit(dir / "in.hs", "x");
    Outcome r = run(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Pattern match failure in 'do' block at test/preprocessor/Main:8:5-20"),
              std::string::npos)
        << r.err;
    // Only in.hs may remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
  }
}

TEST_F(Preprocessor, UnreadableInputLeavesOutputUntouched) {
  fs::create_directories(dir / "adir");
  for (const std::string input : {"missing.hs", "adir"}) {
    spit(dir / "out.hs", "keep");
    Outcome r = run({"S", (dir / input).string(), (dir / "out.hs").string()}, dir);
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "out.hs"), "keep") << input;
  }
}

TEST_F(Preprocessor, SameFileIsRefused) {
  spit(dir / "a.hs", "x marks");
  // A hard link has another name but the same device and inode, so comparing paths would not
  // reveal it.
  fs::create_hard_link(dir / "a.hs", dir / "b.hs");
  for (auto out : {dir / "a.hs", dir / "b.hs", dir / "." / "a.hs"}) {
    Outcome r = run({"S", (dir / "a.hs").string(), out.string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(dir / "a.hs"), "x marks");
  }
}

TEST_F(Preprocessor, UndecodableInputIsAnError) {
  // In order: a byte that UTF-8 never uses, a sequence cut off by the end of the file, an encoded
  // surrogate, and an overlong form of '/'.
  for (std::string bad : {std::string("ab x \xff x"), std::string("x \xc3"),
                          std::string("x \xed\xa0\x80"), std::string("x \xc0\xaf")}) {
    spit(dir / "in.hs", bad);
    Outcome r = run({"S", (dir / "in.hs").string(), (dir / "out.hs").string()}, dir);
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("UTF-8"), std::string::npos) << r.err;
    // What came before the bad bytes was written.
    EXPECT_EQ(slurp(dir / "out.hs").substr(0, 1), bad[0] == 'x' ? "y" : "a");
  }
}

TEST_F(Preprocessor, UnwritableOutputIsAnError) {
  spit(dir / "in.hs", "x");
  // Opening a file for writing does not create its parent directories.
  Outcome r = run({"S", (dir / "in.hs").string(), (dir / "no" / "such" / "out.hs").string()}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out.hs"), std::string::npos);
}

} // namespace
