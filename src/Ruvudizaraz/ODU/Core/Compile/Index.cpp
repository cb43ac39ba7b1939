// Scheduling `.hie` files for the index and the jobs the writer runs.
#include "Ruvudizaraz/ODU/Core/Compile/Index.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Atomic.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "ghc/HieRead.hpp"
#include "hiedb/Index.hpp"
#include "hiedb/Query.hpp"
#include "hiedb/Rows.hpp"

#include <cmath>
#include <fstream>
#include <mutex>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

// The stored cell holds text, so a numeric token becomes its decimal form: 7 turns into "7".
// Whatever is sent for a cycle has to use this same form, or the client could not match the
// reports to the token it was given.
std::string tokenText(const lsp::ProgressToken& t) {
  if (const auto* i = std::get_if<std::int32_t>(&t.value)) return std::to_string(*i);
  return std::get<std::string>(t.value);
}

// The client is checked for null before its capabilities are asked for. Code that has passed this
// test may therefore use `client` directly.
bool canReportProgress(const Shake::ShakeExtras& extras) {
  return extras.client && lsp::supportsWorkDoneProgress(extras.clientCapabilities());
}

// Falls back to the explicit "(done/total)" style when the options cannot be had, so scheduling a
// file does not depend on them.
Types::ProgressReportingStyle progressStyle(const Shake::ShakeExtras& extras) {
  auto options = Shake::getIdeOptionsIO(extras);
  return options ? options.value().optProgressStyle : Types::ProgressReportingStyle::Explicit;
}

// What the writer needs to index one file without the compile that scheduled it. `extras` is weak
// so that a waiting job does not keep the session alive, and `hie` is shared so that the copy made
// for a retry costs no second set of bytes. `hash` identifies the content: it is compared with the
// pending map to tell whether the job is still current.
struct IndexJob {
  std::weak_ptr<Shake::ShakeExtras> extras;
  lsp::NormalizedFilePath source;
  std::string hash;
  std::string hiePath;
  std::shared_ptr<const ghc::CompactHie> hie;
  Types::ProgressReportingStyle style;
  int attempt = 1;
};

// Declared ahead because the two need each other: `push` queues a call of `runJob`, and `runJob`
// calls `push` to queue a failed job again.
hiedb::Status runJob(const IndexJob& job, Session::HieDbAccess& access);

void push(Shake::ShakeExtras& extras, IndexJob job) {
  extras.hiedbWriter.indexQueue->push(
      [job = std::move(job)](Session::HieDbAccess& access) { return runJob(job, access); });
}

// The indexing cycle's token, made and begun when there is none; its cell
// locked by the caller.
std::optional<std::string> cycleToken(Shake::ShakeExtras& x, std::optional<std::string>& cell) {
  if (!cell && canReportProgress(x)) {
    lsp::ProgressToken t = x.client->freshProgressToken();
    // Creation, begin and the later reports and end all name the token in its text form, which is
    // the form kept in the cell.
    lsp::ProgressToken text{tokenText(t)};
    x.client->createProgress(text, [](std::optional<lsp::ResponseError>) {});
    x.client->progressBegin(text, lsp::WorkDoneProgressBegin{"Indexing", {}, {}, {}});
    cell = tokenText(t);
  }
  return cell;
}

// The begin step: the cycle's token and one report of the counts.
void beginStep(Shake::ShakeExtras& x, const IndexJob& job) {
  std::optional<std::string> token;
  {
    auto& cell = x.hiedbWriter.indexProgressToken;
    std::lock_guard lock(cell.mutex());
    token = cycleToken(x, cell.unsafeValue());
  }
  std::int64_t done = 0, remaining = 0;
  {
    // Both counts are read under both locks, so they belong to the same moment. The job about to
    // run is still pending here and counts as remaining: the first of three files reports 0 done
    // and 3 remaining.
    std::scoped_lock lock(x.hiedbWriter.indexPending.mutex(), x.hiedbWriter.indexCompleted.mutex());
    done = x.hiedbWriter.indexCompleted.unsafeValue();
    remaining = static_cast<std::int64_t>(x.hiedbWriter.indexPending.unsafeValue().size());
  }
  if (token && canReportProgress(x))
    if (auto report = indexProgressReport(job.style, done, remaining))
      x.client->progressReport(lsp::ProgressToken{*token}, *report);
}

