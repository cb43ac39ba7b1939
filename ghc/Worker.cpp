// The pool of compile workers; see Worker.hpp. Workers are children of the
// process runner (own group, parent-death signal, reaped); the pool only
// adds the request framing and the choice between a worker and a plain run.
#include "ghc/Worker.hpp"

#include "process/Child.hpp"
#include "process/Exchange.hpp"
#include "process/Spawner.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace ghc {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Flags that choose which installed packages a compile sees, and the ways
// (which of a package's interfaces and objects are read): a worker serves
// only compiles that agree on all of them.
constexpr std::string_view kPackageSwitches[] = {"-hide-all-packages",
                                                 "-no-user-package-db",
                                                 "-clear-package-db",
                                                 "-global-package-db",
                                                 "-user-package-db",
                                                 "-no-global-package-db",
                                                 "-hide-all-plugin-packages",
                                                 "-dynamic",
                                                 "-static",
                                                 "-dynamic-too",
                                                 "-prof",
                                                 "-threaded",
                                                 "-debug",
                                                 "-ticky",
                                                 "-eventlog"};
constexpr std::string_view kPackageOptions[] = {
    "-package-db",     "-package-id",     "-package",          "-hide-package",
    "-ignore-package", "-trust",          "-distrust",         "-package-env",
    "-this-unit-id",   "-plugin-package", "-plugin-package-id"};

template <std::size_t N> bool among(const std::string_view (&xs)[N], std::string_view x) {
  return std::find(std::begin(xs), std::end(xs), x) != std::end(xs);
}

