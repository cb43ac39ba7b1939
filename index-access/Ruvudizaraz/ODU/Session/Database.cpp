// The index database run: schema test, writer thread and read access.
#include "Ruvudizaraz/ODU/Session/Database.hpp"

#include "Ruvudizaraz/ODU/Session/CacheDirs.hpp"
#include "hiedb/Index.hpp"

#include <exception>
#include <filesystem>
#include <thread>

namespace Ruvudizaraz::ODU::Session {
namespace fs = std::filesystem;
using vesk::plugin::Priority;

void IndexQueue::push(WriteJob job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

std::optional<WriteJob> IndexQueue::pop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait(lock, stop, [&] { return !jobs_.empty(); })) return std::nullopt;
  WriteJob job = std::move(jobs_.front());
  jobs_.pop_front();
  ++running_;
  return job;
}

void IndexQueue::finished() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  cv_.notify_all();
}

bool IndexQueue::waitIdle(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return cv_.wait(lock, stop, [&] { return jobs_.empty() && running_ == 0; });
}

std::size_t IndexQueue::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

WithHieDb::WithHieDb(std::shared_ptr<HieDbAccess> access) {
  std::promise<std::shared_ptr<HieDbAccess>> p;
  p.set_value(std::move(access));
  cell_ = p.get_future().share();
}

std::string ownCacheDirectory() {
  return (fs::path(userCacheDirectory()) / cacheDir).string();
}

namespace {

// True when `location` is a ".hiedb" file directly inside `dir`, compared
// after resolving both (so "../" tricks and symlinked directories count by
// where they lead).
bool insideOwnedDir(const std::string& location, const std::string& dir) {
  fs::path loc(location);
  if (loc.extension() != ".hiedb") return false;
  std::error_code ec;
  auto parent = fs::weakly_canonical(fs::absolute(loc, ec).parent_path(), ec);
  if (ec) return false;
  auto owned = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return false;
  // The file itself must not be a link to somewhere else.
  if (fs::is_symlink(loc, ec)) return false;
  return parent == owned;
}

void logJobError(const vesk::plugin::Recorder<Log>& recorder, const hiedb::Error& e) {
  if (e.kind == hiedb::ErrorKind::Sqlite)
    vesk::plugin::logWith(recorder, Priority::Error,
                          Log(LogHieDbWriterThreadSQLiteError{e.text()}));
  else
    vesk::plugin::logWith(recorder, Priority::Error, Log(LogHieDbWriterThreadException{e.text()}));
}

void writerLoop(std::stop_token stop, HieDbAccess& write, IndexQueue& queue,
                const vesk::plugin::Recorder<Log>& recorder) {
  // Start-up clean-ups; a failure is logged and the jobs still run, since
  // everything else relies on the writer taking them.
  auto missing = write([](hiedb::HieDb& db) { return hiedb::deleteMissingRealFiles(db); });
  if (!missing.ok() && !stop.stop_requested()) logJobError(recorder, missing.error());
  auto gc = write([](hiedb::HieDb& db) { return hiedb::garbageCollectTypeNames(db); });
  if (!gc.ok() && !stop.stop_requested()) logJobError(recorder, gc.error());
  while (auto job = queue.pop(stop)) {
    struct Finished {
      IndexQueue& q;
      ~Finished() { q.finished(); }
    } finished{queue};
    try {
      auto r = (*job)(write);
      if (!r.ok() && !stop.stop_requested()) logJobError(recorder, r.error());
    } catch (const std::exception& e) {
      vesk::plugin::logWith(recorder, Priority::Error,
                            Log(LogHieDbWriterThreadException{e.what()}));
    }
  }
}

} // namespace

hiedb::Status runWithDb(const vesk::plugin::Recorder<Log>& recorder, const std::string& location,
                        const std::function<void(HieDbRun&)>& k,
                        std::optional<std::string> ownedDir, std::shared_ptr<IndexQueue> queue) {
  BackoffGenerator gen; // seeded from the system's entropy: runs draw different delays
  std::string owned = ownedDir ? *ownedDir : ownCacheDirectory();

  // Schema test.
  auto tested = retryOnSqliteBusy(recorder, gen,
                                  [&] { return hiedb::withHieDb(location, [](hiedb::HieDb&) {}); });
  if (!tested.ok()) {
    auto kind = tested.error().kind;
    bool damaged = kind == hiedb::ErrorKind::NotADatabase || kind == hiedb::ErrorKind::Damaged;
    if (kind != hiedb::ErrorKind::SchemaMismatch && !damaged) return tested;
    if (!insideOwnedDir(location, owned)) return tested; // not ours to replace
    if (damaged) {
      // The index is derived data, but a damaged file is evidence worth
      // keeping: renamed, it no longer stops every later start.
      auto moved = hiedb::moveDatabaseAside(location);
      if (!moved.ok()) return hiedb::Status(moved.error());
      vesk::plugin::logWith(
          recorder, Priority::Warning,
          Log(LogHieDbMovedAside{location, moved.value(), tested.error().text()}));
    } else if (auto removed = hiedb::removeDatabaseFiles(location); !removed.ok()) {
      return removed;
    }
  }

  auto writeDb = retryOnSqliteBusy(recorder, gen, [&] { return hiedb::HieDb::open(location); });
  if (!writeDb.ok()) return hiedb::Status(writeDb.error());
  auto init = retryOnSqliteBusy(recorder, gen, [&] { return hiedb::initConn(writeDb.value()); });
  if (!init.ok()) return init;
  auto readDb = retryOnSqliteBusy(recorder, gen, [&] { return hiedb::HieDb::open(location); });
  if (!readDb.ok()) return hiedb::Status(readDb.error());

  if (!queue) queue = std::make_shared<IndexQueue>();
  std::stop_source writerStop;
  HieDbAccess write(writeDb.value(), recorder, gen, writerStop.get_token());
  auto read = std::make_shared<HieDbAccess>(readDb.value(), recorder, gen, std::stop_token{});
  {
    // Joined (after a stop request) before the connections close.
    std::jthread writer(
        [&](std::stop_token) { writerLoop(writerStop.get_token(), write, *queue, recorder); });
    // Copies of the read access may outlive the run: closing it waits for a
    // running read and makes later ones answer an error.
    struct CloseOnExit {
      std::stop_source& s;
      HieDbAccess& read;
      ~CloseOnExit() {
        s.request_stop();
        read.close();
      }
    } closeOnExit{writerStop, *read};
    HieDbRun run{WithHieDb(read), queue};
    k(run);
  }
  return hiedb::success();
}

} // namespace Ruvudizaraz::ODU::Session
