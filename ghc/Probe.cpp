// Asking the compiler about itself; see Probe.hpp.
#include "ghc/Probe.hpp"

#include "ghc/FileStamp.hpp"
#include "ghc/PackageDbCache.hpp"
#include "ghc/Process.hpp"
#include "pretty/Utf8.hpp"

#include <array>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace ghc {
namespace {

// Gathers what a GHC executable reports about itself into one GhcProbe and reuses that answer
// where it can. ProbeCache::probe resolves the program, looks in its entries in memory, then in a
// JSON file if a store is set, and turns to probeGhc last. probeGhc runs its questions in parallel
// but reads the answers in a fixed order, so the first bad one in that order becomes the error. A
// stored answer counts only while freshly computed stamps equal the saved ones, so storeProbe and
// readStoredProbe must agree on the JSON keys.
constexpr auto kProbeTimeout = std::chrono::seconds(60);

// Trailing spaces and carriage returns go, and lines left empty are dropped, so "9.0.2\r\n\n"
// gives the single element "9.0.2". probeGhc relies on this when it demands exactly one line.
std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    std::string_view l = s.substr(start, nl == std::string_view::npos ? nl : nl - start);
    while (!l.empty() && (l.back() == '\r' || l.back() == ' '))
      l.remove_suffix(1);
    if (!l.empty()) out.emplace_back(l);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// A Haskell string literal at s[i] (the opening quote), with the escapes that
// `show` writes; advances i past the closing quote.
std::optional<std::string> readHaskellString(std::string_view s, std::size_t& i) {
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    char e = s[i];
    switch (e) {
    case 'n':
      out.push_back('\n');
      break;
    case 't':
      out.push_back('\t');
      break;
    case '\\':
      out.push_back('\\');
      break;
    case '"':
      out.push_back('"');
      break;
    case '\'':
      out.push_back('\'');
      break;
    // `show` writes \& as an empty separator, to keep a numeric escape apart from a digit that
    // follows: "\955\&1" is the character 955 and then the digit 1.
    case '&':
      break;
    default:
      if (std::isdigit(static_cast<unsigned char>(e))) {
        unsigned long v = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
          v = v * 10 + static_cast<unsigned long>(s[i++] - '0');
        // The digit loop stops one past the last digit, and the outer loop advances i again;
        // without the step back, the character after the number would be skipped. In "\955x" this
        // leaves i on the last 5, so x is read next.
        --i;
        pretty::appendUtf8(out, static_cast<char32_t>(v));
      } else {
        out.push_back(e);
      }
    }
  }
  return std::nullopt;
}

void skipSpace(std::string_view s, std::size_t& i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
    ++i;
}

// Tells a version such as "9.0.2" from other text a program may print: the first character must be
// a digit, the rest digits or dots.
bool looksLikeVersion(std::string_view v) {
  if (v.empty() || !std::isdigit(static_cast<unsigned char>(v.front()))) return false;
  for (char c : v)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  return true;
}

namespace fs = std::filesystem;

// What a kept answer depends on: the program as found, the file it resolves
// to, and in the library directory the settings and the compiler binary (a
// wrapper script's target): <libdir>/bin/ghc, or beside the library
// directory where GHC 9.6's Debian layout keeps it (libdir /usr/lib/ghc/lib,
// binary /usr/lib/ghc/bin/ghc). Null when one is missing: such an
// installation is not one whose answers can be told current.
nlohmann::json compilerStamps(const fs::path& program, const fs::path& libdir) {
  std::error_code ec;
  fs::path real = fs::canonical(program, ec);
  if (ec) return nullptr;
  fs::path binary = libdir / "bin" / "ghc";
  if (!fs::exists(binary, ec)) binary = libdir.parent_path() / "bin" / "ghc";
  nlohmann::json stamps = nlohmann::json::array();
  // The path as found and the resolved file are both stamped, so pointing a symlink at another
  // compiler changes the second path and with it the comparison.
  for (const fs::path& f : {program, real, libdir / "settings", binary}) {
    auto stamp = fileStamp(f);
    if (!stamp) return nullptr;
    stamps.push_back({f.string(), *stamp});
  }
  return stamps;
}

fs::path storedProbePath(const fs::path& store, const std::string& program) {
  std::uint64_t h = 14695981039346656037ull; // FNV-1a: stable across builds
  // Reading the bytes as unsigned keeps the hash, and so the file name, the same whether or not
  // plain char is signed on the platform.
  for (unsigned char c : program)
    h = (h ^ c) * 1099511628211ull;
  char name[40];
  // The name takes 31 characters: 10 of prefix, 16 hexadecimal digits and 5 of suffix. With the
  // terminator it fits the buffer; a longer prefix must still do so.
  std::snprintf(name, sizeof name, "ghc-probe-%016llx.json", static_cast<unsigned long long>(h));
  return store / name;
}

