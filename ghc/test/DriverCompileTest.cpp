// The installed GHC compiling small fixtures through the runner: decoded
// messages, their spans converted with the line text, warnings made errors,
// preprocessor and command-line failures, a crashing compiler and a
// cancelled compile.
#include "DriverTestSupport.hpp"
#include "ghc/ProcessGhc.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace ghc {
namespace {

using namespace std::chrono_literals;
using test::fixture;

// Runs the installed ghc, and once a fake compiler, on fixture files and checks what the runner
// makes of it: how the process ended, and the severity, code, text and span of each message of
// interest. Ordinary cases go through compile(), whose scratch output directory lives only for the
// call, so the tests judge by the returned GhcRun alone. coveredText() turns a span back into
// source text, which lets a test name the blamed expression instead of columns. The cancellation
// test runs its compile on a second thread and watches /proc for the compiler, so it needs Linux.
GhcRun compile(const std::string& file, std::vector<std::string> flags = {},
               std::stop_token stop = {}) {
  test::ScratchDir out;
  return test::compileFile(fixture(file), out, flags, stop);
}

// The source text that an LSP range of the message's span covers.
std::string coveredText(const std::string& file, const GhcMessage& m) {
  // The message must have a span, which callers assert first, and the span must stay on one line,
  // since both columns are applied to the start line.
  std::string text = test::readFile(fixture(file));
  SourceLines lines(text);
  LspRange r = spanToRange(lines, *m.span);
  EXPECT_EQ(r.start.line, r.end.line);
  std::string_view line = *lines.line(r.start.line);
  // LSP characters count UTF-16 units, while substr counts bytes. An emoji such as U+1F600 is two
  // units but four bytes, so without the conversion the text after it would be cut at the wrong
  // place.
  std::size_t from = utf16ToByteOffset(line, r.start.character);
  std::size_t to = utf16ToByteOffset(line, r.end.character);
  return std::string(line.substr(from, to - from));
}

// The pointer leads into run.messages, so the run must outlive it; passing a temporary would leave
// it dangling. It is null when the run has no error.
const GhcMessage* firstError(const GhcRun& run) {
  for (const auto& m : run.messages)
    if (m.isError()) return &m;
  return nullptr;
}

TEST(DriverCompile, ErrorsWithSpansAndText) {
  struct Case {
    const char* file;
    int line;
    const char* covered; // nullptr: not checked
    const char* inText;
    const char* covered96 = nullptr; // where GHC 9.6 puts the span elsewhere
  };
  const Case cases[] = {
      {"TypeError.hs", 4, "\"forty-two\"", "In an equation for \u2018answer\u2019"},
      // GHC 9.6 blames the argument, 9.0 the application.
      {"TabError.hs", 5, "x + True", "actual type \u2018Bool\u2019", "True"},
      {"Astral.hs", 5, "True", "\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\" ++ True"},
      {"ParseError.hs", 5, nullptr, "parse error"},
      {"MissingImport.hs", 3, nullptr, "Could not find module \u2018Data.Mabye\u2019"},
  };
  const bool ghc90 = test::installedGhc()->version.starts_with("9.0.");
  for (const auto& c : cases) {
    GhcRun run = compile(c.file);
    EXPECT_FALSE(run.succeeded()) << c.file;
    // Exit status 1 is ghc reporting errors itself, which a crash or a failed start would not
    // give.
    EXPECT_TRUE(run.process.exitedWith(1)) << c.file;
    const GhcMessage* m = firstError(run);
    ASSERT_NE(m, nullptr) << c.file;
    ASSERT_TRUE(m->span) << c.file;
    EXPECT_EQ(m->span->file, fixture(c.file).string());
    EXPECT_EQ(m->span->startLine, c.line) << c.file;
    EXPECT_NE(m->text.find(c.inText), std::string::npos) << c.file << ": " << m->text;
    if (c.covered) {
      // The 9.6 text counts only where a case gives one. For TabError.hs a 9.0 compiler must cover
      // "x + True" and a later one "True"; the other cases expect the same on both.
      EXPECT_EQ(coveredText(c.file, *m), !ghc90 && c.covered96 ? c.covered96 : c.covered) << c.file;
    }
    // A code is the warning flag behind a message, as the next test shows, and no flag stands
    // behind these errors.
    EXPECT_FALSE(m->code()) << c.file;
  }
}

TEST(DriverCompile, WarningFlagsAndWerror) {
  GhcRun warn = compile("WerrorWarning.hs", {"-Wall"});
  EXPECT_TRUE(warn.succeeded());
  ASSERT_EQ(warn.messages.size(), 1u);
  EXPECT_EQ(warn.messages[0].severity, Severity::Warning);
  EXPECT_EQ(warn.messages[0].reason, "Opt_WarnUnusedMatches");
  EXPECT_EQ(warn.messages[0].code(), "-Wunused-matches");

  // -Werror turns the same message into an error and fails the run, but its code must stay, so
  // that the flag behind it can still be named.
  GhcRun err = compile("WerrorWarning.hs", {"-Wall", "-Werror"});
  EXPECT_FALSE(err.succeeded());
  ASSERT_EQ(err.messages.size(), 1u);
  EXPECT_EQ(err.messages[0].severity, Severity::Error);
  EXPECT_EQ(err.messages[0].code(), "-Wunused-matches");
  EXPECT_EQ(coveredText("WerrorWarning.hs", err.messages[0]), "x");
}

TEST(DriverCompile, PreprocessorAndCommandLineFailures) {
  GhcRun cpp = compile("CppError.hs");
  EXPECT_FALSE(cpp.succeeded());
  // The failure is told twice: by the preprocessor, with the line of the #error, and by ghc, with
  // the failed phase and no place. The order of the two is left open.
  bool located = false, phase = false;
  for (const auto& m : cpp.messages) {
    if (m.span && m.span->startLine == 4 && m.text.find("#error") != std::string::npos)
      located = true;
    if (!m.span && m.text.find("failed in phase `C pre-processor'") != std::string::npos)
      phase = true;
  }
  EXPECT_TRUE(located);
  EXPECT_TRUE(phase);

  GhcRun flag = compile("TypeError.hs", {"-fbogus-flag"});
  const GhcMessage* f = firstError(flag);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->span);
  EXPECT_EQ(f->text, "unrecognised flag: -fbogus-flag");

