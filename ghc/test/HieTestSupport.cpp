// Scratch directories and child processes for the .hie reader's tests.
#include "HieTestSupport.hpp"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace ghc::hietest {

namespace {
// Removes this process's scratch tree when the test program exits.
struct ProcessScratch {
  std::filesystem::path root =
      std::filesystem::path(TESSEL_BINARY_DIR) / "test-scratch" / "hie" / std::to_string(getpid());
  ~ProcessScratch() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};
} // namespace

std::filesystem::path scratchDir(const std::string& name) {
  // Per process: ctest may run the cases of this program in parallel.
  static ProcessScratch scratch;
  auto dir = scratch.root / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  return ghc::testsupport::runCombined(argv, cwd);
}

RunResult compileForHie(const std::filesystem::path& dir, const std::vector<std::string>& sources,
                        const std::vector<std::string>& extraFlags) {
  return ghc::testsupport::compileForHie(dir, sources, extraFlags);
}

std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace ghc::hietest
