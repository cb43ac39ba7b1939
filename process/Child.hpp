// The three steps of a run, apart: spawn starts the child, pump feeds its
// stdin and collects its output until it exits or must be stopped, reap
// kills what is left of its group and waits for it. runProcess is the three
// in a row; they are apart so that each can be read and tested alone.
#pragma once

#include "process/Fd.hpp"
#include "process/Process.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace process {

// A started child: its pid (also its group id) and our ends of its standard
// streams. Destroying an unreaped child kills its group and reaps it. One
// owner.
class Child {
public:
  Child(int pid, Fd in, Fd out, Fd err);
  Child(Child&& o) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();
  int pid() const { return pid_; }

  Fd in, out, err;

private:
  friend Termination reap(Child& child, struct Pumped& collected, std::size_t limit);
  int pid_;
  bool reaped_ = false;
};

// Starts spec.argv in its own process group, with a parent-death signal
// (SIGKILL) and default signal dispositions, in spec.workingDirectory.
std::variant<Child, termination::FailedToStart> spawn(const ProcessSpec& spec);

// What pumping collected; `forced` is set when the run was stopped (stop
// token, time-out) rather than ended by the child.
struct Pumped {
  std::string out, err;
  bool truncated = false;
  std::optional<Termination> forced;
};

// Writes spec.stdinBytes, reads both streams (each up to spec.outputLimit)
// until the child exits, `stop` fires or `deadline` passes.
Pumped pump(Child& child, const ProcessSpec& spec, std::stop_token stop,
            std::optional<std::chrono::steady_clock::time_point> deadline);

// Kills the child's group, waits for the leader and the group's orphans, and
// reads what is left in the pipes into `collected` (bounded in time: a process that left the
// group may hold them open).
Termination reap(Child& child, Pumped& collected, std::size_t limit);

} // namespace process
