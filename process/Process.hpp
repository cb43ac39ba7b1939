// The one way this system starts child processes (compilers, preprocessors,
// cradle programs): argv only, never a shell; each child in its own process
// group with only its three standard descriptors open, killed when the
// server dies; the whole group killed when the caller's stop token fires or
// the time-out passes; always reaped.
#pragma once

#include "process/JobSlots.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace process {

struct ProcessSpec {
  // argv[0] is the program: a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // Empty: the caller's working directory.
  std::filesystem::path workingDirectory;
  // Added to (or replacing entries of) the caller's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string stdinBytes;
  // A long-lived child spoken to over time (Exchange.hpp): spawn leaves its
  // stdin open for the caller instead of closing it when stdinBytes is empty.
  bool keepStdinOpen = false;
  std::optional<std::chrono::milliseconds> timeout;
  // Each of stdout and stderr keeps at most this many bytes; the rest is
  // read and dropped so that the child never blocks on a full pipe.
  std::size_t outputLimit = 64u << 20;
};

namespace termination {
struct Exited {
  int code;
};
struct Signalled {
  int signal;
};
struct TimedOut {};
struct Cancelled {};
// The program could not be started (not found, not executable...).
struct FailedToStart {
  std::string reason;
};
} // namespace termination

using Termination = std::variant<termination::Exited, termination::Signalled, termination::TimedOut,
                                 termination::Cancelled, termination::FailedToStart>;

struct ProcessResult {
  Termination termination;
  std::string stdoutBytes;
  std::string stderrBytes;
  bool outputTruncated = false;
  std::chrono::nanoseconds wallTime{0};
  // The child's pid, also its process group id; -1 when none was started.
  int pid = -1;

  bool exitedWith(int code) const;
};

// A short human-readable account of how a process ended, e.g.
// "killed by signal 11 (Segmentation fault)".
std::string describe(const Termination& t);

// The absolute path of an executable regular file that runProcess would
// start for `program`: a name without '/' is searched in `path` (PATH's
// syntax; the server's PATH when not given), a relative path is taken from
// our working directory.
std::optional<std::string> findProgram(const std::string& program,
                                       std::optional<std::string> path = std::nullopt);

// The command as one line for logs: argv joined with blanks, each argument
// quoted when it holds blanks, quotes or shell characters.
std::string showCommand(const std::vector<std::string>& argv);

// Runs one process to its end and returns how it ended with everything it
// wrote: spawn, pump, reap (Child.hpp). Blocks the calling thread; takes a
// slot from `slots` (when given) for the process's lifetime. Safe to call
// from many threads at once.
ProcessResult runProcess(const ProcessSpec& spec, std::stop_token stop, JobSlots* slots = nullptr);

} // namespace process
