// cabal v2-repl and stack repl with our compiler wrapper. The wrapper script
// lives at a stable path in the user's cache; each run records into a file of
// its own scratch directory, so concurrent runs never share it.
#include "hie-bios/BuildTool.hpp"

#include "hie-bios/Absolute.hpp"
#include "hie-bios/Process.hpp"
#include "hie-bios/Run.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hiebios {
namespace fs = std::filesystem;

namespace {

// For root "/p", "/p/pkg/a.cabal" gives "pkg/a.cabal". When no relative form exists, for instance
// if only one of the two is absolute, the path is returned as given.
std::string relativeTo(const std::string& root, const fs::path& p) {
  std::error_code ec;
  auto rel = fs::path(p).lexically_relative(root);
  if (rel.empty() || ec) return p.string();
  return rel.string();
}

// The package directory of a file: the nearest directory with a .cabal file,
// not above the project root.
std::string packageDirOf(const std::string& root, const std::string& file) {
  // A relative file is resolved against the process's current directory, not against root.
  fs::path dir = fs::path(absolutePath(file)).parent_path();
  // Normalising root removes any trailing separator, so the comparison with d in the loop can
  // match.
  fs::path top = fs::path(absoluteFrom(root, "."));
  for (fs::path d = dir; !d.empty(); d = d.parent_path()) {
    // A package.yaml marks a package directory as well as a .cabal file does.
    if (!filesWithSuffix(d, ".cabal").empty() || fs::exists(d / "package.yaml")) return d.string();
    // The root is itself examined before the walk stops. The second test ends the walk at the file
    // system's root when the file lies outside the project; the project root is then the answer.
    if (d == top || d == d.parent_path()) break;
  }
  return top.string();
}

// The inner block closes the stream before the mode changes, so the script's text is written out
// by the time the file becomes executable. chmod sets the mode regardless of the umask.
bool writeExecutable(const std::string& path, const std::string& text) {
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) return false;
  }
  return ::chmod(path.c_str(), 0755) == 0;
}

// Two digits per byte, zero-padded, so the result is always 40 characters and a fixed-length
// prefix can be taken from it.
std::string sha1Hex(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  ::SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  for (unsigned char c : digest)
    hex += fmt::format("{:02x}", c);
  return hex;
}

// The wrapper at a path that stays the same across runs: cabal keys its
// configuration on the compiler's path, and a new path each time would make
// it reconfigure and rebuild the project's libraries on every consultation.
// The directory is named by the script's digest, so a changed script gets a
// new one; the file is published by rename, so concurrent writers are safe.
std::optional<std::string> sharedWrapper() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base;
  // Variables that are set but empty count as unset. With neither usable there is no stable place,
  // and runWithWrapper falls back to a script in its scratch directory.
  if (cache && *cache)
    base = cache;
  else if (home && *home)
    base = fs::path(home) / ".cache";
  else
    return std::nullopt;
  auto script = compilerWrapperScript();
  fs::path dir = base / "tessel" / ("ghc-wrapper-" + sha1Hex(script).substr(0, 16));
  auto path = (dir / "ghc").string();
  // An executable already there is used without reading it, which relies on the digest in the
  // directory's name standing for its content.
  if (::access(path.c_str(), X_OK) == 0) return path;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::nullopt;
  // The temporary file is in the target's own directory, because rename is atomic only within one
  // file system. The process id keeps concurrent processes off each other's file.
  auto tmp = (dir / fmt::format("ghc.{}.tmp", ::getpid())).string();
  if (!writeExecutable(tmp, script) || ::rename(tmp.c_str(), path.c_str()) != 0) {
    fs::remove(tmp, ec);
    return std::nullopt;
  }
  return path;
}

// The recorded call: directory, then the arguments, each NUL-terminated.
std::optional<std::vector<std::string>> readRecordedCall(const std::string& path) {
  auto text = readFileIfExists(path);
  if (!text) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text->size()) {
    auto end = text->find('\0', start);
    // A last part without its NUL is still taken. With the NUL, start lands on the text's size and
    // the loop ends, so no extra empty part appears: "/p", NUL, "-v1", NUL gives two parts. Empty
    // arguments between two NULs are kept.
    if (end == std::string::npos) end = text->size();
    parts.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  // An empty file counts as no call, so a returned list has at least one element and callers may
  // read the first unchecked.
  if (parts.empty()) return std::nullopt;
  return parts;
}

CradleFail failWith(std::vector<std::string> deps, std::vector<std::string> lines) {
  return CradleFail{CradleError{std::move(deps), 1, std::move(lines)}};
}

