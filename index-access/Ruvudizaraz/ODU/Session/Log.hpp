// The log vocabulary of session loading: the index database, the busy
// retry, the library-directory lookup and the session loader report
// through it. Each message has a pretty form (prettyLog) and a text form
// (showLog).
#pragma once

#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Types/KnownTargets.hpp"
#include "hie-bios/Types.hpp"
#include "pretty/Doc.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

struct LogSettingInitialDynFlags {};
struct LogGetInitialGhcLibDirDefaultCradleFail {
  hiebios::CradleError error;
  std::string rootDir;
  std::optional<std::string> hieYaml;
  hiebios::Cradle cradle;
};
struct LogGetInitialGhcLibDirDefaultCradleNone {};
struct LogHieDbRetry {
  int64_t delay;
  int64_t maxDelay;
  int retriesRemaining;
  std::string exception; // display text
};
struct LogHieDbRetriesExhausted {
  int64_t baseDelay;
  int64_t maxDelay;
  int retriesRemaining;
  std::string exception;
};
struct LogHieDbWriterThreadSQLiteError {
  std::string error;
};
struct LogHieDbWriterThreadException {
  std::string exception;
};
// A damaged index file was renamed to `movedTo` and a new one started.
struct LogHieDbMovedAside {
  std::string location;
  std::string movedTo;
  std::string error; // why the file could not be used
};
// The user's cache directory could not be written: a private one is used.
struct LogCacheDirUnusable {
  std::string reason;
  std::string fallback;
};
struct LogInterfaceFilesCacheDir {
  std::string dir;
};
struct LogKnownFilesUpdated {
  Types::KnownTargets targets;
};
struct LogMakingNewHscEnv {
  std::vector<std::string> unitIds;
};
struct LogDLLLoadError {
  std::string error;
};
struct LogCradlePath {
  std::string path;
};
struct LogCradleNotFound {
  std::string path;
};
using SessionLoadingResult =
    std::variant<std::vector<hiebios::CradleError>,
                 std::pair<hiebios::ComponentOptions, std::string /* libdir */>>;
struct LogSessionLoadingResult {
  SessionLoadingResult result;
};
struct LogCradle {
  hiebios::Cradle cradle;
};
struct LogNoneCradleFound {
  std::string path;
};
// Dependency files with their modification times (none when unreadable).
using DependencyInfo = std::map<std::string, std::optional<int64_t>>;
struct LogNewComponentCache {
  std::vector<Types::FileDiagnostic> diagnostics;
  std::optional<std::string> session; // the session's text form, when there is one
  DependencyInfo dependencies;
};
struct LogHieBios {
  hiebios::Log log;
};

using Log = std::variant<LogSettingInitialDynFlags, LogGetInitialGhcLibDirDefaultCradleFail,
                         LogGetInitialGhcLibDirDefaultCradleNone, LogHieDbRetry,
                         LogHieDbRetriesExhausted, LogHieDbWriterThreadSQLiteError,
                         LogHieDbWriterThreadException, LogHieDbMovedAside, LogCacheDirUnusable,
                         LogInterfaceFilesCacheDir, LogKnownFilesUpdated, LogMakingNewHscEnv,
                         LogDLLLoadError, LogCradlePath, LogCradleNotFound, LogSessionLoadingResult,
                         LogCradle, LogNoneCradleFound, LogNewComponentCache, LogHieBios>;

pretty::Doc prettyLog(const Log& log);
std::string showLog(const Log& log, int precedence = 0);

// The log action handed to the cradle library: its messages as LogHieBios at
// the priority of the same name.
hiebios::LogAction cradleLogAction(const vesk::plugin::Recorder<Log>& recorder);

vesk::plugin::Priority priorityOf(hiebios::Severity s);

// What a user is told when the cache directory cannot be used.
std::string cacheDirUnusableMessage(const LogCacheDirUnusable& l);

// "GHC installation not found in libdir: <dir>"
std::string ghcInstallationNotFound(const std::string& libdir);

} // namespace Ruvudizaraz::ODU::Session
