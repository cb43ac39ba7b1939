#include "ghc/Worker.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

extern char** environ;

namespace ghc {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

// Flags that choose which installed packages a compile sees: a worker serves
// only compiles that agree on all of them.
bool isPackageFlag(const std::string& a) {
  static const char* const exact[] = {"-hide-all-packages",       "-no-user-package-db",
                                      "-clear-package-db",        "-global-package-db",
                                      "-user-package-db",         "-no-global-package-db",
                                      "-hide-all-plugin-packages"};
  for (auto* e : exact)
    if (a == e) return true;
  static const char* const withValue[] = {"-package-db",     "-package-id",       "-package",
                                          "-hide-package",   "-ignore-package",   "-trust",
                                          "-distrust",       "-package-env",      "-this-unit-id",
                                          "-plugin-package", "-plugin-package-id"};
  for (auto* w : withValue)
    if (a == w) return true;
  return false;
}

bool takesValue(const std::string& a) {
  return a != "-hide-all-packages" && a != "-no-user-package-db" && a != "-clear-package-db" &&
         a != "-global-package-db" && a != "-user-package-db" && a != "-no-global-package-db" &&
         a != "-hide-all-plugin-packages";
}

std::string mtimeText(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// A package database's own modification time and its cache file's, so that
// a registration made since the worker started gives another key.
std::string dbStamp(const fs::path& db) {
  return mtimeText(db) + "/" + mtimeText(db / "package.cache");
}

std::size_t residentBytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  std::size_t pages = 0, resident = 0;
  if (!(in >> pages >> resident)) return 0;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

struct Answered {
  int code;
  std::string out, err;
  bool truncated;
};
struct Unsupported {};
struct Lost {
  std::string reason;
};
struct Stopped {};
using CallResult = std::variant<Answered, Unsupported, Lost, Stopped>;

} // namespace

// One worker process: its pipes and the bytes read from them. Used by one
// thread at a time (the pool hands it out whole).
class Worker {
public:
  int pid = -1;
  Fd in, out, err;
  std::string outBuf;
  std::string errBuf;
  std::uint64_t nextId = 1;
  Clock::time_point lastUsed = Clock::now();

  ~Worker() { kill(); }

  void kill() {
    if (pid <= 0) return;
    in.reset();
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }

  // Reads whatever the pipes hold into the buffers, waiting at most `wait`;
  // false when the output pipe has closed.
  bool pump(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    int n = ::poll(fds, err.get() >= 0 ? 2 : 1, static_cast<int>(wait.count()));
    if (n < 0) return errno == EINTR;
    bool open = true;
    char buf[65536];
    if (fds[0].revents) {
      ssize_t k = ::read(out.get(), buf, sizeof buf);
      if (k > 0)
        outBuf.append(buf, static_cast<std::size_t>(k));
      else if (k == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
    }
    if (err.get() >= 0 && fds[1].revents) {
      ssize_t k = ::read(err.get(), buf, sizeof buf);
      if (k > 0)
        errBuf.append(buf, static_cast<std::size_t>(k));
      else if (k == 0 || (errno != EINTR && errno != EAGAIN))
        err.reset();
    }
    return open;
  }

  // Waits for one line on the output pipe.
  std::optional<std::string> line(std::stop_token stop, Clock::time_point deadline, bool& stopped) {
    while (true) {
      auto nl = outBuf.find('\n');
      if (nl != std::string::npos) {
        std::string l = outBuf.substr(0, nl);
        outBuf.erase(0, nl + 1);
        return l;
      }
      if (stop.stop_requested()) {
        stopped = true;
        return std::nullopt;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      if (!pump(std::chrono::milliseconds(50))) return std::nullopt;
    }
  }

  bool writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t k = ::write(in.get(), bytes.data() + done, bytes.size() - done);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      done += static_cast<std::size_t>(k);
    }
    return true;
  }

