// File contents and modification times, modification events, file-watch
// registration and path sharing.
#include "Ruvudizaraz/ODU/Core/FileStore.hpp"

#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"
#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/DirtyKeys.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Import/DependencyInformation.hpp"
#include "Ruvudizaraz/ODU/Session/Database.hpp"
#include "hiedb/Index.hpp"
#include "pretty/Show.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

namespace Ruvudizaraz::ODU::Core::FileStore {

using vesk::plugin::Priority;

// ---------------------------------------------------------------------------
// Log

pretty::Doc prettyLog(const Log& log) {
  return std::visit(
      [](const auto& l) -> pretty::Doc {
        using L = std::decay_t<decltype(l)>;
        // The branches are chosen at compile time for each alternative; the last one takes what
        // remains, LogShake, so a new alternative without a log member would not compile here.
        if constexpr (std::is_same_v<L, LogCouldNotIdentifyReverseDeps>) {
          return pretty::text("Could not identify reverse dependencies for") + pretty::text(" ") +
                 pretty::text(lsp::show(l.file));
        } else if constexpr (std::is_same_v<L, LogTypeCheckingReverseDeps>) {
          pretty::Doc deps = pretty::emptyDoc();
          if (l.deps) {
            std::vector<pretty::Doc> ds;
            for (const auto& f : *l.deps)
              ds.push_back(pretty::text(lsp::show(f)));
            deps = pretty::list(ds);
          }
          return pretty::text("Typechecking reverse dependencies for") + pretty::text(" ") +
                 pretty::text(lsp::show(l.file)) + pretty::text(":") + pretty::text(" ") +
                 pretty::align(deps);
        } else {
          return Shake::prettyLog(l.log);
        }
      },
      log);
}

std::string showLog(const Log& log, int precedence) {
  std::string body = std::visit(
      [](const auto& l) -> std::string {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, LogCouldNotIdentifyReverseDeps>) {
          return "LogCouldNotIdentifyReverseDeps " + lsp::show(l.file, 11);
        } else if constexpr (std::is_same_v<L, LogTypeCheckingReverseDeps>) {
          // Absent dependencies print as "Nothing" and an empty list as "(Just ...)" around it, so
          // the two cases stay apart in the text.
          std::string deps = "Nothing";
          if (l.deps) {
            std::vector<std::string> fs;
            for (const auto& f : *l.deps)
              fs.push_back(lsp::show(f));
            deps = "(Just " + pretty::showList(fs) + ")";
          }
          return "LogTypeCheckingReverseDeps " + lsp::show(l.file, 11) + " " + deps;
        } else {
          return "LogShake " + Shake::showLog(l.log, 11);
        }
      },
      log);
  return pretty::showParen(precedence > 10, body);
}

// ---------------------------------------------------------------------------
// Cutoff bytes

namespace {

// Writes the lowest `bytes` bytes of v, highest first: 258 in 4 bytes is 00 00 01 02.
void putBigEndian(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Two forms, told apart by the first byte. A value that fits in 32 bits is 00 and four big-endian
// bytes. Any other is 01, a sign byte, the length of the magnitude in eight big-endian bytes, and
// the magnitude with its lowest byte first. So 2^32 has length 5 and the magnitude 00 00 00 00 01.
void putInteger(std::string& out, std::int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) {
    out.push_back('\x00');
    putBigEndian(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 4);
    return;
  }
  out.push_back('\x01');
  out.push_back(v < 0 ? '\xff' : '\x01');
  // The magnitude of INT64_MIN does not fit in a signed value.
  std::uint64_t mag = v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  std::string le;
  // Zero takes the short form above, so the magnitude has at least one byte here, and no high zero
  // bytes are written: equal values give equal bytes.
  while (mag != 0) {
    le.push_back(static_cast<char>(mag & 0xff));
    mag >>= 8;
  }
  putBigEndian(out, le.size(), 8);
  out += le;
}

} // namespace

// Four bytes with no tag. The bytes of a modification time are at least ten, five for each of its
// two integers, so the version of an open document cannot be mistaken for a time on disk.
std::string vfsVersionBytes(std::int32_t version) {
  std::string out;
  putBigEndian(out, static_cast<std::uint32_t>(version), 4);
  return out;
}

