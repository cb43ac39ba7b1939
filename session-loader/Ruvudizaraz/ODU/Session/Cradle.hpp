// Consulting a file's cradle: its component options and the compiler's
// library directory, the modification times of the files an answer
// depends on, and the answer stored when the cradle gives no options.
#pragma once

#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "hie-bios/Types.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <stop_token>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

// Runs the cradle for `file`: the error list (empty when the cradle declines)
// or the options with the trimmed library directory. Traced as "Load cradle".
SessionLoadingResult queryComponentOptions(const vesk::plugin::Recorder<Log>& recorder,
                                           const hiebios::LogAction& log,
                                           const hiebios::Cradle& cradle, const std::string& file,
                                           const std::string& fileTag, std::stop_token stop = {});

// Modification times (nanoseconds since the epoch) of exactly those paths;
// none for a file whose time cannot be read.
DependencyInfo readDependencyTimes(const std::vector<std::string>& paths);

// Reading the same files again gives the same map.
bool dependencyTimesUnchanged(const DependencyInfo& stored);

// The files of a stamp map, ascending.
std::vector<std::string> dependencyFiles(const DependencyInfo& stamps);

} // namespace Ruvudizaraz::ODU::Session
