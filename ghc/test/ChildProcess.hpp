// Child processes for the tests of every layer: the system's own runner
// (argv only, its own process group, always reaped) with standard output
// and standard error together, and the exit status as a number.
#pragma once

#include "ghc/Process.hpp"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace ghc::testsupport {

// Thread-safety: plain value.
struct RunResult {
  int status = -1;    // exit status, or -1 when the process did not exit normally
  std::string output; // stdout, then stderr
};

// Runs argv[0] (looked up on PATH) in `cwd` (empty: here) and waits for it.
inline RunResult runCombined(const std::vector<std::string>& argv,
                             const std::filesystem::path& cwd = {}) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.workingDirectory = cwd;
  ProcessResult r = ghc::runProcess(spec, {});
  RunResult out;
  if (const auto* e = std::get_if<termination::Exited>(&r.termination)) out.status = e->code;
  out.output = r.stdoutBytes + r.stderrBytes;
  if (const auto* f = std::get_if<termination::FailedToStart>(&r.termination))
    out.output = "spawn failed: " + f->reason;
  return out;
}

// The project compile of the `.hie` tests of every layer: `sources` (paths
// relative to `dir`, or absolute) by `ghc --make -fno-code -fwrite-ide-info`
// run in `dir`, extended interfaces into `dir`/hie, interfaces into `dir`/hi.
inline RunResult compileForHie(const std::filesystem::path& dir,
                               const std::vector<std::string>& sources,
                               const std::vector<std::string>& extraFlags = {}) {
  std::vector<std::string> argv{"ghc",     "--make", "-fno-code",        "-fwrite-ide-info",
                                "-hiedir", "hie",    "-hidir",           "hi",
                                "-odir",   "o",      "-i" + dir.string()};
  argv.insert(argv.end(), extraFlags.begin(), extraFlags.end());
  argv.insert(argv.end(), sources.begin(), sources.end());
  return runCombined(argv, dir);
}

} // namespace ghc::testsupport