// Writes the time in seconds as a reduced fraction, numerator then denominator. For 1,500,000,000
// ns the common divisor is 500,000,000, which leaves 3/2 and the bytes 00 00 00 00 03 00 00 00 00
// 02. A time of zero is written as 0/1.
std::string modificationTimeBytes(const ModificationTime& t) {
  // p picoseconds over 10^12 reduces to the same fraction as ns over 10^9.
  constexpr std::int64_t perSecond = 1'000'000'000;
  std::int64_t ns = t.nanoseconds;
  // The divisor is taken from the unsigned magnitude, as negating INT64_MIN would overflow; the
  // sign stays with ns in the division below.
  std::uint64_t mag = ns < 0 ? ~static_cast<std::uint64_t>(ns) + 1 : static_cast<std::uint64_t>(ns);
  std::int64_t g = static_cast<std::int64_t>(std::gcd(mag, static_cast<std::uint64_t>(perSecond)));
  if (g == 0) g = perSecond; // ns == 0: 0/1
  std::string out;
  putInteger(out, ns / g);
  putInteger(out, perSecond / g);
  return out;
}

bool isInterfaceFileExtension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  // Everything from the last dot on is compared whole: "A.hi-boot" gives ".hi-boot", and
  // "A.hi.bak" gives ".bak", which is not an interface.
  std::string_view ext = name.substr(dot);
  for (std::string_view e : {".hi", ".hi-boot", ".hie", ".hie-boot", ".core"})
    if (ext == e) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Rules

namespace {

// ENOTDIR means that a parent in the path is not a directory, so the file cannot be there either.
// Both cases count as plain absence, not as a read error.
bool isMissing(const IOError& e) {
  return e.errnoValue == ENOENT || e.errnoValue == ENOTDIR;
}

// Runs in the notification handlers' process-wide sense: one single-file
// registration per computation of a file's AddWatchedFile key.
std::string freshWatchId() {
  // The unique number keeps each registration apart from the others that share the prefix.
  return std::string(globalFileWatchesId) + "-" + std::to_string(Types::newUniqueID());
}

// Whether a clean-up of missing files is already waiting in the index queue.
struct IndexCleanupVar {
  std::shared_ptr<std::atomic<bool>> pending;
};

} // namespace

std::pair<std::optional<std::string>, Shake::IdeResult<FileVersion>>
getModificationTimeImpl(vesk::graph::Action& a, bool missingFileDiagnostics,
                        const NormalizedFilePath& file) {
  // An open document goes by the editor's version, and the disk is not asked. The rerun in every
  // build is what picks up the next edit, and also the closing of the document.
  if (auto vf = Shake::getVirtualFile(a, file)) {
    a.alwaysRerun();
    return {vfsVersionBytes(vf->version), {{}, FileVersion{VFSVersion{vf->version}}}};
  }
  const std::string& path = lsp::fromNormalizedFilePath(file);
  // Interfaces are the server's own outputs (its cache) or installed ones:
  // never watched, or the client reports each of our writes back to us.
  const bool interface = isInterfaceFileExtension(path);
  // Asking for AddWatchedFile may itself register a watch for this one file. If that gives true,
  // the rule waits to be dirtied; if false, it has to look at the disk in every build. An
  // interface does neither, so its stored time stays until something drops it, as
  // resetInterfaceStore does.
  if (!interface && Shake::use_(a, AddWatchedFile{}, file)) {
    // Rerun when dirtied by a watched-file event, or when the file opens.
    (void)Shake::use_(a, IsFileOfInterest{}, file);
  } else if (!interface) {
    a.alwaysRerun();
  }
  auto t = getModTime(path);
  if (auto* m = std::get_if<ModTime>(&t)) {
    ModificationTime mt{m->nanoseconds};
    return {modificationTimeBytes(mt), {{}, FileVersion{mt}}};
  }
  const auto& err = std::get<IOError>(t);
  Shake::IdeResult<FileVersion> r;
  // Any failure gives a result without a version. A missing file gets a diagnostic only when the
  // key asks for one, while other errors are reported in either case.
  if (!isMissing(err))
    r.diagnostics = {
        Types::ideErrorText(file, "IO error while reading " + path + ", " + err.message())};
  else if (missingFileDiagnostics)
    r.diagnostics = {Types::ideErrorText(file, "File does not exist: " + path)};
  return {std::nullopt, std::move(r)};
}

