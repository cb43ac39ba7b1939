// Speaking with a long-lived child (a compile server) over its standard
// streams: write a request, then wait for the bytes of its answer, each wait
// bounded by the caller's stop token and deadline. The child is started by
// spawn with keepStdinOpen and ended by reap, like any other.
#pragma once

#include "process/Child.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace process {

enum class Waited {
  Read,     // something was read (or the child's stderr closed)
  Closed,   // its stdout reached end of file: it will answer no more
  Stopped,  // the stop token fired
  TimedOut, // the deadline passed
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Writes all of `bytes` to the child's stdin. Closed when the child no longer
// takes input (it ended or closed its end; stdin is then closed here too).
Waited writeAll(Child& child, std::string_view bytes, std::stop_token stop, Deadline deadline);

// Waits until the child's stdout or stderr has bytes, then appends what they
// hold to `out` and `err`; stderr keeps at most `errLimit` bytes, the rest
// is read and dropped so that the child never blocks on it.
Waited readSome(Child& child, std::string& out, std::string& err, std::size_t errLimit,
                std::stop_token stop, Deadline deadline);

} // namespace process
