/*
 * Words the heap log for people or in constructor notation, and takes the figures it carries from
 * the allocator and the kernel afresh on each call, with no state kept between calls.
 */
#include "Ruvudizaraz/ODU/Main/HeapStats.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Main::HeapStats {

std::string toFormattedMegabytes(uint64_t bytes) {
  // Divides by 1e6, not 1048576, so 123456789 bytes give "123.46MB".
  return fmt::format("{:.2f}MB", static_cast<double>(bytes) / 1e6);
}

std::string prettyLog(const Log& log) {
  if (auto* p = std::get_if<LogHeapStatsPeriod>(&log))
    return fmt::format("Logging heap statistics every {:.2f}s",
                       static_cast<double>(p->period) / 1e6);
  if (std::holds_alternative<LogHeapStatsDisabled>(log))
    return "Heap statistics are not enabled (set TESSEL_HEAP_STATS=1 to enable them)";
  // The two earlier tests leave one alternative; a new one added to the variant would make this
  // get throw.
  const auto& s = std::get<LogHeapStats>(log);
  return "Live bytes: " + toFormattedMegabytes(s.liveBytes) +
         " Heap size: " + toFormattedMegabytes(s.memoryInUse);
}

std::string showLog(const Log& log) {
  if (auto* p = std::get_if<LogHeapStatsPeriod>(&log))
    return "LogHeapStatsPeriod " + std::to_string(p->period);
  if (std::holds_alternative<LogHeapStatsDisabled>(log)) return "LogHeapStatsDisabled";
  const auto& s = std::get<LogHeapStats>(log);
  return "LogHeapStats " + std::to_string(s.liveBytes) + " " + std::to_string(s.memoryInUse);
}

bool heapStatsEnabled() {
  const char* v = std::getenv("TESSEL_HEAP_STATS");
  // Only the exact text "0" counts as off besides unset and empty, so "00" or "false" turns it on.
  return v && *v && std::string(v) != "0";
}

LogHeapStats readHeapStats() {
  struct mallinfo2 mi = mallinfo2();
  // Stays 0 when statm cannot be opened or parsed.
  uint64_t resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long size = 0, rss = 0;
    // statm counts pages: 1000 resident pages of 4096 bytes give 4096000.
    if (std::fscanf(f, "%lu %lu", &size, &rss) == 2)
      resident = static_cast<uint64_t>(rss) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    std::fclose(f);
  }
  return {static_cast<uint64_t>(mi.uordblks), resident};
}

} // namespace Ruvudizaraz::ODU::Main::HeapStats
