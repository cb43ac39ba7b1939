// The session loader: answers "which compiler session compiles this file?"
// from a cache checked against the modification times of the files each
// answer depends on, and otherwise consults the file's cradle, one load at a
// time on the loader's own thread, making one session per component.
#pragma once

#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Session/Components.hpp"
#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "Ruvudizaraz/ODU/Session/Options.hpp"
#include "Ruvudizaraz/ODU/Types/KnownTargets.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "ghc/Name.hpp"
#include "ghc/Probe.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

// What the loader needs of the IDE around it. Every member may be empty.
struct LoaderEnvironment {
  // Called after a load added components, with the reason "new component".
  std::function<void(const std::string& reason)> restartShakeSession;
  // Restarts the build once the work queued now is done, unless another
  // restart has picked up the known targets by then. Called for the targets
  // of files that only join a component; without it they restart at once.
  std::function<void(const std::string& reason)> restartWhenIdle;
  // Whether the editor has the file open: such a file joining a component
  // restarts at once, since its own check needs it in the module graph.
  std::function<bool(const Types::NormalizedFilePath& file)> isFileOfInterest;
  // Server-to-client notifications; set only when a client is connected.
  std::function<void(const std::string& method, const nlohmann::json& params)> sendNotification;
  // Runs the cradle consultation inside a work-done progress of that title;
  // set only when a client is connected.
  std::function<void(const std::string& title, const std::function<void()>& work)> withProgress;
  // Merges the targets of a load into the IDE's known targets and marks
  // their rule dirty, in one step.
  std::function<void(const Types::KnownTargets& published)> publishKnownTargets;
  // Marks the session rule dirty: the set of sessions changed.
  std::function<void()> sessionsChanged;
  // After a load that added a component, when optCheckProject says so: the
  // existing files of the new component.
  std::function<void(const std::vector<Types::NormalizedFilePath>& files)> initialLoad;
  // Each new component session, once, for work in the background.
  std::function<void(const std::shared_ptr<const GHC::HscEnvEq>& session)> newSession;
  std::function<bool()> optCheckProject;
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
// the order they arrive, on the loader's own thread, so that a caller that
// gives up waiting does not cut a load short; cache hits are served there
// too. The destructor (or stop()) ends the thread, killing a cradle run.
class SessionLoader {
public:
  SessionLoader(vesk::plugin::Recorder<Log> recorder, SessionLoadingOptions options,
                std::string rootDir, LoaderEnvironment env);
  ~SessionLoader();
  SessionLoader(const SessionLoader&) = delete;
  SessionLoader& operator=(const SessionLoader&) = delete;

  // The session of `file` (diagnostics instead when loading failed) and the
  // files the answer depends on. A failure is a diagnostic and is not
  // cached, so the next request loads again. When `st` fires first the
  // answer is none; the load goes on for the next caller.
  std::optional<Types::LoadSessionResult> sessionForFile(const std::string& file,
                                                         std::stop_token st);
  Types::LoadSessionResult sessionForFile(const std::string& file);

  // Replaces the environment; loads that start afterwards use the new one.
  void setEnvironment(LoaderEnvironment env);
  // Ends the load thread; later requests are answered with a failure.
  void stop();

  // Grows by one each time a load adds components (a file that joins the
  // component of a cradle whose options are the same for every file adds
  // none).
  int sessionVersion() const;
  Types::KnownTargets knownTargets() const;
  Types::IdeGhcSession ideGhcSession();
  // How often a cradle was run for options.
  int cradleRuns() const;
  // Requests being served or waiting to be.
  std::size_t pendingLoads();

private:
  struct CacheEntry {
    Types::LoadSessionResult result;
    DependencyInfo stamps;
    std::string cradleRoot; // for the progress of a file that joins it
    // A failed compiler check holds while "ghc" on PATH is still this
    // executable (its own stamp is among `stamps`).
    std::optional<std::string> compiler;
  };
  struct CradleLookup {
    std::optional<std::string> cradleFile;
    DependencyInfo dirStamps; // the walked directories: a new or removed project file changes one
  };
  struct Request {
    std::string file;
    std::optional<Types::LoadSessionResult> answer; // under queueMutex_
    // Its own, so that an answer wakes its caller alone: a whole project's
    // check has every file waiting at once.
    std::condition_variable_any answered;
  };

