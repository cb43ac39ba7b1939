// The process runner with real child processes: output and stdin, exit codes
// and signals, time-outs, cancellation of a whole process group, job slots.
#include "process/Process.hpp"

#include "process/Exchange.hpp"
#include "process/LiveGroups.hpp"
#include "process/Spawner.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace process {
namespace {

using namespace std::chrono_literals;

ProcessSpec sh(const std::string& script) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  return spec;
}

// No process of the group is left, and the leader is reaped.
void expectGone(int pid) {
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(-pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  int status;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
}

TEST(Process, StreamsExitCodeStdinAndEnvironment) {
  ProcessSpec spec = sh("cat; echo \"$TESSEL_X $LC_ALL $(pwd)\" >&2; exit 3");
  spec.stdinBytes = std::string(1 << 20, 'x') + "end";
  spec.environment = {{"TESSEL_X", "hello"}};
  spec.workingDirectory = "/tmp";
  ProcessResult r = runProcess(spec, {});
  EXPECT_TRUE(r.exitedWith(3)) << describe(r.termination);
  EXPECT_EQ(r.stdoutBytes, spec.stdinBytes);
  EXPECT_EQ(r.stderrBytes, "hello C.UTF-8 /tmp\n");
  EXPECT_GT(r.wallTime.count(), 0);
  expectGone(r.pid);
}

TEST(Process, AbnormalEnds) {
  ProcessResult segv = runProcess(sh("kill -SEGV $$"), {});
  ASSERT_TRUE(std::holds_alternative<termination::Signalled>(segv.termination));
  EXPECT_EQ(std::get<termination::Signalled>(segv.termination).signal, SIGSEGV);
  EXPECT_NE(describe(segv.termination).find("signal 11"), std::string::npos);

  ProcessSpec missing;
  missing.argv = {"tessel-no-such-program-anywhere"};
  ProcessResult m = runProcess(missing, {});
  EXPECT_TRUE(std::holds_alternative<termination::FailedToStart>(m.termination));

  ProcessSpec notExec;
  notExec.argv = {"/etc/hostname"};
  EXPECT_TRUE(
      std::holds_alternative<termination::FailedToStart>(runProcess(notExec, {}).termination));

  // A child that exits without reading its stdin must not take us down
  // with SIGPIPE.
  ProcessSpec noRead = sh("exit 0");
  noRead.stdinBytes = std::string(4 << 20, 'y');
  EXPECT_TRUE(runProcess(noRead, {}).exitedWith(0));

  ProcessSpec chatty = sh("head -c 300000 /dev/zero");
  chatty.outputLimit = 1000;
  ProcessResult c = runProcess(chatty, {});
  EXPECT_TRUE(c.exitedWith(0));
  EXPECT_EQ(c.stdoutBytes.size(), 1000u);
  EXPECT_TRUE(c.outputTruncated);
}

// The child shares our memory until it execs: its own setup (directory,
// descriptors, signal dispositions) must stay its own.
TEST(Process, TheChildsSetupLeavesOursAlone) {
  struct sigaction mine = {}, before = {}, after = {};
  mine.sa_handler = [](int) {};
  ::sigemptyset(&mine.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &mine, &before), 0);
  int open[2];
  ASSERT_EQ(::pipe(open), 0); // not close-on-exec
  auto cwd = std::filesystem::current_path();

  ProcessSpec spec = sh("ls /proc/self/fd | wc -l; pwd; kill -USR1 $$");
  spec.workingDirectory = "/";
  ProcessResult r = runProcess(spec, {});
  ASSERT_TRUE(std::holds_alternative<termination::Signalled>(r.termination))
      << describe(r.termination) << r.stderrBytes;
  EXPECT_EQ(std::get<termination::Signalled>(r.termination).signal, SIGUSR1);
  // ls sees its three streams and the descriptor it reads the directory by.
  EXPECT_EQ(r.stdoutBytes, "4\n/\n");

  EXPECT_EQ(std::filesystem::current_path(), cwd);
  EXPECT_EQ(::fcntl(open[0], F_GETFD), 0);
  EXPECT_EQ(::fcntl(open[1], F_GETFD), 0);
  ASSERT_EQ(::sigaction(SIGUSR1, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  ::close(open[0]);
  ::close(open[1]);
}

TEST(Process, TimeoutKillsTheGroup) {
  ProcessSpec spec = sh("sleep 30 & sleep 30 & wait");
  spec.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = runProcess(spec, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(std::holds_alternative<termination::TimedOut>(r.termination));
  expectGone(r.pid);
}

TEST(Process, StopTokenKillsTheGroupPromptly) {
  std::stop_source source;
  ProcessResult r;
  std::chrono::steady_clock::time_point stopped, returned;
  std::thread t([&] {
    r = runProcess(sh("sleep 30 & sleep 30 & wait"), source.get_token());
    returned = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(200ms);
  stopped = std::chrono::steady_clock::now();
  source.request_stop();
  t.join();
  EXPECT_LT(returned - stopped, 1s);
  EXPECT_TRUE(std::holds_alternative<termination::Cancelled>(r.termination));
  expectGone(r.pid);
}

TEST(Process, JobSlotsBoundConcurrency) {
  JobSlots slots(2);
  // Each child records its start and end; with two slots at most two overlap.
  std::vector<std::jthread> threads;
  std::vector<ProcessResult> results(4);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { results[i] = runProcess(sh("sleep 0.3"), {}, &slots); });
  threads.clear();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 600ms);
  for (auto& r : results)
    EXPECT_TRUE(r.exitedWith(0));

  // Waiting for a slot is cancellable.
  JobSlots none(1);
  ASSERT_TRUE(none.acquire({}));
  std::stop_source source;
  std::jthread waiter([&] {
    ProcessResult r = runProcess(sh("exit 0"), source.get_token(), &none);
    EXPECT_TRUE(std::holds_alternative<termination::Cancelled>(r.termination));
    EXPECT_EQ(r.pid, -1);
  });
  std::this_thread::sleep_for(50ms);
  source.request_stop();
  waiter.join();
  none.release();
}

// Short slots go to the most urgent waiter first, equal ones in the order
// they came; a waiter that is stopped leaves the queue and its turn passes.
TEST(Process, JobSlotsServeTheHighestPriorityFirst) {
  JobSlots slots(1);
  ASSERT_TRUE(slots.acquire({}));
  std::mutex m;
  std::vector<std::string> order;
  std::stop_source stopped;
  std::vector<std::jthread> threads;
  const std::pair<std::string, double> waiters[] = {
      {"low", 1}, {"high", 3}, {"mid-first", 2}, {"mid-second", 2}, {"stopped", 5}};
  for (const auto& [name, priority] : waiters) {
    threads.emplace_back([&, name, priority] {
      bool got =
          slots.acquire(name == "stopped" ? stopped.get_token() : std::stop_token{}, priority);
      std::lock_guard lock(m);
      order.push_back(name + (got ? "" : " (gave up)"));
      if (got) slots.release();
    });
    // Each is waiting before the next comes, so arrival order is known.
    while (slots.waiters() < threads.size())
      std::this_thread::sleep_for(1ms);
  }
  stopped.request_stop();
  threads.back().join();
  EXPECT_EQ(slots.waiters(), 4u);
  slots.release();
  threads.clear();
  EXPECT_EQ(order, (std::vector<std::string>{"stopped (gave up)", "high", "mid-first", "mid-second",
                                             "low"}));
  EXPECT_EQ(slots.waiters(), 0u);
}

// Alive and not a zombie.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, comm, state;
  if (!(stat >> pidText >> comm >> state)) return false;
  return state != "Z" && state != "X";
}

// A long-lived child spoken to over its pipes: answers arrive, a wait ends at
// its deadline or at once when the stop token fires, and the end of the
// child's output says it will answer no more.
TEST(Process, ExchangeWithALongLivedChild) {
  ProcessSpec spec = sh("cat; echo bye >&2");
  spec.keepStdinOpen = true;
  auto spawned = spawn(spec);
  ASSERT_TRUE(std::holds_alternative<Child>(spawned));
  Child& child = std::get<Child>(spawned);
  std::string out, err;
  EXPECT_EQ(writeAll(child, "ping\n", {}, std::nullopt), Waited::Read);
  while (out.size() < 5)
    ASSERT_EQ(readSome(child, out, err, 100, {}, std::nullopt), Waited::Read);
  EXPECT_EQ(out, "ping\n");

  auto soon = std::chrono::steady_clock::now() + 100ms;
  EXPECT_EQ(readSome(child, out, err, 100, {}, soon), Waited::TimedOut);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(readSome(child, out, err, 100, stop.get_token(), std::nullopt), Waited::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);

  child.in.reset();
  Waited w;
  while ((w = readSome(child, out, err, 100, {}, std::nullopt)) == Waited::Read) {
  }
  EXPECT_EQ(w, Waited::Closed);
  EXPECT_EQ(out, "ping\n");
  Pumped rest;
  int pid = child.pid();
  reap(child, rest, 100);
  EXPECT_EQ(err + rest.err, "bye\n");
  expectGone(pid);
}

// The children of a runner die with the process that runs it: by the
// parent-death signal when it is killed outright, with their whole group
// when a termination signal reaches it, and by the watchdog's hand when it
// is killed outright and they have children of their own.
TEST(Process, ChildrenDieWithTheirServer) {
  struct Case {
    const char* name;
    const char* script; // prints the pid that must not outlive the server
    int signal;
    bool handler;
    bool watchdog;
  };
  const Case cases[] = {
      {"killed: the child itself", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; exec sleep 60",
       SIGKILL, false, false},
      {"terminated: the child's own children",
       "sleep 60 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; wait", SIGTERM, true, false},
      {"killed: the child's own children",
       "sleep 60 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; wait", SIGKILL, false, true},
  };
  for (const auto& c : cases) {
    auto pidFile = std::filesystem::temp_directory_path() /
                   ("tessel-process-death-" + std::to_string(::getpid()));
    std::filesystem::remove(pidFile);
    pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      if (c.handler) stopGroupsOnTermination();
      if (c.watchdog && !watchOverGroups()) ::_exit(3);
      ProcessSpec spec;
      spec.argv = {"/bin/sh", "-c", c.script, pidFile.string()};
      runProcess(spec, {});
      ::_exit(0);
    }
    for (int i = 0; i < 1000 && !std::filesystem::exists(pidFile); ++i)
      std::this_thread::sleep_for(10ms);
    pid_t victim = 0;
    std::ifstream(pidFile) >> victim;
    ASSERT_GT(victim, 0) << c.name;
    ::kill(server, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(server, &status, 0), server);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name;
    for (int i = 0; i < 300 && running(victim); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(victim)) << c.name << ": it outlived the server";
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
    std::filesystem::remove(pidFile);
  }
}

// A child spawned by a Spawner for a thread that then ends lives on: its
// parent-death signal follows the spawner's thread, not the asking one.
TEST(Process, SpawnedChildrenOutliveTheAskingThread) {
  Spawner spawner;
  std::optional<Child> child;
  std::thread([&] {
    auto spawned = spawner.spawn(sh("exec sleep 60"));
    if (auto* c = std::get_if<Child>(&spawned)) child.emplace(std::move(*c));
  }).join();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(running(child->pid()));
  const int pid = child->pid();
  child.reset();
  expectGone(pid);
}

// A spawn whose stop has fired answers at once; the child started for it
// anyway is killed and reaped before the spawner serves the next request.
TEST(Process, StoppedSpawnsAnswerAtOnceAndLeaveNoChild) {
  Spawner spawner;
  std::stop_source stop;
  stop.request_stop();
  auto given = spawner.spawn(
      sh("echo $$ > " + std::string(::testing::TempDir()) + "/abandoned.pid; exec sleep 60"),
      stop.get_token());
  auto* failed = std::get_if<termination::FailedToStart>(&given);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->reason, "stopped");
  // Served in order: the given-up request is settled by the time this one is.
  auto next = spawner.spawn(sh("exec sleep 60"));
  ASSERT_TRUE(std::holds_alternative<Child>(next));
  const std::string pidFile = std::string(::testing::TempDir()) + "/abandoned.pid";
  std::ifstream in(pidFile);
  int pid = 0;
  if (in >> pid) {
    EXPECT_FALSE(running(pid)) << "the given-up child lives on";
  }
  std::filesystem::remove(pidFile);
}

} // namespace
} // namespace process