  GhcRun missing = compile("NoSuchModule.hs");
  const GhcMessage* n = firstError(missing);
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(n->span);
  EXPECT_NE(n->text.find("does not exist"), std::string::npos);
}

TEST(DriverCompile, CrashingCompilerGivesAMessage) {
  ProcessSpec spec;
  spec.argv = {fixture("fake-ghc-segv").string(), "-c", "A.hs"};
  GhcRun run = runGhc(spec, {});
  ASSERT_TRUE(std::holds_alternative<termination::Signalled>(run.process.termination));
  // The one message is made by the runner from the signal number and whatever the process had
  // printed, so that a crash does not end as a failure without any explanation.
  ASSERT_EQ(run.messages.size(), 1u);
  const GhcMessage& m = run.messages[0];
  EXPECT_TRUE(m.isError());
  EXPECT_FALSE(m.span);
  EXPECT_NE(m.text.find("signal 11"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("fake compiler starting"), std::string::npos) << m.text;
}

// Whether a child of this process has `word` in its command line.
bool hasChildRunning(const std::string& word) {
  const std::string self = std::to_string(::getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // An entry that is no process, or whose process has ended since it was listed, yields no line
    // and is passed over.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so read after ')'.
    auto close = line.rfind(')');
    // The search above runs from the right because comm may itself contain a closing parenthesis.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != self) continue;
    // The arguments are separated by NUL bytes, so the file is read whole, and `word` can only
    // match within a single argument.
    std::ifstream cmd(e.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (args.find(word) != std::string::npos) return true;
  }
  return false;
}

TEST(DriverCompile, CancelledCompileIsKilledAndReaped) {
  std::stop_source source;
  GhcRun run;
  std::chrono::steady_clock::time_point returned;
  // The thread writes run and returned, and the test reads them only after join(), which is what
  // makes sharing them without a lock correct.
  std::thread t([&] {
    run = compile("Slow.hs", {}, source.get_token());
    returned = std::chrono::steady_clock::now();
  });
  // Stop only once the compiler runs: on a loaded machine the probe before
  // it can take longer than any fixed delay.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!hasChildRunning("Slow.hs") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(500ms); // well into the module
  auto stopped = std::chrono::steady_clock::now();
  source.request_stop();
  t.join();
  EXPECT_LT(returned - stopped, 1s);
  EXPECT_TRUE(std::holds_alternative<termination::Cancelled>(run.process.termination));
  ASSERT_GT(run.process.pid, 0);
  // Signal 0 only asks whether the target exists, and the negative id names the whole process
  // group. A result of -1 therefore means that no helper started by the compiler is left either.
  EXPECT_EQ(::kill(-run.process.pid, 0), -1);
  int status;
  // -1 means there is no such child to wait for, so it was already reaped. A child still running
  // would give 0, and a zombie its pid.
  EXPECT_EQ(::waitpid(run.process.pid, &status, WNOHANG), -1);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_NE(run.messages.back().text.find("cancelled"), std::string::npos);
}

} // namespace
} // namespace ghc
