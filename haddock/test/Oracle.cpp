// The oracle program and the documentation corpus; see Oracle.hpp.
#include "Oracle.hpp"

#include "ghc/IfaceBinary.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Probe.hpp"
#include "ghc/Process.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace haddock::test {

namespace fs = std::filesystem;

namespace {

// Bytes are read unaltered, since the build key below is hashed from them. A file that cannot be
// opened reads as an empty string.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The five-minute limit has to cover both compiling the oracle and a run over the whole corpus.
ghc::ProcessResult run(std::vector<std::string> argv, std::string input = {}) {
  ghc::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdinBytes = std::move(input);
  spec.timeout = std::chrono::minutes(5);
  return ghc::runProcess(spec, {});
}

// A process that ended in some other way than by exiting has no code, so it counts as failed.
bool exitedZero(const ghc::ProcessResult& r) {
  const auto* e = std::get_if<ghc::termination::Exited>(&r.termination);
  return e && e->code == 0;
}

} // namespace

const fs::path& oracleProgram(std::string* why) {
  // Shared by the test processes: built once per version of its source and
  // renamed into place, so a reader never sees half a program.
  static std::string failure;
  // The lambda runs once per process, so a failed build is remembered as an empty path and not
  // tried again.
  static const fs::path exe = []() -> fs::path {
    const fs::path source = fs::path(TESSEL_SOURCE_DIR) / "haddock/test/oracle/HaddockTree.hs";
    std::uint64_t h = 14695981039346656037ULL;
    // The hash over the source bytes becomes part of the file name, so an edited source misses the
    // old program and is built anew.
    for (unsigned char b : readText(source))
      h = (h ^ b) * 1099511628211ULL;
    fs::path cached = fs::path(TESSEL_BINARY_DIR) / "test-scratch" / "haddock-oracle" /
                      fmt::format("HaddockTree-{:x}", h);
    if (fs::exists(cached)) return cached;
    // The process id keeps two test processes from writing into one build directory. It sits
    // beside the final path, so the rename stays within one file system.
    fs::path dir = fs::path(TESSEL_BINARY_DIR) / "test-scratch" / "haddock-oracle" /
                   fmt::format("build-{}", ::getpid());
    fs::create_directories(dir);
    auto r =
        run({"ghc", "-package", "haddock-library", "-package", "text", "-package", "bytestring",
             "-outputdir", dir.string(), "-o", (dir / "HaddockTree").string(), source.string()});
    if (!exitedZero(r)) {
      failure = r.stdoutBytes + r.stderrBytes;
      return {};
    }
    std::error_code ec;
    fs::rename(dir / "HaddockTree", cached, ec);
    fs::remove_all(dir, ec);
    // What counts is whether the program exists at its final path, because another process may
    // have put the same build there.
    return fs::exists(cached) ? cached : fs::path();
  }();
  if (why) *why = failure;
  return exe;
}

std::vector<std::string> oracleTrees(const std::vector<std::string>& docs) {
  const fs::path& exe = oracleProgram();
  if (exe.empty()) return {};
  std::string input;
  for (const auto& d : docs) {
    input += d;
    // NUL ends each string because documentation itself contains newlines.
    input.push_back('\0');
  }
  auto r = run({exe.string()}, std::move(input));
  if (!exitedZero(r)) return {};
  std::vector<std::string> out;
  std::istringstream lines(r.stdoutBytes);
  // One output line is one tree, in input order, so a caller pairs them by index after checking
  // that the counts agree.
  for (std::string l; std::getline(lines, l);)
    out.push_back(std::move(l));
  return out;
}

std::vector<std::string> declarationDocs(const std::vector<std::string>& packages) {
  std::vector<std::string> out;
  auto probe = ghc::probeGhc("ghc");
  if (!probe.ok()) return out;
  auto db = ghc::readPackageDatabase(probe.value()->globalPackageDb());
  if (!db.ok()) return out;
  ghc::NameCache names;
  for (const auto& unit : db.value().units) {
    if (std::find(packages.begin(), packages.end(), unit.name) == packages.end()) continue;
    std::vector<fs::path> files;
    for (const auto& dir : unit.importDirs) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dir, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".hi") files.push_back(it->path());
    }
    // Directory iteration has no specified order; sorting makes the corpus repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      auto iface = ghc::readModIface(f.string(), names);
      // An interface that cannot be read is passed over and the rest still count.
      if (!iface) continue;
      for (const auto& [name, doc] : iface.value().mi_decl_docs)
        out.push_back(doc);
    }
  }
  return out;
}

} // namespace haddock::test
