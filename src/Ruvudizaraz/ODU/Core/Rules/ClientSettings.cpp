// GetClientSettings over the IDE configuration.
#include "Ruvudizaraz/ODU/Core/Rules/ClientSettings.hpp"

#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Session.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"

namespace Ruvudizaraz::ODU::Core {

vesk::graph::Rules getClientSettingsRule(vesk::plugin::Recorder<Core::Log> recorder) {
  return Shake::defineEarlyCutOffNoFile<
      GetClientSettings>(shakeRecorder(std::move(recorder)), [](vesk::graph::Action& a,
                                                                const GetClientSettings&) {
    a.alwaysRerun();
    HashedClientSettings settings = IdeConfiguration::getIdeConfiguration(a).clientSettings;
    return std::pair{encodeInt64(static_cast<std::int64_t>(settings.hash)), std::move(settings)};
  });
}

} // namespace Ruvudizaraz::ODU::Core
