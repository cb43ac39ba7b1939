// Project layout to cradle configuration. Entries are per source directory
// (and per main file, so executables sharing a directory with the library
// still get their own component); the cradle picks the longest prefix.
#include "implicit-hie/Implicit.hpp"

#include "hie-bios/Absolute.hpp"
#include "hie-bios/Cradle.hpp"
#include "hie-bios/Run.hpp"
#include "implicit-hie/CabalFile.hpp"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <sstream>
#include <yaml-cpp/yaml.h>

namespace implicithie {
namespace fs = std::filesystem;
using namespace hiebios;

namespace {

// With the error_code overload, a path that cannot be examined counts as absent instead of
// throwing, so a probe for a marker file never aborts the search.
bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Paths matching a glob whose components may hold '*', '?' and '[...]'.
void globInto(const fs::path& base, const std::vector<std::string>& parts, size_t i,
              std::vector<fs::path>& out) {
  // Every component is used up, so base is a match. Literal components were checked for existence
  // on the way down and wildcard ones came from a listing.
  if (i == parts.size()) {
    out.push_back(base);
    return;
  }
  const auto& part = parts[i];
  if (part.empty() || part == ".") return globInto(base, parts, i + 1, out);
  if (part.find_first_of("*?[") == std::string::npos) {
    // A literal component needs no directory listing. When it does not exist, this branch ends
    // without a match and without an error.
    if (pathExists(base / part)) globInto(base / part, parts, i + 1, out);
    return;
  }
  std::vector<fs::path> entries;
  std::error_code ec;
  // A base that is not a readable directory sets ec and yields no entries. FNM_PERIOD keeps "*"
  // from matching names that start with a dot, so hidden directories must be spelled out.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
    if (::fnmatch(part.c_str(), it->path().filename().c_str(), FNM_PERIOD) == 0)
      entries.push_back(it->path());
  // Directory iteration has no defined order; sorting makes the result repeatable.
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries)
    globInto(e, parts, i + 1, out);
}

// Splits at commas and white space alike, and runs of them produce no empty words: "src, app"
// gives "src" and "app".
std::vector<std::string> words(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : v) {
    // The cast matters because isspace is undefined for negative char values, which non-ASCII
    // bytes can be.
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The values of the "packages:" field of a cabal.project, with continuation lines.
std::vector<std::string> projectPackagePatterns(const fs::path& projectFile) {
  std::ifstream in(projectFile);
  std::vector<std::string> out;
  std::string line;
  bool inPackages = false;
  bool found = false;
  while (std::getline(in, line)) {
    auto indent = line.find_first_not_of(" \t");
    if (indent == std::string::npos) continue;
    auto content = line.substr(indent);
    // Comments are dropped before the indentation test, so one in the first column does not end a
    // packages field.
    if (content.rfind("--", 0) == 0) continue;
    if (indent == 0) {
      inPackages = false;
      // An unindented line ends the current field. Without a colon it is a stanza header such as
      // "package foo", and the indented lines below it are skipped because inPackages is now
      // false.
      auto colon = content.find(':');
      if (colon == std::string::npos) continue;
      std::string key = content.substr(0, colon);
      std::transform(key.begin(), key.end(), key.begin(), ::tolower);
      if (key == "packages" || key == "optional-packages") {
        inPackages = found = true;
        content = content.substr(colon + 1);
      } else {
        continue;
      }
    } else if (!inPackages) {
      continue;
    }
    for (auto& w : words(content))
      out.push_back(w);
  }
  // The default applies when neither field occurs. A field that is present but empty yields no
  // patterns.
  if (!found) out.push_back("./*.cabal");
  return out;
}

std::string relativeEntry(const std::string& root, const fs::path& p) {
  // The comparison is textual and follows no symlinks. For root /r, /r/src becomes "./src" and /r
  // itself becomes "./".
  auto rel = fs::path(absoluteFrom(root, p.string())).lexically_relative(root).string();
  if (rel.empty() || rel == ".") return "./";
  return "./" + rel;
}

// Lists a component's main files before its source directories, all with the same target. Main
// files are looked for in each source directory and listed where they exist, while the directories
// themselves are listed unchecked.
template <class T, class Target>
std::vector<PathEntry<T>> entriesOf(const std::string& root, const std::vector<Package>& packages,
                                    Target target) {
  std::vector<PathEntry<T>> out;
  for (const auto& pkg : packages) {
    for (const auto& c : pkg.components) {
      T t;
      t.component = target(pkg, c);
      if (c.mainIs)
        for (const auto& d : c.sourceDirs)
          if (pathExists(fs::path(pkg.dir) / d / *c.mainIs))
            out.push_back({relativeEntry(root, fs::path(pkg.dir) / d / *c.mainIs), t});
      for (const auto& d : c.sourceDirs)
        out.push_back({relativeEntry(root, fs::path(pkg.dir) / d), t});
    }
  }
  return out;
}

std::vector<Package> packagesIn(const std::vector<fs::path>& dirs) {
  std::vector<Package> out;
  for (const auto& d : dirs) {
    // A .cabal file takes precedence over package.yaml, and just the first one found is read.
    // Directories with neither file, or whose file yields no package, are left out, so the result
    // can be shorter than dirs.
    auto cabals = filesWithSuffix(d, ".cabal");
    if (!cabals.empty()) {
      if (auto p = readCabalFile(cabals.front().string())) out.push_back(*p);
    } else if (pathExists(d / "package.yaml")) {
      if (auto p = readPackageYaml((d / "package.yaml").string())) out.push_back(*p);
    }
  }
  return out;
}

ImplicitConfig cabalConfig(const fs::path& dir) {
  std::vector<fs::path> packageDirs;
  if (pathExists(dir / "cabal.project")) {
    for (const auto& c : cabalProjectPackages(dir.string()))
      packageDirs.push_back(fs::path(c).parent_path());
  } else {
    packageDirs.push_back(dir);
  }
  auto root = dir.string();
  auto entries = entriesOf<CabalType>(root, packagesIn(packageDirs),
                                      [](auto& p, auto& c) { return cabalTarget(p, c); });
  CradleConfig config;
  // Without components there are no prefixes to choose from, so the plain cabal cradle is used
  // instead of an empty multi cradle.
  if (entries.empty())
    config.cradleTree = tree::Cabal{};
  else
    config.cradleTree = tree::CabalMulti{{}, std::move(entries)};
  return {std::move(config), root};
}

ImplicitConfig stackConfig(const fs::path& dir) {
  std::vector<fs::path> packageDirs;
  // LoadFile throws for an unreadable file as well as for bad syntax. Either way the code goes on
  // with the directories gathered so far.
  try {
    YAML::Node y = YAML::LoadFile((dir / "stack.yaml").string());
    if (y.IsMap())
      for (const auto& kv : y)
        if (kv.first.IsScalar() && kv.first.Scalar() == "packages" && kv.second.IsSequence())
          for (const auto& p : kv.second)
            if (p.IsScalar()) packageDirs.push_back(dir / p.Scalar());
  } catch (const YAML::Exception&) {
    // stack itself reports a broken stack.yaml when the cradle runs.
  }
  // With no usable packages list, the project directory itself is taken as the single package.
  if (packageDirs.empty()) packageDirs.push_back(dir);
  auto root = dir.string();
  auto entries = entriesOf<StackType>(root, packagesIn(packageDirs),
                                      [](auto& p, auto& c) { return stackTarget(p, c); });
  CradleConfig config;
  if (entries.empty())
    config.cradleTree = tree::Stack{};
  else
    config.cradleTree = tree::StackMulti{{}, std::move(entries)};
  return {std::move(config), root};
}

} // namespace

std::vector<std::string> cabalProjectPackages(const std::string& projectDir) {
  std::vector<std::string> out;
  fs::path dir(projectDir);
  for (const auto& pattern : projectPackagePatterns(dir / "cabal.project")) {
    fs::path pat(pattern);
    std::vector<std::string> parts;
    for (const auto& c : pat.relative_path())
      parts.push_back(c.string());
    std::vector<fs::path> matches;
    // An absolute pattern is expanded from the filesystem root, a relative one from the project
    // directory; parts holds no root in either case.
    globInto(pat.is_absolute() ? pat.root_path() : dir, parts, 0, matches);
    for (const auto& m : matches) {
      std::error_code ec;
      // A matched directory contributes its .cabal files and a matched .cabal file contributes
      // itself. Other matches are dropped.
      if (fs::is_directory(m, ec)) {
        for (const auto& c : filesWithSuffix(m, ".cabal"))
          out.push_back(c.lexically_normal().string());
      } else if (m.extension() == ".cabal") {
        out.push_back(m.lexically_normal().string());
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ImplicitConfig implicitConfig(const std::string& path) {
  std::error_code ec;
  fs::path start = absolutePath(path);
  // A path that does not exist is treated like a file, so the search starts at its parent.
  if (!fs::is_directory(start, ec)) start = start.parent_path();
  for (fs::path dir = start;; dir = dir.parent_path()) {
    bool hasStack = pathExists(dir / "stack.yaml");
    // Decides when both tools fit. With stack.yaml and a .cabal file, .stack-work alone selects
    // stack, but a dist-newstyle beside it selects cabal.
    bool stackBuilt = pathExists(dir / ".stack-work") && !pathExists(dir / "dist-newstyle");
    bool hasCabal = pathExists(dir / "cabal.project") || !filesWithSuffix(dir, ".cabal").empty();
    // A project built with stack stays with stack even when it has .cabal files.
    if (hasStack && (stackBuilt || !hasCabal)) return stackConfig(dir);
    if (hasCabal) return cabalConfig(dir);
    // The filesystem root is its own parent. Testing this after the marker checks means the root
    // is examined too before the loop ends.
    if (dir == dir.parent_path()) break;
  }
  CradleConfig config;
  // The direct cradle is rooted where the search began, not at the filesystem root where it ended.
  config.cradleTree = tree::Direct{{}};
  return {std::move(config), start.string()};
}

Cradle loadImplicitHieCradle(const std::string& path) {
  auto implicit = implicitConfig(path);
  return makeCradle(implicit.config, implicit.root);
}

} // namespace implicithie
