/*
 * Makes pipes whose ends close themselves.
 */
#include "process/Fd.hpp"

#include <fcntl.h>

namespace process {

std::optional<Pipe> makePipe() {
  int fds[2];
  // Flagged atomically, so no concurrently exec'd child inherits either end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

} // namespace process
