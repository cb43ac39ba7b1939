// Warm compiles: persistent `tessel-ghc-worker` processes that run the very
// one-shot `ghc -c` command lines the compile step would start, inside one
// long-lived GHC session each, so that a module's compile no longer pays
// GHC's start-up and the loading of package interfaces. A worker answers
// with GHC's exit status and output bytes; everything else (what to compile,
// reuse, decoding) stays with the caller. Any failure of a worker (crash,
// hang, garbage, a command it cannot serve) is never the compile's: the
// command runs again as a plain process.
#pragma once

#include "ghc/Probe.hpp"
#include "ghc/Process.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace process {
class Spawner;
}

namespace ghc {

// The file name of the worker program for compilers of `version`: each is
// built against the ghc library of that compiler, and one compiler's library
// cannot compile for another.
std::string workerProgramName(std::string_view version);

struct WorkerPoolOptions {
  // Where the worker programs are: a compile by ghc X runs on
  // `programDir / workerProgramName(X)`, or as a plain process when there
  // is no such program.
  std::filesystem::path programDir;
  // When set, the one worker program for every compiler (a program named
  // by hand). Either way a worker's ready line names the version of the
  // library it was built with, and a compiler of another version never
  // compiles on it.
  std::filesystem::path program;
  // Idle workers exit after this long.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  // A worker that has not answered by then is killed; 0: no limit.
  std::chrono::milliseconds compileTimeout{std::chrono::minutes(10)};
  std::chrono::milliseconds startTimeout{std::chrono::seconds(60)};
  // A worker whose resident memory passes this is replaced between compiles.
  std::size_t memoryLimitBytes = std::size_t{3} << 30;
  // Workers alive at once (one per concurrent compile: the caller's job
  // slots); past it the longest idle one ends. 0: no bound.
  std::size_t maxWorkers = 0;
  // Worker events (start, exit, failures, stray stderr); may be empty.
  std::function<void(const std::string&)> log;
};

// What the pool did, for logs and tests.
struct WorkerPoolStats {
  std::size_t workerCompiles = 0; // answered by a worker
  std::size_t plainRuns = 0;      // run as a plain process instead
  std::size_t workersStarted = 0;
  std::size_t workersFailed = 0; // killed or lost while serving a compile
};

// A package database as a worker reads it: its cache file's content (cabal
// writes a component's in-place database again, unchanged, on every load of
// the component), else the directory's modification time (such a database
// is read file by file).
std::string packageDbStamp(const std::filesystem::path& db);

// The package environment a worker is started for: the compiler (path and
// modification time), its package-related flags and the stamps of the
// package databases named, and the environment the caller adds. Compiles
// with equal keys may share a worker. `stamp` gives a database's stamp
// (packageDbStamp, or a memo of it).
std::string
workerKey(const ProcessSpec& spec, const std::filesystem::path& globalPackageDb,
          const std::function<std::string(const std::filesystem::path&)>& stamp = packageDbStamp);

class Worker;

// What a worker still writes of a compile after it has answered (the
// compile's extended interface): settled once it is written, or once it
// cannot be (the caller then makes it otherwise). Thread-safe.
class LaterOutputs {
public:
  void settle(bool written);
  // Blocks until settled; whether the worker wrote them.
  bool wait() const;
  // The same, or none once `stop` fires first.
  std::optional<bool> wait(std::stop_token stop) const;
  bool settled() const;
  // Kept until settled: what the worker writes into (its caller may be gone
  // by then, and a place removed under the worker would be made again).
  void holdUntilSettled(std::shared_ptr<const void> held);

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::optional<bool> written_;
  std::shared_ptr<const void> held_;
};

// The first argument of a compile request whose answer may come before the
// compile's extended interface is written.
inline constexpr std::string_view kHieLaterArgument = "--tessel-hie-later";

// Thread-safe. Owns its workers and the thread that ends idle ones; the
// destructor ends every worker and reaps it.
class WorkerPool {
public:
  explicit WorkerPool(WorkerPoolOptions options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs spec (argv[0] the compiler, then a `-c` or `-E` command line) on a warm
  // worker of its package environment, with the result runProcess would
  // give; falls back to runProcess whenever no worker can serve it.
  // `compiler` is argv[0]'s probe (version, library directory, package
  // database). `plainInstead`, when given, is what runs as the plain
  // process: a request of the worker's own (its first argument
  // --tessel-parse) is no command line the ghc program knows.
  // With `later` (spec's first argument kHieLaterArgument), a worker's
  // answer may come before the extended interface is written: `later` is
  // settled once it is. Every other way of ending settles it at once.
  // A compile of a given `affinity` (its module's file) goes to the worker
  // that ran the last one, which holds what the module reads: to one idle,
  // else to one still writing that compile's outputs, once it is done.
  ProcessResult run(const ProcessSpec& spec, const GhcProbe& compiler, std::stop_token stop,
                    JobSlots* slots = nullptr, const ProcessSpec* plainInstead = nullptr,
                    std::shared_ptr<LaterOutputs> later = nullptr,
                    const std::string& affinity = {});

  // Kills every idle worker now and leaves their reaping to the reaper
  // thread, for a caller done with compiles: the kernel then tears the big
  // processes down while the caller does its other work. A later run starts
  // a fresh worker.
  void endIdleWorkers();

  WorkerPoolStats stats() const;
  // Process ids of the workers alive now (idle or busy).
  std::vector<int> workerPids() const;
  // The resident memory of the workers alive now, together.
  std::size_t residentBytesTotal() const;

private:
  std::unique_ptr<Worker> acquire(const std::string& key, const ProcessSpec& spec,
                                  const GhcProbe& compiler, std::stop_token stop, std::string& why,
                                  const std::string& affinity);
  // Kills a worker at once and leaves its reaping to the reaper thread.
  void bury(std::unique_ptr<Worker> w);
  ProcessResult plain(const ProcessSpec& spec, std::stop_token stop, JobSlots* slots,
                      const std::string& why);
  // Waits while a worker of `key` is being started ahead.
  std::unique_ptr<Worker> takeIdle(const std::string& key, std::stop_token stop,
                                   const std::string& affinity = {});
  void giveBack(const std::string& key, std::unique_ptr<Worker> w);
  // Gives a worker back, or ends it once past its memory limit.
  void giveBackOrReplace(const std::string& key, std::unique_ptr<Worker> w);
  void logStrayErr(Worker& w) const;
  void forget(int pid);
  void count(std::size_t WorkerPoolStats::*field);
  void log(const std::string& text) const;
  void endIdle(std::stop_token stop);
  // Asks for a worker of `key` to be started in the background, in place
  // of one that a cancellation or a loss ended, so that the next compile
  // of that package environment (the restart after an edit) finds it warm.
  void startAhead(const std::string& key, const ProcessSpec& spec, const GhcProbe& compiler);
  void startQueued(std::stop_token stop);
  // Waits, on a thread of its own, for the worker's line that the outputs it
  // owes of request `id` are written; then settles `later` and gives the
  // worker back.
  void finishLater(const std::string& key, std::unique_ptr<Worker> w, std::uint64_t id,
                   std::shared_ptr<LaterOutputs> later);
  void awaitLater(std::stop_token stop, const std::string& key, std::unique_ptr<Worker> w,
                  std::uint64_t id, const std::shared_ptr<LaterOutputs>& later);
  std::size_t liveLocked() const;

  WorkerPoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::string, std::vector<std::unique_ptr<Worker>>> idle_;
  std::vector<int> busy_;
  // Killed workers of cancelled compiles, reaped by the reaper thread: a
  // cancelled compile returns at once instead of waiting for GHC's exit.
  std::vector<std::unique_ptr<Worker>> dying_;
  // Workers to start ahead, and those starting now, by key.
  struct Ahead {
    std::string key;
    ProcessSpec spec;
    std::filesystem::path program;
    std::filesystem::path libdir;
    std::string version;
  };
  std::vector<Ahead> ahead_;
  std::map<std::string, std::size_t> starting_;
  // Workers still writing outputs of an answered compile, by key, each by
  // its affinity: a compile waits for one of them rather than start a worker
  // past maxWorkers (or for the one of its own affinity).
  std::map<std::string, std::vector<std::string>> finishing_;
  struct Finisher {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex finishersMutex_;
  std::vector<Finisher> finishers_;
  WorkerPoolStats stats_;
  // The worker program for compilers of `version`.
  std::filesystem::path programFor(const std::string& version) const;
  // packageDbStamp, read again only when the cache file's status changes:
  // every compile asks for the key.
  std::string dbStamp(const std::filesystem::path& db);
  std::mutex stampsMutex_;
  std::map<std::string, std::pair<std::string, std::string>> stamps_;

  // The ghc version each program serves, once a worker of it has said it: a
  // compiler of another version then starts none of it.
  std::map<std::filesystem::path, std::string> served_;
  // Workers are forked from its thread, so that they do not die with the
  // build thread that first needed them; it outlives every worker.
  std::unique_ptr<process::Spawner> spawner_;
  std::jthread reaper_;
  std::jthread starter_;
};

} // namespace ghc
