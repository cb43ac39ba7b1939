// Rule registration.
#include "vesk-graph/Rules.hpp"

namespace vesk::graph {

void RuleRegistry::addRule(std::type_index keyType, BuildFunction build) {
  // On a duplicate, emplace leaves the first rule in place, and a failure recorded earlier is kept
  // over this one.
  if (!rules_.emplace(keyType, std::move(build)).second && !failure_)
    failure_ = std::string("a rule is already defined for key type ") + keyType.name();
}

void RuleRegistry::fail(std::string message) {
  if (!failure_) failure_ = std::move(message);
}

} // namespace vesk::graph
