// The process runner; see Process.hpp. posix_spawn starts the child so that
// no code of ours runs between fork and exec in a multi-threaded process.
#include "ghc/Process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ghc {
namespace {

using Clock = std::chrono::steady_clock;

// An owned file descriptor. Not synchronised: one owner.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

std::optional<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string errnoText(int err) {
  return std::strerror(err);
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

// argv[0] made absolute: a name without '/' is searched in PATH (the child's
// PATH when the caller sets one), a relative path is taken from our working
// directory, not the child's.
std::optional<std::string> resolveProgram(const std::string& program,
                                          const std::vector<std::string>& env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(program, ec);
    return ec ? program : abs.string();
  }
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& kv : env)
    if (kv.rfind("PATH=", 0) == 0) path = kv.substr(5);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
      return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

// A stream read from the child into a bounded buffer. Used by the one thread
// running the process.
struct Sink {
  Fd fd;
  std::string* out;
  std::size_t limit;
  bool truncated = false;

  // Reads what is available; false at end of file or error.
  bool drain() {
    char buf[65536];
    while (true) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        std::size_t room = limit > out->size() ? limit - out->size() : 0;
        std::size_t take = std::min(room, static_cast<std::size_t>(n));
        out->append(buf, take);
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

// Has the child exited (still unreaped)? Used when no pidfd is available.
bool childExited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

Termination reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return termination::FailedToStart{"waitpid: " + errnoText(errno)};
  }
  if (WIFSIGNALED(status)) return termination::Signalled{WTERMSIG(status)};
  return termination::Exited{WEXITSTATUS(status)};
}

// Releases a job slot when the run ends, however it ends. One owner.
struct SlotGuard {
  JobSlots* slots = nullptr;
  ~SlotGuard() {
    if (slots) slots->release();
  }
};

} // namespace

std::optional<std::string> findProgram(const std::string& program) {
  std::vector<std::string> env;
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return resolveProgram(program, env);
}

bool ProcessResult::exitedWith(int code) const {
  auto* e = std::get_if<termination::Exited>(&termination);
  return e && e->code == code;
}

std::string describe(const Termination& t) {
  struct V {
    std::string operator()(const termination::Exited& e) const {
      return fmt::format("exited with code {}", e.code);
    }
    std::string operator()(const termination::Signalled& s) const {
      const char* name = ::strsignal(s.signal);
      return fmt::format("killed by signal {} ({})", s.signal, name ? name : "unknown");
    }
    std::string operator()(const termination::TimedOut&) const { return "timed out"; }
    std::string operator()(const termination::Cancelled&) const { return "cancelled"; }
    std::string operator()(const termination::FailedToStart& f) const {
      return "could not be started: " + f.reason;
    }
  };
  return std::visit(V{}, t);
}

JobSlots::JobSlots(std::size_t slots) : capacity_(slots == 0 ? 1 : slots), free_(capacity_) {}

bool JobSlots::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait(lock, stop, [&] { return free_ > 0; })) return false;
  --free_;
  return true;
}

void JobSlots::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