// The end step. Only a file that was written counts; the cycle ends when
// nothing is pending.
void endStep(Shake::ShakeExtras& x, const IndexJob& job, bool indexed, bool retrying) {
  std::optional<std::int64_t> total;
  {
    // These two locks are released before the token's lock is taken below. `reportPartialIndex`
    // takes the token's lock first and the pending one inside it, so holding them here in the
    // opposite order could deadlock.
    std::scoped_lock lock(x.hiedbWriter.indexPending.mutex(), x.hiedbWriter.indexCompleted.mutex());
    auto& pending = x.hiedbWriter.indexPending.unsafeValue();
    auto& completed = x.hiedbWriter.indexCompleted.unsafeValue();
    // A job to be retried keeps its entry, which holds the cycle open and lets `indexedAlready`
    // see that a write is still to come.
    if (!retrying) {
      auto it = pending.find(job.source);
      // The entry goes only if it still names this job's content. If the file was scheduled again
      // while the job ran, the newer hash stays for the newer job to remove.
      if (it != pending.end() && it->second == job.hash) pending.erase(it);
    }
    if (indexed) ++completed;
    // The count is taken and reset in the same locked step, so the next cycle starts from zero.
    // With 2 files completed and the last one now written, `total` is 3 and `completed` is 0
    // again.
    if (pending.empty()) {
      total = completed;
      completed = 0;
    }
  }
  if (indexed) sendReferenceReady(x, job.source);
  if (total) {
    auto& cell = x.hiedbWriter.indexProgressToken;
    std::lock_guard lock(cell.mutex());
    if (cell.unsafeValue() && canReportProgress(x))
      x.client->progressEnd(
          lsp::ProgressToken{*cell.unsafeValue()},
          lsp::WorkDoneProgressEnd{"Finished indexing " + std::to_string(*total) + " files"});
    // Cleared even when nothing could be sent, so that the next cycle makes a token of its own.
    cell.unsafeValue().reset();
  }
}

} // namespace

// The count is returned whether or not the client can show progress; only the message depends on a
// token.
std::size_t reportPartialIndex(Shake::ShakeExtras& x, const std::string& what) {
  // Counted under the token's lock: the writer ends the cycle (under that
  // lock) only after it saw nothing pending, so a token begun here is ended.
  auto& cell = x.hiedbWriter.indexProgressToken;
  std::lock_guard lock(cell.mutex());
  const std::size_t pending =
      x.hiedbWriter.indexPending.with([](const auto& p) { return p.size(); });
  if (pending == 0) return 0;
  // Files are pending before the writer takes the first: the cycle may not
  // have begun yet.
  if (auto token = cycleToken(x, cell.unsafeValue()))
    x.client->progressReport(
        lsp::ProgressToken{*token},
        lsp::WorkDoneProgressReport{{},
                                    what + " from a partial index: " + std::to_string(pending) +
                                        (pending == 1 ? " file" : " files") + " not indexed yet",
                                    {}});
  return pending;
}

