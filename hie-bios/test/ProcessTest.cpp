// The process runner with real children: output capture, exit status,
// stopping a whole process group, and not waiting on a grandchild's pipes.
#include "hie-bios/Process.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>

namespace hiebios {
namespace {

ProcessOutput output(const ProcessResult& r) { // by value: callers pass temporaries
  if (auto* e = std::get_if<SpawnError>(&r)) {
    ADD_FAILURE() << e->message;
    return {};
  }
  return std::get<ProcessOutput>(r);
}

// Alive and not a zombie.
bool running(pid_t pid) {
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
  EXPECT_EQ(out.out, "out hello world" + std::filesystem::canonical(dir).string() + "\n");
  EXPECT_EQ(out.err, "err\n");

  // Arguments reach the program verbatim: no shell in between.
  const auto& echo = output(runProcess({{"printf", "%s|", "a b", "$HOME", "*"}, "", {}}));
  EXPECT_EQ(echo.out, "a b|$HOME|*|");

  EXPECT_TRUE(std::holds_alternative<SpawnError>(runProcess({{"no-such-program-xyz"}, "", {}})));
  EXPECT_TRUE(std::holds_alternative<SpawnError>(runProcess({{"true"}, "/no/such/dir", {}})));
}

TEST(Process, StopKillsTheWholeGroup) {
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
  ASSERT_TRUE(in >> grandchild);
  for (int i = 0; i < 200 && running(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running(grandchild)) << "the grandchild survived the stop";
  std::filesystem::remove(pidFile);
}

TEST(Process, ExitedChildIsNotHeldUpByAStragglersOpenPipes) {
  auto start = std::chrono::steady_clock::now();
  const auto& out = output(runProcess({{"sh", "-c", "sleep 120 & echo $!"}, "", {}}));
  EXPECT_TRUE(out.succeeded());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  pid_t straggler = std::stoi(out.out);
  for (int i = 0; i < 200 && running(straggler); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running(straggler)) << "the process holding the pipes was left running";
}

} // namespace
} // namespace hiebios
