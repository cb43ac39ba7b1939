// The compiler's logger as this layer models it: every message a compile
// reports goes through the session's log action, which log hooks wrap
// (newest outermost), the way the in-memory compiler hands each message to
// its logger. Messages come from the -ddump-json lines of the compile.
//
// Thread-safety: plain values; a log action may be called from any thread,
// so actions that keep state synchronise it themselves.
#pragma once

#include "ghc/Diagnostics.hpp"
#include "ghc/Name.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::GHC::Compat {

namespace reason {
// A warning raised under a warning flag, named by its constructor
// ("Opt_WarnUnusedImports").
struct WarningWithFlag {
  std::string flag;
  friend bool operator==(const WarningWithFlag&, const WarningWithFlag&) = default;
};
struct WarningWithoutFlag {
  friend bool operator==(const WarningWithoutFlag&, const WarningWithoutFlag&) = default;
};
struct ErrorWithoutFlag {
  friend bool operator==(const ErrorWithoutFlag&, const ErrorWithoutFlag&) = default;
};
} // namespace reason

using DiagnosticReason =
    std::variant<reason::WarningWithFlag, reason::WarningWithoutFlag, reason::ErrorWithoutFlag>;

// "WarningWithFlag Opt_WarnX", "WarningWithoutFlag", "ErrorWithoutFlag".
std::string showReason(const DiagnosticReason& r);

namespace mc {
struct MCOutput {};
struct MCFatal {};
struct MCInteractive {};
struct MCDump {};
struct MCInfo {};
// A diagnostic: its severity as the compiler gave it, its reason and code.
struct MCDiagnostic {
  ghc::Severity severity = ghc::Severity::Warning;
  DiagnosticReason reason;
  std::optional<std::string> code;
};
} // namespace mc

using MessageClass = std::variant<mc::MCOutput, mc::MCFatal, mc::MCInteractive, mc::MCDump,
                                  mc::MCInfo, mc::MCDiagnostic>;

// The message class of a decoded compiler message: warnings and errors are
// diagnostics (a flagged one with its flag), fatal messages are fatal, dumps,
// output and information keep their class.
MessageClass messageClass(const ghc::GhcMessage& m);

// Log flags: nothing in this layer reads them.
struct LogFlags {};

using LogAction = std::function<void(const LogFlags&, const MessageClass&, const ghc::SrcSpan&,
                                     const std::string& doc)>;
using LogHook = std::function<LogAction(LogAction)>;

// Which names print qualified. Messages arrive printed by the compiler, so
// this only records what a caller asked for.
enum class NamePprCtx { AlwaysQualify, QualifyUnlessInScope, NeverQualify };

// The layer's six-argument log action.
using LogActionCompat = std::function<void(const LogFlags&, const std::optional<DiagnosticReason>&,
                                           const std::optional<ghc::Severity>&, const ghc::SrcSpan&,
                                           NamePprCtx, const std::string& doc)>;

// A compiler log action calling `action` with the reason and severity of a
// diagnostic (absent for other classes) and `AlwaysQualify`.
LogAction logActionCompat(LogActionCompat action);

// A value: copies share nothing but the hooks' captured state.
struct Logger {
  std::vector<LogHook> hooks; // newest first
  LogAction base;             // the default action; empty: drop the message

  // The base action wrapped by every hook, the newest outermost.
  LogAction logAction() const;
};

Logger pushLogHook(LogHook hook, Logger logger);

// Hands each decoded message to the logger, in order. Spans are interned in
// `interner`.
void logMessages(const Logger& logger, ghc::Interner& interner,
                 const std::vector<ghc::GhcMessage>& messages);

} // namespace Ruvudizaraz::ODU::GHC::Compat