std::string mtimeText(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// What tells a file's versions apart without reading it.
std::string statusText(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

std::size_t residentBytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  std::size_t pages = 0, resident = 0;
  if (!(in >> pages >> resident)) return 0;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What a worker's stderr may hold between two looks (it is logged, not kept).
constexpr std::size_t kStrayErrLimit = 64u << 10;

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

std::string lostReason(process::Waited w) {
  return w == process::Waited::TimedOut ? "no answer within the time-out"
                                        : "the worker ended without an answer";
}

} // namespace

// One worker process, its private scratch directory (its capture files and
// GHC's temporary files; removed when the worker is gone) and the bytes read
// from it. Used by one thread at a time: the pool hands it out whole.
class Worker {
public:
  Worker(process::Child c, fs::path dir) : child(std::move(c)), scratch(std::move(dir)) {}
  ~Worker() {
    process::Pumped rest;
    process::reap(child, rest, 0);
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  int pid() const { return child.pid(); }

  process::Child child;
  fs::path scratch;
  std::string outBuf;
  std::string errBuf;
  std::uint64_t nextId = 1;
  Clock::time_point lastUsed = Clock::now();
  // The affinity of the last compile it ran.
  std::string affinity;

  // Waits for one line of the protocol stream.
  std::variant<std::string, process::Waited> line(std::stop_token stop,
                                                  process::Deadline deadline) {
    while (true) {
      auto nl = outBuf.find('\n');
      if (nl != std::string::npos) {
        std::string l = outBuf.substr(0, nl);
        outBuf.erase(0, nl + 1);
        return l;
      }
      auto w = process::readSome(child, outBuf, errBuf, kStrayErrLimit, stop, deadline);
      if (w != process::Waited::Read) return w;
    }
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
    process::Deadline deadline;
    if (timeout.count() > 0) deadline = Clock::now() + timeout;
    auto wrote = process::writeAll(
        child, std::to_string(id) + " " + std::to_string(payload.size()) + "\n" + payload, stop,
        deadline);
    if (wrote == process::Waited::Stopped) return Stopped{};
    if (wrote != process::Waited::Read) return Lost{"the worker does not take requests"};
    auto header = line(stop, deadline);
    if (auto* w = std::get_if<process::Waited>(&header))
      return *w == process::Waited::Stopped ? CallResult{Stopped{}} : Lost{lostReason(*w)};
    const std::string& text = std::get<std::string>(header);
    std::istringstream fields(text);
    std::string gotId, code;
    std::size_t outLen = 0, errLen = 0;
    if (!(fields >> gotId >> code >> outLen >> errLen)) return Lost{"garbled answer: " + text};
    // An answer to another request would hand one compile another's output.
    if (gotId != std::to_string(id))
      return Lost{"answer for request " + gotId + ", not " + std::to_string(id)};
    while (outBuf.size() < outLen + errLen) {
      auto w = process::readSome(child, outBuf, errBuf, kStrayErrLimit, stop, deadline);
      if (w == process::Waited::Stopped) return Stopped{};
      if (w != process::Waited::Read) return Lost{"the worker ended mid-answer"};
    }
    Answered a;
    a.truncated = outLen > spec.outputLimit || errLen > spec.outputLimit;
    a.out = outBuf.substr(0, std::min(outLen, spec.outputLimit));
    a.err = outBuf.substr(outLen, std::min(errLen, spec.outputLimit));
    outBuf.erase(0, outLen + errLen);
    if (code == "unsupported") return Unsupported{};
    char* end = nullptr;
    long n = std::strtol(code.c_str(), &end, 10);
    if (code.empty() || *end != '\0') return Lost{"garbled exit status: " + code};
    a.code = static_cast<int>(n);
    return a;
  }
};

namespace {

// A private directory for one worker (mode 0700).
std::optional<fs::path> makeScratch() {
  std::string templ = (fs::temp_directory_path() / "tessel-worker-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return std::nullopt;
  return fs::path(templ);
}

// Starts a worker through the process runner (with the environment a plain
// run of spec would have, so GHC chooses the same encodings) and waits for
// its ready line. Nothing when it cannot start, does not come up or serves
// another ghc version than `version` (the one it serves is left in
// `served`); when stop fires first, the worker not yet ready is handed to
// `stopped`.
std::unique_ptr<Worker> startWorker(process::Spawner& spawner, const WorkerPoolOptions& o,
                                    const fs::path& program, const ProcessSpec& spec,
                                    const fs::path& libdir, const std::string& version,
                                    std::stop_token stop,
                                    const std::function<void(std::unique_ptr<Worker>)>& stopped,
                                    std::string& why, std::optional<std::string>& served) {
  auto scratch = makeScratch();
  if (!scratch) return why = "no scratch directory", nullptr;
  ProcessSpec start;
  start.argv = {program.string(), libdir.string(), scratch->string()};
  start.environment = spec.environment;
  // GHC's own temporary files (CPP output, ...) go with the worker's
  // directory, whatever way the worker ends.
  start.environment.emplace_back("TMPDIR", scratch->string());
  start.keepStdinOpen = true;
  auto spawned = spawner.spawn(start, stop);
  if (auto* f = std::get_if<process::termination::FailedToStart>(&spawned)) {
    // A child given up for the stop is killed as soon as it has started.
    std::error_code ec;
    fs::remove_all(*scratch, ec);
    return why = stop.stop_requested() ? std::string("cancelled") : f->reason, nullptr;
  }
  auto w = std::make_unique<Worker>(std::get<process::Child>(std::move(spawned)), *scratch);
  // A worker comes up in a tenth of a second or more: the compile's
  // cancellation does not wait for it (the build's restart after an edit
  // would).
  auto ready = w->line(stop, Clock::now() + o.startTimeout);
  if (const auto* waited = std::get_if<process::Waited>(&ready);
      waited && *waited == process::Waited::Stopped) {
    why = "cancelled";
    stopped(std::move(w));
    return nullptr;
  }
  auto* text = std::get_if<std::string>(&ready);
  if (!text || text->rfind("ready ", 0) != 0) {
    why = "it did not start" + (w->errBuf.empty() ? std::string() : ": " + w->errBuf);
    return nullptr;
  }
  served = text->substr(6);
  if (*served != version) {
    why = "it serves ghc " + *served + ", not " + version;
    return nullptr;
  }
  return w;
}

ProcessResult answeredResult(Answered a, int pid, Clock::duration took) {
  return ProcessResult{termination::Exited{a.code},
                       std::move(a.out),
                       std::move(a.err),
                       a.truncated,
                       std::chrono::duration_cast<std::chrono::nanoseconds>(took),
                       pid};
}

ProcessResult cancelled() {
  return ProcessResult{termination::Cancelled{}, {}, {}, false, {}, -1};
}

} // namespace

std::string workerProgramName(std::string_view version) {
  return "tessel-ghc-worker-" + std::string(version);
}

std::string packageDbStamp(const fs::path& db) {
  std::ifstream in(db / "package.cache", std::ios::binary);
  if (!in) return "files " + mtimeText(db);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // FNV-1a: a key, not a defence; equal databases are what matters.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes)
    h = (h ^ c) * 1099511628211ull;
  return "cache " + std::to_string(bytes.size()) + ":" + std::to_string(h);
}

std::string workerKey(const ProcessSpec& spec, const fs::path& globalPackageDb,
                      const std::function<std::string(const fs::path&)>& stamp) {
  std::string key;
  if (spec.argv.empty()) return key;
  auto ghc = findProgram(spec.argv[0]).value_or(spec.argv[0]);
  key += ghc + "@" + mtimeText(ghc) + "\n";
  key += "global " + stamp(globalPackageDb) + "\n";
  for (std::size_t i = 1; i < spec.argv.size(); ++i) {
    const auto& a = spec.argv[i];
    bool option = among(kPackageOptions, a);
    if (!option && !among(kPackageSwitches, a)) continue;
    key += a;
    if (option && i + 1 < spec.argv.size()) {
      key += " " + spec.argv[++i];
      if (a == "-package-db") key += " " + stamp(spec.argv[i]);
    }
    key += "\n";
  }
  for (const auto& [k, v] : spec.environment)
    key += "env " + k + "=" + v + "\n";
  return key;
}

WorkerPool::WorkerPool(WorkerPoolOptions options)
    : options_(std::move(options)), spawner_(std::make_unique<process::Spawner>()),
      reaper_([this](std::stop_token st) { endIdle(st); }),
      starter_([this](std::stop_token st) { startQueued(st); }) {}

void LaterOutputs::settle(bool written) {
  std::shared_ptr<const void> held;
  {
    std::lock_guard lock(mutex_);
    if (written_) return;
    written_ = written;
    held = std::move(held_);
  }
  changed_.notify_all();
}

void LaterOutputs::holdUntilSettled(std::shared_ptr<const void> held) {
  std::lock_guard lock(mutex_);
  if (!written_) held_ = std::move(held);
}

bool LaterOutputs::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return written_.has_value(); });
  return *written_;
}

