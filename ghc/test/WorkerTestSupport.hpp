// Helpers of the compile-worker tests: the pool's options for the built
// workers, the compile step's command-line shape, and what a compile is
// compared by (its exit, the bytes GHC wrote, GHC's messages and the
// interface's ABI hash).
#pragma once

#include "DriverTestSupport.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/Name.hpp"
#include "ghc/Worker.hpp"

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace ghc::test {

// Where the build puts the worker of each compiler it found.
inline const std::filesystem::path kWorkerDir = std::filesystem::path(TESSEL_BINARY_DIR) / "exe";

// The pool's options: the built workers, or the one program given.
inline WorkerPoolOptions poolOptions(std::filesystem::path program = {}) {
  WorkerPoolOptions o;
  o.programDir = kWorkerDir;
  o.program = std::move(program);
  return o;
}

// The compile step's command line shape: home interfaces from `hidir`, the
// module's own outputs into `out`.
inline ProcessSpec compileSpec(const std::filesystem::path& src, const std::filesystem::path& hidir,
                               const std::filesystem::path& out, const std::string& module,
                               std::vector<std::string> extra = {}) {
  ProcessSpec spec;
  spec.argv = {installedGhc()->executable.string(),
               "-c",
               "-ddump-json",
               "-fno-code",
               "-fwrite-interface",
               "-fwrite-ide-info",
               "-Wall",
               "-i" + hidir.string(),
               "-hidir",
               hidir.string(),
               "-ohi",
               (out / (module + ".hi")).string(),
               "-hiedir",
               out.string()};
  spec.argv.insert(spec.argv.end(), extra.begin(), extra.end());
  spec.argv.push_back(src.string());
  return spec;
}

struct Observed {
  int exit = -1; // -1: no exit status
  // What GHC wrote, its output directory's name in it made "<out>".
  std::string out, err;
  std::vector<std::tuple<std::string, std::string, int, std::string>> messages;
  std::string abiHash; // empty: no interface written
  bool operator==(const Observed&) const = default;
  bool said() const { return !out.empty() || !err.empty(); }
};

// The interface's ABI hash: read by our reader, or, for an interface of a
// version it does not read, as `ghc --show-iface` prints it.
inline std::string abiHashOf(const std::filesystem::path& hi) {
  NameCache names;
  if (auto iface = readModIface(hi.string(), names)) return iface.value().mi_mod_hash.text();
  ProcessSpec show;
  show.argv = {installedGhc()->executable.string(), "--show-iface", hi.string()};
  const std::string text = runProcess(show, {}).stdoutBytes;
  const std::string key = "ABI hash: ";
  auto at = text.find(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "ghc --show-iface " << hi << " names no ABI hash: " << text.substr(0, 200);
    return {};
  }
  at += key.size();
  return text.substr(at, text.find('\n', at) - at);
}

inline std::string withoutDirectory(std::string text, const std::string& dir) {
  for (auto at = text.find(dir); !dir.empty() && at != std::string::npos; at = text.find(dir, at))
    text.replace(at, dir.size(), "<out>");
  return text;
}

inline Observed observe(const ProcessSpec& spec, ProcessResult r, const std::filesystem::path& hi) {
  Observed o;
  if (const auto* e = std::get_if<termination::Exited>(&r.termination)) o.exit = e->code;
  o.out = withoutDirectory(r.stdoutBytes, hi.parent_path().string());
  o.err = withoutDirectory(r.stderrBytes, hi.parent_path().string());
  GhcRun run = decodeGhcRun(spec, std::move(r));
  for (const auto& m : run.messages) {
    std::string span;
    if (m.span)
      span = m.span->file + ":" + std::to_string(m.span->startLine) + ":" +
             std::to_string(m.span->startCol) + "-" + std::to_string(m.span->endLine) + ":" +
             std::to_string(m.span->endCol);
    o.messages.emplace_back(m.text, span, static_cast<int>(m.severity), m.reason.value_or(""));
  }
  if (std::filesystem::exists(hi)) o.abiHash = abiHashOf(hi);
  return o;
}

inline std::ostream& operator<<(std::ostream& os, const Observed& o) {
  os << "exit " << o.exit << ", abi " << (o.abiHash.empty() ? "-" : o.abiHash) << "\n";
  os << "stdout: " << o.out.substr(0, 2000) << "\nstderr: " << o.err.substr(0, 2000) << "\n";
  for (const auto& [text, span, severity, reason] : o.messages)
    os << span << " [" << severity << " " << reason << "] " << text << "\n";
  return os;
}

inline ProcessResult viaPool(WorkerPool& pool, const ProcessSpec& spec) {
  return pool.run(spec, *installedGhc(), {});
}

} // namespace ghc::test
