// Waits on a long-lived child's pipes; see Exchange.hpp.
#include "process/Exchange.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <vector>

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

// An eventfd that becomes readable when the stop token fires, so that a
// wait in poll ends at once instead of at its next time-out.
struct StopWake {
  Fd fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::stop_callback<std::function<void()>> onStop;
  explicit StopWake(std::stop_token stop)
      : onStop(stop, [f = fd.get()] {
          std::uint64_t one = 1;
          [[maybe_unused]] auto n = ::write(f, &one, sizeof one);
        }) {}
};

// poll's time-out for the deadline (-1: none); a short one when the wake
// descriptor could not be made, so the stop token is still looked at.
int pollTimeout(Deadline deadline, bool canWake) {
  int ms = canWake ? -1 : 20;
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    int leftMs = static_cast<int>(std::max<std::int64_t>(0, left.count() + 1));
    ms = ms < 0 ? leftMs : std::min(ms, leftMs);
  }
  return ms;
}

// Appends what `fd` holds now; false at end of file or on an error (the
// descriptor is then closed).
bool drain(Fd& fd, std::string& into, std::size_t limit) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      std::size_t room = limit > into.size() ? limit - into.size() : 0;
      into.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();
    return false;
  }
}

} // namespace

Waited writeAll(Child& child, std::string_view bytes, std::stop_token stop, Deadline deadline) {
  StopWake wake(stop);
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!child.in.valid()) return Waited::Closed;
    ssize_t k = ::send(child.in.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (k > 0) {
      done += static_cast<std::size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      child.in.reset();
      return Waited::Closed;
    }
    if (stop.stop_requested()) return Waited::Stopped;
    if (deadline && Clock::now() >= *deadline) return Waited::TimedOut;
    std::vector<pollfd> fds = {{child.in.get(), POLLOUT, 0}};
    if (wake.fd.valid()) fds.push_back({wake.fd.get(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), pollTimeout(deadline, wake.fd.valid()));
  }
  return Waited::Read;
}

Waited readSome(Child& child, std::string& out, std::string& err, std::size_t errLimit,
                std::stop_token stop, Deadline deadline) {
  StopWake wake(stop);
  while (true) {
    if (!child.out.valid()) return Waited::Closed;
    if (stop.stop_requested()) return Waited::Stopped;
    if (deadline && Clock::now() >= *deadline) return Waited::TimedOut;
    std::vector<pollfd> fds = {{child.out.get(), POLLIN, 0}};
    if (child.err.valid()) fds.push_back({child.err.get(), POLLIN, 0});
    if (wake.fd.valid()) fds.push_back({wake.fd.get(), POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), pollTimeout(deadline, wake.fd.valid()));
    if (n <= 0) continue;
    bool got = false;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == child.out.get()) {
        std::size_t before = out.size();
        bool open = drain(child.out, out, std::string::npos);
        if (out.size() > before) got = true;
        if (!open && !got) return Waited::Closed;
      } else if (child.err.valid() && p.fd == child.err.get()) {
        drain(child.err, err, errLimit);
        got = true;
      }
    }
    if (got) return Waited::Read;
  }
}

} // namespace process
