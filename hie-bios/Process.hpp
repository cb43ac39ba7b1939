// Running the tools a cradle names (cabal, stack, ghc, a bios program)
// through the process runner, with the answers cradles deal in: exit code,
// signal, whether the run was stopped, timed out or printed too much.
#pragma once

#include "process/JobSlots.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace hiebios {

// What bounds every tool run of a cradle. Plain value; the slots are shared.
struct RunLimits {
  // A run that takes longer is killed with its group and fails the cradle.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::hours(1);
  // What is kept of each of stdout and stderr (and of a bios output file);
  // the rest is dropped and the run reported as truncated.
  std::size_t outputLimit = 16u << 20;
  // Cradle runs at once, shared with whoever else is given them; none: no bound.
  std::shared_ptr<process::JobSlots> slots;
};

// The limits of every cradle run of this process from now on (the server's
// settings, set at start). Thread-safe.
void setRunLimits(RunLimits limits);
RunLimits runLimits();

struct Invocation {
  std::vector<std::string> argv; // argv[0] is looked up on PATH when it has no '/'
  std::string workingDirectory;  // empty: the caller's
  // Variables set (or replaced) in the child's environment; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessOutput {
  int exitCode = 0;              // valid when termSignal is empty
  std::optional<int> termSignal; // set when a signal ended the child
  bool cancelled = false;        // the stop token fired and the group was killed
  bool timedOut = false;         // the time-out passed and the group was killed
  bool truncated = false;        // more output than the limit: the rest was dropped
  std::string out;
  std::string err;

  bool succeeded() const {
    return !termSignal && !cancelled && !timedOut && !truncated && exitCode == 0;
  }
};

// A process that could not be started at all (no such program, bad directory).
struct SpawnError {
  std::string message;
};

using ProcessResult = std::variant<ProcessOutput, SpawnError>;

// Runs the process to completion under runLimits(), or until `stop` fires
// or the time-out passes. Thread-safe: each call owns its own pipes and child.
ProcessResult runProcess(const Invocation& inv, std::stop_token stop = {});

// The absolute path of `program` found on PATH (or itself when it contains a '/'
// and is executable), if any.
std::optional<std::string> findExecutable(const std::string& program);

// The process's text as one line for logs.
std::string showCommand(const std::vector<std::string>& argv);

} // namespace hiebios
