// GetKnownTargets and GetClientSettings.
#include "Ruvudizaraz/ODU/Core/Rules/KnownFiles.hpp"

#include "Ruvudizaraz/ODU/Core/Rules/Session.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"

namespace Ruvudizaraz::ODU::Core {
using namespace Shake;
using vesk::graph::Action;

vesk::graph::Rules knownFilesRule(vesk::plugin::Recorder<Core::Log> recorder) {
  return defineEarlyCutOffNoFile<
      GetKnownTargets>(shakeRecorder(recorder), [](Action& a, const GetKnownTargets&) {
    // The graph cannot see changes to state held outside it; without this call an old answer could
    // be kept after new targets are published.
    a.alwaysRerun();
    // Hash and targets come from a single read, so the cutoff bytes describe exactly the targets
    // returned.
    HashedKnownTargets known = knownTargets(a);
    return std::pair{encodeInt64(static_cast<std::int64_t>(known.hash)), std::move(known.targets)};
  });
}

} // namespace Ruvudizaraz::ODU::Core
