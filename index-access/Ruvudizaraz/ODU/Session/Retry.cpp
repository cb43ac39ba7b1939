/*
 * Draws random back-off delays from a generator that is used only under its lock.
 */
#include "Ruvudizaraz/ODU/Session/Retry.hpp"

namespace Ruvudizaraz::ODU::Session {

BackoffGenerator::BackoffGenerator() : rng_(std::random_device{}()) {}

int64_t BackoffGenerator::draw(int64_t upper) {
  // A negative bound would break the distribution's rule that its lower end not exceed its upper.
  if (upper <= 0) return 0;
  std::lock_guard lock(mutex_);
  return std::uniform_int_distribution<int64_t>(0, upper)(rng_);
}

} // namespace Ruvudizaraz::ODU::Session
