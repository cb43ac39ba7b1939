// Files of interest, the IsFileOfInterest rule and the kick.
#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"

#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/DirtyKeys.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "pretty/Show.hpp"

#include <nlohmann/json.hpp>

namespace Ruvudizaraz::ODU::Core::OfInterest {

using vesk::plugin::Priority;

pretty::Doc prettyLog(const Log& log) {
  return Shake::prettyLog(std::get<LogShake>(log).log);
}

std::string showLog(const Log& log, int precedence) {
  // The nested message is shown at precedence 11, so it gets its own parentheses when it needs
  // them as an argument.
  return pretty::showParen(precedence > 10,
                           "LogShake " + Shake::showLog(std::get<LogShake>(log).log, 11));
}

// Gives each answer its own single byte: 0 for not of interest, 1 for on disk, 2 for modified, 3
// for modified with firstOpen set. Two answers that differ must not share a byte, or the change
// would look like no change.
std::string isFileOfInterestFingerprint(const IsFileOfInterestResult& r) {
  const auto* foi = std::get_if<IsFOI>(&r);
  // The length is given explicitly because a plain "\x00" literal would convert to an empty
  // string.
  if (!foi) return std::string(1, '\x00');
  if (std::holds_alternative<OnDisk>(foi->status)) return "\x01";
  return std::get<Modified>(foi->status).firstOpen ? "\x03" : "\x02";
}

std::string showFilesOfInterest(const FilesOfInterest& files) {
  std::vector<std::string> pairs;
  for (const auto& [f, s] : files)
    pairs.push_back("(" + pretty::showString(f.path) + "," + showFileOfInterestStatus(s) + ")");
  return pretty::showList(pairs);
}

namespace {

// Registers a value made when the step runs: each IDE state gets its own.
template <class T> vesk::graph::Rules addFreshIdeGlobal(std::function<T()> make) {
  vesk::graph::Rules rules;
  // The factory is moved into the step and called there, not when the rules are built. Missing
  // extras and a refused registration both end in registry.fail.
  rules.step([make = std::move(make)](vesk::graph::RuleRegistry& registry) {
    Shake::ShakeExtras* extras = Shake::getShakeExtrasRules(registry);
    if (!extras) return registry.fail("missing ShakeExtras");
    if (auto r = Shake::addIdeGlobalExtras(*extras, make()); !r) registry.fail(r.error().message);
  });
  return rules;
}

void logMap(Shake::IdeState& ide, const FilesOfInterest& files) {
  ide.shakeExtras->logger(Priority::Debug,
                          "Set files of interest to: " + showFilesOfInterest(files));
}

void markDirty(Shake::IdeState& ide, const lsp::NormalizedFilePath& f) {
  // recordDirtyKeys hands back a callable; the trailing () is what runs it.
  Shake::recordDirtyKeys(*ide.shakeExtras, IsFileOfInterest{}, {f})();
}

} // namespace

vesk::graph::Rules ofInterestRules(vesk::plugin::Recorder<Log> recorder) {
  // Wraps the messages of the shared rule machinery in this module's own log type, so a single
  // recorder serves both.
  auto shakeRecorder = vesk::plugin::cmapWithPrio<Shake::Log, Log>(
      [](const Shake::Log& m) { return LogShake{m}; }, recorder);
  vesk::graph::Rules rules = addFreshIdeGlobal<OfInterestVar>(
      [] { return OfInterestVar{std::make_shared<Shake::Guarded<FilesOfInterest>>()}; });
  // The flag starts false, so a kick collects nothing until scheduleGarbageCollection has been
  // called.
  rules += addFreshIdeGlobal<GarbageCollectVar>(
      [] { return GarbageCollectVar{std::make_shared<Shake::Guarded<bool>>(false)}; });
  rules += Shake::defineEarlyCutoff<IsFileOfInterest>(
      shakeRecorder,
      Shake::RuleNoDiagnostics<IsFileOfInterest>{
          [](vesk::graph::Action& a, const IsFileOfInterest&, const lsp::NormalizedFilePath& f)
              -> std::pair<std::optional<std::string>, std::optional<IsFileOfInterestResult>> {
            // The map lives in a cell outside the graph, so no recorded dependency would show that
            // it changed. The rule therefore asks to run again each time, and the fingerprint
            // tells whether the answer differs.
            a.alwaysRerun();
            FilesOfInterest files = getFilesOfInterestUntracked(a);
            auto it = files.find(f);
            IsFileOfInterestResult r =
                it == files.end() ? IsFileOfInterestResult(NotFOI{}) : IsFOI{it->second};
            return {isFileOfInterestFingerprint(r), r};
          }});
  return rules;
}

// Replaces the whole map, dropping files not in the new one. Unlike adding or deleting a single
// file, it marks no keys dirty and logs nothing.
Types::Result<void> setFilesOfInterest(Shake::IdeState& ide, FilesOfInterest files) {
  auto var = Shake::getIdeGlobalState<OfInterestVar>(ide);
  if (!var) return var.error();
  var.value().var->write(std::move(files));
  return {};
}

Types::Result<FilesOfInterest> getFilesOfInterest(const Shake::IdeState& ide) {
  auto var = Shake::getIdeGlobalState<OfInterestVar>(ide);
  if (!var) return var.error();
  return var.value().var->read();
}

// Reads the cell directly instead of asking for IsFileOfInterest, and returns a copy, so later
// edits do not disturb a caller that is iterating.
FilesOfInterest getFilesOfInterestUntracked(const vesk::graph::Action& a) {
  return Shake::getIdeGlobalAction<OfInterestVar>(a).var->read();
}

Types::Result<void> addFileOfInterest(Shake::IdeState& ide, const lsp::NormalizedFilePath& f,
                                      FileOfInterestStatus status) {
  auto var = Shake::getIdeGlobalState<OfInterestVar>(ide);
  if (!var) return var.error();
  // The old status and the map after the change are taken under one lock, so the comparison and
  // the log line below describe this very update.
  auto [previous, now] = var.value().var->with([&](FilesOfInterest& files) {
    std::optional<FileOfInterestStatus> before;
    if (auto it = files.find(f); it != files.end()) before = it->second;
    files[f] = status;
    return std::pair{before, files};
  });
  // Setting the same status again stops here, with no dirty key and no log line. A file that was
  // not in the map has no previous status, which never equals a given one, so it always goes on.
  if (previous == status) return {};
  markDirty(ide, f);
  logMap(ide, now);
  return {};
}

Types::Result<void> deleteFileOfInterest(Shake::IdeState& ide, const lsp::NormalizedFilePath& f) {
  auto var = Shake::getIdeGlobalState<OfInterestVar>(ide);
  if (!var) return var.error();
  FilesOfInterest now = var.value().var->with([&](FilesOfInterest& files) {
    files.erase(f);
    return files;
  });
  // Reached even when the file was not in the map: erasing it is then a no-op, but the key is
  // still marked and the map logged.
  markDirty(ide, f);
  logMap(ide, now);
  return {};
}

Types::Result<void> scheduleGarbageCollection(Shake::IdeState& ide) {
  auto var = Shake::getIdeGlobalState<GarbageCollectVar>(ide);
  if (!var) return var.error();
  // Only raises the flag; the collection itself happens near the end of a kick, which then lowers
  // it.
  var.value().var->write(true);
  return {};
}

namespace {

// The values of a key type at the files, or none at all when this build has
// no rule for the type (the rule sets grow one key type at a time).
template <Types::RuleKey K>
std::vector<std::optional<KeyResult<K>>>
usesIfDefined(vesk::graph::Action& a, const K& key,
              const std::vector<lsp::NormalizedFilePath>& files) {
  // The answer keeps one empty entry per file, so its size and positions match the file list
  // whether or not the rule exists.
  if (!a.hasRule(Types::toNoFileKey(key)))
    return std::vector<std::optional<KeyResult<K>>>(files.size());
  return Shake::uses(a, key, files);
}

} // namespace

void kick(vesk::graph::Action& a) {
  // One copy of the map serves the whole kick, so files added or removed meanwhile do not change
  // what is checked or which paths are reported.
  FilesOfInterest map = getFilesOfInterestUntracked(a);
  std::vector<lsp::NormalizedFilePath> files;
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& [f, _] : map) {
    files.push_back(f);
    paths.push_back(f.path);
  }
  Shake::ShakeExtras& extras = Shake::getShakeExtras(a);
  // Decided once, so that the start and done notifications agree: both need testing mode and a
  // client, and both carry the same paths.
  bool tell = extras.ideTesting.value && extras.client;
  if (tell) extras.client->sendNotification("kick/start", paths);
  extras.progress.progressUpdate(KickStarted{a.stopToken()});
  // Asked together: a file's .hie is then indexed as soon as its own check
  // ends, not after every file's core.
  {
    // Rules are looked up first because keys are added only for those that exist. Two files with
    // both rules present give four keys in one apply; with neither rule the list is empty.
    const bool hies = a.hasRule(Types::toNoFileKey(GetHieAst{}));
    const bool cores = a.hasRule(Types::toNoFileKey(GenerateCore{}));
    std::vector<vesk::graph::Key> keys;
    for (const auto& f : files) {
      if (hies) keys.push_back(Types::toKey(GetHieAst{}, f));
      if (cores) keys.push_back(Types::toKey(GenerateCore{}, f));
    }
    (void)a.apply(keys);
  }
  // The joint request above discards its results, so the cores are asked for again here to get
  // typed values.
  auto cores = usesIfDefined(a, GenerateCore{}, files);
  // The import candidates, when the completion plugin defines them (their
  // value type is the plugin's, so they are applied untyped).
  if (a.hasRule(Types::toNoFileKey(NonLocalCompletions{}))) {
    std::vector<vesk::graph::Key> keys;
    for (const auto& f : files)
      keys.push_back(Types::toKey(NonLocalCompletions{}, f));
    (void)a.apply(keys);
  }
  std::vector<Types::ModGuts> guts;
  // A file without a core is skipped and contributes no module to the export update.
  for (const auto& c : cores)
    if (c) guts.push_back(Types::ModGuts{c->mg_module, c->mg_exports});
  // The interner comes from ideNc, so without it the exports map is left as it is. Otherwise the
  // map is changed in place under its lock.
  if (extras.ideNc)
    extras.exportsMap.with([&](Types::ExportsMap& m) {
      Types::updateExportsMapMgIn(m, guts, extras.ideNc->interner());
    });
  // Progress is reported complete before any garbage collection, whereas kick/done is sent only
  // after it.
  extras.progress.progressUpdate(KickCompleted{});
  auto gc = Shake::getIdeGlobalAction<GarbageCollectVar>(a).var;
  if (gc->read()) {
    Types::IdeOptions options = Shake::getIdeOptions(a);
    // The option is a function that may be unset; CheckOnSave is used in that case.
    vesk::plugin::CheckParents checks = options.optCheckParents
                                            ? options.optCheckParents()
                                            : vesk::plugin::CheckParents::CheckOnSave;
    (void)Shake::garbageCollectDirtyKeysOlderThan(a, 0, checks);
    // Lowered only after the collection returns, so if it throws, the request stays pending for a
    // later kick.
    gc->write(false);
  }
  if (tell) extras.client->sendNotification("kick/done", paths);
}

} // namespace Ruvudizaraz::ODU::Core::OfInterest
