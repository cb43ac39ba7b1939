// The file-exists rule, its map of watched files and the watched globs.
#include "Ruvudizaraz/ODU/Core/FileExists.hpp"

#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/DirtyKeys.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"
#include "pretty/Show.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace Ruvudizaraz::ODU::Core::FileExists {

pretty::Doc prettyLog(const Log& log) {
  if (const auto* f = std::get_if<LogFileStore>(&log)) return FileStore::prettyLog(f->log);
  return Shake::prettyLog(std::get<LogShake>(log).log);
}

// The inner log is asked for at precedence 11, that of an argument, and this text gets its own
// parentheses only when the caller passes more than 10.
std::string showLog(const Log& log, int precedence) {
  std::string body = std::holds_alternative<LogFileStore>(log)
                         ? "LogFileStore " + FileStore::showLog(std::get<LogFileStore>(log).log, 11)
                         : "LogShake " + Shake::showLog(std::get<LogShake>(log).log, 11);
  return pretty::showParen(precedence > 10, body);
}

// ---------------------------------------------------------------------------
// Globs

Glob::Glob(std::string_view p) {
  using K = Token::Kind;
  for (std::size_t i = 0; i < p.size();) {
    char c = p[i];
    bool atNameStart = i == 0 || p[i - 1] == '/';
    if (c == '*' && atNameStart && p.substr(i, 3) == "**/") {
      tokens_.push_back({K::AnyDirectories});
      i += 3;
    } else if (c == '*') {
      tokens_.push_back({K::AnyChars});
      ++i;
    } else if (c == '?') {
      tokens_.push_back({K::AnyChar});
      ++i;
    } else if (c == '[') {
      // A ']' right after the opening (or after '!') belongs to the set.
      std::size_t j = i + 1;
      bool negated = j < p.size() && p[j] == '!';
      if (negated) ++j;
      std::size_t start = j;
      // Stepping over this ']' keeps the search below from ending at once: "[]a]" gives the set
      // "]a".
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']')
        ++j;
      if (j >= p.size()) { // unterminated: a literal '['
        tokens_.push_back({K::Literal, '['});
        // Only the bracket is used up, so the text after it is read as pattern again: in "[*" the
        // star is still a wildcard.
        ++i;
        continue;
      }
      Token t{K::Class};
      t.negated = negated;
      std::string_view body = p.substr(start, j - start);
      for (std::size_t k = 0; k < body.size(); ++k) {
        // A range needs a character on both sides of the '-': "a-c" adds a, b and c, while "a-"
        // adds 'a' and a plain '-'. A reversed range such as "c-a" adds nothing.
        if (k + 2 < body.size() && body[k + 1] == '-') {
          // The counter is an int so that a range ending at byte 255 still stops, and the unsigned
          // casts order bytes above 127 after the ASCII ones.
          for (int ch = static_cast<unsigned char>(body[k]);
               ch <= static_cast<unsigned char>(body[k + 2]); ++ch)
            t.set.push_back(static_cast<char>(ch));
          k += 2;
        } else {
          t.set.push_back(body[k]);
        }
      }
      tokens_.push_back(std::move(t));
      i = j + 1;
    } else {
      tokens_.push_back({K::Literal, c});
      ++i;
    }
  }
}

// matchFrom refuses '/' and a leading dot before it asks here, so "[!a]" does not take them
// although neither is in its set.
bool Glob::classMatches(const Token& t, char c) const {
  bool in = t.set.find(c) != std::string::npos;
  return in != t.negated;
}

