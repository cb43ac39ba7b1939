#include "process/LiveGroups.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace process {
namespace {

// Enough for every job slot and cradle run at once; a zero is a free entry.
using Table = std::array<std::atomic<int>, 512>;
// Shared with the watchdog across fork, so free of locks by construction.
static_assert(std::atomic<int>::is_always_lock_free);
Table privateGroups{};
// The table in use: the private one, or the one shared with the watchdog
// (switched once, at start).
std::atomic<Table*> tablePtr{&privateGroups};

Table& liveGroupsTable() {
  return *tablePtr.load();
}

void killGroupsIn(Table& table) {
  for (auto& slot : table)
    if (int pg = slot.load(); pg > 0) ::kill(-pg, SIGKILL);
}

// The watchdog's whole life, after fork: async-signal-safe calls only (the
// server may have had threads). It holds no descriptor of the server's but
// the read end of its life line, whose end of file means the server is gone.
[[noreturn]] void watchdog(int lifeLine, Table& table) {
  ::setsid(); // out of the terminal's reach: a Ctrl-C is the server's to handle
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd)
    if (fd != lifeLine) ::dup2(null, fd);
  for (int fd = 3; fd < lifeLine; ++fd)
    ::close(fd);
  ::syscall(SYS_close_range, static_cast<unsigned>(lifeLine) + 1, ~0u, 0u);
  char c;
  for (;;) {
    ssize_t n = ::read(lifeLine, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  killGroupsIn(table);
  ::_exit(0);
}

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
  for (auto& slot : liveGroupsTable()) {
    int expected = 0;
    if (slot.compare_exchange_strong(expected, pgid)) return true;
  }
  return false;
}

void unregisterGroup(int pgid) {
  for (auto& slot : liveGroupsTable()) {
    int expected = pgid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void killLiveGroups() {
  killGroupsIn(liveGroupsTable());
}

bool watchOverGroups() {
  if (tablePtr.load() != &privateGroups) return true;
  void* mem =
      ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return false;
  auto* shared = new (mem) Table{};
  for (std::size_t i = 0; i < shared->size(); ++i)
    (*shared)[i].store(privateGroups[i].load());
  int line[2];
  if (::pipe2(line, O_CLOEXEC) != 0) {
    ::munmap(mem, sizeof(Table));
    return false;
  }
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) watchdog(line[0], *shared); // signals stay blocked: only the line ends it
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(line[0]);
  if (pid < 0) {
    ::close(line[1]);
    ::munmap(mem, sizeof(Table));
    return false;
  }
  // The write end stays open, unused, for the rest of our life; children
  // never hold it (close-on-exec).
  tablePtr.store(shared);
  return true;
}

void stopGroupsOnTermination() {
  struct sigaction sa {};
  sa.sa_handler = onTermination;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT})
    ::sigaction(sig, &sa, nullptr);
}

} // namespace process
