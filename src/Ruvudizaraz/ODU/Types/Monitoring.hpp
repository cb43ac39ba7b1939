// The interface between code that measures and the sink that records: the
// build service registers gauges and counters once, then starts the sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Types {

// Sinks combine left to right: registrations, starts and stops reach the
// left sink first. The record adds no locking; a reading may be run later on
// a sink's own thread, so readings must be thread-safe.
struct Monitoring {
  using Reading = std::function<int64_t()>;
  using Stop = std::function<void()>;

  std::function<void(const std::string&, Reading)> registerGauge;
  std::function<void(const std::string&, Reading)> registerCounter;
  std::function<Stop()> start;
};

// Registers nothing; start returns a stop action that does nothing.
Monitoring emptyMonitoring();

// combine(x, y): x's operation first, then y's. If x's operation throws, y's does
// not run and nothing is undone.
Monitoring combine(const Monitoring& x, const Monitoring& y);

// Right fold of the list with the empty sink at the end.
Monitoring mconcat(const std::vector<Monitoring>& sinks);

} // namespace Ruvudizaraz::ODU::Types
