// Flag rewriting for absolute paths. The flag tables follow ghc's own
// spellings: separate-argument forms, attached forms and "-flag=value" forms.
#include "hie-bios/Absolute.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace hiebios {
namespace {

// Flags whose next argument is a path.
constexpr std::array<std::string_view, 12> kPathArgFlags = {
    "-package-db", "-package-conf", "-odir",   "-hidir", "-hiedir", "-stubdir",
    "-dumpdir",    "-outputdir",    "-tmpdir", "-o",     "-ohi",    "-working-dir"};

// Flags whose next argument is something else (kept as it is, never a target).
constexpr std::array<std::string_view, 17> kOtherArgFlags = {"-package-id",
                                                             "-package",
                                                             "-hide-package",
                                                             "-ignore-package",
                                                             "-trust",
                                                             "-distrust",
                                                             "-this-unit-id",
                                                             "-x",
                                                             "-main-is",
                                                             "-plugin-package",
                                                             "-plugin-package-id",
                                                             "-package-env",
                                                             "-this-package-name",
                                                             "-e",
                                                             "-instantiated-with",
                                                             "-component-id",
                                                             "-unit"};

// Flags that merely share the "-i" prefix.
constexpr std::array<std::string_view, 5> kFlagsStartingWithI = {
    "-ignore-dot-ghci", "-include-pkg-deps", "-include-cpp-deps", "-interactive-print",
    "-ignore-scc"};

// Flags with the path attached right after the flag name.
constexpr std::array<std::string_view, 3> kAttachedPathFlags = {"-I", "-L", "-i"};

// Matches whole names only: "-package" in a table does not match "-package-db".
bool contains(auto const& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Each entry is resolved on its own: with root "/r", "src:/lib" becomes "/r/src:/lib". Empty
// entries stay empty, since resolving one would turn it into the root itself.
std::string absoluteSearchPath(const std::string& root, const std::string& paths) {
  // "-i" takes a colon-separated list; an empty list ("-i" alone) clears the path.
  std::string out;
  size_t start = 0;
  for (;;) {
    auto end = paths.find(':', start);
    auto part = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The test on start keeps the colon after an empty first entry, when out is still empty:
    // ":src" under "/r" gives ":/r/src".
    if (!out.empty() || start > 0) out += ':';
    out += part.empty() ? part : absoluteFrom(root, part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

} // namespace

// Works on the text alone: nothing has to exist and symbolic links are not followed. With root
// "/p", "../lib/" is joined to "/p/../lib/", normalised to "/lib/" and returned as "/lib". The
// result is absolute only if root or path is.
std::string absoluteFrom(const std::string& root, const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  fs::path full = p.is_absolute() ? p : fs::path(root) / p;
  auto s = full.lexically_normal().string();
  // Normalising keeps a trailing separator, which would make equal directories compare unequal.
  // The size test leaves "/" itself intact.
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // If the current directory cannot be determined, "/" takes its place, so the result is still
  // absolute.
  return absoluteFrom(ec ? std::string("/") : cwd.string(), path);
}

// "src/Main" and "Main.hs" are files, "Data.Map" is a module. The dash is tested first, so a flag
// with a slash in it, such as "-Isrc/x", is not a target.
bool isFileTarget(const std::string& arg) {
  if (arg.empty() || arg[0] == '-') return false;
  if (arg.find('/') != std::string::npos) return true;
  for (auto suffix : {".hs", ".lhs", ".hs-boot", ".lhs-boot", ".hsig", ".lhsig"})
    if (endsWith(arg, suffix)) return true;
  return false;
}

std::vector<std::string> makeTargetsAbsolute(const std::string& root,
                                             const std::vector<std::string>& targets) {
  std::vector<std::string> out;
  out.reserve(targets.size());
  for (const auto& t : targets)
    out.push_back(isFileTarget(t) ? absoluteFrom(root, t) : t);
  return out;
}

// The order of the tests matters. Flags that take a separate argument come first and consume it,
// so that the argument is not itself read as a flag or a file target. Whatever no test claims
// reaches the last line of the loop.
std::vector<std::string> makeFlagsAbsolute(const std::string& root,
                                           const std::vector<std::string>& flags) {
  std::vector<std::string> out;
  out.reserve(flags.size());
  for (size_t i = 0; i < flags.size(); ++i) {
    const std::string& f = flags[i];
    // A flag with nothing after it is not handled here and goes on to the later tests.
    if (contains(kPathArgFlags, f) && i + 1 < flags.size()) {
      out.push_back(f);
      out.push_back(absoluteFrom(root, flags[++i]));
      continue;
    }
    if (contains(kOtherArgFlags, f) && i + 1 < flags.size()) {
      out.push_back(f);
      // The argument is copied unread; otherwise one ending in ".hs" would be rewritten as a file
      // target.
      out.push_back(flags[++i]);
      continue;
    }
    // Here flag and path are two arguments, each with its own "-optP". Under "/r",
    // "-optPcbits/x.h" loses its first five characters, is resolved, and becomes
    // "-optP/r/cbits/x.h".
    if (f == "-optP-include" && i + 1 < flags.size() && flags[i + 1].rfind("-optP", 0) == 0) {
      out.push_back(f);
      out.push_back("-optP" + absoluteFrom(root, flags[++i].substr(5)));
      continue;
    }
    // Only names in the path table qualify: under "/r", "-hiedir=out" becomes "-hiedir=/r/out".
    // The eq + 1 keeps the equals sign with the name.
    if (auto eq = f.find('='); f.size() > 1 && f[0] == '-' && eq != std::string::npos &&
                               contains(kPathArgFlags, std::string_view(f).substr(0, eq))) {
      out.push_back(f.substr(0, eq + 1) + absoluteFrom(root, f.substr(eq + 1)));
      continue;
    }
    bool attached = false;
    for (auto prefix : kAttachedPathFlags) {
      // The text must be longer than the prefix, so a bare "-i" passes through unchanged and keeps
      // its meaning of clearing the search path.
      if (f.size() > prefix.size() && f.compare(0, prefix.size(), prefix) == 0) {
        auto rest = f.substr(prefix.size());
        // Leaving the loop with attached still false sends the flag to the last line, which keeps
        // it as it is.
        if (prefix == "-i" && contains(kFlagsStartingWithI, f)) break;
        out.push_back(std::string(prefix) +
                      (prefix == "-i" ? absoluteSearchPath(root, rest) : absoluteFrom(root, rest)));
        attached = true;
        break;
      }
    }
    if (attached) continue;
    // Other flags and module names come through unchanged, because isFileTarget rejects both.
    out.push_back(isFileTarget(f) ? absoluteFrom(root, f) : f);
  }
  return out;
}

} // namespace hiebios
