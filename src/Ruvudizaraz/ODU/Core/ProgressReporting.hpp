// Work-done progress of build sessions as the build service sees it: one
// record of three operations held in the IDE state, fed by the session kick
// and by every rule run that counts as progress.
#pragma once

#include "Ruvudizaraz/ODU/Core/Client.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "lsp/Uri.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

namespace Ruvudizaraz::ODU::Core {

// The kick's own cancellation: a kick stopped during the start delay shows
// nothing.
struct KickStarted {
  std::stop_token cancelled;
};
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

// Files ever counted, and those of them with no work running now.
struct ProgressCounts {
  std::int64_t todo = 0;
  std::int64_t done = 0;
};

// Reports "Processing" progress to the client from kick start to kick end:
// waits `before` seconds, asks the client for a token, then polls the counts
// every `after` seconds. `style` is read when a report is due. Without a
// client it is noProgressReporting. `counts`, when given, is set to a reader
// of the counters (for tests and gauges).
ProgressReporting delayedProgressReporting(double before, double after,
                                           std::shared_ptr<const Client> client,
                                           std::function<Types::ProgressReportingStyle()> style,
                                           std::function<ProgressCounts()>* counts = nullptr);

// The report due for the counts: none when nothing changed since `last` (the
// percentage last reported) or when there is nothing to do; `last` is
// updated.
std::optional<lsp::WorkDoneProgressReport>
progressReportFor(Types::ProgressReportingStyle style, ProgressCounts counts, std::uint64_t& last);

} // namespace Ruvudizaraz::ODU::Core
