// The modelled compiler logger: hooks, message classes, the compat action.
#include "Ruvudizaraz/ODU/GHC/Compat/Logger.hpp"

#include "Ruvudizaraz/ODU/GHC/Error.hpp"

namespace Ruvudizaraz::ODU::GHC::Compat {

std::string showReason(const DiagnosticReason& r) {
  if (auto* w = std::get_if<reason::WarningWithFlag>(&r)) return "WarningWithFlag " + w->flag;
  if (std::holds_alternative<reason::WarningWithoutFlag>(r)) return "WarningWithoutFlag";
  // The only alternative left after the two tests; a new reason type would need its own branch
  // above, or it would be shown as this one.
  return "ErrorWithoutFlag";
}

MessageClass messageClass(const ghc::GhcMessage& m) {
  using ghc::Severity;
  switch (m.severity) {
  case Severity::Output:
    return mc::MCOutput{};
  case Severity::Dump:
    return mc::MCDump{};
  case Severity::Interactive:
    return mc::MCInteractive{};
  case Severity::Info:
    return mc::MCInfo{};
  case Severity::Fatal:
    return mc::MCFatal{};
  case Severity::Warning: {
    // GHC writes the reason's constructor; "NoReason" or none is a warning
    // without a flag.
    if (m.reason && m.warningFlag)
      return mc::MCDiagnostic{m.severity, reason::WarningWithFlag{*m.reason}, m.code()};
    // Only a flagged warning carries a code; here it is left empty. Unflagged errors below do the
    // same.
    return mc::MCDiagnostic{m.severity, reason::WarningWithoutFlag{}, std::nullopt};
  }
  case Severity::Error:
    // An error raised because its warning was made fatal keeps the flag.
    if (m.reason && m.warningFlag)
      return mc::MCDiagnostic{m.severity, reason::WarningWithFlag{*m.reason}, m.code()};
    return mc::MCDiagnostic{m.severity, reason::ErrorWithoutFlag{}, std::nullopt};
  }
  // Reached only by a severity value that no case above handles, which then counts as plain
  // output.
  return mc::MCOutput{};
}

LogAction logActionCompat(LogActionCompat action) {
  return [action = std::move(action)](const LogFlags& flags, const MessageClass& cls,
                                      const ghc::SrcSpan& span, const std::string& doc) {
    // Only diagnostics have a reason and severity to pass on. Fatal messages take the other
    // branch, so the action receives both as absent for them too.
    if (auto* d = std::get_if<mc::MCDiagnostic>(&cls))
      action(flags, d->reason, d->severity, span, NamePprCtx::AlwaysQualify, doc);
    else
      action(flags, std::nullopt, std::nullopt, span, NamePprCtx::AlwaysQualify, doc);
  };
}

LogAction Logger::logAction() const {
  // Calling an empty std::function throws, so a missing base becomes an action that does nothing;
  // the hooks still wrap it and still see each message that reaches them.
  LogAction act = base ? base : LogAction([](auto&&...) {});
  // Hooks are stored newest first, so walking backwards wraps the oldest first. With hooks {h2,
  // h1} the result is h2(h1(base)), and h2 sees a message before h1 does.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    act = (*it)(std::move(act));
  return act;
}

Logger pushLogHook(LogHook hook, Logger logger) {
  // Inserting at the front keeps the newest-first order that logAction relies on.
  logger.hooks.insert(logger.hooks.begin(), std::move(hook));
  return logger;
}

void logMessages(const Logger& logger, ghc::Interner& interner,
                 const std::vector<ghc::GhcMessage>& messages) {
  // Built once for the batch, so each hook wraps once per call and any state it sets up while
  // wrapping spans all these messages.
  LogAction act = logger.logAction();
  for (const auto& m : messages)
    act(LogFlags{}, messageClass(m), toSrcSpan(interner, m.span), m.text);
}

} // namespace Ruvudizaraz::ODU::GHC::Compat