Shake::IdeResult<std::pair<FileVersion, std::optional<std::string>>>
getFileContentsImpl(vesk::graph::Action& a, const NormalizedFilePath& file) {
  // Asking for the version makes this rule depend on it, so the contents are worked out again when
  // the version changes. The text is set only for an open document; without it the caller has to
  // read the disk itself.
  FileVersion version = Shake::use_(a, GetModificationTime, file);
  std::optional<std::string> text;
  if (auto vf = Shake::getVirtualFile(a, file)) text = vf->text.toString();
  return {{}, std::pair{version, std::move(text)}};
}

// Only a version taken from the disk holds a time; the version of an open document is a counter
// and gives none.
std::optional<UTCTime> modificationTime(const FileVersion& v) {
  if (const auto* m = std::get_if<ModificationTime>(&v))
    return UTCTime(std::chrono::nanoseconds(m->nanoseconds));
  return std::nullopt;
}

std::pair<UTCTime, std::optional<std::string>> getFileContents(vesk::graph::Action& a,
                                                               const NormalizedFilePath& file) {
  auto [version, text] = Shake::use_(a, GetFileContents{}, file);
  if (auto t = modificationTime(version)) return {*t, std::move(text)};
  // Reached only when the version came from an open document. With unsaved edits the text is newer
  // than anything on disk, so the current time stands for it; otherwise the file's own time on
  // disk is used.
  IsFileOfInterestResult foi = Shake::use_(a, IsFileOfInterest{}, file);
  const auto* is = std::get_if<IsFOI>(&foi);
  if (is && std::holds_alternative<Modified>(is->status))
    return {
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
        std::move(text)};
  auto t = getModTime(lsp::fromNormalizedFilePath(file));
  // Here a missing file is an error too: the function has to return a time and has none to give.
  if (auto* e = std::get_if<IOError>(&t)) throw std::runtime_error(e->message());
  return {UTCTime(std::chrono::nanoseconds(std::get<ModTime>(t).nanoseconds)), std::move(text)};
}

namespace {

bool addWatchedFile(vesk::graph::Action& a, const IsWatched& isWatched,
                    const NormalizedFilePath& file) {
  bool watched = isWatched(a, file);
  bool inWorkspace = IdeConfiguration::isWorkspaceFile(a, file);
  // A file that the workspace globs already cover needs no registration of its own.
  if (watched) return true;
  // Files outside the workspace get no watch, and the false result makes getModificationTimeImpl
  // look at the disk in every build.
  if (!inWorkspace) return false;
  const auto& client = Shake::getShakeExtras(a).client;
  if (!client) return false;
  // The path is escaped because the client reads it as a pattern: a name with '[' or '*' in it
  // must match only itself.
  return registerFileWatches(*client, {escapeGlob(lsp::fromNormalizedFilePath(file))},
                             freshWatchId());
}

} // namespace

