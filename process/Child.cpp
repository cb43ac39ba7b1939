// Spawning, pumping and reaping one child; see Child.hpp. The child is made
// by a vfork-style clone (it shares our memory until exec, so a large server
// copies no page tables and takes no copy-on-write faults after), and until
// exec it makes async-signal-safe calls only and writes nothing of ours but
// its own stack and the suspended thread's errno: posix_spawn cannot set a
// parent-death signal. Sanitizer builds fork instead: their instrumentation
// would mark the shared shadow memory from the child's stack.
#include "process/Child.hpp"

#include "process/LiveGroups.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The environment of the child: ours, then the caller's additions, then a
// UTF-8 locale unless the caller chose one, so that GHC writes its messages
// in UTF-8 whatever locale the server was started in.
std::vector<std::string> childEnvironment(const ProcessSpec& spec) {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  auto set = [&](const std::string& k, const std::string& v) {
    for (auto& [name, value] : vars)
      if (name == k) {
        value = v;
        return;
      }
    vars.emplace_back(k, v);
  };
  bool callerLocale = false;
  for (const auto& [k, v] : spec.environment) {
    set(k, v);
    if (k == "LC_ALL") callerLocale = true;
  }
  if (!callerLocale) set("LC_ALL", "C.UTF-8");
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [k, v] : vars)
    out.push_back(k + "=" + v);
  return out;
}

std::optional<std::string> pathOf(const std::vector<std::string>& env) {
  for (const auto& kv : env)
    if (kv.rfind("PATH=", 0) == 0) return kv.substr(5);
  return std::nullopt;
}

// Everything the child needs, built before it starts: the child
// allocates nothing.
struct ExecPlan {
  std::string program;
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::string cwd;