std::optional<bool> LaterOutputs::wait(std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return written_.has_value(); });
  return written_;
}

bool LaterOutputs::settled() const {
  std::lock_guard lock(mutex_);
  return written_.has_value();
}

WorkerPool::~WorkerPool() {
  // A worker still writing is lost with its outputs: its compile's reader
  // is told so.
  {
    std::lock_guard lock(finishersMutex_);
    for (auto& f : finishers_)
      f.thread.request_stop();
    finishers_.clear(); // joined
  }
  starter_.request_stop();
  if (starter_.joinable()) starter_.join();
  reaper_.request_stop();
  if (reaper_.joinable()) reaper_.join();
  std::lock_guard lock(mutex_);
  // Every worker is killed before the first is reaped: a big process takes
  // the kernel tens of milliseconds to tear down, and one after another a
  // full pool took half a second to go.
  for (const auto& [key, ws] : idle_)
    for (const auto& w : ws)
      ::kill(-w->pid(), SIGKILL);
  idle_.clear(); // each worker is reaped by its destructor
  dying_.clear();
}

fs::path WorkerPool::programFor(const std::string& version) const {
  return options_.program.empty() ? options_.programDir / workerProgramName(version)
                                  : options_.program;
}

void WorkerPool::log(const std::string& text) const {
  if (options_.log) options_.log(text);
}

void WorkerPool::endIdle(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    changed_.wait_for(lock, stop, std::chrono::seconds(1), [&] { return !dying_.empty(); });
    if (!dying_.empty()) {
      auto dead = std::move(dying_);
      dying_.clear();
      lock.unlock();
      dead.clear(); // reaped outside the lock
      lock.lock();
    }
    auto now = Clock::now();
    for (auto& [key, ws] : idle_)
      std::erase_if(ws, [&](const std::unique_ptr<Worker>& w) {
        return now - w->lastUsed >= options_.idleTimeout;
      });
  }
}

void WorkerPool::startAhead(const std::string& key, const ProcessSpec& spec,
                            const GhcProbe& compiler) {
  {
    std::lock_guard lock(mutex_);
    ++starting_[key];
    ahead_.push_back(
        Ahead{key, spec, programFor(compiler.version), compiler.libdir, compiler.version});
  }
  changed_.notify_all();
}