namespace {

// Runs one queued job: drop it if outdated, report, decode and write, then settle the pending
// entry and perhaps queue another attempt. A job whose session is gone, or whose file is now
// pending with another hash, returns success, since there is nothing left for it to do.
hiedb::Status runJob(const IndexJob& job, Session::HieDbAccess& access) {
  auto x = job.extras.lock();
  if (!x) return hiedb::success();
  bool newer = x->hiedbWriter.indexPending.with([&](const auto& pending) {
    auto it = pending.find(job.source);
    return it != pending.end() && it->second != job.hash;
  });
  if (newer) return hiedb::success();
  // Comes after the check for newer content, so a dropped job reports no progress. It changes no
  // count either: the job for the newer content will settle the entry.
  beginStep(*x, job);
  hiedb::Status st = hiedb::Error{hiedb::ErrorKind::Io, 0, "not indexed"};
  try {
    auto hash = hiedb::Fingerprint::fromHex(job.hash).value_or(hiedb::Fingerprint{});
    st = Tracing::withTrace("Index", [&](auto tag) -> hiedb::Status {
      tag("File", job.source.path);
      // Decoding comes before database access is asked for. Bytes that cannot be decoded give an
      // Io error, which takes the same retry path as a failed write.
      auto hie = job.hie->decode();
      if (!hie) return hiedb::Error{hiedb::ErrorKind::Io, 0, hie.error().text()};
      return access([&](hiedb::HieDb& db) {
        return hiedb::addRefsFromLoaded(db, job.hiePath, hiedb::RealFile{job.source.path}, hash,
                                        *hie.value());
      });
    });
  } catch (...) {
    // The entry is removed as for a final failure, because no further attempt is queued from here.
    // Left in place, it would keep the cycle from ending.
    endStep(*x, job, false, false);
    throw; // cancellation or worse: the writer deals with it
  }
  // A failed write is tried again later and does not count as indexed.
  bool retry = !st.ok() && job.attempt < indexAttempts;
  // Success clears an earlier failure of the file and a final failure records one. While a retry
  // is due the set stays as it was.
  x->hiedbWriter.indexFailed.with([&](auto& failed) {
    if (st.ok())
      failed.erase(job.source);
    else if (!retry)
      failed.insert(job.source);
  });
  endStep(*x, job, st.ok(), retry);
  if (retry) {
    // The job is const and owned by the queue's closure, so the next attempt is a copy. If newer
    // content is scheduled before it runs, it is dropped like any other outdated job.
    IndexJob again = job;
    ++again.attempt;
    push(*x, std::move(again));
  }
  return st;
}

} // namespace

std::optional<std::string> hieFileHash(const std::filesystem::path& path) {
  auto h = hiedb::fileHash(path.string());
  if (!h) return std::nullopt;
  return h.value().hex();
}

std::optional<lsp::WorkDoneProgressReport> indexProgressReport(Types::ProgressReportingStyle style,
                                                               std::int64_t done,
                                                               std::int64_t remaining) {
  std::int64_t todo = done + remaining;
  lsp::WorkDoneProgressReport r;
  switch (style) {
  case Types::ProgressReportingStyle::Percentage:
    // Rounded down so that 100 appears only when nothing remains: 2 done and 1 remaining give 66,
    // and 999 done with 1 remaining give 99.
    r.percentage = todo <= 0 ? 100u
                             : static_cast<lsp::UInt>(std::floor(100.0 * static_cast<double>(done) /
                                                                 static_cast<double>(todo)));
    return r;
  case Types::ProgressReportingStyle::Explicit:
    r.message = " (" + std::to_string(done) + "/" + std::to_string(todo) + ")...";
    return r;
  case Types::ProgressReportingStyle::NoProgress:
    return r;
  }
  return r;
}

void indexHieFile(Shake::ShakeExtras& extras, const GHC::ModSummary& summary,
                  const lsp::NormalizedFilePath& source, const std::string& hash,
                  std::shared_ptr<const ghc::CompactHie> hie) {
  IndexJob job;
  job.extras = extras.weak_from_this();
  job.source = source;
  job.hash = hash;
  job.hiePath = summary.ms_location.hieFile.string();
  job.style = progressStyle(extras);
  // Check and record are one locked step, so two callers with the same content queue one job. If
  // "a1" is pending, scheduling "a1" again stops here, while "b2" replaces it and queues a second
  // job; the first, if not yet started, then finds "b2" and does nothing.
  bool schedule = extras.hiedbWriter.indexPending.with([&](auto& pending) {
    auto it = pending.find(source);
    if (it != pending.end() && it->second == hash) return false;
    pending[source] = hash;
    return true;
  });
  if (!schedule) return;
  job.hie = std::move(hie);
  // Pushed only after the hash is recorded, since the job looks itself up in the pending map and
  // the cycle's end depends on that entry.
  push(extras, std::move(job));
}

