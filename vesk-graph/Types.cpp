// Text forms of the shared vocabulary.
#include "vesk-graph/Types.hpp"

#include <variant>

namespace vesk::graph {

std::string toText(RunMode mode) {
  return mode == RunMode::RunDependenciesSame ? "RunDependenciesSame" : "RunDependenciesChanged";
}

std::string toText(RunChanged changed) {
  switch (changed) {
  case RunChanged::ChangedNothing:
    return "ChangedNothing";
  case RunChanged::ChangedStore:
    return "ChangedStore";
  case RunChanged::ChangedRecomputeSame:
    return "ChangedRecomputeSame";
  case RunChanged::ChangedRecomputeDiff:
    return "ChangedRecomputeDiff";
  }
  // Reached only by a value outside the enumerators; it gets the name of the one state that makes
  // dependants rerun.
  return "ChangedRecomputeDiff";
}

std::string toText(KeyStatus status) {
  switch (status) {
  case KeyStatus::Clean:
    return "Clean";
  case KeyStatus::Dirty:
    return "Dirty";
  case KeyStatus::Running:
    return "Running";
  case KeyStatus::Failed:
    return "Failed";
  }
  return "Dirty";
}

ShakeOptions shakeOptions() {
  return ShakeOptions{};
}

// The constructor calls this while initialising text_, so stack_ and message_ must stay declared
// before text_; otherwise it would read members not yet constructed.
std::string StackException::render() const {
  std::string out;
  // With an empty stack the text is the message alone. With stack {"top", "leaf"} it is the
  // heading, "  * top", "  * leaf" and then the message, each on its own line.
  if (!stack_.empty()) {
    out += "Error when running build of key:\n";
    for (const auto& k : stack_)
      out += "  * " + k + "\n";
  }
  out += message_;
  return out;
}

std::string toText(const RunFailure& failure) {
  if (std::holds_alternative<RunCancelled>(failure)) return "build cancelled";
  return std::get<StackException>(failure).text();
}

// Counts entries, not distinct keys: groups {a, b} and {a} give 3.
std::size_t getResultDepsCount(const KeyResult& result) {
  std::size_t n = 0;
  for (const auto& group : result.resultDeps)
    n += group.size();
  return n;
}

std::size_t countBuildEdges(const std::vector<DatabaseValue>& values) {
  std::size_t n = 0;
  for (const auto& v : values)
    if (v.result) n += getResultDepsCount(*v.result);
  return n;
}

} // namespace vesk::graph
