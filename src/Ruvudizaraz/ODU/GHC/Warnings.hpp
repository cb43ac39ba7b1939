// The warnings of a compile as diagnostics: each compiler message becomes a
// diagnostic tagged with its reason; flagged warnings get the code "-W" and
// the flag's name in GHC's warning table ("-Wunused-imports"). The compile
// step hands its messages over as values (`warningsOf`); for code that only
// has a session's logger, a log hook pushed onto each session the action
// compiles with captures what is logged.
//
// Thread-safety: the capture of one call may be fed from several threads;
// each message is one locked append.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Outputable.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::GHC {

using CapturedWarning = std::pair<std::optional<Compat::DiagnosticReason>, FileDiagnostic>;
using EnvTransformer = std::function<Compat::HscEnv(Compat::HscEnv)>;

// The diagnostics of one compiler message under the session's `settings`,
// ranges measured against `texts`.
std::vector<CapturedWarning> warningsOf(TextOf texts, const std::string& source,
                                        const ghc::DynFlags& settings,
                                        const Compat::MessageClass& cls, const ghc::SrcSpan& span,
                                        const std::string& doc);
// The diagnostics of a compile's messages, in their order.
std::vector<CapturedWarning> warningsOf(DiskTexts& texts, ghc::Interner& interner,
                                        const std::string& source, const ghc::DynFlags& settings,
                                        const std::vector<ghc::GhcMessage>& messages);

// The capture state of one call: the warnings in the order they were logged
// and the texts ranges are computed against (the files read from disk
// unless given), both guarded by the mutex.
struct WarningCapture {
  std::mutex mutex;
  std::vector<CapturedWarning> warnings;
  DiskTexts texts;
};

// The hook that feeds `capture` for sessions with the settings of `env`.
Compat::LogHook captureHook(std::shared_ptr<WarningCapture> capture, std::string source,
                            ghc::DynFlags settings);

// Runs `action` with a transformer that adds the capturing hook to a
// session; returns the captured warnings, oldest first, with the action's
// value. `texts` are editor buffers (file, text) to measure ranges against
// in place of the files on disk.
template <class Action>
auto withWarnings(const std::string& source, Action&& action,
                  std::vector<std::pair<std::string, std::string>> texts = {}) {
  auto capture = std::make_shared<WarningCapture>();
  for (auto& [file, text] : texts)
    capture->texts.setText(std::move(file), std::move(text));
  EnvTransformer transform = [capture, source](Compat::HscEnv env) {
    env.hsc_logger = Compat::pushLogHook(captureHook(capture, source, env.hsc_dflags),
                                         std::move(env.hsc_logger));
    return env;
  };
  auto value = std::forward<Action>(action)(transform);
  std::vector<CapturedWarning> out;
  {
    std::lock_guard lock(capture->mutex);
    out = std::move(capture->warnings);
  }
  return std::pair{std::move(out), std::move(value)};
}

} // namespace Ruvudizaraz::ODU::GHC
