// Scratch directories, logged runs and output splitting for cradle kinds.
#include "hie-bios/Run.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <unistd.h>

namespace hiebios {
namespace fs = std::filesystem;

namespace {
// Surrounds a tool run with what a cradle needs: TempDir gives scratch space, runLogged runs the
// tool and logs its output and ending, and processError turns a failed result into a CradleError.
// Both use splitLines and the same truncation and time-out texts. removeStaleTempDirs depends on
// the name pattern that the TempDir constructor writes, so the two must change together.
const std::string tempPrefix = "tessel-cradle-";

std::string tempBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}
} // namespace

// Named after our pid, so that a later start can tell the folders of a
// server that died from those of one that runs.
TempDir::TempDir() {
  // With pid 4242 and no TMPDIR this is /tmp/tessel-cradle-4242-XXXXXX. mkdtemp replaces the X's
  // in place, hence the mutable, null-terminated copy.
  std::string pattern = fmt::format("{}/{}{}-XXXXXX", tempBase(), tempPrefix, ::getpid());
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int removeStaleTempDirs() {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(tempBase(), ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!name.starts_with(tempPrefix)) continue;
    auto rest = name.substr(tempPrefix.size());
    auto dash = rest.find('-');
    // Only digits up to the first dash count as a pid: 4242-aB3xYz passes with dash at 4, while -x
    // and 42a-x are skipped.
    if (dash == std::string::npos || dash == 0 || rest.find_first_not_of("0123456789") != dash)
      continue;
    long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    // Signal 0 delivers nothing and only probes for the process. ESRCH alone proves it gone; EPERM
    // means it exists but may not be signalled, so its folder stays.
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
      continue;
    std::error_code rmErr;
    if (fs::remove_all(it->path(), rmErr) > 0 && !rmErr) ++removed;
  }
  return removed;
}

// A final newline adds no empty last line, but blank lines inside are kept: "a\r\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

std::string trim(const std::string& s) {
  // The unsigned char parameter matters: std::isspace is undefined for negative values other than
  // EOF, which non-ASCII bytes become where char is signed.
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b]))
    ++b;
  while (e > b && isSpace(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

std::string truncatedText(const std::string& what) {
  return fmt::format("{} printed more than {} MB; the rest of its output was dropped", what,
                     runLimits().outputLimit >> 20);
}

std::string timedOutText(const std::string& what) {
  auto t = runLimits().timeout;
  // Whole seconds, rounded down: 1500 ms reads as 1 s.
  return fmt::format("{} did not finish within {} s and was stopped", what,
                     t ? std::chrono::duration_cast<std::chrono::seconds>(*t).count() : 0);
}

ProcessResult runLogged(const LogAction& log, const Invocation& inv, std::stop_token stop) {
  if (log)
    log({Severity::Info, fmt::format("Running {} in {}", showCommand(inv.argv),
                                     inv.workingDirectory.empty() ? "." : inv.workingDirectory)});
  auto r = runProcess(inv, stop);
  if (!log) return r;
  if (auto* e = std::get_if<SpawnError>(&r)) {
    log({Severity::Error, e->message});
    return r;
  }
  const auto& out = std::get<ProcessOutput>(r);
  for (const auto& l : splitLines(out.out))
    log({Severity::Debug, "stdout: " + l});
  for (const auto& l : splitLines(out.err))
    log({Severity::Debug, "stderr: " + l});
  if (out.truncated) log({Severity::Warning, truncatedText(inv.argv[0])});
  // Time-out and cancellation come before the signal because runProcess sets termSignal to SIGKILL
  // for both; tested later, they would be logged as plain kills.
  if (out.timedOut)
    log({Severity::Warning, timedOutText(inv.argv[0])});
  else if (out.cancelled)
    log({Severity::Info, inv.argv[0] + " was stopped"});
  else if (out.termSignal)
    log({Severity::Warning,
         fmt::format("{} was killed by signal {}", inv.argv[0], *out.termSignal)});
  else if (out.exitCode != 0)
    log({Severity::Warning, fmt::format("{} exited with code {}", inv.argv[0], out.exitCode)});
  return r;
}

CradleError processError(const ProcessResult& r, std::vector<std::string> deps,
                         const std::string& what) {
  CradleError e;
  e.cradleErrorDependencies = std::move(deps);
  if (auto* s = std::get_if<SpawnError>(&r)) {
    e.cradleErrorExitCode = 127;
    e.cradleErrorStderr = {what + ": " + s->message};
    return e;
  }
  const auto& out = std::get<ProcessOutput>(r);
  // Shell convention: signal 9 gives 137. A truncated run can have exit code 0, so 0 is raised to
  // 1 to keep the error from looking like success.
  e.cradleErrorExitCode = out.termSignal ? 128 + *out.termSignal : out.exitCode;
  if (e.cradleErrorExitCode == 0) e.cradleErrorExitCode = 1;
  e.cradleErrorStderr = splitLines(out.err.empty() ? out.out : out.err);
  if (out.truncated) e.cradleErrorStderr.push_back(truncatedText(what));
  if (out.timedOut)
    e.cradleErrorStderr.push_back(timedOutText(what));
  else if (out.cancelled)
    e.cradleErrorStderr.push_back(what + " was stopped");
  else if (out.termSignal)
    e.cradleErrorStderr.push_back(fmt::format("{} was killed by signal {}", what, *out.termSignal));
  if (e.cradleErrorStderr.empty())
    e.cradleErrorStderr.push_back(
        fmt::format("{} failed with exit code {} and no output", what, out.exitCode));
  return e;
}

std::optional<std::string> readFileIfExists(const std::string& path, std::size_t limit,
                                            bool* truncated) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // After a short read the stream is at its end and peek gives eof; after exactly limit bytes it
  // looks for one more. With limit 4, "abcd" is complete, while "abcde" returns "abcd" and sets
  // truncated.
  bool more = in.peek() != std::char_traits<char>::eof();
  if (truncated) *truncated = more;
  return text;
}

std::vector<std::filesystem::path> filesWithSuffix(const std::filesystem::path& dir,
                                                   const std::string& suffix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    // The name must be longer than the suffix, so a file named just ".cabal" does not match
    // ".cabal".
    if (name.size() > suffix.size() && name.ends_with(suffix) && it->is_regular_file(ec))
      out.push_back(it->path());
  }
  // Directory iteration order is unspecified; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace hiebios
