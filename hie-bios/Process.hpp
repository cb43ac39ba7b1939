// Running the tools a cradle names (cabal, stack, ghc, a bios program) as
// child processes: argv only, each in its own process group, with stdout and
// stderr captured. A stop request kills the whole group (cabal and stack start
// compilers of their own); the child is always reaped before we return.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace hiebios {

struct Invocation {
  std::vector<std::string> argv; // argv[0] is looked up on PATH when it has no '/'
  std::string workingDirectory;  // empty: the caller's
  // Variables set (or replaced) in the child's environment; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessOutput {
  int exitCode = 0;              // valid when termSignal is empty
  std::optional<int> termSignal; // set when a signal ended the child
  bool cancelled = false;        // the stop token fired and the group was killed
  std::string out;
  std::string err;

  bool succeeded() const { return !termSignal && !cancelled && exitCode == 0; }
};

// A process that could not be started at all (no such program, bad directory).
struct SpawnError {
  std::string message;
};

using ProcessResult = std::variant<ProcessOutput, SpawnError>;

// Runs the process to completion, or until `stop` fires. Thread-safe: each
// call owns its own pipes and child.
ProcessResult runProcess(const Invocation& inv, std::stop_token stop = {});

// The absolute path of `program` found on PATH (or itself when it contains a '/'
// and is executable), if any.
std::optional<std::string> findExecutable(const std::string& program);

// The process's text as one line for logs: argv joined with blanks, each
// argument quoted when it holds blanks or quotes.
std::string showCommand(const std::vector<std::string>& argv);

} // namespace hiebios
