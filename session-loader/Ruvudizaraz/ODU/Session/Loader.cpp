// The session loader: cache, cradle-file lookup, loads and component targets.
#include "Ruvudizaraz/ODU/Session/Loader.hpp"

#include "Ruvudizaraz/ODU/Session/Cradle.hpp"
#include "Ruvudizaraz/ODU/Session/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Session/PackageSetup.hpp"
#include "ghc/Compilers.hpp"
#include "ghc/KnownKey.hpp"
#include "hie-bios/Cradle.hpp"
#include "process/Process.hpp"
#include "vesk-graph/Types.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace Ruvudizaraz::ODU::Session {
namespace fs = std::filesystem;
using vesk::plugin::Priority;

namespace {

std::string absoluteNormal(const std::string& p) {
  if (p.empty()) return p;
  return fs::absolute(fs::path(p)).lexically_normal().string();
}

// The directories a cradle-file lookup walks: the file's and every parent.
std::vector<std::string> ancestorDirs(const std::string& absFile) {
  std::vector<std::string> out;
  fs::path d = fs::path(absFile);
  std::error_code ec;
  if (!fs::is_directory(d, ec)) d = d.parent_path();
  for (;;) {
    out.push_back(d.string());
    if (d == d.root_path() || d.parent_path() == d || d.empty()) break;
    d = d.parent_path();
  }
  return out;
}

std::string relativeToCwd(const std::string& p) {
  std::error_code ec;
  auto rel = fs::relative(p, fs::current_path(ec), ec);
  return ec || rel.empty() ? p : rel.string();
}

// A load that failed, said as it failed: only a failure to read the
// compiler's packages is worded as one.
Types::LoadSessionResult failure(const std::string& file, std::string message,
                                 std::vector<std::string> deps = {}, bool packages = false) {
  return Types::LoadSessionResult{
      {packages ? packageSetupDiagnostic(file, PackageSetupError{std::move(message)})
                : loaderFailureDiagnostic(file, std::move(message))},
      nullptr,
      std::move(deps)};
}

// Whether a cradle gives every file the same options: a direct cradle's are
// its listed arguments, a default cradle's none.
bool isStatic(const hiebios::Cradle& cradle) {
  auto name = cradle.cradleOptsProg.actionName;
  return name == hiebios::ActionName::Direct || name == hiebios::ActionName::Default;
}

std::string replaceExtension(const std::string& base, const std::string& ext) {
  if (ext.empty()) return base;
  return base + (ext[0] == '.' ? ext : "." + ext);
}

} // namespace

std::string settingUpTitle(const std::string& cradleRoot, const std::string& relFile) {
  fs::path root = fs::path(cradleRoot);
  if (!root.has_filename()) root = root.parent_path();
  return "Setting up " + root.stem().string() + " (for " + relFile + ")";
}

std::vector<std::string> moduleCandidates(const std::string& moduleName,
                                          const std::vector<std::string>& importPaths,
                                          const std::vector<std::string>& extensions) {
  std::string base = moduleName;
  for (auto& c : base)
    if (c == '.') c = '/';
  std::vector<std::string> out;
  for (const auto& e : extensions)
    for (const auto& i : importPaths)
      for (const char* s : {"", "-boot"})
        out.push_back(absoluteNormal((fs::path(i) / replaceExtension(base, e)).string() + s));
  return out;
}

namespace {

// Where the compiler's answers about itself are kept between runs: beside
// the interface caches, wherever the options put those.
std::optional<std::filesystem::path>
compilerAnswersDirectory(const SessionLoadingOptions& options) {
  auto dirs =
      options.getCacheDirs ? options.getCacheDirs("compilers", {}) : getCacheDirs("compilers", {});
  if (!dirs.hiCacheDir) return std::nullopt;
  return std::filesystem::path(*dirs.hiCacheDir);
}

} // namespace

