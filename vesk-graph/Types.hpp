// The vocabulary shared by rules, actions and the database: run modes, change
// states, rule results, options, the exceptions a run can raise, and the
// read-only views of a database's keys.
#pragma once

#include "vesk-graph/Dynamic.hpp"
#include "vesk-graph/Key.hpp"

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vesk::graph {

// Whether a key's dependencies changed since its last build.
enum class RunMode { RunDependenciesSame, RunDependenciesChanged };

// What a rule run changed. Only ChangedRecomputeDiff (and a first build)
// makes dependants rerun: the others keep the key's changed step (early cutoff).
enum class RunChanged { ChangedNothing, ChangedStore, ChangedRecomputeSame, ChangedRecomputeDiff };

std::string toText(RunMode mode);
std::string toText(RunChanged changed);

// A rule's answer: its change state, the bytes the database keeps and hands
// back to the key's next run, and the value dependants receive.
struct RunResult {
  RunChanged runChanged = RunChanged::ChangedRecomputeDiff;
  std::string runStore;
  Dynamic runValue;
};

struct ShakeOptions {
  // One value of any type that rules and actions read back (shakeExtra).
  Dynamic shakeExtra;
  // Worker threads that run rules in parallel; 0 means one per core. Threads
  // blocked on other keys are not counted, so more may exist at once.
  std::size_t shakeThreads = 0;
  // A thread builds the dependencies it needs itself while it is fewer than
  // this many levels deep and has used less than this much stack; beyond
  // either it hands them to the workers. Bounds the stack of long chains.
  int shakeMaxInlineDepth = 1 << 20;
  std::size_t shakeMaxInlineStack = std::size_t{2} << 20;
};

ShakeOptions shakeOptions();

// A failure inside a rule or an action, with the keys that were being built
// when it happened, outermost first. Thread-safety: immutable once thrown.
class StackException : public std::exception {
public:
  StackException(std::vector<std::string> stack, std::string message)
      : stack_(std::move(stack)), message_(std::move(message)), text_(render()) {}
  const std::vector<std::string>& stack() const { return stack_; }
  // The original exception's message.
  const std::string& message() const { return message_; }
  // The full text form: the key stack, then the message.
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

private:
  std::string render() const;
  std::vector<std::string> stack_;
  std::string message_;
  std::string text_;
};

// Raised inside a run once it is being stopped; rules let it pass.
// Thread-safety: immutable.
class Cancelled : public std::exception {
public:
  const char* what() const noexcept override { return "build cancelled"; }
};

// The outcome of a run that did not complete: stopped, or failed.
struct RunCancelled {};
using RunFailure = std::variant<RunCancelled, StackException>;
std::string toText(const RunFailure& failure);

// A key's status in the database: Clean keys are up to date for the current
// step, Dirty ones wait to be checked, Failed ones threw in the current step.
enum class KeyStatus { Clean, Dirty, Running, Failed };
std::string toText(KeyStatus status);

// What the database keeps of a key's last successful build.
struct KeyResult {
  Dynamic resultValue;
  std::string resultData;
  int resultBuilt = 0;                      // step of the last rule run
  int resultChanged = 0;                    // step at which the value last changed
  int resultVisited = 0;                    // step at which the key was last checked
  std::vector<std::vector<Key>> resultDeps; // dependencies, in groups as applied
  bool resultAlwaysRerun = false;
  double resultExecution = 0; // seconds the last rule run took
};

// The number of dependency edges of a result.
std::size_t getResultDepsCount(const KeyResult& result);

struct DatabaseValue {
  Key key;
  KeyStatus status;
  std::optional<KeyResult> result;
};

// The build edges over a list of database values: the sum of their
// dependency counts.
std::size_t countBuildEdges(const std::vector<DatabaseValue>& values);

} // namespace vesk::graph