std::shared_ptr<const GhcProbe> readStoredProbe(const fs::path& store, const std::string& program) {
  std::ifstream in(storedProbePath(store, program), std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off for parsing, malformed text yields a discarded value, which is
  // treated like an absent file.
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return nullptr;
  try {
    // The file name holds only a hash of the program path, so two paths could share a file; the
    // full path inside settles whose answer it is.
    if (j.at("program").get<std::string>() != program) return nullptr;
    auto probe = std::make_shared<GhcProbe>();
    probe->executable = program;
    probe->version = j.at("version").get<std::string>();
    probe->libdir = j.at("libdir").get<std::string>();
    // The library directory has to be read before this, since it says where the settings and the
    // binary to stamp are.
    nlohmann::json now = compilerStamps(program, probe->libdir);
    if (now.is_null() || now != j.at("stamps")) return nullptr;
    probe->info = j.at("info").get<std::vector<std::pair<std::string, std::string>>>();
    probe->extensions = j.at("extensions").get<std::vector<std::string>>();
    probe->options = j.at("options").get<std::vector<std::string>>();
    // The lookup sets are not stored; they are rebuilt from the lists, as probeGhc does, because
    // supportsExtension and hasOption consult only the sets.
    probe->extensionSet.insert(probe->extensions.begin(), probe->extensions.end());
    probe->optionSet.insert(probe->options.begin(), probe->options.end());
    probe->packageDatabases = std::make_shared<PackageDatabaseCache>();
    return probe;
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

// Best effort: a store that cannot be written only costs the next start its
// compiler questions. Written aside and renamed, so a reader never sees half.
void storeProbe(const fs::path& store, const GhcProbe& probe) {
  nlohmann::json stamps = compilerStamps(probe.executable, probe.libdir);
  if (stamps.is_null()) return;
  nlohmann::json j = {{"program", probe.executable.string()},
                      {"stamps", std::move(stamps)},
                      {"version", probe.version},
                      {"libdir", probe.libdir.string()},
                      {"info", probe.info},
                      {"extensions", probe.extensions},
                      {"options", probe.options}};
  std::error_code ec;
  // The error code is not examined here: if the directory could not be made, opening the file in
  // it fails and the function returns.
  fs::create_directories(store, ec);
  fs::path target = storedProbePath(store, probe.executable.string());
  fs::path aside = target;
  // The process id keeps two servers that store the same compiler's answer from writing into one
  // temporary file. It lies beside the target, so the rename stays within one directory.
  aside += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << j.dump();
    if (!out) {
      fs::remove(aside, ec);
      return;
    }
  }
  fs::rename(aside, target, ec);
  if (ec) fs::remove(aside, ec);
}

} // namespace

// Walks the text once with a shared index, where each bounds test precedes the read that advances
// it. For `[("a","b")]` it takes the bracket, the parenthesis, a, the comma, b and the closing
// parenthesis, then returns one pair at the final bracket. `[]` gives an empty list, which is
// distinct from a failure, and text after the closing bracket is not looked at.
std::optional<std::vector<std::pair<std::string, std::string>>> parseInfo(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  skipSpace(s, i);
  if (i >= s.size() || s[i++] != '[') return std::nullopt;
  while (true) {
    skipSpace(s, i);
    if (i < s.size() && s[i] == ']') return out;
    if (i >= s.size() || s[i++] != '(') return std::nullopt;
    skipSpace(s, i);
    auto k = readHaskellString(s, i);
    skipSpace(s, i);
    if (!k || i >= s.size() || s[i++] != ',') return std::nullopt;
    skipSpace(s, i);
    auto v = readHaskellString(s, i);
    skipSpace(s, i);
    if (!v || i >= s.size() || s[i++] != ')') return std::nullopt;
    out.emplace_back(std::move(*k), std::move(*v));
    skipSpace(s, i);
    // The comma is optional to this parser, and one before the closing bracket is accepted too.
    if (i < s.size() && s[i] == ',') ++i;
  }
}

// Scans in the order of --info, so the first pair wins if a key occurs twice.
std::optional<std::string> GhcProbe::infoValue(std::string_view key) const {
  for (const auto& [k, v] : info)
    if (k == key) return v;
  return std::nullopt;
}

std::filesystem::path GhcProbe::globalPackageDb() const {
  if (auto db = infoValue("Global Package DB")) return *db;
  return libdir / "package.conf.d";
}

std::optional<ProbeError> checkVersion(const GhcProbe& ghc, std::string_view expected) {
  // The comparison is of exact text: "9.0.2" does not match an expected "9.0".
  if (ghc.version == expected) return std::nullopt;
  return ProbeError{ghc.executable.string(), "the compiler " + ghc.executable.string() +
                                                 " is version " + ghc.version + ", not " +
                                                 std::string(expected)};
}

Outcome<std::shared_ptr<const GhcProbe>, ProbeError> probeGhc(const std::string& ghc,
                                                              std::stop_token stop) {
  auto path = findProgram(ghc);
  if (!path) return ProbeError{ghc, "no such compiler: " + ghc + " is not an executable file"};
  // Runs on several threads at once: it only reads the captured path and stop token, and keeps its
  // spec and result local.
  auto ask = [&](const char* flag) -> Outcome<std::string, ProbeError> {
    ProcessSpec spec;
    spec.argv = {*path, flag};
    // The limit holds for one question; as they run side by side, the waits do not add up.
    spec.timeout = kProbeTimeout;
    ProcessResult r = runProcess(spec, stop);
    if (!r.exitedWith(0)) {
      std::string err = r.stderrBytes.substr(0, 500);
      return ProbeError{*path, std::string(flag) + " " + describe(r.termination) +
                                   (err.empty() ? "" : ": " + err)};
    }
    return std::move(r.stdoutBytes);
  };
  auto probe = std::make_shared<GhcProbe>();
  probe->executable = *path;
  probe->packageDatabases = std::make_shared<PackageDatabaseCache>();
  // Each question is a compiler start of its own, a tenth of a second or
  // more: asked at once, a start of the server waits for one, not five.
  constexpr std::array<const char*, 5> questions = {"--numeric-version", "--print-libdir", "--info",
                                                    "--supported-extensions", "--show-options"};
  // Sized before the threads start, so that no reallocation moves an element while a thread fills
  // its own. The optional stands for an answer not yet given.
  std::vector<std::optional<Outcome<std::string, ProbeError>>> answers(questions.size());
  {
    // Leaving this block joins the threads, so the answers are complete before they are read. A
    // question that fails does not stop the others; cancelling goes through the caller's stop
    // token.
    std::vector<std::jthread> asking;
    for (std::size_t i = 0; i < questions.size(); ++i)
      asking.emplace_back([&, i] { answers[i].emplace(ask(questions[i])); });
  }
  // Moves the answer out, so ask for an index only once. The indexes used below follow the order
  // of the questions array.
  auto answer = [&](std::size_t i) { return std::move(*answers[i]); };
  auto version = answer(0);
  if (!version) return version.error();
  auto vl = lines(version.value());
  if (vl.size() != 1 || !looksLikeVersion(vl[0]))
    return ProbeError{*path, "unusable compiler: --numeric-version printed \"" +
                                 version.value().substr(0, 200) + "\""};
  probe->version = vl[0];
  auto libdir = answer(1);
  if (!libdir) return libdir.error();
  auto ll = lines(libdir.value());
  if (ll.size() != 1) return ProbeError{*path, "unusable compiler: no --print-libdir"};
  probe->libdir = ll[0];
  auto info = answer(2);
  if (!info) return info.error();
  auto pairs = parseInfo(info.value());
  if (!pairs) return ProbeError{*path, "unusable compiler: --info is not a list of pairs"};
  probe->info = std::move(*pairs);
  auto exts = answer(3);
  if (!exts) return exts.error();
  probe->extensions = lines(exts.value());
  auto opts = answer(4);
  if (!opts) return opts.error();
  probe->options = lines(opts.value());
  probe->extensionSet.insert(probe->extensions.begin(), probe->extensions.end());
  probe->optionSet.insert(probe->options.begin(), probe->options.end());
  // The probe becomes const here because callers share it; the sets must be filled before this
  // point.
  return std::shared_ptr<const GhcProbe>(std::move(probe));
}

Outcome<std::shared_ptr<const GhcProbe>, ProbeError> ProbeCache::probe(const std::string& ghc,
                                                                       std::stop_token stop) {
  // Resolving first lets a bare name and the full path it leads to share one entry.
  auto path = findProgram(ghc);
  if (!path) return ProbeError{ghc, "no such compiler: " + ghc + " is not an executable file"};
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(*path, ec);
  // Held through the whole probe, so a second caller for the same compiler waits and then finds
  // the entry instead of starting the compiler again. Callers asking for another compiler wait as
  // well.
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e.path == *path && e.mtime == mtime) return e.probe;
  if (store_)
    if (auto stored = readStoredProbe(*store_, *path)) {
      // An entry for this path with another modification time is replaced, which keeps one entry
      // per path. Holders of the old probe keep it alive through their own pointer.
      std::erase_if(entries_, [&](const Entry& e) { return e.path == *path; });
      entries_.push_back({*path, mtime, stored});
      return stored;
    }
  auto probed = probeGhc(*path, stop);
  // Failures are not remembered, so the next call asks the compiler again.
  if (!probed) return probed;
  if (store_) storeProbe(*store_, *probed.value());
  std::erase_if(entries_, [&](const Entry& e) { return e.path == *path; });
  entries_.push_back({*path, mtime, probed.value()});
  return probed;
}

} // namespace ghc