  void seal() {
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Puts `fd` at `target` without close-on-exec. Async-signal-safe.
bool placeAt(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// The child side; never returns. On failure it writes errno to `report`
// (close-on-exec: exec closes it, so the parent reads end of file).
[[noreturn]] void runChild(const ExecPlan& plan, int in, int out, int err, int report,
                           pid_t parent) {
  auto fail = [report]() {
    int e = errno;
    [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
    ::_exit(127);
  };
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  if (::setpgid(0, 0) != 0) fail();
  // Dies with the thread that started it (it waits for the child), and so
  // with the server, even when the server is killed by SIGKILL.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (::getppid() != parent) ::_exit(127);
  if (!placeAt(in, 0) || !placeAt(out, 1) || !placeAt(err, 2)) fail();
  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) fail();
  // Everything else stays ours, whoever opened it without close-on-exec.
  // `report` is kept open past exec only until exec closes it.
  for (int fd = 3; fd < report; ++fd)
    ::close(fd);
  ::syscall(SYS_close_range, static_cast<unsigned>(report) + 1, ~0u, 0u);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  fail();
  ::_exit(127);
}

struct ChildStart {
  const ExecPlan* plan;
  int in, out, err, report;
  pid_t parent;
};

int childMain(void* arg) {
  const auto& s = *static_cast<const ChildStart*>(arg);
  runChild(*s.plan, s.in, s.out, s.err, s.report, s.parent);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
pid_t startChild(ChildStart& start) {
  pid_t pid = ::fork();
  if (pid == 0) childMain(&start);
  return pid;
}
#else
// The child runs on a stack of its own while this thread is suspended, until
// it has exec'd or exited.
pid_t startChild(ChildStart& start) {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) return -1;
  pid_t pid = ::clone(childMain, static_cast<char*>(stack) + kStack,
                      CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  int e = errno;
  ::munmap(stack, kStack);
  errno = e;
  return pid;
}
#endif

// A stream read from the child into a bounded buffer.
struct Reader {
  Fd& fd;
  std::string& into;
  std::size_t limit;
  bool& truncated;

  // Reads what is available; false at end of file or error (fd closed).
  bool drain() {
    char buf[65536];
    while (true) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        std::size_t room = limit > into.size() ? limit - into.size() : 0;
        std::size_t take = std::min(room, static_cast<std::size_t>(n));
        into.append(buf, take);
        if (take < static_cast<std::size_t>(n)) truncated = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      fd.reset();
      return false;
    }
  }
};

// Has the child exited (still unreaped)?
bool childExited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

// Writes what the child's stdin takes now; closes it when all is written or
// the child closed its end.
void feed(Fd& in, const std::string& bytes, std::size_t& written, short revents) {
  while (written < bytes.size()) {
    ssize_t w = ::send(in.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (w > 0)
      written += static_cast<std::size_t>(w);
    else if (w < 0 && errno == EINTR)
      continue;
    else {
      if (errno != EAGAIN && errno != EWOULDBLOCK) in.reset();
      break;
    }
  }
  if (written >= bytes.size() || (revents & (POLLERR | POLLHUP))) in.reset();
}

} // namespace

Child::Child(int pid, Fd in_, Fd out_, Fd err_)
    : in(std::move(in_)), out(std::move(out_)), err(std::move(err_)), pid_(pid) {}

Child::Child(Child&& o) noexcept
    : in(std::move(o.in)), out(std::move(o.out)), err(std::move(o.err)), pid_(o.pid_),
      reaped_(std::exchange(o.reaped_, true)) {}

Child::~Child() {
  if (reaped_) return;
  Pumped ignored;
  reap(*this, ignored, 0);
}

std::variant<Child, termination::FailedToStart> spawn(const ProcessSpec& spec) {
  using termination::FailedToStart;
  if (spec.argv.empty()) return FailedToStart{"empty argv"};
  ExecPlan plan;
  plan.env = childEnvironment(spec);
  auto program = findProgram(spec.argv[0], pathOf(plan.env));
  if (!program) {
    bool named = spec.argv[0].find('/') == std::string::npos;
    return FailedToStart{spec.argv[0] +
                         (named ? ": not found in PATH" : ": not an executable file")};
  }
  plan.program = *program;
  plan.args = spec.argv;
  plan.args[0] = *program;
  plan.cwd = spec.workingDirectory.string();
  plan.seal();

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return FailedToStart{std::string("socketpair: ") + std::strerror(errno)};
  Fd inParent(sv[0]), inChild(sv[1]);
  auto outPipe = makePipe();
  auto errPipe = makePipe();
  auto report = makePipe();
  if (!outPipe || !errPipe || !report)
    return FailedToStart{std::string("pipe: ") + std::strerror(errno)};

  // Orphaned descendants of our children are reparented to us rather than
  // to init, so that reap can wait for them. A process attribute,
  // idempotent, so set on every run rather than kept as state.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t parent = ::getpid();
  // No signal handler of ours may run in the child before exec.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  ChildStart start{
      &plan, inChild.get(), outPipe->write.get(), errPipe->write.get(), report->write.get(),
      parent};
  pid_t pid = startChild(start);
  int forkErrno = errno;
  if (pid > 0) registerGroup(pid);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return FailedToStart{std::string("starting the child: ") + std::strerror(forkErrno)};
  // The child sets its own group; set it here too so that a kill of the
  // group cannot miss it (whichever runs first wins, both are the same).
  ::setpgid(pid, pid);

  Child child(pid, std::move(inParent), std::move(outPipe->read), std::move(errPipe->read));
  inChild.reset();
  outPipe->write.reset();
  errPipe->write.reset();
  report->write.reset();
  int childErrno = 0;
  ssize_t n;
  while ((n = ::read(report->read.get(), &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    Pumped ignored;
    reap(child, ignored, 0);
    return FailedToStart{plan.program + ": " + std::strerror(childErrno)};
  }
  setNonBlocking(child.in.get());
  setNonBlocking(child.out.get());
  setNonBlocking(child.err.get());
  if (spec.stdinBytes.empty() && !spec.keepStdinOpen) child.in.reset();
  return child;
}

Pumped pump(Child& child, const ProcessSpec& spec, std::stop_token stop,
            std::optional<Clock::time_point> deadline) {
  Pumped got;
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback onStop(stop, [fd = wake.get()] {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });
  Reader out{child.out, got.out, spec.outputLimit, got.truncated};
  Reader err{child.err, got.err, spec.outputLimit, got.truncated};
  std::size_t written = 0;
  while (true) {
    std::vector<pollfd> fds;
    auto add = [&](int fd, short events) {
      if (fd >= 0) fds.push_back({fd, events, 0});
    };
    add(child.out.get(), POLLIN);
    add(child.err.get(), POLLIN);
    add(child.in.get(), POLLOUT);
    add(wake.get(), POLLIN);
    add(pidfd.get(), POLLIN);
    int timeoutMs = pidfd.valid() && wake.valid() ? -1 : 20;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      int leftMs = static_cast<int>(std::max<std::int64_t>(0, left.count() + 1));
      timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
    }
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == child.out.get())
        out.drain();
      else if (p.fd == child.err.get())
        err.drain();
      else if (p.fd == child.in.get())
        feed(child.in, spec.stdinBytes, written, p.revents);
    }
    if (stop.stop_requested()) {
      got.forced = termination::Cancelled{};
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      got.forced = termination::TimedOut{};
      break;
    }
    if (childExited(child.pid())) break;
  }
  return got;
}

Termination reap(Child& child, Pumped& collected, std::size_t limit) {
  pid_t pid = child.pid_;
  child.reaped_ = true;
  // The leader is either exited and unreaped (its pid, and so the group id,
  // cannot be reused yet) or about to be killed: killing the group now takes
  // every grandchild with it.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  unregisterGroup(pid);
  child.in.reset();
  int status = 0;
  Termination how = termination::Exited{0};
  while (true) {
    if (::waitpid(pid, &status, 0) >= 0) {
      how = WIFSIGNALED(status) ? Termination{termination::Signalled{WTERMSIG(status)}}
                                : Termination{termination::Exited{WEXITSTATUS(status)}};
      break;
    }
    if (errno != EINTR) {
      how = termination::FailedToStart{std::string("waitpid: ") + std::strerror(errno)};
      break;
    }
  }
  // Killed descendants are orphans; as the subreaper we inherit and reap
  // them, so that a finished run leaves no process (not even a zombie)
  // behind. SIGKILL again in case one forked while dying. Bounded: a
  // descendant that left the group is not ours to wait for.
  auto groupEnd = Clock::now() + std::chrono::milliseconds(1000);
  while (::kill(-pid, 0) == 0 && Clock::now() < groupEnd) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(-pid, &status, WNOHANG) > 0) {
    }
    ::usleep(500);
  }
  Reader out{child.out, collected.out, limit, collected.truncated};
  Reader err{child.err, collected.err, limit, collected.truncated};
  auto graceEnd = Clock::now() + std::chrono::milliseconds(200);
  while ((child.out.valid() || child.err.valid()) && Clock::now() < graceEnd) {
    std::vector<pollfd> fds;
    if (child.out.valid()) fds.push_back({child.out.get(), POLLIN, 0});
    if (child.err.valid()) fds.push_back({child.err.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == child.out.get())
        out.drain();
      else
        err.drain();
    }
  }
  child.out.reset();
  child.err.reset();
  return how;
}

} // namespace process
