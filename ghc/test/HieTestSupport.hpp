// Test support for the .hie reader's tests: scratch directories in the build
// tree and running the installed ghc as a child process (argv only).
#pragma once

#include "ghc/test/ChildProcess.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace ghc::hietest {

// A fresh, empty directory under the build tree, private to this process.
std::filesystem::path scratchDir(const std::string& name);

using RunResult = ghc::testsupport::RunResult;

// Runs argv[0] (looked up on PATH) in `cwd` and waits for it.
RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// Compiles `sources` (paths relative to `dir`) with `ghc --make -fno-code
// -fwrite-ide-info`, .hie files into `dir`/hie; returns the run result.
RunResult compileForHie(const std::filesystem::path& dir, const std::vector<std::string>& sources,
                        const std::vector<std::string>& extraFlags = {});

std::string readText(const std::filesystem::path& p);

} // namespace ghc::hietest