  CallResult call(const ProcessSpec& spec, std::stop_token stop,
                  std::chrono::milliseconds timeout) {
    const std::uint64_t id = nextId++;
    std::string payload;
    std::error_code ec;
    fs::path cwd = spec.workingDirectory.empty() ? fs::current_path(ec) : spec.workingDirectory;
    payload += cwd.string();
    payload.push_back('\0');
    for (std::size_t i = 1; i < spec.argv.size(); ++i) {
      payload += spec.argv[i];
      payload.push_back('\0');
    }
    if (!writeAll(std::to_string(id) + " " + std::to_string(payload.size()) + "\n" + payload))
      return Lost{"the worker does not take requests"};
    auto deadline = timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max();
    bool stopped = false;
    auto header = line(stop, deadline, stopped);
    if (stopped) return Stopped{};
    if (!header)
      return Lost{Clock::now() >= deadline ? "no answer within the time-out"
                                           : "the worker ended without an answer"};
    std::istringstream fields(*header);
    std::string gotId, code;
    std::size_t outLen = 0, errLen = 0;
    if (!(fields >> gotId >> code >> outLen >> errLen)) return Lost{"garbled answer: " + *header};
    // An answer to another request would hand one compile another's output.
    if (gotId != std::to_string(id))
      return Lost{"answer for request " + gotId + ", not " + std::to_string(id)};
    while (outBuf.size() < outLen + errLen) {
      if (stop.stop_requested()) return Stopped{};
      if (Clock::now() >= deadline) return Lost{"no answer within the time-out"};
      if (!pump(std::chrono::milliseconds(50))) {
        if (outBuf.size() < outLen + errLen) return Lost{"the worker ended mid-answer"};
      }
    }
    Answered a;
    a.truncated = outLen > spec.outputLimit || errLen > spec.outputLimit;
    a.out = outBuf.substr(0, std::min(outLen, spec.outputLimit));
    a.err = outBuf.substr(outLen, std::min(errLen, spec.outputLimit));
    outBuf.erase(0, outLen + errLen);
    if (code == "unsupported") return Unsupported{};
    try {
      a.code = std::stoi(code);
    } catch (...) {
      return Lost{"garbled exit status: " + code};
    }
    return a;
  }
};

namespace {

// Starts a worker in its own process group, killed with us (parent-death
// signal), with only its three standard descriptors; waits for its ready
// line. Nothing when it cannot start or does not come up.
std::unique_ptr<Worker> startWorker(const WorkerPoolOptions& o, const ProcessSpec& spec,
                                    const fs::path& libdir, std::string& why) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return why = "pipe failed", nullptr;
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(inPipe[0]), ::close(inPipe[1]);
    return why = "pipe failed", nullptr;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(inPipe[0]), ::close(inPipe[1]), ::close(outPipe[0]), ::close(outPipe[1]);
    return why = "pipe failed", nullptr;
  }
  auto w = std::make_unique<Worker>();
  w->in = Fd(inPipe[1]);
  w->out = Fd(outPipe[0]);
  w->err = Fd(errPipe[0]);
  Fd childIn(inPipe[0]), childOut(outPipe[1]), childErr(errPipe[1]);
  ::fcntl(w->out.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(w->err.get(), F_SETFL, O_NONBLOCK);

  // Everything the child needs is made before fork: after it, only system
  // calls.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    bool replaced = false;
    for (const auto& [k, v] : spec.environment)
      if (kv.rfind(k + "=", 0) == 0) replaced = true;
    if (!replaced) env.push_back(std::move(kv));
  }
  for (const auto& [k, v] : spec.environment)
    env.push_back(k + "=" + v);
  std::vector<std::string> args = {o.program.string(), libdir.string()};
  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return why = "fork failed", nullptr;
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Default dispositions and no blocked signals, whatever the server set.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(childIn.get(), 0);
    ::dup2(childOut.get(), 1);
    ::dup2(childErr.get(), 2);
    ::close_range(3, ~0u, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  w->pid = pid;
  childIn.reset();
  childOut.reset();
  childErr.reset();

  bool stopped = false;
  auto ready = w->line({}, Clock::now() + o.startTimeout, stopped);
  if (!ready || ready->rfind("ready ", 0) != 0) {
    w->pump(std::chrono::milliseconds(0));
    why = "it did not start" + (w->errBuf.empty() ? std::string() : ": " + w->errBuf);
    return nullptr;
  }
  if (ready->substr(6) != o.version) {
    why = "it serves ghc " + ready->substr(6) + ", not " + o.version;
    return nullptr;
  }
  return w;
}

ProcessResult answeredResult(Answered a, int pid, Clock::duration took) {
  ProcessResult r{termination::Exited{a.code},
                  std::move(a.out),
                  std::move(a.err),
                  a.truncated,
                  std::chrono::duration_cast<std::chrono::nanoseconds>(took),
                  pid};
  return r;
}

// Holds a job slot until released or destroyed. One owner.
struct SlotGuard {
  JobSlots* slots = nullptr;
  void release() {
    if (slots) slots->release();
    slots = nullptr;
  }
  ~SlotGuard() { release(); }
};

} // namespace

std::string workerKey(const ProcessSpec& spec, const fs::path& globalPackageDb) {
  std::string key;
  if (spec.argv.empty()) return key;
  auto ghc = findProgram(spec.argv[0]).value_or(spec.argv[0]);
  key += ghc + "@" + mtimeText(ghc) + "\n";
  key += "global " + dbStamp(globalPackageDb) + "\n";
  for (std::size_t i = 1; i < spec.argv.size(); ++i) {
    const auto& a = spec.argv[i];
    if (!isPackageFlag(a)) continue;
    key += a;
    if (takesValue(a) && i + 1 < spec.argv.size()) {
      key += " " + spec.argv[++i];
      if (a == "-package-db") key += " " + dbStamp(spec.argv[i]);
    }
    key += "\n";
  }
  for (const auto& [k, v] : spec.environment)
    key += "env " + k + "=" + v + "\n";
  return key;
}

