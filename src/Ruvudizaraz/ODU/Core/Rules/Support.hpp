// What every rule registration shares: the build service's recorder derived
// from the rules' own, and the existence test rules use.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "vesk-plugin-api/Logger.hpp"

namespace Ruvudizaraz::ODU::Core {

// Each message of the build service wrapped in `LogShake`, priority kept.
Shake::Recorder shakeRecorder(vesk::plugin::Recorder<Core::Log> recorder);

// Whether the file exists, as the file-exists rule answers it.
bool getFileExists(vesk::graph::Action& a, const lsp::NormalizedFilePath& file);

} // namespace Ruvudizaraz::ODU::Core
