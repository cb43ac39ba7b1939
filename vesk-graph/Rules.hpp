// Rule registration: one build function per key type, installed by steps that
// run when a database is created (they may read the database's extra value).
#pragma once

#include "vesk-graph/Dynamic.hpp"
#include "vesk-graph/Key.hpp"
#include "vesk-graph/Types.hpp"

#include <functional>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vesk::graph {

class Action;

// Called with the key, the bytes its previous run kept (if any) and whether
// its dependencies changed since. May block, and may apply other keys.
using BuildFunction =
    std::function<RunResult(Action&, const Key&, const std::optional<std::string>&, RunMode)>;

// What a registration step sees. Thread-safety: used by one thread while a
// database is being created.
class RuleRegistry {
public:
  explicit RuleRegistry(Dynamic extra) : extra_(std::move(extra)) {}

  // Registers the rule for a key type; a second rule for one type is an error
  // of the database's creation.
  void addRule(std::type_index keyType, BuildFunction build);
  template <class K> void addRule(BuildFunction build) { addRule(typeid(K), std::move(build)); }

  // The database's extra value (ShakeOptions::shakeExtra).
  const Dynamic& extra() const { return extra_; }

  // Fails the database's creation with this message once the step returns.
  void fail(std::string message);

  const std::unordered_map<std::type_index, BuildFunction>& rules() const { return rules_; }
  const std::optional<std::string>& failure() const { return failure_; }

private:
  Dynamic extra_;
  std::unordered_map<std::type_index, BuildFunction> rules_;
  std::optional<std::string> failure_;
};

// A sequence of registration steps. Thread-safety: a plain value.
class Rules {
public:
  using Step = std::function<void(RuleRegistry&)>;

  Rules& step(Step s) {
    steps_.push_back(std::move(s));
    return *this;
  }
  template <class K> Rules& addRule(BuildFunction build) {
    return step([b = std::move(build)](RuleRegistry& r) { r.addRule<K>(b); });
  }
  Rules& operator+=(const Rules& other) {
    steps_.insert(steps_.end(), other.steps_.begin(), other.steps_.end());
    return *this;
  }
  const std::vector<Step>& steps() const { return steps_; }

private:
  std::vector<Step> steps_;
};

} // namespace vesk::graph
