// Work-done progress of build sessions as the build service sees it: one
// record of three operations held in the IDE state, fed by the session kick
// and by every rule run that counts as progress.
#pragma once

#include "lsp/Uri.hpp"

#include <functional>
#include <variant>

namespace Ruvudizaraz::ODU::Core {

struct KickStarted {};
struct KickCompleted {};
using ProgressEvent = std::variant<KickStarted, KickCompleted>;

// Thread-safety: the operations may be called from any thread at once.
struct ProgressReporting {
  std::function<void(ProgressEvent)> progressUpdate;
  // Runs the work while the file counts as being worked on.
  std::function<void(const lsp::NormalizedFilePath&, const std::function<void()>&)> inProgress;
  std::function<void()> progressStop;
};

// Ignores every event, runs the work unchanged, stops nothing.
ProgressReporting noProgressReporting();

} // namespace Ruvudizaraz::ODU::Core