void WorkerPool::startQueued(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    changed_.wait(lock, stop, [&] { return !ahead_.empty(); });
    if (ahead_.empty()) continue;
    Ahead next = std::move(ahead_.front());
    ahead_.erase(ahead_.begin());
    lock.unlock();
    std::string why;
    std::optional<std::string> served;
    auto w = startWorker(
        *spawner_, options_, next.program, next.spec, next.libdir, next.version, stop,
        [this](std::unique_ptr<Worker> starting) { bury(std::move(starting)); }, why, served);
    if (w)
      log("worker " + std::to_string(w->pid()) + " started ahead");
    else if (!stop.stop_requested())
      log("no worker started ahead: " + why);
    lock.lock();
    if (served) served_[next.program] = *served;
    if (--starting_[next.key] == 0) starting_.erase(next.key);
    if (w) {
      ++stats_.workersStarted;
      w->lastUsed = Clock::now();
      idle_[next.key].push_back(std::move(w));
    }
    changed_.notify_all();
  }
}

std::size_t WorkerPool::liveLocked() const {
  std::size_t live = busy_.size();
  for (const auto& [k, ws] : idle_)
    live += ws.size();
  return live;
}

std::unique_ptr<Worker> WorkerPool::takeIdle(const std::string& key, std::stop_token stop,
                                             const std::string& affinity) {
  std::unique_lock lock(mutex_);
  auto it = idle_.find(key);
  auto own = [&] {
    return std::find_if(it->second.begin(), it->second.end(),
                        [&](const auto& w) { return w->affinity == affinity; });
  };
  changed_.wait(lock, stop, [&] {
    it = idle_.find(key);
    const bool any = it != idle_.end() && !it->second.empty();
    if (any && !affinity.empty() && own() != it->second.end()) return true;
    // The worker that compiled the module last is the warmest for it: worth
    // the wait while it writes that compile's last outputs.
    if (auto f = finishing_.find(key);
        !affinity.empty() && f != finishing_.end() &&
        std::find(f->second.begin(), f->second.end(), affinity) != f->second.end())
      return false;
    if (any) return true;
    // A worker being started ahead for this key is nearer than a new one; so
    // is one finishing its last compile, when no further worker may start.
    if (starting_.count(key)) return false;
    return !finishing_.count(key) || options_.maxWorkers == 0 || liveLocked() < options_.maxWorkers;
  });
  if (it == idle_.end() || it->second.empty()) return nullptr;
  auto at = affinity.empty() ? it->second.end() : own();
  if (at == it->second.end()) at = std::prev(it->second.end());
  auto w = std::move(*at);
  it->second.erase(at);
  busy_.push_back(w->pid());
  return w;
}

void WorkerPool::giveBack(const std::string& key, std::unique_ptr<Worker> w) {
  std::unique_ptr<Worker> surplus;
  std::lock_guard lock(mutex_);
  std::erase(busy_, w->pid());
  w->lastUsed = Clock::now();
  idle_[key].push_back(std::move(w));
  changed_.notify_all();
  // At most maxWorkers live at once: the longest idle one of all goes.
  if (options_.maxWorkers == 0 || liveLocked() <= options_.maxWorkers) return;
  std::vector<std::unique_ptr<Worker>>* from = nullptr;
  for (auto& [k, ws] : idle_)
    if (!ws.empty() && (!from || ws.front()->lastUsed < from->front()->lastUsed)) from = &ws;
  if (from) {
    surplus = std::move(from->front());
    from->erase(from->begin());
  }
}

void WorkerPool::giveBackOrReplace(const std::string& key, std::unique_ptr<Worker> w) {
  const int pid = w->pid();
  if (residentBytes(pid) > options_.memoryLimitBytes) {
    log("worker " + std::to_string(pid) + " passed its memory limit; replaced");
    forget(pid); // killed and reaped as it goes
  } else {
    giveBack(key, std::move(w));
  }
}

void WorkerPool::logStrayErr(Worker& w) const {
  // The worker's own stderr (RTS messages, a panic outside a compile):
  // logged, never taken for GHC's output.
  if (w.errBuf.empty()) return;
  log("worker " + std::to_string(w.pid()) + " stderr: " + w.errBuf);
  w.errBuf.clear();
}

void WorkerPool::forget(int pid) {
  {
    std::lock_guard lock(mutex_);
    std::erase(busy_, pid);
  }
  changed_.notify_all();
}

