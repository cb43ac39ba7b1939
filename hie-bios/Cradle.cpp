// Cradles from configurations: each kind becomes a pair of actions (options
// for a file, a ghc command), multi cradles pick the longest matching prefix.
#include "hie-bios/Cradle.hpp"

#include "hie-bios/Absolute.hpp"
#include "hie-bios/BuildTool.hpp"
#include "hie-bios/Process.hpp"
#include "hie-bios/Run.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <memory>

namespace hiebios {
namespace fs = std::filesystem;

namespace {

// Appends to `a` what it lacks, keeping the order: {x, y} with {y, z} gives {x, y, z}. Repeats
// inside `b` are dropped as well, because each one is looked up in the growing list. Duplicates
// already in `a` stay.
std::vector<std::string> withDeps(std::vector<std::string> a, const std::vector<std::string>& b) {
  for (const auto& x : b)
    if (std::find(a.begin(), a.end(), x) == a.end()) a.push_back(x);
  return a;
}

// Runs ghc in the cradle's root with the arguments as separate words, without a shell. The output
// is returned as printed, final newline included; trimmed() removes it for the callers that want a
// bare value. `deps` is used only in the error.
CradleLoadResult<std::string> runGhc(const LogAction& log, const std::string& ghc,
                                     const std::string& root, const std::vector<std::string>& args,
                                     const std::vector<std::string>& deps, std::stop_token stop) {
  std::vector<std::string> argv = {ghc};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = runLogged(log, Invocation{argv, root, {}}, stop);
  auto* out = std::get_if<ProcessOutput>(&r);
  if (!out || !out->succeeded()) return CradleFail{processError(r, deps, ghc)};
  return CradleSuccess<std::string>{out->out};
}

// Shared by the kinds whose ghc is known when the cradle is built: bios, direct and default. `run`
// supplies the options, while `deps` here serves failed ghc commands only, so `run` must carry its
// own copy for its results.
CradleAction
ghcAction(ActionName name, std::string root, std::string ghc, std::vector<std::string> deps,
          std::function<CradleLoadResult<ComponentOptions>(const LogAction&, const std::string&,
                                                           std::stop_token)>
              run) {
  CradleAction a;
  a.actionName = name;
  a.runCradle = std::move(run);
  a.runGhcCmd = [root, ghc, deps](const LogAction& log, const std::vector<std::string>& args,
                                  std::stop_token stop) {
    return runGhc(log, ghc, root, args, deps, stop);
  };
  a.directGhc = [ghc] { return std::optional<std::string>(ghc); };
  return a;
}

// Bios programs report through a file named by HIE_BIOS_OUTPUT; older ones
// print to stdout, which is used when the file was not written.
struct BiosRun {
  ProcessResult result;
  // Filled only after a successful run with complete output, so check `result` before reading an
  // empty list as "no options".
  std::vector<std::string> lines;
};

std::string callableName(const Callable& c) {
  if (auto p = std::get_if<Program>(&c)) return p->path;
  return "the bios shell command";
}

BiosRun runCallable(const LogAction& log, const std::string& root, const Callable& call,
                    const std::optional<std::string>& file, std::stop_token stop) {
  // Owns the directory of the output file for the length of this call, so the file has to be read
  // before returning. If no directory could be made, `output` stays empty and stdout is used
  // instead.
  TempDir dir;
  std::string output = dir.ok() ? dir.path() + "/output" : std::string();
  std::vector<std::string> argv;
  if (auto p = std::get_if<Program>(&call)) {
    argv = {absoluteFrom(root, p->path)};
    if (file) argv.push_back(*file);
  } else {
    // The user's hie.yaml asked for a shell command: the one place we use a shell.
    argv = {"sh", "-c", std::get<Command>(call).shell, "sh"};
    if (file) argv.push_back(*file);
  }
  Invocation inv{argv, root, {{"HIE_BIOS_OUTPUT", output}}};
  // The file is passed both as an argument and in the environment. A dependency call passes no
  // file and gets neither.
  if (file) inv.environment.push_back({"HIE_BIOS_ARG", *file});
  BiosRun run{runLogged(log, inv, stop), {}};
  if (auto* out = std::get_if<ProcessOutput>(&run.result); out && out->succeeded()) {
    bool truncated = false;
    // What counts below is whether a value came back, not whether it has text: a file returned as
    // empty gives no lines and does not fall back to stdout.
    auto written = output.empty() ? std::nullopt
                                  : readFileIfExists(output, runLimits().outputLimit, &truncated);
    if (truncated) {
      // Options cut short would be wrong options: the run fails instead.
      out->truncated = true;
      if (log) log({Severity::Warning, truncatedText(callableName(call))});
      return run;
    }
    for (auto& l : splitLines(written ? *written : out->out))
      if (!trim(l).empty()) run.lines.push_back(l);
  }
  return run;
}

CradleAction biosAction(const tree::Bios& b, const std::string& root,
                        const std::vector<std::string>& configDeps) {
  std::vector<std::string> deps = configDeps;
  // A program is itself a dependency, as editing it can change the options; it is listed before
  // the configured ones. A shell command has no file to name.
  if (auto p = std::get_if<Program>(&b.call)) deps = withDeps({p->path}, deps);
  auto run = [b, root, deps](const LogAction& log, const std::string& file,
                             std::stop_token stop) -> CradleLoadResult<ComponentOptions> {
    std::vector<std::string> allDeps = deps;
    // The dependency program runs anew on every load and before the main call, so that a failure
    // of the main call can already list what it reported. If it fails itself, the load ends here
    // with the fixed dependencies only.
    if (b.depsCall) {
      auto d = runCallable(log, root, *b.depsCall, std::nullopt, stop);
      auto* out = std::get_if<ProcessOutput>(&d.result);
      if (!out || !out->succeeded())
        return CradleFail{processError(d.result, deps, callableName(*b.depsCall))};
      allDeps = withDeps(allDeps, d.lines);
    }
    // The program runs in the cradle's root, where a relative name from the caller could point to
    // another file; hence the absolute path.
    auto r = runCallable(log, root, b.call, absolutePath(file), stop);
    auto* out = std::get_if<ProcessOutput>(&r.result);
    if (!out || !out->succeeded())
      return CradleFail{processError(r.result, allDeps, callableName(b.call))};
    return CradleSuccess<ComponentOptions>{{r.lines, root, allDeps}};
  };
  // A bare name is looked up on PATH; a path is relative to the cradle's root.
  std::string ghc = "ghc";
  if (b.ghcPath)
    ghc = b.ghcPath->find('/') == std::string::npos ? *b.ghcPath : absoluteFrom(root, *b.ghcPath);
  return ghcAction(ActionName::Bios, root, ghc, deps, run);
}

// Compares whole path components, not characters: "/p/src" covers "/p/src/A.hs" and "/p/src"
// itself, but not "/p/src2/A.hs". Nothing is normalised here, so both paths should come in the
// same absolute form.
bool under(const std::string& file, const std::string& prefix) {
  auto f = fs::path(file), p = fs::path(prefix);
  auto fi = f.begin();
  for (auto pi = p.begin(); pi != p.end(); ++pi, ++fi) {
    if (pi->empty()) continue; // a trailing separator
    if (fi == f.end() || *fi != *pi) return false;
  }
  return true;
}

// One sub-cradle of a multi cradle, by absolute prefix.
struct Branch {
  std::string prefix;     // absolute
  std::string configured; // as written in hie.yaml
  std::string text;       // what the branch is, for the error message
  std::shared_ptr<const Cradle> cradle;
};

CradleLoadResult<ComponentOptions> noPrefixMatched(const std::string& root, const std::string& file,
                                                   const std::vector<Branch>& branches,
                                                   const std::vector<std::string>& deps) {
  CradleError e;
  e.cradleErrorDependencies = deps;
  // The prefixes are listed as the user wrote them and in the order of hie.yaml, which is why
  // multiAction passes its unsorted list.
  e.cradleErrorStderr = {"Multi Cradle: No prefixes matched", "pwd: " + root, "filepath: " + file,
                         "prefixes:"};
  for (const auto& b : branches)
    e.cradleErrorStderr.push_back(fmt::format("({},{})", showString(b.configured), b.text));
  return CradleFail{e};
}

CradleAction multiAction(ActionName name, const std::string& root, std::vector<Branch> branches,
                         const std::vector<std::string>& deps) {
  // Longest prefix first, so the most specific entry wins.
  std::vector<Branch> byLength = branches;
  // Prefixes that match the same file lie inside one another, so the longer one is the more
  // specific: for "/p/src/gen/A.hs", "/p/src/gen" (10 characters) is tried before "/p/src" (6).
  // The sort must be stable so that, of two equal prefixes, the one written first wins.
  std::stable_sort(byLength.begin(), byLength.end(), [](const Branch& a, const Branch& b) {
    return a.prefix.size() > b.prefix.size();
  });
  CradleAction a;
  a.actionName = name;
  a.runCradle = [root, byLength, branches,
                 deps](const LogAction& log, const std::string& file,
                       std::stop_token stop) -> CradleLoadResult<ComponentOptions> {
    auto abs = absolutePath(file);
    for (const auto& b : byLength) {
      if (!under(abs, b.prefix)) continue;
      if (log)
        log({Severity::Debug, fmt::format("Multi cradle: {} matches {}", abs, b.configured)});
      // The first match is final: if that branch fails or answers none, no shorter prefix is
      // tried. It gets `file` as the caller gave it, not the absolute form used for matching.
      return b.cradle->cradleOptsProg.runCradle(log, file, stop);
    }
    return noPrefixMatched(root, abs, branches, deps);
  };
  a.runGhcCmd = [branches](const LogAction& log, const std::vector<std::string>& args,
                           std::stop_token stop) -> CradleLoadResult<std::string> {
    // A ghc command is not about one file: the first branch that has a ghc answers.
    for (const auto& b : branches)
      if (b.cradle->cradleOptsProg.actionName != ActionName::None)
        return b.cradle->cradleOptsProg.runGhcCmd(log, args, stop);
    return CradleNone{};
  };
  a.directGhc = [branches]() -> std::optional<std::string> {
    for (const auto& b : branches)
      if (b.cradle->cradleOptsProg.actionName != ActionName::None)
        return b.cradle->cradleOptsProg.directGhc ? b.cradle->cradleOptsProg.directGhc()
                                                  : std::nullopt;
    return std::nullopt;
  };
  return a;
}

// Leaves directGhc unset; callers must test it before calling.
CradleAction noneAction() {
  CradleAction a;
  a.actionName = ActionName::None;
  a.runCradle = [](const LogAction&, const std::string&, std::stop_token) {
    return CradleLoadResult<ComponentOptions>{CradleNone{}};
  };
  a.runGhcCmd = [](const LogAction&, const std::vector<std::string>&, std::stop_token) {
    return CradleLoadResult<std::string>{CradleNone{}};
  };
  return a;
}

// Stands in for a cradle that could not be built: both actions return the same stored error with
// exit code 1. Only runCradle logs the lines, so a ghc command fails without repeating them.
CradleAction failingAction(const std::vector<std::string>& deps, std::vector<std::string> lines) {
  CradleAction a;
  a.actionName = ActionName::None;
  CradleError e{deps, 1, std::move(lines)};
  a.runCradle = [e](const LogAction& log, const std::string&, std::stop_token) {
    if (log)
      for (const auto& l : e.cradleErrorStderr)
        log({Severity::Error, l});
    return CradleLoadResult<ComponentOptions>{CradleFail{e}};
  };
  a.runGhcCmd = [e](const LogAction&, const std::vector<std::string>&, std::stop_token) {
    return CradleLoadResult<std::string>{CradleFail{e}};
  };
  return a;
}

CradleAction actionFor(const CradleTree& tree, const std::string& root,
                       const std::vector<std::string>& deps);

// Expands a cabal or stack component list into a multi cradle with one branch per entry. makeRun
// is called right here and not stored, so it may capture by reference; the action it returns may
// not.
template <class T, class Run>
CradleAction toolMulti(ActionName name, const std::string& root,
                       const std::vector<PathEntry<T>>& entries, const T& defaults,
                       const std::vector<std::string>& deps, std::string (*show)(const T&),
                       Run makeRun) {
  std::vector<Branch> branches;
  for (const auto& e : entries) {
    T t = e.value;
    if constexpr (std::is_same_v<T, CabalType>) {
      // An entry's own value wins, and the shared one fills the gap. Only the project file is
      // inherited, never the component.
      if (!t.projectFile) t.projectFile = defaults.projectFile;
    } else {
      if (!t.stackYaml) t.stackYaml = defaults.stackYaml;
    }
    auto c = std::make_shared<Cradle>();
    c->cradleRootDir = root;
    c->cradleOptsProg = makeRun(t);
    branches.push_back({absoluteFrom(root, e.path), e.path, show(e.value), std::move(c)});
  }
  return multiAction(name, root, std::move(branches), deps);
}

// The lambdas hold copies of the type, root and dependencies, because the action outlives the
// configuration it was built from.
CradleAction cabalAction(const CabalType& t, const std::string& root,
                         const std::vector<std::string>& deps) {
  CradleAction a;
  a.actionName = ActionName::Cabal;
  a.runCradle = [t, root, deps](const LogAction& log, const std::string& file,
                                std::stop_token stop) {
    return runCabalCradle(log, root, t, file, deps, stop);
  };
  // The project's compiler answers; the project file is read on each call.
  a.runGhcCmd = [t, root](const LogAction& log, const std::vector<std::string>& args,
                          std::stop_token stop) {
    // The compiler is looked up at the time of the call, so an edited project file takes effect
    // without rebuilding the cradle. The root serves as component directory too, as the command
    // belongs to no single component.
    return runGhc(log, cabalCompiler(root, t.projectFile), root, args,
                  cabalDependencies(root, root, t.projectFile), stop);
  };
  a.directGhc = [t, root] {
    return std::optional<std::string>(cabalCompiler(root, t.projectFile));
  };
  return a;
}

CradleAction stackAction(const StackType& t, const std::string& root,
                         const std::vector<std::string>& deps) {
  CradleAction a;
  a.actionName = ActionName::Stack;
  a.runCradle = [t, root, deps](const LogAction& log, const std::string& file,
                                std::stop_token stop) {
    return runStackCradle(log, root, t, file, deps, stop);
  };
  // Goes through stack, so there is no compiler path to hand out and directGhc stays unset.
  a.runGhcCmd = [t, root](const LogAction& log, const std::vector<std::string>& args,
                          std::stop_token stop) { return runStackGhc(log, root, t, args, stop); };
  return a;
}

CradleAction actionFor(const CradleTree& tree, const std::string& root,
                       const std::vector<std::string>& deps) {
  struct Visit {
    // References are enough here, since the visitor lives only for the std::visit call below.
    // Lambdas stored in an action must copy these, as the `r` and `ds` locals do.
    const std::string& root;
    const std::vector<std::string>& deps;
    CradleAction operator()(const tree::Cabal& c) const { return cabalAction(c.type, root, deps); }
    CradleAction operator()(const tree::CabalMulti& c) const {
      return toolMulti(ActionName::Cabal, root, c.entries, c.defaults, deps, &showCabalType,
                       [&](const CabalType& t) { return cabalAction(t, root, deps); });
    }
    CradleAction operator()(const tree::Stack& c) const { return stackAction(c.type, root, deps); }
    CradleAction operator()(const tree::StackMulti& c) const {
      return toolMulti(ActionName::Stack, root, c.entries, c.defaults, deps, &showStackType,
                       [&](const StackType& t) { return stackAction(t, root, deps); });
    }
    CradleAction operator()(const tree::Bios& b) const { return biosAction(b, root, deps); }
    CradleAction operator()(const tree::Direct& d) const {
      auto r = root;
      auto ds = deps;
      // The file is ignored: each file gets the configured arguments, and no process is started to
      // find them.
      return ghcAction(
          ActionName::Direct, root, "ghc", deps,
          [args = d.arguments, r, ds](const LogAction&, const std::string&, std::stop_token) {
            return CradleLoadResult<ComponentOptions>{
                CradleSuccess<ComponentOptions>{{args, r, ds}}};
          });
    }
    CradleAction operator()(const tree::None&) const { return noneAction(); }
    CradleAction operator()(const tree::Multi& m) const {
      std::vector<Branch> branches;
      for (const auto& e : m.entries) {
        auto c = std::make_shared<Cradle>();
        c->cradleRootDir = root;
        // An inner cradle depends on the outer files as well as its own: outer {a} and inner {b}
        // give {a, b}. Its relative paths are resolved against the same root, however deep the
        // nesting.
        c->cradleOptsProg =
            actionFor(e.config->cradleTree, root, withDeps(deps, e.config->cradleDependencies));
        branches.push_back({absoluteFrom(root, e.path), e.path,
                            showCradleTree(e.config->cradleTree), std::move(c)});
      }
      return multiAction(ActionName::Multi, root, std::move(branches), deps);
    }
    CradleAction operator()(const tree::Default&) const {
      auto r = root;
      auto ds = deps;
      return ghcAction(
          ActionName::Default, root, "ghc", deps,
          [r, ds](const LogAction&, const std::string&, std::stop_token) {
            // Succeeds with no flags at all, so a default cradle is not an error.
            return CradleLoadResult<ComponentOptions>{CradleSuccess<ComponentOptions>{{{}, r, ds}}};
          });
    }
  };
  return std::visit(Visit{root, deps}, tree);
}

// ghc ends its answer with a newline, which would spoil a path or version. Failures and none pass
// through unchanged.
CradleLoadResult<std::string> trimmed(CradleLoadResult<std::string> r) {
  if (auto* s = std::get_if<CradleSuccess<std::string>>(&r)) s->value = trim(s->value);
  return r;
}

// Dependencies leave the cradle as absolute paths: callers stat them from
// whatever directory they run in, which need not be the cradle's root.
CradleAction withAbsoluteDependencies(CradleAction a, const std::string& root) {
  auto absolute = [root](std::vector<std::string>& deps) {
    for (auto& d : deps)
      d = absoluteFrom(root, d);
  };
  auto fix = [absolute](auto r) {
    if (auto* f = std::get_if<CradleFail>(&r)) absolute(f->error.cradleErrorDependencies);
    using Success = std::variant_alternative_t<0, decltype(r)>;
    // Success is taken to be the first alternative of the result type. The branch must be decided
    // at compile time because a ghc command's success holds a plain string, which has no
    // dependencies to rewrite; only its failures are changed.
    if constexpr (std::is_same_v<Success, CradleSuccess<ComponentOptions>>)
      if (auto* ok = std::get_if<Success>(&r)) absolute(ok->value.componentDependencies);
    return r;
  };
  // The old action is moved into the lambda before the lambda replaces it, so the wrapper calls
  // the original and not itself.
  a.runCradle = [run = std::move(a.runCradle), fix](const LogAction& log, const std::string& file,
                                                    std::stop_token stop) {
    return fix(run(log, file, stop));
  };
  a.runGhcCmd = [run = std::move(a.runGhcCmd),
                 fix](const LogAction& log, const std::vector<std::string>& args,
                      std::stop_token stop) { return fix(run(log, args, stop)); };
  return a;
}

} // namespace

// Climbs from the file's directory and returns the nearest match: for "/p/src/A.hs" it tries
// "/p/src", "/p" and then "/". A path that does not exist is treated as a file, so the search
// starts at its parent.
std::optional<std::string> findCradle(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec).lexically_normal();
  if (ec) return std::nullopt;
  fs::path dir = fs::is_directory(abs, ec) ? abs : abs.parent_path();
  for (;;) {
    auto candidate = dir / "hie.yaml";
    // With an error code, a failed check counts as "not there" and the climb goes on. A directory
    // called hie.yaml is passed over too.
    if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
    auto parent = dir.parent_path();
    // The parent of the root directory is the root itself; without this test the loop would not
    // end.
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = parent;
  }
}