SessionLoader::SessionLoader(vesk::plugin::Recorder<Log> recorder, SessionLoadingOptions options,
                             std::string rootDir, LoaderEnvironment env)
    : recorder_(std::move(recorder)), options_(std::move(options)), rootDir_(std::move(rootDir)),
      env_(std::move(env)), cradleLog_(cradleLogAction(recorder_)),
      probes_(compilerAnswersDirectory(options_)) {
  if (!env_.ideNc) env_.ideNc = std::make_shared<ghc::NameCache>();
  loadThread_ = std::jthread([this](std::stop_token st) { serve(st); });
}

SessionLoader::~SessionLoader() {
  stop();
}

void SessionLoader::stop() {
  {
    std::lock_guard lock(queueMutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  loadThread_.request_stop();
  queueChanged_.notify_all();
  if (loadThread_.joinable() && loadThread_.get_id() != std::this_thread::get_id())
    loadThread_.join();
  // Whoever still waits hears that nothing will load any more.
  std::lock_guard lock(queueMutex_);
  for (auto& r : queue_) {
    r->answer = failure(r->file, "The session loader has stopped");
    r->answered.notify_all();
  }
  queue_.clear();
}

void SessionLoader::setEnvironment(LoaderEnvironment env) {
  std::lock_guard lock(stateMutex_);
  if (!env.ideNc) env.ideNc = env_.ideNc;
  env_ = std::move(env);
}

LoaderEnvironment SessionLoader::environment() const {
  std::lock_guard lock(stateMutex_);
  return env_;
}

int SessionLoader::sessionVersion() const {
  std::lock_guard lock(stateMutex_);
  return sessionVersion_;
}

int SessionLoader::cradleRuns() const {
  std::lock_guard lock(stateMutex_);
  return cradleRuns_;
}

std::size_t SessionLoader::pendingLoads() {
  std::lock_guard lock(queueMutex_);
  return queue_.size();
}

Types::KnownTargets SessionLoader::knownTargets() const {
  std::lock_guard lock(stateMutex_);
  return knownTargets_;
}

Types::IdeGhcSession SessionLoader::ideGhcSession() {
  return Types::IdeGhcSession{[this](const std::string& f, std::stop_token st) {
                                auto r = sessionForFile(f, st);
                                if (!r) throw vesk::graph::Cancelled();
                                return std::move(*r);
                              },
                              sessionVersion()};
}

void SessionLoader::payRestart() {
  bool now = restartOwed_;
  bool later = idleRestartOwed_ && !now; // a restart now picks the targets up too
  restartOwed_ = idleRestartOwed_ = false;
  LoaderEnvironment env = environment();
  if (now && env.restartShakeSession) env.restartShakeSession("new component");
  if (later && env.restartWhenIdle) env.restartWhenIdle("new known targets");
}

void SessionLoader::serve(std::stop_token st) {
  loadStop_ = st;
  // The compiler's probe is several starts of it, a tenth of a second or
  // more: made before the first request, while the server starts, so that
  // the first file opened does not wait for it.
  (void)probes_.probe("ghc", st);
  for (;;) {
    std::shared_ptr<Request> next;
    {
      std::unique_lock lock(queueMutex_);
      bool owed = restartOwed_ || idleRestartOwed_;
      if (!owed && !queueChanged_.wait(lock, st, [&] { return !queue_.empty(); })) return;
      if (st.stop_requested()) return;
      if (!queue_.empty()) next = queue_.front();
    }
    if (!next) {
      // The loads that waited were withdrawn: the restart is still owed.
      payRestart();
      continue;
    }
    auto result = answer(next->file);
    std::unique_lock lock(queueMutex_);
    // Loads that already wait are served before the restart that new
    // components need: one restart for them all, instead of one per file
    // cancelling the work the others' rules had begun (a whole project's
    // check asks for every file at once).
    bool othersWait =
        std::any_of(queue_.begin(), queue_.end(), [&](const auto& r) { return r != next; });
    if ((restartOwed_ || idleRestartOwed_) && !othersWait) {
      lock.unlock(); // the restart stops callers that wait under this lock
      payRestart();
      lock.lock();
    }
    if (!queue_.empty() && queue_.front() == next) queue_.pop_front();
    next->answer = std::move(result);
    next->answered.notify_all();
  }
}

std::optional<Types::LoadSessionResult> SessionLoader::sessionForFile(const std::string& file,
                                                                      std::stop_token st) {
  auto request = std::make_shared<Request>();
  request->file = file;
  std::unique_lock lock(queueMutex_);
  if (stopped_) return failure(file, "The session loader has stopped");
  queue_.push_back(request);
  queueChanged_.notify_all();
  if (!request->answered.wait(lock, st, [&] { return request->answer.has_value(); })) {
    // Not started yet: withdrawn. Started: it runs on for the next caller.
    auto it = std::find(queue_.begin(), queue_.end(), request);
    if (it != queue_.begin() && it != queue_.end()) queue_.erase(it);
    return std::nullopt;
  }
  return std::move(*request->answer);
}

Types::LoadSessionResult SessionLoader::sessionForFile(const std::string& file) {
  return *sessionForFile(file, std::stop_token{});
}

Types::LoadSessionResult SessionLoader::answer(const std::string& file) {
  // A failed load leaves nothing behind, so the next request simply tries
  // again.
  try {
    return optionsForFile(file);
  } catch (const std::exception& e) {
    return failure(file, std::string("Loading the session failed: ") + e.what());
  }
}

std::optional<std::string> SessionLoader::findCradleFileOnce(const std::string& file) {
  auto dirs = ancestorDirs(absoluteNormal(file));
  auto stamps = readDependencyTimes(dirs);
  {
    std::lock_guard lock(stateMutex_);
    auto it = cradleLookupMemo_.find(file);
    // Creating or deleting a hie.yaml or project file changes a directory's
    // time, which redoes the lookup.
    if (it != cradleLookupMemo_.end() && it->second.dirStamps == stamps)
      return it->second.cradleFile;
  }
  std::optional<std::string> found = options_.findCradle(file);
  if (found) found = absoluteNormal(*found);
  std::lock_guard lock(stateMutex_);
  cradleLookupMemo_[file] = CradleLookup{found, stamps};
  return found;
}

Types::LoadSessionResult SessionLoader::optionsForFile(const std::string& file) {
  std::string absPath = absoluteNormal(file);
  auto found = findCradleFileOnce(file);
  try {
    std::optional<std::string> cradleFile = found;
    {
      std::lock_guard lock(stateMutex_);
      // A file some load recorded under a cradle file stays with it, even
      // where a nearer cradle file is found: the component that listed it
      // is the one it was loaded for.
      if (auto it = fileCradleMap_.find(absPath); it != fileCradleMap_.end() && it->second)
        cradleFile = it->second;
      auto& entries = fileOptionsCache_[cradleFile];
      if (auto e = entries.find(absPath); e != entries.end()) {
        if (readDependencyTimes(dependencyFiles(e->second.stamps)) == e->second.stamps &&
            (!e->second.compiler ||
             process::findProgram("ghc").value_or("") == *e->second.compiler)) {
          auto r = e->second.result;
          r.dependencies = dependencyFiles(e->second.stamps);
          return r;
        }
        fileOptionsCache_.clear();
        if (auto s = cradleSessions_.find(cradleFile); s != cradleSessions_.end())
          s->second.second.clear();
      }
    }
    return loadFromCradle(cradleFile, absPath);
  } catch (const std::exception& e) {
    std::vector<std::string> deps;
    if (found) deps.push_back(*found);
    return failure(file, std::string("Loading the session failed: ") + e.what(), deps);
  }
}

// A cradle that starts its compiler itself (direct, default, bios, cabal)
// asks it for its library directory and version: the probe's answers,
// cached per executable and modification time. A check of a whole project
// loads every file, and two compiler starts per load would be most of a
// warm load's time.
void SessionLoader::answerGhcQueriesFromProbe(hiebios::Cradle& cradle) {
  auto direct = cradle.cradleOptsProg.directGhc;
  if (!direct) return;
  auto run = cradle.cradleOptsProg.runGhcCmd;
  cradle.cradleOptsProg.runGhcCmd =
      [this, run, direct](const hiebios::LogAction& log, const std::vector<std::string>& args,
                          std::stop_token stop) -> hiebios::CradleLoadResult<std::string> {
    bool libdir = args == hiebios::runtimeGhcLibDirArgs();
    bool version = args == std::vector<std::string>{"--numeric-version"};
    if (libdir || version)
      if (auto program = direct())
        if (auto probe = probes_.probe(*program, stop))
          return hiebios::CradleSuccess<std::string>{libdir ? probe.value()->libdir.string()
                                                            : probe.value()->version};
    return run(log, args, stop);
  };
}

// The compiler a component's options run: the project's GHC and the ghc
// on PATH (as the cradles run it: <libdir>/bin/ghc needs the wrapper's -B
// argument) must be the version our readers support, with its own base; a
// diagnostic of the file when they are not.
std::variant<SessionLoader::CheckedCompiler, Types::FileDiagnostic, SessionLoader::FatalLoad>
SessionLoader::checkedCompiler(hiebios::Cradle& cradle, const std::string& libDir,
                               const std::string& cfp) {
  std::error_code ec;
  if (libDir.empty() || !fs::is_directory(libDir, ec))
    return FatalLoad{ghcInstallationNotFound(libDir)};
  // The version is the installation's, asked at run time: one this build
  // has no readers for is refused before anything runs it.
  auto unsupported = [&](const std::string& text) {
    return packageSetupDiagnostic(
        cfp, GhcVersionMismatch{newestSupportedGhcVersion(),
                                parseVersion(text).value_or(Version{{}, {text}})});
  };
  auto runtime = hiebios::getRuntimeGhcVersion(cradle, cradleLog_);
  if (auto* v = std::get_if<hiebios::CradleSuccess<std::string>>(&runtime))
    if (!ghc::supportedCompiler(v->value)) return unsupported(v->value);
  auto probe = probes_.probe("ghc");
  if (!probe) return FatalLoad{ghcInstallationNotFound(libDir)};
  const ghc::SupportedCompiler* compiler = ghc::supportedCompiler(probe.value()->version);
  if (!compiler) return unsupported(probe.value()->version);
  auto fresh = freshCompilerSession(probe.value());
  if (!fresh) return FatalLoad{fresh.error().message, true};
  // The readers know the libraries the compiler shipped: a database that
  // registers another base or ghc-prim is another installation.
  const std::pair<std::string_view, std::string_view> shipped[] = {
      {"base", compiler->baseVersion}, {"ghc-prim", compiler->ghcPrimVersion}};
  if (fresh.value().hsc_unit_env && fresh.value().hsc_unit_env->ue_units)
    for (const auto& [name, version] : shipped)
      for (const auto* u : fresh.value().hsc_unit_env->ue_units->units())
        if (u->name == name && u->version != version)
          return packageSetupDiagnostic(
              cfp, PackageCheckFailed{PackageVersionMismatch{
                       *parseVersion(std::string(version)),
                       parseVersion(u->version).value_or(Version{}), std::string(name)}});
  return CheckedCompiler{probe.value(), std::move(fresh).value()};
}

// Enters the loaded components' files in the tables, publishes their
// targets, counts the new session (if the load made one) and owes the
// restart the targets need: at once for a new session or a file the editor
// has open; for a file that only joins a component, once the build is idle.
// Restarting at every dependency's join cancelled the check that asked for
// it, dozens of times when a module is opened on a warm cache (such a file
// is already reached through the imports that led to it).
void SessionLoader::publishComponent(const std::optional<std::string>& cradleFile,
                                     const std::string& cfp, const ComponentSessions& cs,
                                     const std::vector<TargetDetails>& allTargets,
                                     const LoaderEnvironment& env, bool addsSession) {
  std::error_code ec;
  bool knownChanged = false;
  const Types::LoadSessionResult& newEnv = allTargets.front().targetEnv;
  const DependencyInfo& newDepends = allTargets.front().targetDepends;
  Types::KnownTargets published;
  for (const auto& t : allTargets) {
    Types::FileSet files;
    if (std::holds_alternative<Types::TargetFile>(t.targetTarget)) {
      files.insert(std::get<Types::TargetFile>(t.targetTarget).file);
    } else {
      for (const auto& l : t.targetLocations)
        if (fs::is_regular_file(l.path, ec)) files.insert(l);
    }
    published[t.targetTarget] = files;
  }
  {
    std::lock_guard lock(stateMutex_);
    // Entries of other files stay: a component that replaced theirs (the
    // same unit id) would otherwise send them to the cradle again, and their
    // loads would evict each other for ever.
    auto& map = fileOptionsCache_[cradleFile];
    for (const auto& t : allTargets)
      for (const auto& l : t.targetLocations)
        map[l.path] = CacheEntry{t.targetEnv, t.targetDepends, {}, {}};
    // The file asked for answers with the new component whatever the map holds.
    map[cfp] = CacheEntry{newEnv, newDepends, {}, {}};
    for (const auto& t : allTargets)
      for (const auto& l : t.targetLocations)
        fileCradleMap_.try_emplace(l.path, cradleFile);
    bool changed = false;
    for (auto& [k, v] : published) {
      auto& slot = knownTargets_[k];
      for (const auto& f : v)
        changed |= slot.insert(f).second;
    }
    if (changed)
      vesk::plugin::logWith(recorder_, Priority::Debug, Log(LogKnownFilesUpdated{knownTargets_}));
    knownChanged = changed;
  }
  if (env.publishKnownTargets) env.publishKnownTargets(published);
  if (addsSession) {
    {
      std::lock_guard lock(stateMutex_);
      ++sessionVersion_;
    }
    if (env.sessionsChanged) env.sessionsChanged();
  }
  // The loop that serves the queue restarts once its waiting loads are done.
  auto ncfp = Types::toNormalizedFilePathPrime(cfp);
  if (addsSession || !env.restartWhenIdle ||
      (knownChanged && env.isFileOfInterest && env.isFileOfInterest(ncfp)))
    restartOwed_ = true;
  else if (knownChanged)
    idleRestartOwed_ = true;
  if (env.initialLoad && env.optCheckProject && env.optCheckProject()) {
    // The new component's own entries come first in the table.
    std::vector<Types::NormalizedFilePath> files;
    std::size_t own = 1 + cs.newComponent.componentTargets.size();
    for (std::size_t i = 0; i < own && i < allTargets.size(); ++i)
      for (const auto& l : allTargets[i].targetLocations)
        if (fs::is_regular_file(l.path, ec) &&
            std::find(files.begin(), files.end(), l) == files.end())
          files.push_back(l);
    env.initialLoad(files);
  }
}

Types::LoadSessionResult SessionLoader::loadFromCradle(const std::optional<std::string>& cradleFile,
                                                       const std::string& cfp) {
  auto ncfp = Types::toNormalizedFilePathPrime(cfp);
  LoaderEnvironment env = environment();
  std::string rel = relativeToCwd(cfp);
  vesk::plugin::logWith(recorder_, Priority::Info, Log(LogCradlePath{rel}));
  if (!cradleFile) vesk::plugin::logWith(recorder_, Priority::Warning, Log(LogCradleNotFound{rel}));
  // Before the cradle is read again: a joining file needs nothing of it.
  if (auto reused = reuseStaticComponent(cradleFile, cfp, env)) return *reused;
  auto cradle = options_.loadCradle(cradleFile, rootDir_);
  answerGhcQueriesFromProbe(cradle);
  if (env.optTesting && env.sendNotification)
    env.sendNotification("tessel/cradle/loaded", nlohmann::json(cfp));
  {
    std::lock_guard lock(stateMutex_);
    ++cradleRuns_;
  }
  SessionLoadingResult result;
  auto consult = [&] {
    result =
        queryComponentOptions(recorder_, cradleLog_, cradle, cfp, relativeToCwd(cfp), loadStop_);
  };
  if (env.withProgress)
    env.withProgress(settingUpTitle(cradle.cradleRootDir, rel), consult);
  else
    consult();
  // A load that cannot go on is the file's one error, kept nowhere, so the
  // next request tries again.
  auto fatal = [&](std::string message, bool packages = false) {
    return failure(cfp, std::move(message),
                   cradleFile ? std::vector<std::string>{*cradleFile} : std::vector<std::string>{},
                   packages);
  };
  if (loadStop_.stop_requested()) return fatal("The session loader has stopped");
  vesk::plugin::logWith(recorder_, Priority::Debug, Log(LogSessionLoadingResult{result}));

  auto cacheFailure = [&](std::vector<Types::FileDiagnostic> diags,
                          std::vector<std::string> depFiles,
                          std::optional<std::string> compiler = std::nullopt) {
    // Stamped with the error's own dependency files too, so that mending a
    // broken .cabal file clears the failure.
    auto stamps = readDependencyTimes(depFiles);
    Types::LoadSessionResult answer{std::move(diags), nullptr, {}};
    std::lock_guard lock(stateMutex_);
    fileOptionsCache_[cradleFile][cfp] = CacheEntry{answer, stamps, {}, std::move(compiler)};
    fileCradleMap_[cfp] = cradleFile;
    answer.dependencies = depFiles;
    return answer;
  };

  if (auto* errs = std::get_if<0>(&result)) {
    std::vector<Types::FileDiagnostic> diags;
    std::vector<std::string> deps;
    if (cradleFile) deps.push_back(*cradleFile);
    for (const auto& e : *errs) {
      diags.push_back(renderCradleError(e, cradle, ncfp));
      deps.insert(deps.end(), e.cradleErrorDependencies.begin(), e.cradleErrorDependencies.end());
    }
    return cacheFailure(std::move(diags), std::move(deps));
  }
  auto [opts, libDir] = std::get<1>(result);
  std::vector<std::string> depFiles = opts.componentDependencies;
  if (cradleFile) depFiles.push_back(*cradleFile);

  auto compiler = checkedCompiler(cradle, libDir, cfp);
  if (auto* f = std::get_if<FatalLoad>(&compiler)) return fatal(std::move(f->message), f->packages);
  if (auto* d = std::get_if<Types::FileDiagnostic>(&compiler)) {
    // Kept until the project or the compiler changes: a check of a whole
    // project would run the cradle for every file, and a mended PATH (or a
    // reinstalled ghc) is seen at the next request.
    auto ghc = process::findProgram("ghc");
    if (ghc) depFiles.push_back(*ghc);
    return cacheFailure({*d}, depFiles, ghc.value_or(""));
  }
  auto& [probe, fresh] = std::get<CheckedCompiler>(compiler);
  // The files the server reads are named with the known keys of the first
  // compiler a session runs, taken before any file is read: a stale file of
  // another compiler (a cache kept from before the project's compiler
  // changed) is refused, instead of claiming the names for its compiler.
  if (auto keys = ghc::knownKeyVersion(probe->version)) (void)env.ideNc->useKnownKeys(*keys);

  auto [flags0, targets] = applyComponentOptions(opts, fresh.hsc_dflags, *probe, *env.ideNc);
  auto stamps = readDependencyTimes(depFiles);
  auto flags = componentFlags(opts.componentOptions, flags0);
  RawComponentInfo raw{GHC::Compat::homeUnitId_(flags), flags, targets, ncfp, opts, stamps};

  ComponentSessions cs;
  {
    std::lock_guard lock(stateMutex_);
    auto built =
        buildComponentSessions(recorder_, options_, probe, cradleFile, raw, cradleSessions_);
    if (!built) return fatal(built.error().message);
    cs = std::move(built).value();
  }
  auto allTargets = componentTargetDetails(cradleFile, ncfp, cs, env.optExtensions);
  Types::LoadSessionResult newEnv = allTargets.front().targetEnv;
  DependencyInfo newDepends = allTargets.front().targetDepends;

  publishComponent(cradleFile, cfp, cs, allTargets, env, true);
  if (env.newSession && newEnv.session) env.newSession(newEnv.session);
  if (isStatic(cradle) && cs.newComponent.componentTargets.empty()) {
    std::lock_guard lock(stateMutex_);
    staticComponents_[cradleFile] = CacheEntry{newEnv, newDepends, cradle.cradleRootDir, {}};
  }
  newEnv.dependencies = dependencyFiles(newDepends);
  return newEnv;
}

std::optional<Types::LoadSessionResult>
SessionLoader::reuseStaticComponent(const std::optional<std::string>& cradleFile,
                                    const std::string& cfp, const LoaderEnvironment& env) {
  CacheEntry entry;
  {
    std::lock_guard lock(stateMutex_);
    auto it = staticComponents_.find(cradleFile);
    if (it == staticComponents_.end()) return std::nullopt;
    entry = it->second;
  }
  if (readDependencyTimes(dependencyFiles(entry.stamps)) != entry.stamps) {
    std::lock_guard lock(stateMutex_);
    staticComponents_.erase(cradleFile);
    return std::nullopt;
  }
  // A load all the same, as the client sees it: the test notification and
  // the progress come as for a run of the cradle.
  if (env.optTesting && env.sendNotification)
    env.sendNotification("tessel/cradle/loaded", nlohmann::json(cfp));
  if (env.withProgress)
    env.withProgress(settingUpTitle(entry.cradleRoot, relativeToCwd(cfp)), [] {});
  // The file joins the component as a target of its own, as a load of it
  // would have entered it, but with the component's session itself.
  auto ncfp = Types::toNormalizedFilePathPrime(cfp);
  ComponentSessions cs;
  cs.newComponent.componentFP = ncfp;
  std::vector<TargetDetails> targets{
      TargetDetails{Types::TargetFile{ncfp}, entry.result, entry.stamps, {ncfp}}};
  publishComponent(cradleFile, cfp, cs, targets, env, false);
  Types::LoadSessionResult answer = entry.result;
  answer.dependencies = dependencyFiles(entry.stamps);
  return answer;
}

std::vector<TargetDetails> SessionLoader::componentTargetDetails(
    const std::optional<std::string>& cradleFile, const Types::NormalizedFilePath& ncfp,
    const ComponentSessions& cs, const std::vector<std::string>& extensions) {
  std::vector<const ComponentInfo*> all{&cs.newComponent};
  for (const auto& c : cs.oldComponents)
    all.push_back(&c);
  GHC::HscEnvEq::InMemoryComponents pairs;
  for (const auto* c : all)
    pairs.emplace_back(c->componentUnitId, c->componentDynFlags);

  std::vector<TargetDetails> out;
  for (const auto* c : all) {
    HscEnv env = GHC::Compat::hscSetFlags(c->componentDynFlags, cs.session);
    if (auto units = GHC::Compat::initUnitEnv(env.hsc_dflags, *env.hsc_ghc))
      env.hsc_unit_env = units.value();
    auto h = cradleFile ? GHC::newHscEnvEq(*cradleFile, env, pairs, c->componentTargets.empty())
                        : GHC::newHscEnvEqPreserveImportPaths(env, pairs);
    Types::LoadSessionResult targetEnv{{}, h, {}};
    vesk::plugin::logWith(
        recorder_, Priority::Debug,
        Log(LogNewComponentCache{{}, GHC::showHscEnvEq(*h), c->componentDependencyInfo}));
    out.push_back(TargetDetails{
        Types::TargetFile{ncfp}, targetEnv, c->componentDependencyInfo, {c->componentFP}});
    auto importPaths = c->componentDynFlags.effectiveImportPaths();
    for (const auto& t : c->componentTargets) {
      if (auto* m = std::get_if<Types::TargetModule>(&t)) {
        std::vector<Types::NormalizedFilePath> locs;
        for (const auto& p : moduleCandidates(std::string(m->moduleName.moduleNameFS.view()),
                                              importPaths, extensions))
          locs.push_back(Types::toNormalizedFilePathPrime(p));
        out.push_back(TargetDetails{t, targetEnv, c->componentDependencyInfo, locs});
      } else {
        out.push_back(TargetDetails{
            t, targetEnv, c->componentDependencyInfo, {std::get<Types::TargetFile>(t).file}});
      }
    }
  }
  return out;
}

} // namespace Ruvudizaraz::ODU::Session