ProcessResult runProcess(const ProcessSpec& spec, std::stop_token stop, JobSlots* slots) {
  ProcessResult result{termination::Cancelled{}, {}, {}, false, {}, -1};
  auto started = Clock::now();
  auto finish = [&](Termination t) {
    result.termination = std::move(t);
    result.wallTime = Clock::now() - started;
    return std::move(result);
  };
  if (spec.argv.empty()) return finish(termination::FailedToStart{"empty argv"});

  SlotGuard guard;
  if (slots) {
    if (!slots->acquire(stop)) return finish(termination::Cancelled{});
    guard.slots = slots;
  }
  if (stop.stop_requested()) return finish(termination::Cancelled{});

  std::vector<std::string> env = childEnvironment(spec);
  auto program = resolveProgram(spec.argv[0], env);
  if (!program) return finish(termination::FailedToStart{spec.argv[0] + ": not found in PATH"});

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return finish(termination::FailedToStart{"socketpair: " + errnoText(errno)});
  Fd stdinParent(sv[0]), stdinChild(sv[1]);
  auto outPipe = makePipe();
  auto errPipe = makePipe();
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!outPipe || !errPipe || !wake.valid())
    return finish(termination::FailedToStart{"pipe: " + errnoText(errno)});

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdinChild.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe->write.get(), 2);
  // Descriptors that other threads opened without O_CLOEXEC stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!spec.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, spec.workingDirectory.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  std::vector<std::string> args = spec.argv;
  args[0] = *program;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  // Orphaned descendants of our children are reparented to us rather than
  // to init, so that we can reap them (see the end of the run). A process
  // attribute, idempotent, so set on every run rather than kept as state.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return finish(termination::FailedToStart{*program + ": " + errnoText(rc)});
  result.pid = pid;
  stdinChild.reset();
  outPipe->write.reset();
  errPipe->write.reset();

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::stop_callback onStop(stop, [fd = wake.get()] {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });

  Sink out{std::move(outPipe->read), &result.stdoutBytes, spec.outputLimit};
  Sink err{std::move(errPipe->read), &result.stderrBytes, spec.outputLimit};
  setNonBlocking(out.fd.get());
  setNonBlocking(err.fd.get());
  setNonBlocking(stdinParent.get());
  std::size_t written = 0;
  if (spec.stdinBytes.empty()) stdinParent.reset();

  std::optional<Clock::time_point> deadline;
  if (spec.timeout) deadline = started + *spec.timeout;
  std::optional<Termination> forced; // set when we kill the group
  bool exited = false;

  while (!exited) {
    std::vector<pollfd> fds;
    auto add = [&](int fd, short events) {
      if (fd >= 0) fds.push_back({fd, events, 0});
    };
    add(out.fd.get(), POLLIN);
    add(err.fd.get(), POLLIN);
    add(stdinParent.get(), POLLOUT);
    add(wake.get(), POLLIN);
    add(pidfd.get(), POLLIN);
    int timeoutMs = pidfd.valid() ? -1 : 20;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      int leftMs = static_cast<int>(std::max<std::int64_t>(0, left.count() + 1));
      timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
    }
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == out.fd.get())
        out.drain();
      else if (p.fd == err.fd.get())
        err.drain();
      else if (p.fd == stdinParent.get()) {
        while (written < spec.stdinBytes.size()) {
          ssize_t w = ::send(stdinParent.get(), spec.stdinBytes.data() + written,
                             spec.stdinBytes.size() - written, MSG_NOSIGNAL);
          if (w > 0)
            written += static_cast<std::size_t>(w);
          else if (w < 0 && errno == EINTR)
            continue;
          else
            break;
        }
        if (written >= spec.stdinBytes.size() || (p.revents & (POLLERR | POLLHUP)))
          stdinParent.reset();
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
          stdinParent.reset(); // the child closed its end: it gets no more
      }
    }
    if (stop.stop_requested())
      forced = termination::Cancelled{};
    else if (deadline && Clock::now() >= *deadline)
      forced = termination::TimedOut{};
    if (forced) break;
    exited = childExited(pid);
  }

  // The leader is either exited and unreaped (its pid, and so the group id,
  // cannot be reused yet) or about to be killed: killing the group now takes
  // every grandchild with it.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  stdinParent.reset();
  Termination how = reap(pid);
  // Killed descendants are orphans; as the subreaper we inherit and reap
  // them, so that a finished run leaves no process (not even a zombie)
  // behind. SIGKILL again in case one forked while dying. Bounded: a
  // descendant that left the group is not ours to wait for.
  auto groupEnd = Clock::now() + std::chrono::milliseconds(1000);
  while (::kill(-pid, 0) == 0 && Clock::now() < groupEnd) {
    ::kill(-pid, SIGKILL);
    int status;
    while (::waitpid(-pid, &status, WNOHANG) > 0) {
    }
    ::usleep(500);
  }
  // Read what is left; a descendant that left the group may hold the pipes
  // open, so reading is bounded in time.
  auto graceEnd = Clock::now() + std::chrono::milliseconds(200);
  while ((out.fd.valid() || err.fd.valid()) && Clock::now() < graceEnd) {
    std::vector<pollfd> fds;
    if (out.fd.valid()) fds.push_back({out.fd.get(), POLLIN, 0});
    if (err.fd.valid()) fds.push_back({err.fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == out.fd.get())
        out.drain();
      else
        err.drain();
    }
  }
  result.outputTruncated = out.truncated || err.truncated;
  return finish(forced ? *forced : how);
}

} // namespace ghc