Cradle makeCradle(const CradleConfig& config, const std::string& rootDir) {
  Cradle c;
  c.cradleRootDir = absolutePath(rootDir);
  // Wrapped once, around the outermost action. Branches of a multi cradle return through it, so
  // their dependencies become absolute here as well.
  c.cradleOptsProg = withAbsoluteDependencies(
      actionFor(config.cradleTree, c.cradleRootDir, config.cradleDependencies), c.cradleRootDir);
  c.description = showCradleTree(config.cradleTree);
  return c;
}

// An invalid file still yields a usable Cradle, whose actions report the error when asked. The
// error depends on the yaml file itself, so callers that watch dependencies can notice a
// correction. That path is already absolute, so this cradle skips the wrapping done in makeCradle.
Cradle loadCradle(const std::string& yamlPath, const LogAction& log) {
  auto abs = absolutePath(yamlPath);
  auto root = fs::path(abs).parent_path().string();
  auto config = readCradleConfig(abs);
  if (auto* err = std::get_if<ConfigError>(&config)) {
    if (log) log({Severity::Error, "Invalid hie.yaml: " + err->message});
    Cradle c;
    c.cradleRootDir = root;
    c.cradleOptsProg = failingAction({abs}, {"Invalid hie.yaml: " + err->message});
    c.description = "Invalid";
    return c;
  }
  auto cradle = makeCradle(std::get<CradleConfig>(config), root);
  if (log)
    log({Severity::Info, fmt::format("Loaded the cradle of {}: {}", abs, cradle.description)});
  return cradle;
}

