// Child processes for cradles: posix_spawn with a fresh process group,
// close-on-exec pipes and a self-pipe that the stop callback writes to, so
// the poll loop wakes and kills the group at once.
#include "hie-bios/Process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hiebios {
namespace {

// One file descriptor, closed when it goes out of scope. Not thread-safe.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

// RAII for the spawn attribute and file-action objects. Not thread-safe.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::vector<std::string> childEnvironment(const Invocation& inv) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    auto key = entry.substr(0, eq);
    if (vars.emplace(key, entry.substr(eq + 1)).second) order.push_back(key);
  }
  for (const auto& [k, v] : inv.environment) {
    if (vars.find(k) == vars.end()) order.push_back(k);
    vars[k] = v;
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& k : order)
    out.push_back(k + "=" + vars[k]);
  return out;
}

// Reads what is available; returns false at end of file or on error.
bool drainOnce(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

ProcessOutput fromStatus(int status, ProcessOutput out) {
  if (WIFEXITED(status))
    out.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    out.termSignal = WTERMSIG(status);
  return out;
}

} // namespace

std::optional<std::string> findExecutable(const std::string& program) {
  auto executable = [](const std::filesystem::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (!executable(program)) return std::nullopt;
    return std::filesystem::absolute(program).lexically_normal().string();
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path dir =
        end == start ? std::filesystem::path(".")
                     : std::filesystem::path(std::string_view(dirs).substr(start, end - start));
    auto candidate = dir / program;
    if (executable(candidate))
      return std::filesystem::absolute(candidate).lexically_normal().string();
    start = end + 1;
  }
  return std::nullopt;
}

std::string showCommand(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    bool plain = !a.empty() && a.find_first_of(" \t\n\"'\\$") == std::string::npos;
    if (plain) {
      out += a;
      continue;
    }
    out += '\'';
    for (char c : a) {
      if (c == '\'')
        out += "'\\''";
      else
        out += c;
    }
    out += '\'';
  }
  return out;
}

ProcessResult runProcess(const Invocation& inv, std::stop_token stop) {
  if (inv.argv.empty()) return SpawnError{"no program given"};
  if (stop.stop_requested()) {
    ProcessOutput never;
    never.cancelled = true;
    return never;
  }
  auto program = findExecutable(inv.argv[0]);
  if (!program) return SpawnError{"cannot find the program '" + inv.argv[0] + "'"};
  if (!inv.workingDirectory.empty() && !std::filesystem::is_directory(inv.workingDirectory))
    return SpawnError{"no such directory: " + inv.workingDirectory};

  Fd outRead, outWrite, errRead, errWrite, wakeRead, wakeWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite) ||
      !makePipe(wakeRead, wakeWrite))
    return SpawnError{std::string("cannot create a pipe: ") + std::strerror(errno)};

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), 2);
  if (!inv.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, inv.workingDirectory.c_str());
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = inv.argv;
  std::vector<char*> argvPtrs;
  for (auto& a : args)
    argvPtrs.push_back(a.data());
  argvPtrs.push_back(nullptr);
  auto env = childEnvironment(inv);
  std::vector<char*> envPtrs;
  for (auto& e : env)
    envPtrs.push_back(e.data());
  envPtrs.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, argvPtrs.data(),
                         envPtrs.data());
  if (rc != 0) return SpawnError{"cannot start '" + inv.argv[0] + "': " + std::strerror(rc)};
  outWrite.reset();
  errWrite.reset();

  // The callback only writes one byte: safe from whichever thread requests the stop.
  int wakeFd = wakeWrite.get();
  std::stop_callback onStop(stop, [wakeFd] {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &c, 1);
  });

  setNonBlocking(outRead.get());
  setNonBlocking(errRead.get());
  ProcessOutput result;
  bool outOpen = true, errOpen = true;
  for (;;) {
    pollfd fds[3] = {{outOpen ? outRead.get() : -1, POLLIN, 0},
                     {errOpen ? errRead.get() : -1, POLLIN, 0},
                     {wakeRead.get(), POLLIN, 0}};
    int n = ::poll(fds, 3, (outOpen || errOpen) ? 200 : 20);
    if (n < 0 && errno != EINTR) {
      // poll itself failed: nothing more can be read, but the child is still ours.
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fromStatus(status, std::move(result));
    }
    if ((n > 0 && fds[2].revents != 0) || stop.stop_requested()) {
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.cancelled = true;
      return fromStatus(status, std::move(result));
    }
    if (n > 0 && (fds[0].revents || fds[1].revents)) {
      if (outOpen && fds[0].revents) outOpen = drainOnce(outRead.get(), result.out);
      if (errOpen && fds[1].revents) errOpen = drainOnce(errRead.get(), result.err);
      if (outOpen || errOpen) continue;
    }
    // When the child has exited, whatever it wrote is in the pipes already. A
    // straggler of its group that keeps them open is killed: it must not hold
    // us here. The leader stays a zombie until then, so its group id cannot be
    // reused under us.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      if (outOpen) outOpen = drainOnce(outRead.get(), result.out);
      if (errOpen) errOpen = drainOnce(errRead.get(), result.err);
      if (outOpen || errOpen) ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fromStatus(status, std::move(result));
    }
  }
}

} // namespace hiebios