  void serve(std::stop_token st);
  Types::LoadSessionResult answer(const std::string& file);
  Types::LoadSessionResult optionsForFile(const std::string& file);
  std::optional<std::string> findCradleFileOnce(const std::string& file);
  Types::LoadSessionResult loadFromCradle(const std::optional<std::string>& cradleFile,
                                          const std::string& cfp);
  struct CheckedCompiler {
    std::shared_ptr<const ghc::GhcProbe> probe;
    HscEnv fresh; // a session of its default settings
  };
  // A load that cannot go on at all: the file's one error, kept nowhere.
  struct FatalLoad {
    std::string message;
    bool packages = false; // the compiler's packages could not be read
  };
  std::variant<CheckedCompiler, Types::FileDiagnostic, FatalLoad>
  checkedCompiler(hiebios::Cradle& cradle, const std::string& libDir, const std::string& cfp);
  void publishComponent(const std::optional<std::string>& cradleFile, const std::string& cfp,
                        const ComponentSessions& cs, const std::vector<TargetDetails>& allTargets,
                        const LoaderEnvironment& env, bool addsSession);
  void answerGhcQueriesFromProbe(hiebios::Cradle& cradle);
  // The component a cradle whose options do not depend on the file gave
  // last, for `cfp` too: no cradle run and no new session.
  std::optional<Types::LoadSessionResult>
  reuseStaticComponent(const std::optional<std::string>& cradleFile, const std::string& cfp,
                       const LoaderEnvironment& env);
  // The restarts owed by the loads served so far.
  void payRestart();
  std::vector<TargetDetails> componentTargetDetails(const std::optional<std::string>& cradleFile,
                                                    const Types::NormalizedFilePath& ncfp,
                                                    const ComponentSessions& cs,
                                                    const std::vector<std::string>& extensions);
  LoaderEnvironment environment() const;

  vesk::plugin::Recorder<Log> recorder_;
  SessionLoadingOptions options_;
  std::string rootDir_;
  LoaderEnvironment env_; // under stateMutex_
  hiebios::LogAction cradleLog_;
  ghc::ProbeCache probes_;
  std::stop_token loadStop_; // the load thread's, for cradle runs

  mutable std::mutex stateMutex_;
  CradleSessions cradleSessions_;
  std::map<std::optional<std::string>, std::unordered_map<std::string, CacheEntry>>
      fileOptionsCache_;
  std::unordered_map<std::string, std::optional<std::string>> fileCradleMap_;
  // Per cradle file whose options are the same for every file (a direct or
  // default cradle): its component's answer, while its dependencies hold.
  std::map<std::optional<std::string>, CacheEntry> staticComponents_;
  std::map<std::string, CradleLookup> cradleLookupMemo_;
  Types::KnownTargets knownTargets_;
  int sessionVersion_ = 0;
  int cradleRuns_ = 0;

  std::mutex queueMutex_;
  std::condition_variable_any queueChanged_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool stopped_ = false;
  // A new component was loaded and its restart has not been made yet.
  // Loader thread only.
  bool restartOwed_ = false;
  // Files joined a component with new known targets; the build has not been
  // told yet. Loader thread only.
  bool idleRestartOwed_ = false;
  std::jthread loadThread_; // last: started once everything above exists
};

// "Setting up <root's name without extension> (for <file>)".
std::string settingUpTitle(const std::string& cradleRoot, const std::string& relFile);

// Ascending locations of a module target: each extension, each import path,
// the source then its "-boot" file.
std::vector<std::string> moduleCandidates(const std::string& moduleName,
                                          const std::vector<std::string>& importPaths,
                                          const std::vector<std::string>& extensions);

} // namespace Ruvudizaraz::ODU::Session
