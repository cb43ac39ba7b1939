// runProcess as spawn, pump and reap; the program lookup and the texts of a
// run for logs.
#include "process/Process.hpp"

#include "process/Child.hpp"

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace process {
namespace {

// Symbolic links are followed by stat, so a link to a program counts. The regular-file test
// matters because a directory can pass the X_OK check too.
bool executableFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::string> findProgram(const std::string& program,
                                       std::optional<std::string> path) {
  if (program.empty()) return std::nullopt;
  // A slash anywhere turns the PATH search off: "bin/tool" is checked against the working
  // directory alone.
  if (program.find('/') != std::string::npos) {
    if (!executableFile(program)) return std::nullopt;
    std::error_code ec;
    auto abs = std::filesystem::absolute(program, ec);
    return ec ? program : abs.lexically_normal().string();
  }
  if (!path) {
    const char* env = std::getenv("PATH");
    path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  }
  std::size_t start = 0;
  // The bound includes size() so that a trailing colon still gives its empty last entry. With
  // "/bin:" the second round starts at 5, equal to the size, finds no colon and yields "", which
  // becomes ".".
  while (start <= path->size()) {
    std::size_t colon = path->find(':', start);
    std::string dir = path->substr(start, colon == std::string::npos ? colon : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (executableFile(candidate)) {
      std::error_code ec;
      auto abs = std::filesystem::absolute(candidate, ec);
      return ec ? candidate : abs.lexically_normal().string();
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

std::string showCommand(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    // An empty argument counts as not plain and comes out as '', otherwise it would vanish from
    // the line.
    bool plain = !a.empty() && a.find_first_of(" \t\n\"'\\$") == std::string::npos;
    if (plain) {
      out += a;
      continue;
    }
    out += '\'';
    for (char c : a) {
      // A single quote can't stand inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting reopened: it's becomes 'it'\''s'.
      if (c == '\'')
        out += "'\\''";
      else
        out += c;
    }
    out += '\'';
  }
  return out;
}

bool ProcessResult::exitedWith(int code) const {
  // get_if gives null for the other alternatives, so a run that was killed or timed out matches no
  // code.
  auto* e = std::get_if<termination::Exited>(&termination);
  return e && e->code == code;
}

std::string describe(const Termination& t) {
  struct V {
    std::string operator()(const termination::Exited& e) const {
      return fmt::format("exited with code {}", e.code);
    }
    std::string operator()(const termination::Signalled& s) const {
      const char* name = ::strsignal(s.signal);
      return fmt::format("killed by signal {} ({})", s.signal, name ? name : "unknown");
    }
    std::string operator()(const termination::TimedOut&) const { return "timed out"; }
    std::string operator()(const termination::Cancelled&) const { return "cancelled"; }
    std::string operator()(const termination::FailedToStart& f) const {
      return "could not be started: " + f.reason;
    }
  };
  return std::visit(V{}, t);
}

ProcessResult runProcess(const ProcessSpec& spec, std::stop_token stop, JobSlots* slots) {
  // Taken before the wait for a slot, so that wait counts towards both wallTime and the time-out.
  auto started = std::chrono::steady_clock::now();
  ProcessResult result{termination::Cancelled{}, {}, {}, false, {}, -1};
  // Moves result out, so it may run once per call; each use is a return.
  auto finish = [&](Termination t) {
    result.termination = std::move(t);
    result.wallTime = std::chrono::steady_clock::now() - started;
    return std::move(result);
  };
  bool acquired = !slots || slots->acquire(stop);
  SlotHold hold(slots && acquired ? slots : nullptr);
  if (!acquired) return finish(termination::Cancelled{});
  // The stop may have fired while the slot was being taken; leaving here starts no child and pid
  // stays -1.
  if (stop.stop_requested()) return finish(termination::Cancelled{});

  auto spawned = spawn(spec);
  if (auto* failed = std::get_if<termination::FailedToStart>(&spawned)) return finish(*failed);
  Child& child = std::get<Child>(spawned);
  result.pid = child.pid();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (spec.timeout) deadline = started + *spec.timeout;
  Pumped got = pump(child, spec, stop, deadline);
  Termination how = reap(child, got, spec.outputLimit);
  // The buffers are moved only now because reap is handed got as well.
  result.stdoutBytes = std::move(got.out);
  result.stderrBytes = std::move(got.err);
  result.outputTruncated = got.truncated;
  // A forced end takes precedence over the status from reap, so a run ended by its time-out isn't
  // reported as a mere signal.
  return finish(got.forced ? *got.forced : how);
}

} // namespace process
