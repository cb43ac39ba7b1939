// Shared helpers of the parser tests: fixture files and running the
// installed GHC as a child process (argv only, always reaped).
#pragma once

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

struct ProcessOutput {
  int status = -1;
  std::string output; // stdout and stderr together
};

inline ProcessOutput runProcess(const std::vector<std::string>& argv) {
  ProcessOutput out;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
      out.output.append(buf, static_cast<size_t>(n));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(fds[0]);
  return out;
}

inline std::string scratchDir(const std::string& name) {
  std::string dir = std::string(TESSEL_BINARY_DIR) + "/test-scratch/" + name;
  runProcess({"mkdir", "-p", dir});
  return dir;
}

} // namespace ghc::test
