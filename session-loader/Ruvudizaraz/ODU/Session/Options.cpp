// Default session-loading operations: the cradle library's lookup and
// loading, the implicit cradle without a hie.yaml, the XDG cache directories.
#include "Ruvudizaraz/ODU/Session/Options.hpp"

#include "hie-bios/Cradle.hpp"
#include "implicit-hie/Implicit.hpp"

namespace Ruvudizaraz::ODU::Session {

namespace {
hiebios::Cradle defaultLoadCradle(const std::optional<std::string>& cradleFile,
                                  const std::string& rootDir) {
  if (cradleFile) return hiebios::loadCradle(*cradleFile);
  std::string dir = rootDir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return implicithie::loadImplicitHieCradle(dir);
}
} // namespace

std::optional<std::string> getInitialGhcLibDirDefault(const vesk::plugin::Recorder<Log>& recorder,
                                                      const std::string& rootDir) {
  auto hieYaml = hiebios::findCradle(rootDir + "/");
  auto cradle = defaultLoadCradle(hieYaml, rootDir);
  auto libdir = hiebios::getRuntimeGhcLibDir(cradle, cradleLogAction(recorder));
  if (auto* ok = std::get_if<hiebios::CradleSuccess<std::string>>(&libdir)) return ok->value;
  if (auto* fail = std::get_if<hiebios::CradleFail>(&libdir)) {
    vesk::plugin::logWith(
        recorder, vesk::plugin::Priority::Error,
        Log(LogGetInitialGhcLibDirDefaultCradleFail{fail->error, rootDir, hieYaml, cradle}));
    return std::nullopt;
  }
  vesk::plugin::logWith(recorder, vesk::plugin::Priority::Warning,
                        Log(LogGetInitialGhcLibDirDefaultCradleNone{}));
  return std::nullopt;
}

SessionLoadingOptions defaultSessionLoadingOptions() {
  return SessionLoadingOptions{
      [](const std::string& file) { return hiebios::findCradle(file); },
      defaultLoadCradle,
      [](const std::string& prefix, const std::vector<std::string>& options) {
        return getCacheDirs(prefix, options);
      },
      getInitialGhcLibDirDefault,
  };
}

} // namespace Ruvudizaraz::ODU::Session
