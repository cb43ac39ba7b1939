// The metrics sink that samples every registered gauge and counter once a
// second into the trace. With tracing off it is the empty sink.
#pragma once

#include "Ruvudizaraz/ODU/Types/Monitoring.hpp"

#include <chrono>

namespace Ruvudizaraz::ODU::Monitoring::OpenTelemetry {

// Each registration declares an instrument (kind 6) at once; start runs one
// sampling thread (a second start shares it), which reads every metric,
// newest registration first, then sleeps `period`. A metric whose reading
// throws is skipped for that pass; the others go on. The stop action joins
// the thread.
Types::Monitoring monitoring(std::chrono::milliseconds period = std::chrono::seconds(1));

} // namespace Ruvudizaraz::ODU::Monitoring::OpenTelemetry