void WorkerPool::finishLater(const std::string& key, std::unique_ptr<Worker> w, std::uint64_t id,
                             std::shared_ptr<LaterOutputs> later) {
  const std::string affinity = w->affinity;
  {
    std::lock_guard lock(mutex_);
    finishing_[key].push_back(affinity);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(finishersMutex_);
  // Threads that have finished are joined here, at once.
  std::erase_if(finishers_, [](const Finisher& f) { return f.done->load(); });
  finishers_.push_back(
      Finisher{std::jthread([this, key, affinity, w = std::move(w), id, later = std::move(later),
                             done](std::stop_token st) mutable {
                 awaitLater(st, key, std::move(w), id, later);
                 {
                   std::lock_guard lock(mutex_);
                   auto& f = finishing_[key];
                   f.erase(std::find(f.begin(), f.end(), affinity));
                   if (f.empty()) finishing_.erase(key);
                 }
                 changed_.notify_all();
                 done->store(true);
               }),
               done});
}

void WorkerPool::awaitLater(std::stop_token stop, const std::string& key, std::unique_ptr<Worker> w,
                            std::uint64_t id, const std::shared_ptr<LaterOutputs>& later) {
  process::Deadline deadline;
  if (options_.compileTimeout.count() > 0) deadline = Clock::now() + options_.compileTimeout;
  auto l = w->line(stop, deadline);
  const int pid = w->pid();
  std::optional<bool> written;
  std::string why;
  if (auto* text = std::get_if<std::string>(&l)) {
    std::istringstream fields(*text);
    std::string gotId, word, code;
    if (fields >> gotId >> word >> code && gotId == std::to_string(id) && word == "later" &&
        (code == "0" || code == "1"))
      written = code == "0";
    else
      why = "garbled line: " + *text;
  } else {
    why = lostReason(std::get<process::Waited>(l));
  }
  logStrayErr(*w);
  if (written) {
    giveBackOrReplace(key, std::move(w));
  } else {
    forget(pid);
    if (stop.stop_requested()) {
      bury(std::move(w));
    } else {
      w.reset();
      count(&WorkerPoolStats::workersFailed);
      log("worker " + std::to_string(pid) + " lost while writing a compile's outputs: " + why);
    }
  }
  later->settle(written.value_or(false));
}

void WorkerPool::count(std::size_t WorkerPoolStats::*field) {
  std::lock_guard lock(mutex_);
  ++(stats_.*field);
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
      pids.push_back(w->pid());
  return pids;
}

std::size_t WorkerPool::residentBytesTotal() const {
  std::size_t total = 0;
  for (int pid : workerPids())
    total += residentBytes(pid);
  return total;
}

ProcessResult WorkerPool::plain(const ProcessSpec& spec, std::stop_token stop, JobSlots* slots,
                                const std::string& why) {
  if (!why.empty()) log("compile runs as a plain process: " + why);
  count(&WorkerPoolStats::plainRuns);
  return runProcess(spec, stop, slots);
}

std::string WorkerPool::dbStamp(const fs::path& db) {
  const std::string status = statusText(db) + "/" + statusText(db / "package.cache");
  {
    std::lock_guard lock(stampsMutex_);
    if (auto it = stamps_.find(db.string()); it != stamps_.end() && it->second.first == status)
      return it->second.second;
  }
  std::string stamp = packageDbStamp(db);
  std::lock_guard lock(stampsMutex_);
  stamps_[db.string()] = {status, stamp};
  return stamp;
}

void WorkerPool::endIdleWorkers() {
  std::vector<std::unique_ptr<Worker>> ending;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, ws] : idle_)
      for (auto& w : ws)
        ending.push_back(std::move(w));
    idle_.clear();
  }
  for (auto& w : ending)
    bury(std::move(w));
}

void WorkerPool::bury(std::unique_ptr<Worker> w) {
  ::kill(-w->pid(), SIGKILL);
  {
    std::lock_guard lock(mutex_);
    dying_.push_back(std::move(w));
  }
  changed_.notify_all();
}