// Holds when the tokens from t on use up all of s from i on. Tokens of one character advance i in
// the loop; the two of variable length try each possible end by recursing on the remaining tokens,
// so they return their result and do not go on with the loop.
bool Glob::matchFrom(std::size_t t, std::string_view s, std::size_t i) const {
  using K = Token::Kind;
  auto nameStart = [&](std::size_t at) { return at == 0 || s[at - 1] == '/'; };
  // A wildcard may not take a name's leading dot.
  auto wildOk = [&](std::size_t at) { return s[at] != '/' && !(s[at] == '.' && nameStart(at)); };
  for (; t < tokens_.size(); ++t) {
    const Token& tok = tokens_[t];
    switch (tok.kind) {
    case K::Literal:
      if (i >= s.size() || s[i] != tok.c) return false;
      ++i;
      break;
    case K::AnyChar:
      if (i >= s.size() || !wildOk(i)) return false;
      ++i;
      break;
    case K::Class:
      if (i >= s.size() || !wildOk(i) || !classMatches(tok, s[i])) return false;
      ++i;
      break;
    case K::AnyChars: {
      // Longest run this '*' may take: up to the next '/', no leading dot.
      std::size_t end = i;
      while (end < s.size() && wildOk(end))
        ++end;
      // Tries the longest run first and the empty one last. The test comes before the decrement,
      // so k does not wrap below zero when i is 0. For "*.hs" on "A.hs" the rest is tried at 4, 3,
      // 2 and then 1, where it matches.
      for (std::size_t k = end + 1; k-- > i;)
        if (matchFrom(t + 1, s, k)) return true;
      return false;
    }
    case K::AnyDirectories: {
      // Zero or more whole "name/" steps, no name hidden.
      std::size_t at = i;
      for (;;) {
        if (matchFrom(t + 1, s, at)) return true;
        if (at < s.size() && s[at] == '.') return false;
        std::size_t slash = s.find('/', at);
        if (slash == std::string_view::npos) return false;
        at = slash + 1;
      }
    }
    }
  }
  // The pattern must cover the whole path, not a prefix: "*.hs" does not match "A.hs-boot", which
  // is why watchedGlobs lists the "-boot" form separately.
  return i == s.size();
}

bool Glob::match(std::string_view path) const {
  return matchFrom(0, path, 0);
}

std::vector<std::string> watchedGlobs(const Types::IdeOptions& options) {
  std::vector<std::string> out;
  for (const auto& e : options.optExtensions) {
    out.push_back("**/*." + e);
    out.push_back("**/*." + e + "-boot");
  }
  return out;
}

// ---------------------------------------------------------------------------
// The rule

