// Tests of the Haskell `show` forms: a table of known outputs, and a
// cross-check of string escapes against the installed GHC on many strings.
#include "pretty/Show.hpp"

#include "pretty/Utf8.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks the show helpers against fixed expectations and then against a real Haskell run. The
// second test writes generated strings as lists of code points into a temporary program, runs it
// through `runCapture`, and compares its output line by line with `showString`, so the order of
// the inputs links the two sides. The strings travel as numbers so that the generated source needs
// no escaping of its own. `environ` is declared here to hand the test's environment to the child
// process.
extern char** environ;

namespace pretty {
namespace {

TEST(Show, StringEscapesMatchHaskell) {
  struct Case {
    std::string in, shown;
  };
  // Some literals are split because a C++ hex escape takes in all hex digits that follow: "\x92"
  // directly before "5" or "a" would be one longer escape. The NUL case gives its length
  // explicitly, since construction from a plain pointer would stop at the terminator. D3 92 is
  // 0x13 << 6 | 0x12 = 1234.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {std::string("\0", 1), R"("\NUL")"},
      {"\x01\x02\x1F", R"("\SOH\STX\US")"},
      {"\x7F", R"("\DEL")"},
      {"caf\xC3\xA9", R"("caf\233")"},
      {"\xD3\x92", R"("\1234")"},
      {"\xD3\x92"
       "5",
       R"("\1234\&5")"},
      {"\xD3\x92"
       "a",
       R"("\1234a")"},
      {"\x0E", R"("\SO")"},
      {"\x0EH", R"("\SO\&H")"},
      {"\x0Ex", R"("\SOx")"},
      {"\"q\"", R"("\"q\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nnext", R"("line\nnext")"},
      {"\t\r\a\b\f\v", R"("\t\r\a\b\f\v")"},
      {"'single'", R"("'single'")"},
      {"\xF0\x9F\x98\x80", R"("\128512")"},
      {"\x1B[0m", R"("\ESC[0m")"},
      {"\xFF", R"("\65533")"}, // not UTF-8
      {"", R"("")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(showString(c.in), c.shown) << c.shown;
  // GHC's user style: only ASCII is escaped; a digit after a kept character
  // needs no separator.
  EXPECT_EQ(showStringKeepingNonAscii("caf\xC3\xA9"
                                      "5\n\x01\""),
            "\"caf\xC3\xA9"
            "5\\n\\SOH\\\"\"");
  EXPECT_EQ(showChar('x'), "'x'");
  EXPECT_EQ(showChar('\''), R"('\'')");
  EXPECT_EQ(showChar('"'), R"('"')");
  EXPECT_EQ(showChar(0x0E), R"('\SO')");
  EXPECT_EQ(showChar(233), R"('\233')");
}

TEST(Show, DerivedShapesParenthesiseByPrecedence) {
  // The inner call must already use `kAppPrec1`; at the default precedence it would give "-3" and
  // the result would read "Just -3".
  EXPECT_EQ(showMaybe(showInteger(-3, kAppPrec1)), "Just (-3)");
  EXPECT_EQ(showMaybe(std::nullopt, kAppPrec1), "Nothing");
  EXPECT_EQ(showMaybe(showInteger(3, kAppPrec1), kAppPrec1), "(Just 3)");
  EXPECT_EQ(showList({showMaybe("1"), showMaybe(std::nullopt)}), "[Just 1,Nothing]");
  EXPECT_EQ(showRecord("R", {{"f", showInteger(-1)}, {"g", showString("a")}}),
            R"(R {f = -1, g = "a"})");
  EXPECT_EQ(showMaybe(showRecord("R", {{"f", "1"}}, kAppPrec1)), "Just (R {f = 1})");
  EXPECT_EQ(showConstructor("ShowDiag", {}, kAppPrec1), "ShowDiag");
  EXPECT_EQ(showConstructor("VFSVersion", {showInteger(3, kAppPrec1)}), "VFSVersion 3");
  EXPECT_EQ(showTuple({"1", showBool(true)}), "(1,True)");
}

// Runs a program (argv, no shell) and returns its standard output.
std::string runCapture(const std::vector<std::string>& argv) {
  int fds[2];
  // Failure here, or in the spawn below, shows up to the caller as empty output.
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which outlive the spawn call; the cast is there
  // because the spawn interface takes non-const pointers.
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading; otherwise the loop below would never see
  // end of file, even after the child exits.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = read(fds[0], buf.data(), buf.size())) > 0)
      out.append(buf.data(), n);
    int status = 0;
    // Reaps the child only after its output is drained. Waiting first could hang, with the child
    // blocked on a full pipe.
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return out;
}

TEST(Show, StringEscapesAgreeWithGhcOnGeneratedStrings) {
  // Characters around every escape boundary: controls, digits after numeric
  // escapes, H after \SO, quotes, DEL, Latin-1, BMP and astral planes.
  const char32_t alphabet[] = {0,    1,    0x0E, 'H',   'h',    '0',     '9',
                               'a',  '"',  '\\', '\'',  '\n',   0x1F,    ' ',
                               0x7F, 0x80, 0xE9, 0x3BB, 0xFFFD, 0x1F600, 0x10FFFF};
  // A fixed seed yields the same strings on every run, so a mismatch can be reproduced.
  std::mt19937 rng(12345);
  std::vector<std::vector<char32_t>> inputs;
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 5, so empty strings are covered as well.
    std::vector<char32_t> s(rng() % 6);
    for (auto& c : s)
      c = alphabet[rng() % std::size(alphabet)];
    inputs.push_back(s);
  }
  // The process id keeps test processes running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("tessel-show-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "Show.hs";
  {
    // The enclosing block closes the stream, and so flushes the file, before the program is run.
    std::ofstream hs(file);
    hs << "main :: IO ()\nmain = mapM_ (putStrLn . show . (map toEnum :: [Int] -> String)) ([\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // The leading blanks matter: Haskell's layout rule would take a line starting in the first
      // column as a new declaration.
      hs << (i ? "  ," : "   ") << "[";
      for (std::size_t k = 0; k < inputs[i].size(); ++k)
        hs << (k ? "," : "") << static_cast<std::uint32_t>(inputs[i][k]);
      hs << "]\n";
    }
    hs << "  ] :: [[Int]])\n";
  }
  std::string out = runCapture({"runghc", file.string()});
  std::filesystem::remove_all(dir);
  std::vector<std::string> lines;
  // `show` escapes line feeds, so each input yields exactly one output line. The final line feed
  // adds no empty entry, because the loop ends once `start` reaches the end.
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  // This must stop the test on a mismatch, since the loop below indexes `lines` by input position.
  // The captured output is printed to help explain a failed run.
  ASSERT_EQ(lines.size(), inputs.size()) << out;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string utf8;
    // The alphabet holds no surrogates, so `appendUtf8` encodes each code point unchanged and both
    // sides show the same string.
    for (char32_t c : inputs[i])
      pretty::appendUtf8(utf8, c);
    EXPECT_EQ(showString(utf8), lines[i]);
  }
}

} // namespace
} // namespace pretty
