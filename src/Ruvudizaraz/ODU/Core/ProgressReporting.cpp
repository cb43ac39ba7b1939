// The no-op progress reporter.
#include "Ruvudizaraz/ODU/Core/ProgressReporting.hpp"

namespace Ruvudizaraz::ODU::Core {

ProgressReporting noProgressReporting() {
  return {[](ProgressEvent) {},
          [](const lsp::NormalizedFilePath&, const std::function<void()>& work) { work(); }, [] {}};
}

} // namespace Ruvudizaraz::ODU::Core
