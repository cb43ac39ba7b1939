// The settings the IDE core runs with. The host builds one from
// defaultIdeOptions with a few fields replaced; the build service keeps it
// as an IDE global and hands it out with the check settings taken from the
// client's configuration.
#pragma once

#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/Name.hpp"
#include "ghc/Syntax.hpp"
#include "vesk-graph/Types.hpp"
#include "vesk-plugin-api/Config.hpp"
#include "vesk-plugin-api/Plugin.hpp"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::graph {
class Action;
}

namespace Ruvudizaraz::ODU::GHC {
class HscEnvEq;
}

namespace Ruvudizaraz::ODU::Types {

// What the session loader gives for one file: diagnostics or the session,
// and the files whose change invalidates the answer.
struct LoadSessionResult {
  std::vector<FileDiagnostic> diagnostics;
  std::shared_ptr<const GHC::HscEnvEq> session; // null when loading failed
  std::vector<std::string> dependencies;
};

// The loader's entry and the version of its set of sessions. The entry may
// block on a load; it gives up (raising the build's cancellation) once the
// token fires.
struct IdeGhcSession {
  std::function<LoadSessionResult(const std::string& file, std::stop_token stop)> loadSessionFun;
  int sessionVersion = 0;
};

struct IdePreprocessedSource {
  std::vector<std::pair<ghc::SrcSpan, std::string>> preprocWarnings;
  std::vector<std::pair<ghc::SrcSpan, std::string>> preprocErrors; // non-empty: no module
  ghc::ParsedModule preprocSource;
};

// Locating the .hie or source file of a module of an installed package,
// given the unit id and the module name.
using PackageModuleLocator =
    std::function<std::optional<std::string>(const std::string& unitId, const std::string& module)>;

struct IdePkgLocationOptions {
  PackageModuleLocator optLocateHieFile;
  PackageModuleLocator optLocateSrcFile;
};

IdePkgLocationOptions defaultIdePkgLocationOptions();

enum class OptHaddockParse { HaddockParse, NoHaddockParse };
std::string_view showOptHaddockParse(OptHaddockParse o);
// Conversions from integers and stepping: an error text outside 0..1.
std::variant<OptHaddockParse, std::string> toEnumOptHaddockParse(long long n);
std::variant<OptHaddockParse, std::string> succOptHaddockParse(OptHaddockParse o);
std::variant<OptHaddockParse, std::string> predOptHaddockParse(OptHaddockParse o);

enum class ProgressReportingStyle { Percentage, Explicit, NoProgress };

struct IdeTesting {
  bool value = false;
};
struct IdeReportProgress {
  bool value = false;
};
struct IdeDefer {
  bool value = true;
};
struct IdeOTMemoryProfiling {
  bool value = false;
};

using DynFlagsModifications = vesk::plugin::DynFlagsModifications<ghc::DynFlags>;

struct IdeOptions {
  std::function<IdePreprocessedSource(ghc::ParsedModule)> optPreprocessor;
  std::function<IdeGhcSession(vesk::graph::Action&)> optGhcSession;
  IdePkgLocationOptions optPkgLocationOpts;
  std::vector<std::string> optExtensions;
  std::optional<std::string> optShakeProfiling;
  IdeTesting optTesting;
  IdeReportProgress optReportProgress;
  int optMaxDirtyAge = 100;
  std::string optLanguageSyntax;
  bool optNewColonConvention = false;
  std::vector<std::string> optKeywords;
  IdeDefer optDefer;
  std::function<bool()> optCheckProject;
  std::function<vesk::plugin::CheckParents()> optCheckParents;
  OptHaddockParse optHaddockParse = OptHaddockParse::HaddockParse;
  std::function<DynFlagsModifications(const vesk::plugin::Config&)> optModifyDynFlags;
  vesk::graph::ShakeOptions optShakeOptions;
  // Given the rule key's type: true when computing it is not progress.
  // Empty: the rule keys' own default (`Core::notProgressByDefault`).
  std::function<bool(std::type_index)> optSkipProgress;
  ProgressReportingStyle optProgressStyle = ProgressReportingStyle::Explicit;
  bool optRunSubset = true;
  bool optVerifyCoreFile = false;
  // Compiles may go to warm GHC workers where one can serve them (off with
  // the host's --no-ghc-workers; TESSEL_GHC_WORKERS=0 starts no pool).
  bool optGhcWorkers = true;
};

IdeOptions defaultIdeOptions(std::function<IdeGhcSession(vesk::graph::Action&)> session);

// The 31 keywords completions offer ("hiding" stands twice).
const std::vector<std::string>& haskellKeywords();

// The client's window.workDoneProgress capability, false when absent.
IdeReportProgress clientSupportsProgress(const nlohmann::json& clientCapabilities);

} // namespace Ruvudizaraz::ODU::Types
