// Compiler messages as tagged diagnostics, and the capturing log hook.
#include "Ruvudizaraz/ODU/GHC/Warnings.hpp"

namespace Ruvudizaraz::ODU::GHC {

// Turns compiler messages into diagnostics paired with their reasons. A message handed over as a
// value and one caught by the hook take the same path: this overload wraps it as a warning
// envelope, has diagFromErrMsg build the diagnostics and sets their codes. The hook stores its
// results in a WarningCapture, which it shares with whoever collects them.
std::vector<CapturedWarning> warningsOf(TextOf texts, const std::string& source,
                                        const ghc::DynFlags& settings,
                                        const Compat::MessageClass& cls, const ghc::SrcSpan& span,
                                        const std::string& doc) {
  std::optional<Compat::DiagnosticReason> reason;
  if (auto* d = std::get_if<Compat::mc::MCDiagnostic>(&cls)) reason = d->reason;
  MsgEnvelope m = Compat::mkWarnMsg(settings, reason, span, Compat::NamePprCtx::AlwaysQualify, doc);
  std::vector<CapturedWarning> captured;
  for (auto& d : diagFromErrMsg(texts, source, settings, m)) {
    if (reason) {
      // Cleared first, so a reason without a flag, or a flag that has no name in the table, ends
      // with no code at all.
      d.diagnostic.code.reset();
      if (auto* w = std::get_if<Compat::reason::WarningWithFlag>(&*reason))
        if (auto name = ghc::warningFlagName(w->flag))
          d.diagnostic.code = lsp::DiagnosticCode{"-W" + std::string(*name)};
    }
    captured.emplace_back(reason, std::move(d));
  }
  return captured;
}

std::vector<CapturedWarning> warningsOf(DiskTexts& texts, ghc::Interner& interner,
                                        const std::string& source, const ghc::DynFlags& settings,
                                        const std::vector<ghc::GhcMessage>& messages) {
  std::vector<CapturedWarning> out;
  for (const auto& m : messages)
    for (auto& w : warningsOf(texts.asTextOf(), source, settings, Compat::messageClass(m),
                              toSrcSpan(interner, m.span), m.text))
      out.push_back(std::move(w));
  return out;
}

Compat::LogHook captureHook(std::shared_ptr<WarningCapture> capture, std::string source,
                            ghc::DynFlags settings) {
  // Everything is captured by value: the hook shares ownership of the capture and has its own
  // source and settings, so it may outlive this call.
  return [capture, source, settings](Compat::LogAction) -> Compat::LogAction {
    // The given action is dropped: captured messages reach neither older
    // hooks nor the default output.
    return [capture, source, settings](const Compat::LogFlags&, const Compat::MessageClass& cls,
                                       const ghc::SrcSpan& span, const std::string& doc) {
      // Held during the conversion as well, since that reads the capture's texts. The mutex is not
      // recursive, so nothing called under it may log through this hook.
      std::lock_guard lock(capture->mutex);
      for (auto& w : warningsOf(capture->texts.asTextOf(), source, settings, cls, span, doc))
        capture->warnings.push_back(std::move(w));
    };
  };
}

} // namespace Ruvudizaraz::ODU::GHC
