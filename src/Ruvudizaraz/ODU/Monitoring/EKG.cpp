/*
 * Gives back the empty monitoring sink whatever host and port are passed.
 */
#include "Ruvudizaraz/ODU/Monitoring/EKG.hpp"

namespace Ruvudizaraz::ODU::Monitoring::EKG {

Types::Monitoring monitoring(const std::string&, int) {
  return Types::emptyMonitoring();
}

} // namespace Ruvudizaraz::ODU::Monitoring::EKG
