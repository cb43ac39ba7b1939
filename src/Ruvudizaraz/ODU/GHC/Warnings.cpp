// The capturing log hook.
#include "Ruvudizaraz/ODU/GHC/Warnings.hpp"

namespace Ruvudizaraz::ODU::GHC {

Compat::LogHook captureHook(std::shared_ptr<WarningCapture> capture, std::string source,
                            ghc::DynFlags settings) {
  return [capture, source, settings](Compat::LogAction) -> Compat::LogAction {
    // The given action is dropped: captured messages reach neither older
    // hooks nor the default output.
    return [capture, source, settings](const Compat::LogFlags&, const Compat::MessageClass& cls,
                                       const ghc::SrcSpan& span, const std::string& doc) {
      std::optional<Compat::DiagnosticReason> reason;
      if (auto* d = std::get_if<Compat::mc::MCDiagnostic>(&cls)) reason = d->reason;
      MsgEnvelope m =
          Compat::mkWarnMsg(settings, reason, span, Compat::NamePprCtx::AlwaysQualify, doc);
      std::vector<FileDiagnostic> ds;
      {
        std::lock_guard lock(capture->textsMutex);
        ds = diagFromErrMsg(capture->texts.asTextOf(), source, settings, m);
      }
      std::vector<CapturedWarning> captured;
      for (auto& d : ds) {
        if (reason) {
          d.diagnostic.code.reset();
          if (auto* w = std::get_if<Compat::reason::WarningWithFlag>(&*reason))
            if (auto name = ghc::warningFlagName(w->flag))
              d.diagnostic.code = lsp::DiagnosticCode{"-W" + std::string(*name)};
        }
        captured.emplace_back(reason, std::move(d));
      }
      Control::Concurrent::Strict::modifyVar_(
          capture->cell, [&](const std::vector<std::vector<CapturedWarning>>& old) {
            auto next = old;
            next.insert(next.begin(), captured);
            return next;
          });
    };
  };
}

} // namespace Ruvudizaraz::ODU::GHC
