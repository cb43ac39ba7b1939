// Shared helpers of the compiler interface layer's tests: fixture paths, the
// installed compiler, a scratch directory per process and test, and a real
// one-shot compile with JSON diagnostics.
#pragma once

#include "ghc/Probe.hpp"
#include "ghc/ProcessGhc.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace Ruvudizaraz::ODU::GHC::test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TESSEL_SOURCE_DIR) / "test/data/ghcapi" / name;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::shared_ptr<const ghc::GhcProbe> installedGhc() {
  static ghc::ProbeCache cache;
  auto p = cache.probe("ghc");
  if (!p) ADD_FAILURE() << "probing ghc failed: " << p.error().message;
  return p ? p.value() : nullptr;
}

// A fresh directory, named with the pid (CTest runs cases as parallel
// processes), removed at the end of the test.
class ScratchDir {
public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tessel-ghcapi-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// `ghc -c -ddump-json -fno-code` of one file with the extra flags.
inline ghc::GhcRun compileFile(const std::filesystem::path& file, const ScratchDir& out,
                               const std::vector<std::string>& flags = {}) {
  auto probe = installedGhc();
  ghc::ProcessSpec spec;
  spec.argv = {probe ? probe->executable.string() : "ghc",
               "-c",
               "-fno-code",
               "-ddump-json",
               "-outputdir",
               out.path().string()};
  spec.argv.insert(spec.argv.end(), flags.begin(), flags.end());
  spec.argv.push_back(file.string());
  return ghc::runGhc(spec, {});
}

} // namespace Ruvudizaraz::ODU::GHC::test
