// Shared helpers of the compiler-driving tests (and of the compiler interface
// layer's above it): fixture paths, the probe of the installed compiler, a
// scratch directory per test and a real one-shot compile with JSON
// diagnostics.
#pragma once

#include "ghc/Probe.hpp"
#include "ghc/ProcessGhc.hpp"
#include "process/test/ScratchDir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace ghc::test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TESSEL_SOURCE_DIR) / "test/data/ghc-driver" / name;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The probe of the `ghc` on PATH, shared by every test of the program.
inline std::shared_ptr<const GhcProbe> installedGhc() {
  static ProbeCache cache;
  auto p = cache.probe("ghc");
  if (!p) ADD_FAILURE() << "probing ghc failed: " << p.error().message;
  return p ? p.value() : nullptr;
}

using tessel_test::ScratchDir;

// `ghc -c -ddump-json -fno-code` of one file with the extra flags, outputs in `out`.
inline GhcRun compileFile(const std::filesystem::path& file, const ScratchDir& out,
                          const std::vector<std::string>& flags = {}, std::stop_token stop = {}) {
  auto probe = installedGhc();
  ProcessSpec spec;
  spec.argv = {probe ? probe->executable.string() : "ghc",
               "-c",
               "-fno-code",
               "-ddump-json",
               "-outputdir",
               out.path().string()};
  spec.argv.insert(spec.argv.end(), flags.begin(), flags.end());
  spec.argv.push_back(file.string());
  return runGhc(spec, stop);
}

} // namespace ghc::test
