// The session loader: answers "which compiler session compiles this file?"
// from a cache checked against the modification times of the files each
// answer depends on, and otherwise consults the file's cradle, one load at a
// time, making one session per component.
#pragma once

#include "Ruvudizaraz/ODU/Session/Components.hpp"
#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "Ruvudizaraz/ODU/Session/Options.hpp"
#include "Ruvudizaraz/ODU/Types/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Types/KnownTargets.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "ghc/Name.hpp"
#include "ghc/Probe.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

// What the loader needs of the IDE around it. Every member may be empty.
struct LoaderEnvironment {
  // Called after a load added components, with the reason "new component".
  std::function<void(const std::string& reason)> restartShakeSession;
  // Server-to-client notifications; set only when a client is connected.
  std::function<void(const std::string& method, const nlohmann::json& params)> sendNotification;
  bool optTesting = false;
  std::vector<std::string> optExtensions{"hs", "lhs"};
  std::shared_ptr<ghc::NameCache> ideNc;
};

// Where one compiler target's source may live.
struct TargetDetails {
  Types::Target targetTarget;
  Types::LoadSessionResult targetEnv;
  DependencyInfo targetDepends;
  std::vector<Types::NormalizedFilePath> targetLocations;
};

// Thread-safe: requests from any thread are served one load at a time, in
// the order they arrive; cache hits take the same lock briefly.
class SessionLoader {
public:
  SessionLoader(vesk::plugin::Recorder<Log> recorder, SessionLoadingOptions options,
                std::string rootDir, LoaderEnvironment env);

  // The session of `file` (diagnostics instead when loading failed) and the
  // files the answer depends on. Never throws: a failure is a diagnostic and
  // is not cached, so the next request loads again.
  Types::LoadSessionResult sessionForFile(const std::string& file);

  // Grows by one each time a load adds components.
  int sessionVersion() const;
  Types::KnownTargets knownTargets() const;
  Types::IdeGhcSession ideGhcSession();
  // How often a cradle was run for options.
  int cradleRuns() const;

private:
  struct CacheEntry {
    Types::LoadSessionResult result;
    DependencyInfo stamps;
  };
  struct CradleLookup {
    std::optional<std::string> cradleFile;
    DependencyInfo dirStamps; // the walked directories: a new or removed project file changes one
  };

  Types::LoadSessionResult optionsForFile(const std::string& file);
  std::optional<std::string> findCradleFileOnce(const std::string& file);
  Types::LoadSessionResult loadFromCradle(const std::optional<std::string>& cradleFile,
                                          const std::string& cfp);
  std::vector<TargetDetails> componentTargetDetails(const std::optional<std::string>& cradleFile,
                                                    const Types::NormalizedFilePath& ncfp,
                                                    const ComponentSessions& cs);

  vesk::plugin::Recorder<Log> recorder_;
  SessionLoadingOptions options_;
  std::string rootDir_;
  LoaderEnvironment env_;
  hiebios::LogAction cradleLog_;
  ghc::ProbeCache probes_;

  std::mutex loadMutex_; // held for a whole load; serialises loads
  mutable std::mutex stateMutex_;
  CradleSessions cradleSessions_;
  std::map<std::optional<std::string>, std::unordered_map<std::string, CacheEntry>>
      fileOptionsCache_;
  std::unordered_map<std::string, std::optional<std::string>> fileCradleMap_;
  std::map<std::string, CradleLookup> cradleLookupMemo_;
  Types::KnownTargets knownTargets_;
  int sessionVersion_ = 0;
  int cradleRuns_ = 0;
};

// Ascending locations of a module target: each extension, each import path,
// the source then its "-boot" file.
std::vector<std::string> moduleCandidates(const std::string& moduleName,
                                          const std::vector<std::string>& importPaths,
                                          const std::vector<std::string>& extensions);

} // namespace Ruvudizaraz::ODU::Session