// Keeps the order of a and adds what is new from b. Since a grows during the loop, a repeat within
// b is added once as well.
std::vector<std::string> appended(std::vector<std::string> a, const std::vector<std::string>& b) {
  for (const auto& x : b)
    if (std::find(a.begin(), a.end(), x) == a.end()) a.push_back(x);
  return a;
}

// Shared tail of both tools: run, then read what the wrapper recorded.
CradleLoadResult<ComponentOptions>
runWithWrapper(const LogAction& log, const std::string& tool,
               const std::function<std::vector<std::string>(const std::string&)>& argvFor,
               const std::string& root, std::vector<std::string> failDeps,
               const std::function<std::vector<std::string>(const std::string&)>& depsOf,
               const std::string& ghc, std::stop_token stop) {
  // The wrapper needs the real compiler for each call it does not record, so a missing one ends
  // the run before any tool is started.
  auto realGhc = findExecutable(ghc);
  if (!realGhc) return failWith(failDeps, {"cannot find the compiler '" + ghc + "'"});
  // The recorded call goes to a file of this run only; the wrapper is shared.
  TempDir scratch;
  if (!scratch.ok()) return failWith(failDeps, {"cannot create a temporary directory"});
  auto output = scratch.path() + "/interactive-call";
  auto wrapper = sharedWrapper();
  // Without a usable cache the run still works from a private script; the price is a compiler path
  // that differs between runs.
  if (!wrapper) {
    wrapper = scratch.path() + "/ghc";
    if (!writeExecutable(*wrapper, compilerWrapperScript()))
      return failWith(failDeps, {"cannot write the compiler wrapper"});
  }
  // The wrapper learns the compiler and the output file from the environment alone, which is what
  // lets one script serve every run.
  Invocation inv{
      argvFor(*wrapper), root, {{"HIE_BIOS_GHC", *realGhc}, {"HIE_BIOS_OUTPUT", output}}};
  auto r = runLogged(log, inv, stop);
  auto* out = std::get_if<ProcessOutput>(&r);
  // The wrapper exits with 0 after recording, so a tool that got as far as the interactive call
  // can succeed although no session ran. On failure the component is not known yet, hence
  // failDeps.
  if (!out || !out->succeeded()) return CradleFail{processError(r, failDeps, tool)};
  auto call = readRecordedCall(output);
  // The tool succeeded but never called the wrapper with --interactive. Its error output is added,
  // as it may tell why.
  if (!call) {
    std::vector<std::string> lines = {tool + " finished without starting ghc's interactive mode"};
    for (auto& l : splitLines(out->err))
      lines.push_back(l);
    return failWith(failDeps, lines);
  }
  // The first part is the directory the wrapper was called in, the rest are ghc's arguments. The
  // dependencies are computed again from that directory, since failDeps rested only on a guess
  // from the file's location.
  std::string componentDir = (*call)[0];
  std::vector<std::string> args(call->begin() + 1, call->end());
  ComponentOptions opts{interactiveCallFlags(args), componentDir, depsOf(componentDir)};
  if (log)
    log({Severity::Debug, fmt::format("{} gave {} arguments for the component in {}", tool,
                                      opts.componentOptions.size(), componentDir)});
  return CradleSuccess<ComponentOptions>{std::move(opts)};
}

// ghc-pkg of the same installation: "ghc-9.0.2" pairs with "ghc-pkg-9.0.2".
std::optional<std::string> packageToolOf(const std::string& ghc) {
  auto path = findExecutable(ghc);
  if (!path) return std::nullopt;
  fs::path p(*path);
  auto name = p.filename().string();
  // Replaces just the three letters "ghc", so a prefix as well as a version survives:
  // "x-ghc-9.0.2" gives "x-ghc-pkg-9.0.2".
  if (auto at = name.find("ghc"); at != std::string::npos) {
    auto pkgName = name.substr(0, at) + "ghc-pkg" + name.substr(at + 3);
    if (auto found = findExecutable((p.parent_path() / pkgName).string())) return found;
  }
  // Next comes the unversioned name in the same directory, and the search by bare name is the last
  // resort, because that may belong to another installation.
  if (auto found = findExecutable((p.parent_path() / "ghc-pkg").string())) return found;
  return findExecutable("ghc-pkg");
}

