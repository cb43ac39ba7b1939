// Shared helpers of the parser tests: fixture files and running the
// installed GHC as a child process (argv only, always reaped).
#pragma once

#include "ghc/test/ChildProcess.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ghc::test {

inline std::string fixturePath(const std::string& name) {
  return std::string(TESSEL_SOURCE_DIR) + "/test/data/parser/" + name;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using ProcessOutput = testsupport::RunResult;

inline ProcessOutput runProcess(const std::vector<std::string>& argv) {
  return testsupport::runCombined(argv);
}

inline std::string scratchDir(const std::string& name) {
  std::string dir = std::string(TESSEL_BINARY_DIR) + "/test-scratch/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

} // namespace ghc::test
