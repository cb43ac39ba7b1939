// The run of the workspace index database for a server or console session:
// the schema test (an unusable file of ours is replaced), the write
// connection owned by one writer thread fed from a queue of jobs, and the
// read connection shared by request tasks. Every action goes through the
// busy retry.
#pragma once

#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "Ruvudizaraz/ODU/Session/Retry.hpp"
#include "hiedb/HieDb.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>

namespace Ruvudizaraz::ODU::Session {

// Runs database actions on one connection inside the busy retry. An action
// takes the connection and answers a hiedb::Result. Once closed (the run that
// owns the connection has ended) every action answers an error instead of
// running. Thread-safe: actions on one access run one at a time, so request
// tasks may share the read access; close waits for the running action.
class HieDbAccess {
public:
  HieDbAccess(hiedb::HieDb& db, const vesk::plugin::Recorder<Log>& recorder, BackoffGenerator& gen,
              std::stop_token stop)
      : db_(&db), recorder_(recorder), gen_(gen), stop_(stop) {}
  HieDbAccess(const HieDbAccess&) = delete;
  HieDbAccess& operator=(const HieDbAccess&) = delete;

  template <class F> auto operator()(F&& action) {
    using R = std::invoke_result_t<F&, hiedb::HieDb&>;
    std::lock_guard lock(mutex_);
    if (!db_) return R(closedError());
    return retryOnSqliteBusy(
        recorder_, gen_, [&]() -> R { return action(*db_); }, stop_);
  }

  void close() {
    std::lock_guard lock(mutex_);
    db_ = nullptr;
  }

  static hiedb::Error closedError() {
    return hiedb::Error{hiedb::ErrorKind::Io, 0, "the index database is not open"};
  }

private:
  std::mutex mutex_;
  hiedb::HieDb* db_; // null once closed
  const vesk::plugin::Recorder<Log>& recorder_;
  BackoffGenerator& gen_;
  std::stop_token stop_;
};

// The read access as a copyable handle for holders that may outlive the run
// (the IDE state) or exist before it (the LSP server hands it out before its
// reactor has opened the database: the first action waits for that). An
// empty handle, or one whose run has ended or never opened the database,
// answers the not-open error. Thread-safety: copies may be used from any thread.
class WithHieDb {
public:
  using Cell = std::shared_future<std::shared_ptr<HieDbAccess>>;
  WithHieDb() = default;
  WithHieDb(std::nullptr_t) {}
  explicit WithHieDb(std::shared_ptr<HieDbAccess> access);
  // Waits on `cell` at the first action.
  explicit WithHieDb(Cell cell) : cell_(std::move(cell)) {}

  template <class F> auto operator()(F&& action) const {
    using R = std::invoke_result_t<F&, hiedb::HieDb&>;
    std::shared_ptr<HieDbAccess> a = access();
    if (!a) return R(HieDbAccess::closedError());
    return (*a)(action);
  }
  // The connection's access once there is one (waits like an action).
  std::shared_ptr<HieDbAccess> access() const { return cell_.valid() ? cell_.get() : nullptr; }

private:
  Cell cell_;
};

// A write job: runs its database actions through the write access. An
// error it answers is logged by the writer, which goes on with the next job.
using WriteJob = std::function<hiedb::Status(HieDbAccess&)>;

// Unbounded first-in first-out queue of write jobs. Thread-safe: any thread
// appends; the writer alone takes.
class IndexQueue {
public:
  void push(WriteJob job);
  // Waits for a job; none once `stop` is requested. The taker calls
  // `finished` when the job has run.
  std::optional<WriteJob> pop(std::stop_token stop);
  void finished();
  std::size_t size() const;
  // Waits until no job is queued or running (a job may queue another while
  // it runs); false when `stop` came first.
  bool waitIdle(std::stop_token stop);

private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<WriteJob> jobs_;
  std::size_t running_ = 0;
};

// What the caller's body gets while the database is open.
struct HieDbRun {
  WithHieDb withHieDb; // the read access; closed when the run ends
  std::shared_ptr<IndexQueue> indexQueue;
};

// Opens the database at `location` and calls `k` while it is open; answers
// k's completion or the error that kept the database from opening. A file at
// the location that holds another schema is removed (with its
// -wal/-shm/-journal files), and one that is not a database or is damaged is
// moved aside (renamed, with a warning), only when it is a ".hiedb" file
// directly inside `ownedDir` (the cache directory "tessel"); any other such
// file is reported as the error and left alone.
// The writer takes its jobs from `queue` (a fresh one when null), so a
// caller may hand the queue out, and collect jobs, before the database opens.
hiedb::Status runWithDb(const vesk::plugin::Recorder<Log>& recorder, const std::string& location,
                        const std::function<void(HieDbRun&)>& k,
                        std::optional<std::string> ownedDir = std::nullopt,
                        std::shared_ptr<IndexQueue> queue = nullptr);

// The directory whose index files runWithDb may replace by default.
std::string ownCacheDirectory();

} // namespace Ruvudizaraz::ODU::Session
