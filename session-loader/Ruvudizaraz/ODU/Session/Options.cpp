// Default session-loading operations: the cradle library's lookup and
// loading, the implicit cradle without a hie.yaml, the XDG cache directories.
#include "Ruvudizaraz/ODU/Session/Options.hpp"

#include "Ruvudizaraz/ODU/Session/CacheDirs.hpp"
#include "ghc/Probe.hpp"
#include "hie-bios/Cradle.hpp"
#include "implicit-hie/Implicit.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Ruvudizaraz::ODU::Session {

namespace {
hiebios::Cradle defaultLoadCradle(const std::optional<std::string>& cradleFile,
                                  const std::string& rootDir) {
  if (cradleFile) return hiebios::loadCradle(*cradleFile);
  std::string dir = rootDir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return implicithie::loadImplicitHieCradle(dir);
}

// What a cradle that starts its compiler itself would hear from it: the
// probe's answers, kept between starts beside the interface caches, so that
// a start of the server does not wait for a compiler start of its own.
std::optional<std::string> probedAnswer(const hiebios::Cradle& cradle, bool libdir) {
  if (!cradle.cradleOptsProg.directGhc) return std::nullopt;
  auto program = cradle.cradleOptsProg.directGhc();
  auto dirs = getCacheDirs("compilers", {});
  if (!program || !dirs.hiCacheDir) return std::nullopt;
  auto probe = ghc::ProbeCache(std::filesystem::path(*dirs.hiCacheDir)).probe(*program);
  if (!probe) return std::nullopt;
  return libdir ? probe.value()->libdir.string() : probe.value()->version;
}
} // namespace

std::optional<std::string> getInitialGhcLibDirDefault(const vesk::plugin::Recorder<Log>& recorder,
                                                      const std::string& rootDir) {
  auto hieYaml = hiebios::findCradle(rootDir + "/");
  auto cradle = defaultLoadCradle(hieYaml, rootDir);
  if (auto probed = probedAnswer(cradle, true)) return probed;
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

std::string rootGhcVersion(const std::string& rootDir) {
  try {
    auto cradle = defaultLoadCradle(hiebios::findCradle(rootDir + "/"), rootDir);
    if (auto probed = probedAnswer(cradle, false)) return *probed;
    auto v = hiebios::getRuntimeGhcVersion(cradle, [](const hiebios::Log&) {});
    if (auto* ok = std::get_if<hiebios::CradleSuccess<std::string>>(&v)) return ok->value;
  } catch (const std::exception&) {
    // A cradle file that cannot be read fails its first load, with its message.
  }
  return "unknown";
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

result::Result<std::optional<std::string>, InitialDynFlagsError>
setInitialDynFlags(const vesk::plugin::Recorder<Log>& recorder, const std::string& rootDir,
                   const SessionLoadingOptions& options) {
  std::optional<std::string> libdir =
      options.getInitialGhcLibDir ? options.getInitialGhcLibDir(recorder, rootDir) : std::nullopt;
  std::optional<InitialDynFlagsError> failure;
  if (libdir) {
    // GHC's own messages for a settings file it cannot use.
    const std::string settings = (std::filesystem::path(*libdir) / "settings").string();
    std::ifstream in(settings, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    if (!in)
      failure = InitialDynFlagsError{"Missing file: " + settings};
    else if (!ghc::parseInfo(text.str()))
      failure = InitialDynFlagsError{"Can't parse " + settings};
  }
  if (failure) return std::move(*failure);
  vesk::plugin::logWith(recorder, vesk::plugin::Priority::Debug, Log(LogSettingInitialDynFlags{}));
  return libdir;
}

} // namespace Ruvudizaraz::ODU::Session