bool existsOnDisk(const std::string& path) {
  // stat follows symbolic links, so a link to a directory and a link whose target is gone both
  // count as no.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

namespace {

bool existenceTest(vesk::graph::Action& a, const lsp::NormalizedFilePath& file) {
  // An open document counts as existing even before it has been saved to disk.
  if (Shake::getVirtualFile(a, file)) return true;
  return existsOnDisk(lsp::fromNormalizedFilePath(file));
}

// The first member is the cutoff value: equal answers give equal bytes, so a rerun that finds the
// same answer can be seen as no change.
std::pair<std::optional<std::string>, std::optional<bool>> answer(bool exists) {
  return {exists ? std::string("\x01") : std::string(), exists};
}

std::pair<std::optional<std::string>, std::optional<bool>>
slowBody(vesk::graph::Action& a, const lsp::NormalizedFilePath& file) {
  // No notification is relied on for these files, so the answer has to be worked out anew in every
  // build.
  a.alwaysRerun();
  return answer(existenceTest(a, file));
}

} // namespace

vesk::graph::Rules fileExistsRules(vesk::plugin::Recorder<Log> recorder,
                                   std::shared_ptr<const Client> client) {
  vesk::graph::Rules rules;
  rules.step([recorder, client = std::move(client)](vesk::graph::RuleRegistry& registry) {
    Shake::ShakeExtras* extras = Shake::getShakeExtrasRules(registry);
    if (!extras) return registry.fail("missing ShakeExtras");
    bool supported = client && FileStore::isWatchSupported(*client);
    // The registered copy and the one the rule captures below share one cell through the pointer;
    // that is how the rule sees what modifyFileExists writes.
    FileExistsMapVar map{
        std::make_shared<Shake::Guarded<std::unordered_map<lsp::NormalizedFilePath, bool>>>()};
    if (auto r = Shake::addIdeGlobalExtras(*extras, map); !r)
      return registry.fail(r.error().message);
    auto options = Shake::getIdeOptionsIO(*extras);
    if (!options) return registry.fail(options.error().message);
    // The patterns are parsed once here, and copies of the test share the result.
    auto globs = std::make_shared<std::vector<Glob>>();
    for (const auto& g : watchedGlobs(options.value()))
      globs->emplace_back(g);
    FileStore::IsWatched isWatched = [supported, globs](vesk::graph::Action& a,
                                                        const lsp::NormalizedFilePath& f) {
      // All three must hold: the client can watch files, the file is in the workspace, and a glob
      // matches its path. Otherwise the rule takes the slow path.
      if (!supported || !IdeConfiguration::isWorkspaceFile(a, f)) return false;
      const std::string& path = lsp::fromNormalizedFilePath(f);
      return std::any_of(globs->begin(), globs->end(),
                         [&](const Glob& g) { return g.match(path); });
    };
    auto shakeRecorder = vesk::plugin::cmapWithPrio<Shake::Log, Log>(
        [](const Shake::Log& m) { return LogShake{m}; }, recorder);
    Shake::RuleNoDiagnostics<GetFileExists> body;
    if (supported)
      body.run = [isWatched, map](vesk::graph::Action& a, const GetFileExists&,
                                  const lsp::NormalizedFilePath& f) {
        // Tested for each file in turn, since a client that can watch still reports only on files
        // under the watched globs.
        if (!isWatched(a, f)) return slowBody(a, f);
        auto known = map.var->with([&](const auto& m) -> std::optional<bool> {
          auto it = m.find(f);
          if (it == m.end()) return std::nullopt;
          return it->second;
        });
        // Freshness comes from the notifications: no rerun in every build.
        return answer(known ? *known : existenceTest(a, f));
      };
    else
      body.run = [](vesk::graph::Action& a, const GetFileExists&,
                    const lsp::NormalizedFilePath& f) { return slowBody(a, f); };
    vesk::graph::Rules nested = Shake::defineEarlyCutoff<GetFileExists>(shakeRecorder, body);
    // The file store gets the same test, so both sets of rules agree on which files are watched.
    nested += FileStore::fileStoreRules(
        vesk::plugin::cmapWithPrio<FileStore::Log, Log>(
            [](const FileStore::Log& m) { return LogFileStore{m}; }, recorder),
        isWatched);
    for (const auto& s : nested.steps())
      s(registry);
  });
  return rules;
}

namespace {

// The exports index forgets the modules of deleted files (renamed ones
// too): completions would offer their names, and an import that cannot be
// found, for the rest of the session. A module is known by the file's last
// summary.
void forgetDeletedModules(Shake::ShakeExtras& extras, const FileStore::FileChanges& changes) {
  // Names are gathered first, so the index is locked once for the whole batch and not at all when
  // nothing was deleted. A deleted file without a stored summary is passed over.
  std::vector<ghc::ModuleName> gone;
  for (const auto& [file, type] : changes)
    if (type == lsp::FileChangeType::Deleted)
      if (auto s = Shake::lookupLastValue(extras, GetModSummaryWithoutTimestamps{}, file);
          s && s->first.msrModSummary)
        gone.push_back(s->first.msrModSummary->ms_mod.moduleName);
  if (gone.empty()) return;
  extras.exportsMap.with([&](Types::ExportsMap& index) {
    for (const auto& m : gone)
      Types::removeModuleExports(index, m);
  });
}

} // namespace

bool getFileExists(vesk::graph::Action& a, const lsp::NormalizedFilePath& file) {
  return Shake::use_(a, GetFileExists{}, file);
}

Types::Result<void> modifyFileExists(Shake::IdeState& ide, const FileStore::FileChanges& changes) {
  // Fails if the rules were not registered first, since their registration step is what puts the
  // map there.
  auto var = Shake::getIdeGlobalState<FileExistsMapVar>(ide);
  if (!var) return var.error();
  Shake::ShakeExtras& extras = *ide.shakeExtras;
  std::vector<lsp::NormalizedFilePath> createdOrDeleted, changed;
  std::function<void()> first, second;
  // The map's lock is held over the removals and dirty marks, so that no
  // fast answer can pair the new map with an old stored value.
  var.value().var->with([&](auto& map) {
    // Events are applied in order: Created followed by Deleted for one file leaves false in the
    // map. A Changed event leaves the map alone, because it says nothing new about existence.
    for (const auto& [file, type] : changes) {
      if (type == lsp::FileChangeType::Created) map[file] = true;
      if (type == lsp::FileChangeType::Deleted) map[file] = false;
      (type == lsp::FileChangeType::Changed ? changed : createdOrDeleted).push_back(file);
    }
    for (const auto& f : createdOrDeleted)
      Shake::deleteValue(extras, GetFileExists{}, f);
    first = Shake::recordDirtyKeys(extras, GetFileExists{}, createdOrDeleted);
    second = Shake::recordDirtyKeys(extras, GetModificationTime, changed);
  });
  // The functions returned by recordDirtyKeys run after the map's lock is released.
  first();
  second();
  forgetDeletedModules(extras, changes);
  return {};
}

} // namespace Ruvudizaraz::ODU::Core::FileExists
