// Test support for the workspace index: per-process scratch directories,
// child processes (argv only), the fixture project compiled by the installed
// ghc, and token positions looked up in the fixture's sources.
#pragma once

#include "ghc/test/ChildProcess.hpp"
#include "hiedb/Rows.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace hiedb::test {

// A fresh directory under the build tree, named with this process's id.
std::filesystem::path scratchDir(const std::string& name);

using RunResult = ghc::testsupport::RunResult;
RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// The fixture project copied into `dir` and compiled there: source paths are
// absolute, so the `.hie` files name their sources absolutely.
struct Project {
  std::filesystem::path dir;
  std::vector<std::string> sources; // absolute .hs paths
  std::vector<std::string> hieFiles;
  std::string error; // ghc's output when compiling failed
  std::filesystem::path source(const std::string& module) const;
  std::filesystem::path hie(const std::string& module) const;
};
Project compileProject(const std::filesystem::path& dir);
// A generated project of `modules` modules, each importing the two before it,
// compiled in `dir`.
Project generateProject(const std::filesystem::path& dir, int modules);
// Compiles the project's sources again (after an edit).
std::string recompile(const Project& p);

std::string readText(const std::filesystem::path& p);
void writeText(const std::filesystem::path& p, const std::string& text);

// The 1-based spans of `token` in `text` where it stands as a whole word
// (neighbours are not identifier characters), comment lines skipped.
std::vector<Span> wordSpans(const std::string& text, const std::string& token);
// The span of `token` on the first line that starts with `lineStart`.
Span spanOn(const std::string& text, const std::string& lineStart, const std::string& token);

} // namespace hiedb::test
