// The build service's log messages: what sessions, restarts, delayed actions,
// rule runs and diagnostics publication report, with their pretty and plain
// text forms. Plain values; the functions are pure and thread-safe.
#pragma once

#include "Ruvudizaraz/ODU/Types/Action.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "pretty/Doc.hpp"
#include "vesk-graph/Key.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Shake {

struct LogCreateHieDbExportsMapStart {};
struct LogCreateHieDbExportsMapFinish {
  std::int64_t size = 0;
};
struct LogBuildSessionRestart {
  std::string reason;
  std::vector<Types::DelayedAction<>> actions;
  vesk::graph::KeySet keys;
  double abortDuration = 0;
  std::optional<std::string> profilePath;
};
struct LogBuildSessionRestartTakingTooLong {
  double seconds = 0;
};
struct LogDelayedAction {
  Types::DelayedAction<> action;
  double seconds = 0;
};
// The exception's text is taken when the record is built.
struct LogBuildSessionFinish {
  std::optional<std::string> exception;
};
struct LogDiagsDiffButNoLspEnv {
  std::vector<Types::FileDiagnostic> diagnostics;
};
struct LogDefineEarlyCutoffRuleNoDiagHasDiag {
  Types::FileDiagnostic diagnostic;
};
struct LogDefineEarlyCutoffRuleCustomNewnessHasDiag {
  Types::FileDiagnostic diagnostic;
};
// A build profile that could not be written (a missing directory, say).
struct LogProfileNotWritten {
  std::string path;
  std::string error;
};

using Log = std::variant<LogCreateHieDbExportsMapStart, LogCreateHieDbExportsMapFinish,
                         LogBuildSessionRestart, LogBuildSessionRestartTakingTooLong,
                         LogDelayedAction, LogBuildSessionFinish, LogDiagsDiffButNoLspEnv,
                         LogDefineEarlyCutoffRuleNoDiagHasDiag,
                         LogDefineEarlyCutoffRuleCustomNewnessHasDiag, LogProfileNotWritten>;

// "1.23s", "2m03s", "1h05m": two decimals below a minute.
std::string showDuration(double seconds);

pretty::Doc prettyLog(const Log& log);
// prettyLog laid out and rendered without colour.
std::string renderLog(const Log& log);
// Constructor-application text form.
std::string showLog(const Log& log, int precedence = 0);

} // namespace Ruvudizaraz::ODU::Core::Shake
