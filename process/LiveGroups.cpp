#include "process/LiveGroups.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <unistd.h>

namespace process {
namespace {

// Enough for every job slot and cradle run at once; a zero is a free entry.
std::array<std::atomic<int>, 512> liveGroups{};

void onTermination(int sig) {
  killLiveGroups();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

} // namespace

bool registerGroup(int pgid) {
  for (auto& slot : liveGroups) {
    int expected = 0;
    if (slot.compare_exchange_strong(expected, pgid)) return true;
  }
  return false;
}

void unregisterGroup(int pgid) {
  for (auto& slot : liveGroups) {
    int expected = pgid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void killLiveGroups() {
  for (auto& slot : liveGroups)
    if (int pg = slot.load(); pg > 0) ::kill(-pg, SIGKILL);
}

void stopGroupsOnTermination() {
  struct sigaction sa {};
  sa.sa_handler = onTermination;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT})
    ::sigaction(sig, &sa, nullptr);
}

} // namespace process
