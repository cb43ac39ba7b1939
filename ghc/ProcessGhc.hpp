// Running the compiler: a process run whose output is decoded into messages,
// and whose abnormal ends (crash, signal, time-out, cancellation, a program
// that cannot start, a failure that explains nothing) become messages too,
// so that no compile reports failure by other means.
#pragma once

#include "ghc/Diagnostics.hpp"
#include "ghc/Process.hpp"

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace ghc {

struct GhcRun {
  ProcessResult process;
  std::vector<GhcMessage> messages;
  // Output lines that no message accounts for.
  std::vector<std::string> otherLines;

  // Exited with 0 and reported no error.
  bool succeeded() const;
};

// Runs spec (whose argv[0] is the compiler) under the job slots and decodes
// what it wrote. Thread-safe like runProcess.
GhcRun runGhc(const ProcessSpec& spec, std::stop_token stop, JobSlots* slots = nullptr);
// The messages of a run of spec that ended with result.
GhcRun decodeGhcRun(const ProcessSpec& spec, ProcessResult result);

// The arguments that run a compile's splices in an interpreter process of
// their own (GHC's, behind tessel-ghc-iserv), so that what user code writes
// to its standard output and error never mixes with GHC's messages; empty
// when that program is not found: beside the running executable or named
// by TESSEL_GHC_ISERV. libdir is the compiler's --print-libdir.
std::vector<std::string> spliceInterpreterArguments(const std::filesystem::path& libdir);

// The messages that stand for a run's abnormal end, from its result and the
// messages already decoded from its output; empty for a normal end.
std::vector<GhcMessage> terminationMessages(const ProcessSpec& spec, const ProcessResult& result,
                                            const CompilerOutput& decoded);

} // namespace ghc
