// Shared test fixture: string-named nodes as keys, one rule that dispatches to
// a per-node body, and build counters per node.
#pragma once

#include "vesk-graph/Database.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace graphtest {

struct Node {
  std::string name;
  bool operator==(const Node&) const = default;
  std::string show() const { return name; }
};

} // namespace graphtest

template <> struct std::hash<graphtest::Node> {
  std::size_t operator()(const graphtest::Node& n) const {
    return std::hash<std::string>{}(n.name);
  }
};

namespace graphtest {

using namespace vesk::graph;

inline Key node(const std::string& name) {
  return newKey(Node{name});
}

using Body = std::function<RunResult(Action&, const std::optional<std::string>&, RunMode)>;

// A rule table by node name, with counts of how often each body ran and the
// modes each rule was called with. Values are ints kept as their text. Thread-safety: bodies may be
// set between runs only; counts are locked.
class Script {
public:
  void set(const std::string& name, Body body) { bodies_[name] = std::move(body); }
  bool reuse = true;

  Rules rules() {
    return Rules().addRule<Node>(
        [this](Action& a, const Key& k, const std::optional<std::string>& old, RunMode mode) {
          const std::string& name = k.valueAs<Node>()->name;
          {
            std::lock_guard lock(mutex_);
            modes_[name].push_back(mode);
          }
          // What a rule with early cutoff does when nothing it used changed:
          // hand back the kept value without running its body.
          if (reuse && mode == RunMode::RunDependenciesSame && old)
            return RunResult{RunChanged::ChangedNothing, *old, Dynamic::of(std::stoi(*old))};
          {
            std::lock_guard lock(mutex_);
            ++runs_[name];
          }
          return bodies_.at(name)(a, old, mode);
        });
  }

  int runs(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(name);
    return it == runs_.end() ? 0 : it->second;
  }
  std::vector<RunMode> modes(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = modes_.find(name);
    return it == modes_.end() ? std::vector<RunMode>{} : it->second;
  }
  void resetCounts() {
    std::lock_guard lock(mutex_);
    runs_.clear();
    modes_.clear();
  }

private:
  std::map<std::string, Body> bodies_;
  mutable std::mutex mutex_;
  std::map<std::string, int> runs_;
  std::map<std::string, std::vector<RunMode>> modes_;
};

// A value rule with early cutoff: the value is an int, the kept bytes its text.
inline RunResult intResult(int v, const std::optional<std::string>& old) {
  std::string bytes = std::to_string(v);
  RunChanged c =
      old && *old == bytes ? RunChanged::ChangedRecomputeSame : RunChanged::ChangedRecomputeDiff;
  return RunResult{c, bytes, Dynamic::of(v)};
}

inline int asInt(const Dynamic& d) {
  return *d.get<int>();
}

inline std::unique_ptr<ShakeDatabase> open(Script& script, ShakeOptions options = shakeOptions()) {
  auto db = shakeNewDatabase(std::move(options), script.rules());
  if (!db.ok()) throw std::runtime_error(db.error().message);
  return std::move(db).value();
}

} // namespace graphtest