Log getCompilerOptionsLog(const std::string& file) {
  return {Severity::Info, "Getting the compiler options of " + file + " from the cradle"};
}

CradleLoadResult<ComponentOptions> getCompilerOptions(const std::string& file, const Cradle& cradle,
                                                      const LogAction& log, std::stop_token stop) {
  if (log) log(getCompilerOptionsLog(file));
  return cradle.cradleOptsProg.runCradle(log, file, stop);
}

std::vector<std::string> runtimeGhcLibDirArgs() {
  return {"--print-libdir"};
}

// For a multi cradle the answer comes from the first branch that is not none, whichever file the
// caller is working on.
CradleLoadResult<std::string> getRuntimeGhcLibDir(const Cradle& cradle, const LogAction& log,
                                                  std::stop_token stop) {
  return trimmed(cradle.cradleOptsProg.runGhcCmd(log, runtimeGhcLibDirArgs(), stop));
}

CradleLoadResult<std::string> getRuntimeGhcVersion(const Cradle& cradle, const LogAction& log,
                                                   std::stop_token stop) {
  return trimmed(cradle.cradleOptsProg.runGhcCmd(log, {"--numeric-version"}, stop));
}

// A cabal component list counts as well, because toolMulti gives it the name Cabal. A 'multi'
// cradle does not, even if all its branches are cabal. The stack test works in the same way.
bool isCabalCradle(const Cradle& c) {
  return c.cradleOptsProg.actionName == ActionName::Cabal;
}
bool isStackCradle(const Cradle& c) {
  return c.cradleOptsProg.actionName == ActionName::Stack;
}

} // namespace hiebios
