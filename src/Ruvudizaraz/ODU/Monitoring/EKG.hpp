// A metrics sink over a monitoring server is not part of this build: this
// one ignores its arguments and is the empty sink.
#pragma once

#include "Ruvudizaraz/ODU/Types/Monitoring.hpp"

#include <string>

namespace Ruvudizaraz::ODU::Monitoring::EKG {

Types::Monitoring monitoring(const std::string& host, int port);

} // namespace Ruvudizaraz::ODU::Monitoring::EKG
