// Capturing the warnings of a compile: a log hook, pushed onto each session
// the action compiles with, turns every message the compiler logs into a
// diagnostic tagged with its reason; flagged warnings get the code "-W" and
// the flag's name in GHC's warning table ("-Wunused-imports").
//
// Thread-safety: the capture of one call may be fed from several threads;
// each message is one locked update.
#pragma once

#include "Control/Concurrent/Strict.hpp"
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

// The capture state of one call: the cell and the texts ranges are computed
// against (the files read from disk unless given). Thread-safety: the cell
// is a locked cell, the texts are guarded by their mutex.
struct WarningCapture {
  Control::Concurrent::Strict::Var<std::vector<std::vector<CapturedWarning>>> cell{{}};
  std::mutex textsMutex;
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
  auto lists = Control::Concurrent::Strict::readVar(capture->cell);
  std::vector<CapturedWarning> out;
  for (auto& l : lists)
    for (auto& w : l)
      out.push_back(std::move(w));
  std::reverse(out.begin(), out.end());
  return std::pair{std::move(out), std::move(value)};
}

} // namespace Ruvudizaraz::ODU::GHC