// The last value a top-level field of the project takes (cabal.project, then
// cabal.project.local, whose settings override the project's).
std::optional<std::string> cabalProjectField(const std::string& root,
                                             const std::optional<std::string>& projectFile,
                                             std::string_view field) {
  std::string project = projectFile.value_or("cabal.project");
  std::optional<std::string> found;
  // The order gives the override: a later value replaces an earlier one, and the .local file is
  // read last. A file that cannot be opened yields no lines.
  for (const auto& name : {project, project + ".local"}) {
    std::ifstream in(fs::path(absoluteFrom(root, name)));
    std::string line;
    while (std::getline(in, line)) {
      // Indented lines belong to a stanza or continue a field, so they are not top-level settings.
      if (line.empty() || std::isspace(static_cast<unsigned char>(line[0]))) continue;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      // Keys are compared in lower case, so the field must be passed in lower case.
      std::transform(key.begin(), key.end(), key.begin(), ::tolower);
      if (trim(key) != field) continue;
      auto value = trim(line.substr(colon + 1));
      // A field without a value on its own line leaves an earlier value standing.
      if (!value.empty()) found = value;
    }
  }
  return found;
}

} // namespace

std::string cabalCompiler(const std::string& root, const std::optional<std::string>& projectFile) {
  auto value = cabalProjectField(root, projectFile, "with-compiler");
  if (!value) return "ghc";
  // A bare name such as "ghc-9.0.2" is left for the executable search. One with a slash is a path,
  // taken relative to the project root.
  return value->find('/') == std::string::npos ? *value : absoluteFrom(root, *value);
}

std::string cabalOptimisationFlag(const std::string& root,
                                  const std::optional<std::string>& projectFile) {
  auto value = cabalProjectField(root, projectFile, "optimization");
  if (!value) return "-O1";
  std::string v = *value;
  // Lower-casing makes "False" and "false" alike. Values other than false, 0 and 2, including
  // "True" and "1", end up as -O1, as does a missing field.
  std::transform(v.begin(), v.end(), v.begin(), ::tolower);
  if (v == "false" || v == "0") return "-O0";
  if (v == "2") return "-O2";
  return "-O1";
}

// Replaces the first -O0 where it stands, so its order relative to other flags is unchanged.
// Options without -O0 come back as they were, whatever the project sets.
std::vector<std::string> asCabalBuilds(std::vector<std::string> replOptions,
                                       const std::string& optimisation) {
  auto it = std::find(replOptions.begin(), replOptions.end(), "-O0");
  if (it != replOptions.end()) *it = optimisation;
  return replOptions;
}

std::string compilerWrapperScript() {
  // The "#!" has to be the very first bytes, so the text starts directly after the opening
  // parenthesis. The raw string leaves \0 for the shell's printf to turn into a NUL. An edit here
  // changes the digest and with it the directory sharedWrapper uses. If the record cannot be
  // written the script exits with 1, so the tool sees a failed compiler.
  return R"SH(#!/bin/sh
# Compiler wrapper of a cradle: records ghc's interactive call (its directory
# and arguments, NUL-terminated) and hands every other call to the real ghc.
for arg in "$@"; do
  if [ "$arg" = "--interactive" ]; then
    {
      printf '%s\0' "$(pwd)"
      for a in "$@"; do printf '%s\0' "$a"; done
    } > "$HIE_BIOS_OUTPUT" || exit 1
    exit 0
  fi
done
exec "$HIE_BIOS_GHC" "$@"
)SH";
}

// Strips what concerns only the recorded session: "--interactive -v1 +RTS -M2g -RTS -isrc" leaves
// "-isrc".
std::vector<std::string> interactiveCallFlags(const std::vector<std::string>& recorded) {
  std::vector<std::string> out;
  bool inRts = false;
  for (size_t i = 0; i < recorded.size(); ++i) {
    const auto& a = recorded[i];
    if (inRts) {
      // The closing -RTS is dropped too. If it is absent, everything after +RTS is dropped.
      inRts = a != "-RTS";
      continue;
    }
    if (a == "+RTS") {
      inRts = true;
      continue;
    }
    if (a == "--interactive" || a == "-v0" || a == "-v1") continue;
    if (a.rfind("-ghci-script=", 0) == 0) continue;
    if (a == "-ghci-script") {
      // The script's name is a separate argument; left in, it would look like a target.
      ++i;
      continue;
    }
    out.push_back(a);
  }
  return out;
}

std::vector<std::string> cabalDependencies(const std::string& root, const std::string& componentDir,
                                           const std::optional<std::string>& projectFile) {
  std::string project = projectFile.value_or("cabal.project");
  // Both project files are listed whether or not they exist.
  std::vector<std::string> deps = {project, project + ".local"};
  for (const auto& f : filesWithSuffix(componentDir, ".cabal"))
    deps = appended(deps, {relativeTo(root, f)});
  return deps;
}