vesk::graph::Rules fileStoreRules(Recorder recorder, IsWatched isWatched) {
  auto shakeRecorder = vesk::plugin::cmapWithPrio<Shake::Log, Log>(
      [](const Shake::Log& m) { return LogShake{m}; }, recorder);
  vesk::graph::Rules rules;
  // With early cutoff, a time that is worked out again but has the same bytes does not make the
  // rules that depend on it run again.
  rules += Shake::defineEarlyCutoff<GetModificationTime_>(
      shakeRecorder,
      Shake::Rule<GetModificationTime_>{
          [](vesk::graph::Action& a, const GetModificationTime_& k, const NormalizedFilePath& f) {
            return getModificationTimeImpl(a, k.missingFileDiagnostics, f);
          }});
  rules += Shake::define<GetFileContents>(
      shakeRecorder, [](vesk::graph::Action& a, const GetFileContents&,
                        const NormalizedFilePath& f) { return getFileContentsImpl(a, f); });
  rules += Shake::defineNoDiagnostics<AddWatchedFile>(
      shakeRecorder,
      [isWatched = std::move(isWatched)](vesk::graph::Action& a, const AddWatchedFile&,
                                         const NormalizedFilePath& f) -> std::optional<bool> {
        return addWatchedFile(a, isWatched, f);
      });
  // Puts the shared clean-up flag among the session's globals, where setSomethingModified looks
  // for it.
  rules.step([](vesk::graph::RuleRegistry& registry) {
    Shake::ShakeExtras* extras = Shake::getShakeExtrasRules(registry);
    if (!extras) return registry.fail("missing ShakeExtras");
    auto r = Shake::addIdeGlobalExtras(*extras,
                                       IndexCleanupVar{std::make_shared<std::atomic<bool>>(false)});
    if (!r) registry.fail(r.error().message);
  });
  return rules;
}

// ---------------------------------------------------------------------------
// Modification events

void setFileModified(Recorder recorder, Shake::VFSChange vfs, Shake::IdeState& ide, bool saved,
                     const NormalizedFilePath& file) {
  Shake::ShakeExtras& extras = *ide.shakeExtras;
  // Read before anything is marked, so a failure here throws with no dirty key recorded and no
  // session restarted.
  auto options = Shake::getIdeOptionsIO(extras);
  if (!options) throw std::runtime_error(options.error().message);
  vesk::plugin::CheckParents checks = options.value().optCheckParents
                                          ? options.value().optCheckParents()
                                          : vesk::plugin::CheckParents::CheckOnSave;
  // Without the option set, the policy is CheckOnSave, and the parents are then checked only if
  // `saved` is true.
  bool checkParents = checks == vesk::plugin::CheckParents::NeverCheck    ? false
                      : checks == vesk::plugin::CheckParents::CheckOnSave ? saved
                                                                          : true;
  // The trailing call runs the function that recordDirtyKeys returns. The mark has to be made
  // before the restart, so that the new session finds the file's time out of date.
  Shake::recordDirtyKeys(extras, GetModificationTime, {file})();
  extras.restartShakeSession(std::move(vfs), lsp::fromNormalizedFilePath(file) + " (modified)", {});
  // Comes after the restart, so that the check is queued for the new session and not for the one
  // being replaced.
  if (checkParents) typecheckParents(std::move(recorder), ide, file);
}

void typecheckParents(Recorder recorder, Shake::IdeState& ide, const NormalizedFilePath& file) {
  // Recorder and file are captured by value because the body runs later, after this function has
  // returned.
  auto body = [recorder, file](vesk::graph::Action& a) {
    auto graph = Shake::useNoFile_(a, GetModuleGraph{});
    auto deps = Import::transitiveReverseDependencies(file, *graph);
    // No value means that the file could not be placed in the module graph, which differs from a
    // file with no dependants: that one gives an empty list and goes on below.
    if (!deps) {
      vesk::plugin::logWith(recorder, Priority::Info, Log(LogCouldNotIdentifyReverseDeps{file}));
      return;
    }
    vesk::plugin::logWith(recorder, Priority::Info, Log(LogTypeCheckingReverseDeps{file, deps}));
    (void)Shake::uses(a, GetModIface{}, *deps);
  };
  // Not waited for: the parents are checked in whatever session is current.
  (void)Shake::shakeEnqueue(*ide.shakeExtras,
                            Shake::mkDelayedAction<void>("ParentTC", Priority::Debug, body));
}

