// Test helpers: a private copy of a fixture project (the tools write build
// directories into it, and tests run in parallel), an offline cabal set-up,
// and a log that keeps what the cradle said.
#pragma once

#include "hie-bios/Types.hpp"
#include "process/test/ScratchDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hiebios::testing {

// A copy of test/data/cradle/<name> in a fresh temporary directory, removed at
// the end of the test. Not thread-safe.
class FixtureCopy {
public:
  explicit FixtureCopy(const std::string& name) {
    namespace fs = std::filesystem;
    base_ = scratch_.path().string();
    root_ = (fs::path(base_) / name).string();
    fs::copy(fs::path(TESSEL_SOURCE_DIR) / "test/data/cradle" / name, root_,
             fs::copy_options::recursive);
  }
  FixtureCopy(const FixtureCopy&) = delete;
  FixtureCopy& operator=(const FixtureCopy&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  const std::string& scratch() const { return base_; }

private:
  tessel_test::ScratchDir scratch_{"tessel-cradle-test"};
  std::string base_, root_;
};

// Points cabal (and stack) at configuration directories under `dir` with no
// remote repository, so every run resolves against the global package
// database only. Call before any thread is started.
inline void useOfflineTools(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(dir) / "cabal");
  fs::create_directories(fs::path(dir) / "stack");
  std::ofstream(fs::path(dir) / "cabal" / "config") << "-- offline: no repositories\n";
  std::ofstream(fs::path(dir) / "stack" / "config.yaml")
      << "system-ghc: true\ninstall-ghc: false\n";
  ::setenv("CABAL_DIR", (fs::path(dir) / "cabal").c_str(), 1);
  ::setenv("CABAL_CONFIG", (fs::path(dir) / "cabal" / "config").c_str(), 1);
  ::setenv("STACK_ROOT", (fs::path(dir) / "stack").c_str(), 1);
  // The shared compiler wrapper goes here too, not into the user's cache.
  ::setenv("XDG_CACHE_HOME", (fs::path(dir) / "cache").c_str(), 1);
}

// Keeps every message in order. Not thread-safe: cradles log on the calling thread.
struct RecordedLog {
  std::vector<Log> entries;
  LogAction action() {
    return [this](const Log& l) { entries.push_back(l); };
  }
  bool contains(Severity s, const std::string& part) const {
    for (const auto& e : entries)
      if (e.severity == s && e.message.find(part) != std::string::npos) return true;
    return false;
  }
};

// Returned by value: callers pass temporaries.
template <class T> T success(const CradleLoadResult<T>& r) {
  if (auto* f = std::get_if<CradleFail>(&r)) {
    std::string text;
    for (const auto& l : f->error.cradleErrorStderr)
      text += l + "\n";
    ADD_FAILURE() << "cradle failed:\n" << text;
  } else if (std::holds_alternative<CradleNone>(r)) {
    ADD_FAILURE() << "cradle declined the file";
  }
  auto* s = std::get_if<CradleSuccess<T>>(&r);
  return s ? s->value : T{};
}

} // namespace hiebios::testing