WorkerPool::WorkerPool(WorkerPoolOptions options)
    : options_(std::move(options)), reaper_([this](std::stop_token st) { endIdle(st); }) {}

WorkerPool::~WorkerPool() {
  reaper_.request_stop();
  if (reaper_.joinable()) reaper_.join();
  std::lock_guard lock(mutex_);
  idle_.clear(); // each worker is killed and reaped by its destructor
}

void WorkerPool::log(const std::string& text) const {
  if (options_.log) options_.log(text);
}

void WorkerPool::endIdle(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    changed_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    auto now = Clock::now();
    for (auto& [key, ws] : idle_)
      std::erase_if(ws, [&](const std::unique_ptr<Worker>& w) {
        return now - w->lastUsed >= options_.idleTimeout;
      });
  }
}

std::unique_ptr<Worker> WorkerPool::takeIdle(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = idle_.find(key);
  if (it == idle_.end() || it->second.empty()) return nullptr;
  auto w = std::move(it->second.back());
  it->second.pop_back();
  busy_.push_back(w->pid);
  return w;
}

void WorkerPool::giveBack(const std::string& key, std::unique_ptr<Worker> w) {
  std::lock_guard lock(mutex_);
  std::erase(busy_, w->pid);
  w->lastUsed = Clock::now();
  idle_[key].push_back(std::move(w));
}

WorkerPoolStats WorkerPool::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::vector<int> WorkerPool::workerPids() const {
  std::lock_guard lock(mutex_);
  std::vector<int> pids = busy_;
  for (const auto& [key, ws] : idle_)
    for (const auto& w : ws)
      pids.push_back(w->pid);
  return pids;
}

ProcessResult WorkerPool::run(const ProcessSpec& spec, const fs::path& libdir,
                              const fs::path& globalPackageDb, std::stop_token stop,
                              JobSlots* slots) {
  auto plain = [&](const std::string& why) {
    if (!why.empty()) log("compile runs as a plain process: " + why);
    {
      std::lock_guard lock(mutex_);
      ++stats_.plainRuns;
    }
    return runProcess(spec, stop, slots);
  };
  if (spec.argv.size() < 2 || !spec.stdinBytes.empty()) return plain("");
  const auto started = Clock::now();
  const std::string key = workerKey(spec, globalPackageDb);
  std::unique_ptr<Worker> w;
  {
    SlotGuard guard;
    if (slots) {
      if (!slots->acquire(stop))
        return ProcessResult{termination::Cancelled{}, {}, {}, false, {}, -1};
      guard.slots = slots;
    }
    w = takeIdle(key);
    if (!w) {
      std::string why;
      w = startWorker(options_, spec, libdir, why);
      if (!w) {
        {
          std::lock_guard lock(mutex_);
          ++stats_.workersFailed;
        }
        guard.release();
        return plain("no worker: " + why);
      }
      std::lock_guard lock(mutex_);
      ++stats_.workersStarted;
      busy_.push_back(w->pid);
      log("worker " + std::to_string(w->pid) + " started");
    }
    auto timeout =
        spec.timeout ? std::min(*spec.timeout, options_.compileTimeout) : options_.compileTimeout;
    if (options_.compileTimeout.count() == 0 && spec.timeout) timeout = *spec.timeout;
    CallResult r = w->call(spec, stop, timeout);
    const int pid = w->pid;
    if (!w->errBuf.empty()) {
      // The worker's own stderr (RTS messages, a panic outside a compile):
      // logged, never taken for GHC's output.
      log("worker " + std::to_string(pid) + " stderr: " + w->errBuf);
      w->errBuf.clear();
    }
    auto retire = [&] {
      {
        std::lock_guard lock(mutex_);
        std::erase(busy_, pid);
      }
      w.reset();
    };
    if (auto* a = std::get_if<Answered>(&r)) {
      if (residentBytes(pid) > options_.memoryLimitBytes) {
        log("worker " + std::to_string(pid) + " passed its memory limit; replaced");
        retire();
      } else {
        giveBack(key, std::move(w));
      }
      std::lock_guard lock(mutex_);
      ++stats_.workerCompiles;
      return answeredResult(std::move(*a), pid, Clock::now() - started);
    }
    if (std::holds_alternative<Unsupported>(r)) {
      giveBack(key, std::move(w));
      guard.release();
      return plain("the worker cannot run this command line exactly");
    }
    retire();
    if (std::holds_alternative<Stopped>(r))
      return ProcessResult{termination::Cancelled{}, {}, {}, false, {}, -1};
    {
      std::lock_guard lock(mutex_);
      ++stats_.workersFailed;
    }
    log("worker " + std::to_string(pid) + " lost: " + std::get<Lost>(r).reason);
    guard.release();
    return plain("its worker was lost");
  }
}

} // namespace ghc
