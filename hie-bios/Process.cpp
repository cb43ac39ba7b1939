// Cradle tool runs as runs of the process runner: stdin is empty, the
// limits are the cradle's.
#include "hie-bios/Process.hpp"

#include "process/Process.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

namespace hiebios {
namespace {
// Turns an Invocation into a run of the process runner and folds its ending into a ProcessResult.
// The limits live in one global guarded by limitsMutex: setRunLimits replaces them and each run
// copies them before it starts, so a change reaches only later runs. Failures to start come back
// as SpawnError; other endings, time-outs and cancellations included, give a ProcessOutput.
std::mutex limitsMutex;
// By default cradle runs share as many slots as there are cores.
RunLimits currentLimits{std::chrono::hours(1), 16u << 20,
                        std::make_shared<process::JobSlots>(
                            std::max(1u, std::thread::hardware_concurrency()))}; // limitsMutex
} // namespace

void setRunLimits(RunLimits limits) {
  std::lock_guard lock(limitsMutex);
  currentLimits = std::move(limits);
}

RunLimits runLimits() {
  std::lock_guard lock(limitsMutex);
  return currentLimits;
}

std::optional<std::string> findExecutable(const std::string& program) {
  return process::findProgram(program);
}

std::string showCommand(const std::vector<std::string>& argv) {
  return process::showCommand(argv);
}

ProcessResult runProcess(const Invocation& inv, std::stop_token stop) {
  // The checks below read argv[0], so an empty argv has to leave first.
  if (inv.argv.empty()) return SpawnError{"no program given"};
  if (!findExecutable(inv.argv[0]))
    return SpawnError{"cannot find the program '" + inv.argv[0] + "'"};
  if (!inv.workingDirectory.empty() && !std::filesystem::is_directory(inv.workingDirectory))
    return SpawnError{"no such directory: " + inv.workingDirectory};
  // This copy holds its own reference to the slots, so the raw pointer passed below stays valid
  // even if setRunLimits swaps the limits mid-run.
  RunLimits limits = runLimits();
  process::ProcessSpec spec;
  spec.argv = inv.argv;
  spec.workingDirectory = inv.workingDirectory;
  spec.environment = inv.environment;
  spec.timeout = limits.timeout;
  spec.outputLimit = limits.outputLimit;
  auto r = process::runProcess(spec, stop, limits.slots.get());
  if (auto* f = std::get_if<process::termination::FailedToStart>(&r.termination))
    return SpawnError{"cannot start '" + inv.argv[0] + "': " + f->reason};
  ProcessOutput out;
  out.out = std::move(r.stdoutBytes);
  out.err = std::move(r.stderrBytes);
  out.truncated = r.outputTruncated;
  // Writes through its reference into out. FailedToStart has already returned above; its empty
  // overload exists because std::visit needs one for each alternative.
  struct V {
    ProcessOutput& o;
    void operator()(const process::termination::Exited& e) { o.exitCode = e.code; }
    void operator()(const process::termination::Signalled& s) { o.termSignal = s.signal; }
    void operator()(const process::termination::TimedOut&) {
      o.timedOut = true;
      o.termSignal = SIGKILL;
    }
    void operator()(const process::termination::Cancelled&) {
      o.cancelled = true;
      o.termSignal = SIGKILL;
    }
    void operator()(const process::termination::FailedToStart&) {}
  };
  std::visit(V{out}, r.termination);
  return out;
}

} // namespace hiebios
