// From a cradle's component options to component settings: flags parsed
// over a fresh session's, edited for the IDE (no optimisation, warnings never
// fatal, typed holes, interfaces and .hie files kept for our compile step),
// paths absolute, cache directories applied, and the unit-id rule.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "Ruvudizaraz/ODU/Session/Options.hpp"
#include "Ruvudizaraz/ODU/Types/KnownTargets.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "hie-bios/Types.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

using HscEnv = GHC::Compat::HscEnv;

struct RawComponentInfo {
  std::string rawComponentUnitId;
  ghc::DynFlags rawComponentDynFlags;
  std::vector<Types::Target> rawComponentTargets;
  Types::NormalizedFilePath rawComponentFP;
  hiebios::ComponentOptions rawComponentCOptions;
  DependencyInfo rawComponentDependencyInfo;
};

struct ComponentInfo {
  std::string componentUnitId;
  ghc::DynFlags componentDynFlags;
  std::vector<std::string> _componentInternalUnits; // always empty
  std::vector<Types::Target> componentTargets;
  Types::NormalizedFilePath componentFP;
  hiebios::ComponentOptions _componentCOptions;
  DependencyInfo componentDependencyInfo;
};

// A session for the compiler at `probe` with its default settings; none
// when the package databases cannot be read.
ghc::Outcome<HscEnv> freshCompilerSession(std::shared_ptr<const ghc::GhcProbe> probe);

// The component's settings and absolute targets over `base`.
std::pair<ghc::DynFlags, std::vector<Types::Target>>
applyComponentOptions(const hiebios::ComponentOptions& opts, const ghc::DynFlags& base,
                      const ghc::GhcProbe& ghc, ghc::NameCache& nc);

ghc::DynFlags applyCacheDirs(const vesk::plugin::Recorder<Log>& recorder, const CacheDirs& dirs,
                             ghc::DynFlags flags);

// A home unit called "main" becomes "main-" + digest of the flags (each
// length-prefixed), so that components without a unit id keep apart.
ghc::DynFlags componentFlags(const std::vector<std::string>& options, ghc::DynFlags flags);

// Per cradle file: the session and the components found, newest first.
using CradleSessions =
    std::map<std::optional<std::string>, std::pair<HscEnv, std::vector<RawComponentInfo>>>;

struct ComponentSessions {
  HscEnv session;
  ComponentInfo newComponent;
  std::vector<ComponentInfo> oldComponents;
};

// Adds `raw` to the cradle file's components (replacing one of the same unit
// id, so a reload does not multiply them) and builds their infos and one
// session with the new component's settings. Each component's cache
// directories come from its own flags, so a new sibling does not move them.
ghc::Outcome<ComponentSessions> buildComponentSessions(const vesk::plugin::Recorder<Log>& recorder,
                                                       const SessionLoadingOptions& options,
                                                       std::shared_ptr<const ghc::GhcProbe> probe,
                                                       const std::optional<std::string>& cradleFile,
                                                       RawComponentInfo raw,
                                                       CradleSessions& sessions);

} // namespace Ruvudizaraz::ODU::Session
