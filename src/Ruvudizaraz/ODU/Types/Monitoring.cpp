/*
 * Builds sinks out of closures so that several can be driven as one, with the do-nothing sink as
 * the neutral end of the fold.
 */
#include "Ruvudizaraz/ODU/Types/Monitoring.hpp"

namespace Ruvudizaraz::ODU::Types {

Monitoring emptyMonitoring() {
  return {[](const std::string&, Monitoring::Reading) {},
          [](const std::string&, Monitoring::Reading) {}, [] { return Monitoring::Stop([] {}); }};
}

Monitoring combine(const Monitoring& x, const Monitoring& y) {
  // The lambdas hold copies of both sinks, so the combined record does not depend on the lifetime
  // of its arguments.
  return {[x, y](const std::string& name, Monitoring::Reading r) {
            x.registerGauge(name, r);
            y.registerGauge(name, r);
          },
          [x, y](const std::string& name, Monitoring::Reading r) {
            x.registerCounter(name, r);
            y.registerCounter(name, r);
          },
          [x, y] {
            Monitoring::Stop stopX = x.start();
            Monitoring::Stop stopY = y.start();
            return Monitoring::Stop([stopX, stopY] {
              stopX();
              stopY();
            });
          }};
}

Monitoring mconcat(const std::vector<Monitoring>& sinks) {
  Monitoring acc = emptyMonitoring();
  // Walking backwards leaves the first sink outermost: {a, b} becomes combine(a, combine(b,
  // empty)), so a is reached before b.
  for (auto it = sinks.rbegin(); it != sinks.rend(); ++it)
    acc = combine(*it, acc);
  return acc;
}

} // namespace Ruvudizaraz::ODU::Types
