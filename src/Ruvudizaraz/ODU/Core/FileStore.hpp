// The file store: where the build graph learns which version of a source
// file is current and what its text is (the open document's version and
// text, or the modification time on disk), how edits, saves, closes and
// watched-file events make those answers stale and restart the build, how
// the client is asked to watch files, and the process-wide sharing of file
// path texts.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "lsp/ProtocolWorkspace.hpp"
#include "vesk-graph/Action.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core::FileStore {

using lsp::NormalizedFilePath;

struct LogCouldNotIdentifyReverseDeps {
  NormalizedFilePath file;
};
struct LogTypeCheckingReverseDeps {
  NormalizedFilePath file;
  std::optional<std::vector<NormalizedFilePath>> deps;
};
struct LogShake {
  Shake::Log log;
};
using Log = std::variant<LogCouldNotIdentifyReverseDeps, LogTypeCheckingReverseDeps, LogShake>;
using Recorder = vesk::plugin::Recorder<Log>;

pretty::Doc prettyLog(const Log& log);
std::string showLog(const Log& log, int precedence = 0);

// Whether the client's start-up watchers cover a file.
using IsWatched = std::function<bool(vesk::graph::Action&, const NormalizedFilePath&)>;

// ---------------------------------------------------------------------------
// Contents and modification times

using UTCTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Early-cutoff bytes: an open document's version (4 bytes, big-endian), or a
// modification time as its reduced fraction of seconds, numerator then
// denominator, each a short (0x00 + 4 bytes) or long (0x01, sign, 8-byte
// length, magnitude least significant byte first) integer.
std::string vfsVersionBytes(std::int32_t version);
std::string modificationTimeBytes(const ModificationTime& t);

// The extensions of files whose time is never looked at again on its own.
bool isInterfaceFileExtension(std::string_view path);

// The GetModificationTime, GetFileContents and AddWatchedFile rules.
vesk::graph::Rules fileStoreRules(Recorder recorder, IsWatched isWatched);

std::pair<std::optional<std::string>, Shake::IdeResult<FileVersion>>
getModificationTimeImpl(vesk::graph::Action& a, bool missingFileDiagnostics,
                        const NormalizedFilePath& file);
Shake::IdeResult<std::pair<FileVersion, std::optional<std::string>>>
getFileContentsImpl(vesk::graph::Action& a, const NormalizedFilePath& file);

// A time stamp and, for an open document, its text; depends on the file's
// GetFileContents key. An unsaved document is stamped now.
std::pair<UTCTime, std::optional<std::string>> getFileContents(vesk::graph::Action& a,
                                                               const NormalizedFilePath& file);
std::optional<UTCTime> modificationTime(const FileVersion& v);

// ---------------------------------------------------------------------------
// Modification events

// Marks the file's modification time dirty and restarts with
// "<path> (modified)"; then, as the check-parents setting says, queues the
// typecheck of the files that import it ("ParentTC").
void setFileModified(Recorder recorder, Shake::VFSChange vfs, Shake::IdeState& ide, bool saved,
                     const NormalizedFilePath& file);
void typecheckParents(Recorder recorder, Shake::IdeState& ide, const NormalizedFilePath& file);

// Marks the keys dirty, asks the index writer to drop the entries of files
// that no longer exist, and restarts with the reason. Requests that come
// while one such clean-up is still queued share it.
void setSomethingModified(Shake::VFSChange vfs, Shake::IdeState& ide,
                          const std::vector<vesk::graph::Key>& keys, const std::string& reason);

using FileChanges = std::vector<std::pair<NormalizedFilePath, lsp::FileChangeType>>;

// Drops the stored modification time of every changed file (created and
// deleted ones are the file-exists cache's business). No restart.
void resetFileStore(Shake::IdeState& ide, const FileChanges& changes);
void resetInterfaceStore(Shake::ShakeExtras& extras, const NormalizedFilePath& file);

// ---------------------------------------------------------------------------
// File watching by the client

inline constexpr std::string_view globalFileWatchesId = "globalFileWatches";

bool isWatchSupported(const Client& client);
// Sends one registration with a watcher (kind 7) per pattern; true when it
// was sent. The answer is not waited for.
bool registerFileWatches(const Client& client, const std::vector<std::string>& patterns,
                         const std::string& id = std::string(globalFileWatchesId));
// The path as a pattern matching only itself: glob characters are bracketed.
std::string escapeGlob(std::string_view path);

// ---------------------------------------------------------------------------
// Path sharing

// One stored copy per distinct path text for the whole process; the answer
// equals the argument and lives until the process ends. Thread-safe.
const std::string& shareFilePath(std::string_view path);

} // namespace Ruvudizaraz::ODU::Core::FileStore