void setSomethingModified(Shake::VFSChange vfs, Shake::IdeState& ide,
                          const std::vector<vesk::graph::Key>& keys, const std::string& reason) {
  Shake::ShakeExtras& extras = *ide.shakeExtras;
  auto cleanup = Shake::getIdeGlobalExtras<IndexCleanupVar>(extras);
  // Without the registered flag each call gets a fresh one, so scans are still queued but bursts
  // are no longer merged.
  std::shared_ptr<std::atomic<bool>> pending =
      cleanup ? cleanup.value().pending : std::make_shared<std::atomic<bool>>(false);
  extras.dirtyKeys.with([&](vesk::graph::KeySet& ks) {
    // A burst of events (a branch switch) asks for one scan of the index,
    // not one per event: while a scan waits in the queue, it serves them all.
    if (!pending->exchange(true) && extras.hiedbWriter.indexQueue)
      extras.hiedbWriter.indexQueue->push([pending](Session::HieDbAccess& db) -> hiedb::Status {
        // Cleared first: files deleted during the scan get a scan of their own.
        pending->store(false);
        auto r = db([](hiedb::HieDb& d) { return hiedb::deleteMissingRealFiles(d); });
        if (!r) return r.error();
        return hiedb::success();
      });
    for (const auto& k : keys)
      ks.insert(k);
  });
  // The restart follows the marking, so the new session starts with these keys already dirty.
  extras.restartShakeSession(std::move(vfs), reason, {});
}

// Only Changed events matter here: the stored time is dropped and will be read again, while
// created and deleted files are left alone.
void resetFileStore(Shake::IdeState& ide, const FileChanges& changes) {
  for (const auto& [file, type] : changes)
    if (type == lsp::FileChangeType::Changed)
      Shake::deleteValue(*ide.shakeExtras, GetModificationTime, file);
}

void resetInterfaceStore(Shake::ShakeExtras& extras, const NormalizedFilePath& file) {
  Shake::deleteValue(extras, GetModificationTime, file);
}

// ---------------------------------------------------------------------------
// File watching

bool isWatchSupported(const Client& client) {
  return lsp::supportsWatchedFilesRegistration(client.clientCapabilities());
}

bool registerFileWatches(const Client& client, const std::vector<std::string>& patterns,
                         const std::string& id) {
  // False tells the caller that no watch was asked for, so it must find out about changes in
  // another way.
  if (!isWatchSupported(client)) return false;
  lsp::DidChangeWatchedFilesRegistrationOptions options;
  constexpr unsigned kind = static_cast<unsigned>(lsp::WatchKind::Create) |
                            static_cast<unsigned>(lsp::WatchKind::Change) |
                            static_cast<unsigned>(lsp::WatchKind::Delete);
  for (const auto& p : patterns)
    options.watchers.push_back(lsp::FileSystemWatcher{p, kind});
  lsp::RegistrationParams params;
  params.registrations.push_back(
      lsp::Registration{id, "workspace/didChangeWatchedFiles", lsp::Json(options)});
  // The reply is ignored, so true means that the request was handed to the client, not that the
  // client has accepted it.
  client.sendRequest("client/registerCapability", lsp::Json(params),
                     [](std::variant<lsp::Json, lsp::ResponseError>) {});
  return true;
}

std::string escapeGlob(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // A lone ']' is literal already; bracketing it would be read as an
    // empty class by some clients.
    if (c == '*' || c == '?' || c == '[' || c == '{' || c == '}') {
      // A class of one character matches just that character: "/a/[x].hs" becomes "/a/[[]x].hs".
      out.push_back('[');
      out.push_back(c);
      out.push_back(']');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Path sharing

namespace {

// Thread-safety: one lock around every lookup-or-insert. Nodes never move or
// go, so a reference to a stored path stays valid.
class PathTable {
public:
  const std::string& share(std::string_view path) {
    std::lock_guard lock(mutex_);
    // The lookup works on the view itself, so a path already in the table costs no new string; one
    // is built only on the first request.
    auto it = paths_.find(path);
    if (it != paths_.end()) return *it;
    return *paths_.emplace(path).first;
  }

private:
  struct Hash {
    using is_transparent = void;
    // Stored strings are hashed through the same view type as the lookups, so both forms of a path
    // land in the same bucket. The lookup by view also needs the transparent std::equal_to<> in
    // the set's type.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mutex_;
  std::unordered_set<std::string, Hash, std::equal_to<>> paths_;
};

} // namespace

const std::string& shareFilePath(std::string_view path) {
  // The one process-wide table the sharing is for; never emptied.
  static PathTable table;
  return table.share(path);
}

} // namespace Ruvudizaraz::ODU::Core::FileStore
