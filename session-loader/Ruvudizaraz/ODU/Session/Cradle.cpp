// Cradle consultation and dependency stamps.
#include "Ruvudizaraz/ODU/Session/Cradle.hpp"

#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "hie-bios/Cradle.hpp"

#include <filesystem>
#include <sys/stat.h>

namespace Ruvudizaraz::ODU::Session {
using vesk::plugin::Priority;

namespace {
// Cuts spaces, tabs, carriage returns and newlines off both ends, and leaves those inside alone.
// For " /lib/ghc\n" b is 1 and e is 8, so substr(1, 8) gives "/lib/ghc". Blank or empty text must
// leave early, because there is no last character to measure from.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Text for the span tag. Alternative 0 of the variant is the error list, so a declined cradle
// shows as "Left []".
std::string showResult(const SessionLoadingResult& r) {
  if (auto* errs = std::get_if<0>(&r)) {
    std::string out = "Left [";
    for (std::size_t i = 0; i < errs->size(); ++i)
      out += (i ? "," : "") + hiebios::showCradleError((*errs)[i]);
    return out + "]";
  }
  const auto& ok = std::get<1>(r);
  return "Right (" + hiebios::showComponentOptions(ok.first) + "," +
         hiebios::showString(ok.second) + ")";
}
} // namespace

SessionLoadingResult queryComponentOptions(const vesk::plugin::Recorder<Log>& recorder,
                                           const hiebios::LogAction& log,
                                           const hiebios::Cradle& cradle, const std::string& file,
                                           const std::string& fileTag, std::stop_token stop) {
  // Bracketed: a cradle call that throws still ends the span (tagged error).
  return Core::Tracing::withEventLogSpan("Load cradle", [&](Core::Tracing::SpanInFlight span) {
    Core::Tracing::putSpanTag(span, "file", fileTag);
    vesk::plugin::logWith(recorder, Priority::Debug, Log(LogCradle{cradle}));
    vesk::plugin::logWith(recorder, Priority::Info,
                          Log(LogHieBios{hiebios::getCompilerOptionsLog(file)}));
    // The empty list stands for a cradle that declines. Both None branches below only log and
    // leave this value in place.
    SessionLoadingResult result = std::vector<hiebios::CradleError>{};
    auto opts = cradle.cradleOptsProg.runCradle(log, file, stop);
    if (auto* fail = std::get_if<hiebios::CradleFail>(&opts)) {
      result = std::vector<hiebios::CradleError>{fail->error};
    } else if (std::holds_alternative<hiebios::CradleNone>(opts)) {
      vesk::plugin::logWith(recorder, Priority::Info, Log(LogNoneCradleFound{file}));
    } else {
      auto& o = std::get<hiebios::CradleSuccess<hiebios::ComponentOptions>>(opts).value;
      // The library directory is asked for only once the options are there. A failure here
      // discards those options, since an answer needs both parts.
      auto libdir = cradle.cradleOptsProg.runGhcCmd(log, hiebios::runtimeGhcLibDirArgs(), stop);
      if (auto* ok = std::get_if<hiebios::CradleSuccess<std::string>>(&libdir))
        result = std::pair{o, trim(ok->value)};
      else if (auto* lf = std::get_if<hiebios::CradleFail>(&libdir))
        result = std::vector<hiebios::CradleError>{lf->error};
      else
        vesk::plugin::logWith(recorder, Priority::Info, Log(LogNoneCradleFound{file}));
    }
    // Not reached when a cradle call throws, so such a span has no result tag.
    Core::Tracing::putSpanTag(span, "result", showResult(result));
    return result;
  });
}

DependencyInfo readDependencyTimes(const std::vector<std::string>& paths) {
  DependencyInfo out;
  for (const auto& p : paths) {
    struct stat st {};
    // The seconds are scaled before the nanoseconds are added: 2 s and 5 ns become 2000000005. A
    // failed stat is stored as an empty value and not left out, so a file that appears later
    // changes the map.
    if (::stat(p.c_str(), &st) == 0)
      out[p] = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    else
      out[p] = std::nullopt;
  }
  return out;
}

bool dependencyTimesUnchanged(const DependencyInfo& stored) {
  // A file that was missing then and is missing now counts as unchanged; one created, deleted or
  // given another time does not.
  return readDependencyTimes(dependencyFiles(stored)) == stored;
}

std::vector<std::string> dependencyFiles(const DependencyInfo& stamps) {
  std::vector<std::string> out;
  // The order is the map's own iteration order, and paths with an empty stamp are included.
  for (const auto& [k, v] : stamps)
    out.push_back(k);
  return out;
}

} // namespace Ruvudizaraz::ODU::Session
