// Helpers of the compile-worker tests: the pool's options for the built
// worker, the compile step's command-line shape, and what a compile is
// compared by (GHC's messages and the interface's ABI hash).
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

inline const std::filesystem::path kWorker =
    std::filesystem::path(TESSEL_BINARY_DIR) / "exe/tessel-ghc-worker";

inline WorkerPoolOptions poolOptions(std::filesystem::path program = kWorker) {
  WorkerPoolOptions o;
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
  std::vector<std::tuple<std::string, std::string, int, std::string>> messages;
  std::string abiHash; // empty: no interface written
  bool operator==(const Observed&) const = default;
};

inline Observed observe(const ProcessSpec& spec, ProcessResult r, const std::filesystem::path& hi) {
  GhcRun run = decodeGhcRun(spec, std::move(r));
  Observed o;
  for (const auto& m : run.messages) {
    std::string span;
    if (m.span)
      span = m.span->file + ":" + std::to_string(m.span->startLine) + ":" +
             std::to_string(m.span->startCol) + "-" + std::to_string(m.span->endLine) + ":" +
             std::to_string(m.span->endCol);
    o.messages.emplace_back(m.text, span, static_cast<int>(m.severity), m.reason.value_or(""));
  }
  NameCache names;
  if (std::filesystem::exists(hi))
    if (auto iface = readModIface(hi.string(), names)) o.abiHash = iface.value().mi_mod_hash.text();
  return o;
}

inline std::ostream& operator<<(std::ostream& os, const Observed& o) {
  os << "abi " << (o.abiHash.empty() ? "-" : o.abiHash) << "\n";
  for (const auto& [text, span, severity, reason] : o.messages)
    os << span << " [" << severity << " " << reason << "] " << text << "\n";
  return os;
}

inline ProcessResult viaPool(WorkerPool& pool, const ProcessSpec& spec) {
  return pool.run(spec, *installedGhc(), {});
}

} // namespace ghc::test
