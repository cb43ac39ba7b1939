// Shared pieces of the rule registrations.
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"

namespace Ruvudizaraz::ODU::Core {

// Converts build-service messages into the rules' log type, rendering both text forms when a
// message is logged, and answers existence checks through the build graph's own rule.
Shake::Recorder shakeRecorder(vesk::plugin::Recorder<Core::Log> recorder) {
  return vesk::plugin::cmapWithPrio<Shake::Log, Core::Log>(
      [](const Shake::Log& m) {
        return LogShake{Shake::prettyLog(m), Shake::showLog(m)};
      },
      std::move(recorder));
}

bool getFileExists(vesk::graph::Action& a, const lsp::NormalizedFilePath& file) {
  return Shake::use_(a, GetFileExists{}, file);
}

} // namespace Ruvudizaraz::ODU::Core