std::unique_ptr<Worker> WorkerPool::acquire(const std::string& key, const ProcessSpec& spec,
                                            const GhcProbe& compiler, std::stop_token stop,
                                            std::string& why, const std::string& affinity) {
  const fs::path program = programFor(compiler.version);
  {
    std::lock_guard lock(mutex_);
    if (auto it = served_.find(program); it != served_.end() && it->second != compiler.version) {
      why = "the worker serves ghc " + it->second + ", not " + compiler.version;
      return nullptr;
    }
  }
  // No worker was built for this compiler: no failure of a worker's.
  if (::access(program.c_str(), X_OK) != 0) {
    why = "there is no worker for ghc " + compiler.version + " (" + program.string() + ")";
    return nullptr;
  }
  if (auto w = takeIdle(key, stop, affinity)) return w;
  if (stop.stop_requested()) return nullptr;
  std::optional<std::string> served;
  auto w = startWorker(
      *spawner_, options_, program, spec, compiler.libdir, compiler.version, stop,
      [this](std::unique_ptr<Worker> starting) { bury(std::move(starting)); }, why, served);
  if (served) {
    std::lock_guard lock(mutex_);
    served_[program] = *served;
  }
  if (!w) {
    if (!stop.stop_requested()) count(&WorkerPoolStats::workersFailed);
    return nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    ++stats_.workersStarted;
    busy_.push_back(w->pid());
  }
  log("worker " + std::to_string(w->pid()) + " started");
  return w;
}

ProcessResult WorkerPool::run(const ProcessSpec& spec, const GhcProbe& compiler,
                              std::stop_token stop, JobSlots* slots,
                              const ProcessSpec* plainInstead, std::shared_ptr<LaterOutputs> later,
                              const std::string& affinity) {
  const ProcessSpec& plainSpec = plainInstead ? *plainInstead : spec;
  // Unless a worker takes it over, settled when the run ends: a plain run
  // has written everything (a cancelled one matters to nobody).
  struct Settle {
    std::shared_ptr<LaterOutputs>& later;
    ~Settle() {
      if (later) later->settle(true);
    }
  } settle{later};
  if (spec.argv.size() < 2 || !spec.stdinBytes.empty()) return plain(plainSpec, stop, slots, "");
  const auto started = Clock::now();
  // Idle workers are the program's too: a compiler's probe names the
  // version, not the executable alone.
  const std::string key = programFor(compiler.version).string() + "\n" +
                          workerKey(spec, compiler.globalPackageDb(),
                                    [this](const fs::path& db) { return dbStamp(db); });
  std::string fallback;
  {
    // The slot is the worker's while it serves this compile; a plain run
    // after it takes its own.
    if (slots && !slots->acquire(stop)) return cancelled();
    process::SlotHold hold(slots);
    std::unique_ptr<Worker> w = acquire(key, spec, compiler, stop, fallback, affinity);
    if (!w && stop.stop_requested()) return cancelled();
    if (!w) return plain(plainSpec, stop, nullptr, "no worker: " + fallback);
    if (!affinity.empty()) w->affinity = affinity;
    auto timeout = options_.compileTimeout;
    if (spec.timeout && (timeout.count() == 0 || *spec.timeout < timeout)) timeout = *spec.timeout;
    CallResult r = w->call(spec, stop, timeout);
    const int pid = w->pid();
    if (std::holds_alternative<Lost>(r)) {
      // What a lost worker said last tells why it went.
      process::Pumped rest;
      process::reap(w->child, rest, kStrayErrLimit);
      w->errBuf += rest.err;
    }
    logStrayErr(*w);
    if (auto* a = std::get_if<Answered>(&r)) {
      count(&WorkerPoolStats::workerCompiles);
      if (later) {
        const std::uint64_t id = w->nextId - 1;
        finishLater(key, std::move(w), id, std::move(later));
        return answeredResult(std::move(*a), pid, Clock::now() - started);
      }
      giveBackOrReplace(key, std::move(w));
      return answeredResult(std::move(*a), pid, Clock::now() - started);
    }
    if (std::holds_alternative<Unsupported>(r)) {
      giveBack(key, std::move(w));
      fallback = "the worker cannot run this command line exactly";
    } else {
      forget(pid);
      if (std::holds_alternative<Stopped>(r)) {
        // Killed now, reaped by the reaper thread: the build that cancelled
        // this compile restarts without waiting for GHC to exit, nor for a
        // new worker's start-up.
        bury(std::move(w));
        startAhead(key, spec, compiler);
        return cancelled();
      }
      w.reset(); // killed and reaped before anything else runs
      startAhead(key, spec, compiler);
      count(&WorkerPoolStats::workersFailed);
      log("worker " + std::to_string(pid) + " lost: " + std::get<Lost>(r).reason);
      fallback = "its worker was lost";
    }
  }
  return plain(plainSpec, stop, slots, fallback);
}

} // namespace ghc
