// Scratch directories and child processes for the .hie reader's tests.
#include "HieTestSupport.hpp"

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
  RunResult result;
  auto outFile = cwd / ".run-output";
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.output = "spawn failed";
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = readText(outFile);
  std::filesystem::remove(outFile);
  return result;
}

RunResult compileForHie(const std::filesystem::path& dir, const std::vector<std::string>& sources,
                        const std::vector<std::string>& extraFlags) {
  std::vector<std::string> argv{"ghc",     "--make", "-fno-code",        "-fwrite-ide-info",
                                "-hiedir", "hie",    "-hidir",           "hi",
                                "-odir",   "o",      "-i" + dir.string()};
  argv.insert(argv.end(), extraFlags.begin(), extraFlags.end());
  argv.insert(argv.end(), sources.begin(), sources.end());
  return run(argv, dir);
}

std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace ghc::hietest
