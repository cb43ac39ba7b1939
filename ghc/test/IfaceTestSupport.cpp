// Locating interfaces, compiling fixtures and parsing `ghc --show-iface`.
#include "IfaceTestSupport.hpp"

#include "HieTestSupport.hpp"
#include "ghc/KnownKey.hpp"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace ghc::ifacetest {
namespace fs = std::filesystem;

namespace {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
    s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  return s.substr(i);
}

bool isFingerprintLine(const std::string& l) {
  return l.size() == 32 && std::all_of(l.begin(), l.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

std::size_t indentOf(const std::string& l) {
  std::size_t i = 0;
  while (i < l.size() && l[i] == ' ')
    ++i;
  return i;
}

bool startsWithKeyword(const std::string& body) {
  static const char* kws[] = {"type ",  "data ",    "newtype ", "class ",
                              "axiom ", "pattern ", "family "};
  for (const char* k : kws)
    if (body.rfind(k, 0) == 0) return true;
  return false;
}

// CTest runs test cases as concurrent processes: each process gets its own
// directories, so that none removes or overwrites another's files.
const fs::path& processDir() {
  static const fs::path dir = hietest::scratchDir("iface-process-" + std::to_string(::getpid()));
  return dir;
}

} // namespace

const std::string& installedGhcVersion() {
  static const std::string version = [] {
    auto r = hietest::run({"ghc", "--numeric-version"}, processDir());
    if (r.status != 0) throw std::runtime_error("ghc --numeric-version failed");
    return trim(r.output);
  }();
  return version;
}

KnownKeyVersion installedKnownKeys() {
  auto v = knownKeyVersion(installedGhcVersion());
  if (!v) throw std::runtime_error("no known-key table for ghc " + installedGhcVersion());
  return *v;
}

std::vector<fs::path> packageInterfaces(const std::string& package) {
  auto libdir = hietest::run({"ghc", "--print-libdir"}, processDir());
  if (libdir.status != 0) throw std::runtime_error("ghc --print-libdir failed");
  fs::path root = trim(libdir.output);
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(root)) {
    std::string n = e.path().filename().string();
    if (!e.is_directory() || n.rfind(package + "-", 0) != 0) continue;
    // "base-4.15.1.0": the rest must be a version, not another package's name.
    std::string rest = n.substr(package.size() + 1);
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest[0]))) continue;
    for (const auto& f : fs::recursive_directory_iterator(e.path()))
      if (f.path().extension() == ".hi") out.push_back(f.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

const fs::path& fixtureInterfaces() {
  static std::once_flag once;
  static fs::path dir;
  std::call_once(once, [] {
    fs::path src = fs::path(TESSEL_SOURCE_DIR) / "test/data/iface";
    dir = processDir() / "fixtures";
    fs::create_directories(dir);
    std::vector<std::string> argv = {"ghc",        "-fno-code",  "-fwrite-interface", "-haddock",
                                     "-outputdir", dir.string(), "-i" + src.string()};
    for (const auto& e : fs::directory_iterator(src))
      if (e.path().extension() == ".hs") argv.push_back(e.path().string());
    auto r = hietest::run(argv, dir);
    if (r.status != 0) throw std::runtime_error("fixture compile failed:\n" + r.output);
  });
  return dir;
}

std::string collapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

Oracle showIface(const fs::path& hi, const fs::path& cwd) {
  Oracle o;
  auto r = hietest::run({"ghc", "--show-iface", hi.string()}, cwd);
  if (r.status != 0) return o;
  std::vector<std::string> lines;
  {
    std::istringstream in(r.output);
    std::string l;
    while (std::getline(in, l))
      lines.push_back(l);
  }
  std::size_t i = 0;
  const std::size_t n = lines.size();
  for (; i < n; ++i) {
    if (lines[i].rfind("interface ", 0) == 0) {
      std::istringstream w(lines[i]);
      std::string kw;
      w >> kw >> o.module;
    }
    if (auto c = lines[i].find(": "); lines[i].rfind("  ", 0) == 0 && c != std::string::npos)
      o.header[lines[i].substr(2, c - 2)] = lines[i].substr(c + 2);
    if (lines[i] == "exports:") break;
  }
  for (++i; i < n && lines[i].rfind("  ", 0) == 0; ++i)
    o.exports.push_back(trim(lines[i]));
  // "label: items" with continuation lines indented under the items.
  auto labelled = [&](const std::string& label, std::string& out) {
    if (i >= n || lines[i].rfind(label, 0) != 0) return;
    std::string all = lines[i].substr(label.size());
    for (++i; i < n && lines[i].rfind("  ", 0) == 0; ++i)
      all += " " + lines[i];
    out = collapse(all);
  };
  labelled("module dependencies:", o.moduleDeps);
  labelled("package dependencies:", o.packageDeps);
  labelled("orphans:", o.orphans);
  labelled("family instance modules:", o.familyInstanceModules);
  auto isUsage = [](const std::string& l) {
    return l.rfind("import ", 0) == 0 || l.rfind("addDependentFile ", 0) == 0 ||
           l.rfind("merged ", 0) == 0;
  };
  while (i < n && isUsage(lines[i])) {
    std::string block = lines[i];
    for (++i; i < n && lines[i].rfind("  ", 0) == 0; ++i)
      block += "\n" + lines[i];
    o.usages.push_back(collapse(block));
  }
  // Declarations: blocks that start with a fingerprint line.
  for (; i < n && !isFingerprintLine(lines[i]); ++i) {
  }
  while (i < n && isFingerprintLine(lines[i])) {
    OracleDecl d;
    d.fingerprint = lines[i++];
    std::vector<std::string> body;
    for (; i < n && !lines[i].empty() && lines[i][0] == ' '; ++i)
      body.push_back(lines[i]);
    std::string all;
    for (const auto& b : body)
      all += b + "\n";
    d.text = collapse(all);
    if (!body.empty() && !startsWithKeyword(trim(body[0])) &&
        body[0].find(" ::") != std::string::npos) {
      std::string sig = body[0] + "\n";
      for (std::size_t k = 1; k < body.size() && indentOf(body[k]) >= 4; ++k)
        sig += body[k] + "\n";
      d.signature = collapse(sig);
    }
    o.decls.push_back(std::move(d));
  }
  for (; i < n && lines[i] != "declaration docs:"; ++i) {
    if (lines[i].rfind("Warnings ", 0) == 0 || lines[i].rfind("Warn all ", 0) == 0) {
      std::string block = lines[i];
      for (std::size_t k = i + 1; k < n && lines[k].rfind(" ", 0) == 0; ++k)
        block += "\n" + lines[k];
      o.warnings = collapse(block);
    }
  }
  for (++i; i < n && lines[i] != "arg docs:";) {
    const std::string& h = lines[i];
    if (!(indentOf(h) == 2 && h.size() > 3 && h.back() == ':')) {
      ++i;
      continue;
    }
    std::string key = h.substr(2, h.size() - 3);
    std::string doc;
    for (++i; i < n && lines[i] != "arg docs:"; ++i) {
      const std::string& l = lines[i];
      if (indentOf(l) == 2 && l.size() > 3 && l.back() == ':' && !doc.empty() && doc.back() == '"')
        break;
      doc += (doc.empty() ? "" : "\n") + l;
    }
    // `    "text"`: drop the indentation and the quotes.
    if (doc.rfind("    \"", 0) == 0 && !doc.empty() && doc.back() == '"')
      doc = doc.substr(5, doc.size() - 6);
    o.declDocs.emplace_back(std::move(key), std::move(doc));
  }
  o.ok = !o.module.empty();
  return o;
}

} // namespace ghc::ifacetest
