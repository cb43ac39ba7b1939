// Unlitting literate source: the result must equal what GHC's own unlit
// program (shipped with the installed GHC) writes, line for line, and
// misplaced bird lines are reported as GHC reports them.
#include "ParseTestSupport.hpp"
#include "ghc/Unlit.hpp"

#include <gtest/gtest.h>

namespace ghc {
namespace {

std::string ghcUnlit(const std::string& path, const std::string& outPath) {
  auto libdir = test::runProcess({"ghc", "--print-libdir"});
  std::string dir = libdir.output.substr(0, libdir.output.find('\n'));
  auto run = test::runProcess({dir + "/bin/unlit", path, outPath});
  EXPECT_EQ(run.status, 0) << run.output;
  return test::readFile(outPath);
}

TEST(ParseUnlit, MatchesGhcsUnlit) {
  std::string scratch = test::scratchDir("unlit");
  for (const char* name : {"Literate.lhs", "Latex.lhs"}) {
    std::string path = test::fixturePath(name);
    UnlitResult ours = unlit(test::readFile(path));
    EXPECT_FALSE(ours.error) << name;
    EXPECT_EQ(ours.text, ghcUnlit(path, scratch + "/" + name + ".hs")) << name;
  }
}

TEST(ParseUnlit, ProgramLineNextToComment) {
  struct Case {
    const char* text;
    int errorLine; // 0: no error
  } cases[] = {
      {"prose\n> x = 1\n", 2},
      {"> x = 1\nprose\n", 2},
      {"prose\n\n> x = 1\n\nmore\n", 0},
      {"\\begin{code}\nx = 1\n", 2},
  };
  for (const auto& c : cases) {
    UnlitResult r = unlit(c.text);
    if (c.errorLine == 0) {
      EXPECT_FALSE(r.error) << c.text;
    } else {
      ASSERT_TRUE(r.error) << c.text;
      EXPECT_EQ(r.error->line, c.errorLine) << c.text;
    }
  }
}

} // namespace
} // namespace ghc
