// The one way this system starts child processes (compilers, preprocessors,
// cradle programs): argv only, never a shell; each child in its own process
// group with only its three standard descriptors open; the whole group killed
// when the caller's stop token fires or the time-out passes; always reaped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ghc {

struct ProcessSpec {
  // argv[0] is the program: a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // Empty: the caller's working directory.
  std::filesystem::path workingDirectory;
  // Added to (or replacing entries of) the caller's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string stdinBytes;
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

// A counting limit on processes running at once, shared by every runner
// that is given it. Thread-safe.
class JobSlots {
public:
  explicit JobSlots(std::size_t slots);
  // Waits for a free slot; false when the stop token fired first.
  bool acquire(std::stop_token stop);
  void release();
  std::size_t capacity() const { return capacity_; }

private:
  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t capacity_;
  std::size_t free_;
};

// The absolute path that runProcess would start for `program`: a name
// without '/' is searched in PATH; a relative path is made absolute.
std::optional<std::string> findProgram(const std::string& program);

// Runs one process to its end and returns how it ended with everything it
// wrote. Blocks the calling thread; takes a slot from `slots` (when given)
// for the process's lifetime. Safe to call from many threads at once.
ProcessResult runProcess(const ProcessSpec& spec, std::stop_token stop, JobSlots* slots = nullptr);

} // namespace ghc
