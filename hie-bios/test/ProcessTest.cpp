// The process runner with real children: output capture, exit status,
// stopping a whole process group, and not waiting on a grandchild's pipes.
#include "hie-bios/Process.hpp"

#include "hie-bios/Cradle.hpp"
#include "hie-bios/Run.hpp"
#include "process/test/ScratchDir.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

namespace hiebios {
namespace {

// A SpawnError means that the process never started. It is recorded as a failure and an empty
// output returned, so the caller's checks fail on values and nothing throws.
ProcessOutput output(const ProcessResult& r) { // by value: callers pass temporaries
  if (auto* e = std::get_if<SpawnError>(&r)) {
    ADD_FAILURE() << e->message;
    return {};
  }
  return std::get<ProcessOutput>(r);
}

// Alive and not a zombie.
bool running(pid_t pid) {
  // The line starts with the pid, the command name in brackets and a state letter. A process that
  // is gone has no such file, so the read fails and the answer is false. The fields are split at
  // white space, which fits names without blanks such as (sleep).
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, comm, state;
  if (!(stat >> pidText >> comm >> state)) return false;
  return state != "Z" && state != "X";
}

TEST(Process, CapturesBothStreamsExitCodeAndEnvironment) {
  auto dir = std::filesystem::temp_directory_path();
  auto r = runProcess({{"sh", "-c", "printf 'out %s' \"$GREETING\"; echo err >&2; pwd; exit 7"},
                       dir.string(),
                       {{"GREETING", "hello world"}}});
  const auto& out = output(r);
  EXPECT_EQ(out.exitCode, 7);
  EXPECT_FALSE(out.succeeded());
  // The first printf ends without a newline, so the directory follows "hello world" directly. The
  // path is made canonical because the temporary directory may be reached through a symbolic link.
  EXPECT_EQ(out.out, "out hello world" + std::filesystem::canonical(dir).string() + "\n");
  EXPECT_EQ(out.err, "err\n");

  // Arguments reach the program verbatim: no shell in between.
  const auto& echo = output(runProcess({{"printf", "%s|", "a b", "$HOME", "*"}, "", {}}));
  // printf repeats its format for each remaining argument, giving three pieces. A shell in between
  // would have expanded $HOME and the asterisk.
  EXPECT_EQ(echo.out, "a b|$HOME|*|");

  // A missing program and a missing working directory are both reported as a failure to start, not
  // as an exit code of a shell.
  EXPECT_TRUE(std::holds_alternative<SpawnError>(runProcess({{"no-such-program-xyz"}, "", {}})));
  EXPECT_TRUE(std::holds_alternative<SpawnError>(runProcess({{"true"}, "/no/such/dir", {}})));
}

TEST(Process, StopKillsTheWholeGroup) {
  // The pid in the name keeps test processes that run at the same time from sharing the file.
  auto pidFile = std::filesystem::temp_directory_path() /
                 ("tessel-process-test-" + std::to_string(::getpid()));
  std::stop_source stop;
  std::jthread stopper([&] {
    // Stop once the grandchild has announced itself.
    for (int i = 0; i < 1000 && !std::filesystem::exists(pidFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // The argument after the script becomes $0, the pid file. The grandchild's pid goes to a .tmp
  // name first and is then renamed, so the stopper never sees a half-written file. The final wait
  // keeps the shell alive until it is killed.
  auto r =
      runProcess({{"sh", "-c", "sleep 120 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; wait",
                   pidFile.string()},
                  "",
                  {}},
                 stop.get_token());
  const auto& out = output(r);
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.succeeded());
  EXPECT_EQ(out.termSignal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  std::ifstream in(pidFile);
  pid_t grandchild = 0;
  // Without a pid the check below would mean nothing: 0 has no entry under /proc and would count
  // as not running.
  ASSERT_TRUE(in >> grandchild);
  // A killed process can take a moment to disappear, so this polls for up to 200 × 10 ms, or 2 s.
  for (int i = 0; i < 200 && running(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running(grandchild)) << "the grandchild survived the stop";
  std::filesystem::remove(pidFile);
}

TEST(Process, ExitedChildIsNotHeldUpByAStragglersOpenPipes) {
  auto start = std::chrono::steady_clock::now();
  // The shell exits at once, but the sleep inherits its output pipes and would keep them open for
  // 120 s. Returning within the 60 s limit shows that the run did not wait for them to close.
  const auto& out = output(runProcess({{"sh", "-c", "sleep 120 & echo $!"}, "", {}}));
  EXPECT_TRUE(out.succeeded());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // stoi stops at the newline after the number; it throws if the shell printed nothing.
  pid_t straggler = std::stoi(out.out);
  for (int i = 0; i < 200 && running(straggler); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running(straggler)) << "the process holding the pipes was left running";
}

} // namespace
} // namespace hiebios

namespace hiebios {
namespace {

using tessel_test::ScratchDir;

// A bios cradle whose program never returns, or prints without end, fails
// with a cradle error that says so, within the limits of the run.
TEST(Process, CradleRunsAreBoundedInTimeAndOutput) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* program;
    const char* expected;
  };
  const Case cases[] = {
      {"never returns", "#!/bin/sh\nsleep 100000\n", "did not finish within 1 s"},
      {"prints too much", "#!/bin/sh\nhead -c 50000000 /dev/zero | tr '\\0' 'x'\n",
       "printed more than 1 MB"},
      {"writes too much to its output file",
       "#!/bin/sh\nhead -c 50000000 /dev/zero | tr '\\0' 'x' > \"$HIE_BIOS_OUTPUT\"\n",
       "printed more than 1 MB"},
  };
  // The limits are shared by later runs as well, so they are saved here and put back after the
  // loop.
  auto saved = runLimits();
  // Allows 1000 ms and 1 << 20 = 1048576 bytes, matching the "1 s" and "1 MB" in the expected
  // texts; the programs that print write 50000000 bytes, far beyond that. The slots stay as they
  // were.
  setRunLimits({std::chrono::milliseconds(1000), 1u << 20, saved.slots});
  for (const auto& c : cases) {
    auto program = dir.path() / "cradle.sh";
    // The temporary stream closes at the end of the statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(program) << c.program;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::ofstream(dir.path() / "hie.yaml") << "cradle:\n  bios:\n    program: ./cradle.sh\n";
    auto cradle = loadCradle((dir.path() / "hie.yaml").string());
    auto start = std::chrono::steady_clock::now();
    auto r = getCompilerOptions((dir.path() / "A.hs").string(), cradle, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.name;
    auto* fail = std::get_if<CradleFail>(&r);
    ASSERT_NE(fail, nullptr) << c.name;
    std::string text;
    // Lines are cut to 200 characters because the program's own output may be among them, as one
    // line of up to a megabyte.
    for (const auto& l : fail->error.cradleErrorStderr)
      text += l.substr(0, 200) + "\n";
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << ": " << text;
  }
  setRunLimits(saved);
}

// Scratch folders of servers that are gone are removed; those of running
// ones, and folders we do not recognise, stay.
TEST(Process, StaleScratchFoldersAreRemoved) {
  ScratchDir dir;
  // Yields a pid that no longer belongs to a process. The child leaves through _exit, which skips
  // the exit handlers copied from the test program, and the wait reaps it, since a zombie would
  // still hold its pid.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  int status;
  ::waitpid(dead, &status, 0);
  const char* saved = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards `saved` serves
  // only to tell whether the variable was set.
  std::string savedText = saved ? saved : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  auto stale = dir.path() / ("tessel-cradle-" + std::to_string(dead) + "-AbC123");
  // The parent process is certainly another running process, so its folder has to survive.
  auto live = dir.path() / ("tessel-cradle-" + std::to_string(::getppid()) + "-XyZ789");
  // This name has no pid part, so nothing tells whether its owner is still running.
  auto other = dir.path() / "tessel-cradle-Qw3rty";
  for (const auto& d : {stale, live, other})
    std::filesystem::create_directories(d / "inner");
  EXPECT_EQ(removeStaleTempDirs(), 1);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  {
    // Created while TMPDIR still points at the scratch directory, and destroyed at the end of the
    // block, before the variable is restored. The pid in its name is what marks a folder as
    // belonging to a running process.
    TempDir mine;
    ASSERT_TRUE(mine.ok());
    EXPECT_NE(mine.path().find("tessel-cradle-" + std::to_string(::getpid()) + "-"),
              std::string::npos);
  }
  if (saved)
    ::setenv("TMPDIR", savedText.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

} // namespace
} // namespace hiebios