std::vector<std::string> stackDependencies(const std::string& root, const std::string& componentDir,
                                           const std::optional<std::string>& stackYaml) {
  std::vector<std::string> deps = {stackYaml.value_or("stack.yaml")};
  // Unlike the stack file, package.yaml is listed only when the component has one.
  if (fs::exists(fs::path(componentDir) / "package.yaml"))
    deps = appended(deps, {relativeTo(root, fs::path(componentDir) / "package.yaml")});
  for (const auto& f : filesWithSuffix(componentDir, ".cabal"))
    deps = appended(deps, {relativeTo(root, f)});
  return deps;
}

CradleLoadResult<ComponentOptions> runCabalCradle(const LogAction& log, const std::string& root,
                                                  const CabalType& type, const std::string& file,
                                                  const std::vector<std::string>& extraDeps,
                                                  std::stop_token stop) {
  // Called twice in a run: first with the directory guessed from the file, for failures, then with
  // the recorded one. It captures by reference, so it must not outlive this call.
  auto depsOf = [&](const std::string& componentDir) {
    return appended(cabalDependencies(root, componentDir, type.projectFile), extraDeps);
  };
  auto ghc = cabalCompiler(root, type.projectFile);
  auto argvFor = [&](const std::string& wrapper) {
    std::vector<std::string> argv = {"cabal", "v2-repl", "--with-compiler=" + wrapper};
    // The wrapper's directory has no ghc-pkg beside it, so the one matching the real compiler is
    // named outright. If none is found the option is left out.
    if (auto pkg = packageToolOf(ghc)) argv.push_back("--with-hc-pkg=" + *pkg);
    if (type.projectFile) argv.push_back("--project-file=" + *type.projectFile);
    // Without a configured component the file itself is the target, made absolute against root.
    argv.push_back(type.component ? *type.component : absoluteFrom(root, file));
    return argv;
  };
  auto loaded = runWithWrapper(log, "cabal", argvFor, root, depsOf(packageDirOf(root, file)),
                               depsOf, ghc, stop);
  // Only a success carries options. The interactive call's -O0 gives way to the level the project
  // is built with.
  if (auto* ok = std::get_if<CradleSuccess<ComponentOptions>>(&loaded))
    ok->value.componentOptions = asCabalBuilds(std::move(ok->value.componentOptions),
                                               cabalOptimisationFlag(root, type.projectFile));
  return loaded;
}

CradleLoadResult<ComponentOptions> runStackCradle(const LogAction& log, const std::string& root,
                                                  const StackType& type, const std::string& file,
                                                  const std::vector<std::string>& extraDeps,
                                                  std::stop_token stop) {
  auto depsOf = [&](const std::string& componentDir) {
    return appended(stackDependencies(root, componentDir, type.stackYaml), extraDeps);
  };
  auto argvFor = [&](const std::string& wrapper) {
    std::vector<std::string> argv = {"stack", "repl",          "--with-ghc",
                                     wrapper, "--no-nix-pure", "--no-load"};
    // Both are passed on only when configured; without a component, stack chooses the targets
    // itself.
    if (type.stackYaml) argv.insert(argv.end(), {"--stack-yaml", *type.stackYaml});
    if (type.component) argv.push_back(*type.component);
    return argv;
  };
  // The file serves only to guess the dependencies of a failed load. The compiler is looked up as
  // plain "ghc", and the options are returned without the optimisation change made for cabal.
  return runWithWrapper(log, "stack", argvFor, root, depsOf(packageDirOf(root, file)), depsOf,
                        "ghc", stop);
}

CradleLoadResult<std::string> runStackGhc(const LogAction& log, const std::string& root,
                                          const StackType& type,
                                          const std::vector<std::string>& args,
                                          std::stop_token stop) {
  // The captured output is the result, so stack is told to keep its own messages quiet.
  std::vector<std::string> argv = {"stack", "--silent"};
  if (type.stackYaml) {
    argv.push_back("--stack-yaml");
    argv.push_back(*type.stackYaml);
  }
  // The "--" ends stack's own options, so the arguments after it reach ghc even when they begin
  // with a dash.
  for (const char* a : {"exec", "ghc", "--"})
    argv.push_back(a);
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = runLogged(log, Invocation{argv, root, {}}, stop);
  auto* out = std::get_if<ProcessOutput>(&r);
  if (!out || !out->succeeded())
    return CradleFail{processError(r, stackDependencies(root, root, type.stackYaml), "stack")};
  // The output is returned as captured; a trailing newline is left for the caller to trim.
  return CradleSuccess<std::string>{out->out};
}

} // namespace hiebios