bool indexedAlready(Shake::ShakeExtras& extras, const lsp::NormalizedFilePath& source,
                    const std::filesystem::path& hieFile, const std::string& hash) {
  // A queued job for the file will write its own version over the row.
  bool queued = extras.hiedbWriter.indexPending.with(
      [&](const auto& pending) { return pending.count(source) > 0; });
  if (queued) return false;
  auto row = extras.withHieDb(
      [&](hiedb::HieDb& db) { return hiedb::lookupHieFileFromSource(db, source.path); });
  if (!row || !row.value()) return false;
  const auto& r = *row.value();
  // Both paths are made absolute so that a relative and an absolute spelling of the same place
  // agree. The same content at another place does not count as indexed.
  return r.hash.hex() == hash && std::filesystem::absolute(r.hieFile).string() ==
                                     std::filesystem::absolute(hieFile).string();
}

std::vector<Types::FileDiagnostic>
indexPublishedHieFile(Shake::ShakeExtras& extras, const ghc::DynFlags& settings,
                      const GHC::ModSummary& summary, const lsp::NormalizedFilePath& source,
                      std::shared_ptr<const ghc::CompactHie> hie) {
  return catchGenerationFailures(settings, hieWriteSource, [&] {
    const auto& path = summary.ms_location.hieFile;
    // The hash comes from the bytes on disk and not from `hie`, because it is compared with the
    // one the index stored for the published file.
    auto hash = hieFileHash(path);
    if (!hash) throw std::runtime_error("cannot read " + path.string());
    // A replayed compile publishes the .hie the index already holds: a warm
    // start would otherwise read and write every module's index again.
    if (indexedAlready(extras, source, path, *hash)) {
      // Nothing will be queued, so no job would announce the file; a client waiting for it in
      // testing mode is told here.
      sendReferenceReady(extras, source);
      return;
    }
    // Reached only when the index is out of date, so an unchanged file costs a hash and a lookup
    // but no read into a `CompactHie`.
    if (!hie) {
      if (!extras.ideNc) throw std::runtime_error("no name cache to read " + path.string());
      auto read = ghc::CompactHie::read(path.string(), extras.ideNc);
      if (!read) throw std::runtime_error(read.error().text());
      hie = std::move(read).value();
    }
    indexHieFile(extras, summary, source, *hash, hie);
  });
}

std::vector<Types::FileDiagnostic>
writeAndIndexHieFile(Shake::ShakeExtras& extras, const ghc::DynFlags& settings,
                     const GHC::ModSummary& summary, const lsp::NormalizedFilePath& source,
                     const std::filesystem::path& builtHie,
                     std::shared_ptr<const ghc::CompactHie> hie) {
  auto ds = catchGenerationFailures(settings, hieWriteSource, [&] {
    writeFileAtomically(extras, summary.ms_location.hieFile,
                        [&](const std::filesystem::path& temp) {
                          // Without `overwrite_existing`, `copy_file` fails if the temporary file
                          // already exists.
                          std::filesystem::copy_file(
                              builtHie, temp, std::filesystem::copy_options::overwrite_existing);
                        });
  });
  // After a failed publication the target may hold an earlier file or none, so it must not be
  // hashed and scheduled as this compile's.
  if (!ds.empty()) return ds;
  return indexPublishedHieFile(extras, settings, summary, source, std::move(hie));
}

void sendReferenceReady(const Shake::ShakeExtras& extras, const lsp::NormalizedFilePath& source) {
  if (extras.ideTesting.value && extras.client)
    extras.client->sendNotification(referenceReadyMethod, lsp::Json(source.path));
}

} // namespace Ruvudizaraz::ODU::Core::Compile
