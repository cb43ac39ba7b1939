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
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace Ruvudizaraz::ODU::Session {

// Runs database actions on one connection inside the busy retry. An action
// takes the connection and answers a hiedb::Result. Thread-safe: actions on
// one access run one at a time, so request tasks may share the read access.
class HieDbAccess {
public:
  HieDbAccess(hiedb::HieDb& db, const vesk::plugin::Recorder<Log>& recorder, BackoffGenerator& gen,
              std::stop_token stop)
      : db_(db), recorder_(recorder), gen_(gen), stop_(stop) {}
  HieDbAccess(const HieDbAccess&) = delete;
  HieDbAccess& operator=(const HieDbAccess&) = delete;

  template <class F> auto operator()(F&& action) {
    std::lock_guard lock(mutex_);
    return retryOnSqliteBusy(
        recorder_, gen_, [&] { return action(db_); }, stop_);
  }

private:
  std::mutex mutex_;
  hiedb::HieDb& db_;
  const vesk::plugin::Recorder<Log>& recorder_;
  BackoffGenerator& gen_;
  std::stop_token stop_;
};

// A write job: runs its database actions through the write access. An
// error it answers is logged by the writer, which goes on with the next job.
using WriteJob = std::function<hiedb::Status(HieDbAccess&)>;

// Unbounded first-in first-out queue of write jobs. Thread-safe: any thread
// appends; the writer alone takes.
class IndexQueue {
public:
  void push(WriteJob job);
  // Waits for a job; none once `stop` is requested.
  std::optional<WriteJob> pop(std::stop_token stop);
  std::size_t size() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<WriteJob> jobs_;
};

// What the caller's body gets while the database is open.
struct HieDbRun {
  HieDbAccess& withHieDb; // the read access
  IndexQueue& indexQueue;
};

// Opens the database at `location` and calls `k` while it is open; answers
// k's completion or the error that kept the database from opening. A file at
// the location that is not an index of our schema is removed (with its
// -wal/-shm/-journal files) only when it is a ".hiedb" file directly inside
// `ownedDir` (the cache directory "tessel"); any other such file is reported
// as the error and left alone.
hiedb::Status runWithDb(const vesk::plugin::Recorder<Log>& recorder, const std::string& location,
                        const std::function<void(HieDbRun&)>& k,
                        std::optional<std::string> ownedDir = std::nullopt);

// The directory whose index files runWithDb may replace by default.
std::string ownCacheDirectory();

} // namespace Ruvudizaraz::ODU::Session
