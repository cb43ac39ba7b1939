// Line markers of preprocessor output to the edited file's lines, and the
// text of syntax as names show it.
#include "ghc/LineMarkers.hpp"

#include "ghc/Parse.hpp"
#include "ghc/SyntaxText.hpp"

#include <gtest/gtest.h>

namespace ghc {
namespace {

TEST(LineMarkers, MarkersTable) {
  struct Case {
    const char* what;
    std::string buffer;
    // Empty for the marker lines themselves and for lines that come from another file.
    std::vector<std::optional<int>> real; // per buffer line
  };
  const std::vector<Case> cases = {
      {"C preprocessor output with an included header",
       "{-# LINE 1 \"/p/A.hs\" #-}\n# 0 \"/p/A.hs\"\n# 1 \"/usr/include/x.h\" 1\nint\n"
       "# 1 \"/p/A.hs\"\nmodule A where\n\n# 1 \"/p/inc.h\" 1\nz = 3\n# 4 \"/p/A.hs\" 2\ny = 2",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, 2, std::nullopt,
        std::nullopt, std::nullopt, 4}},
      {"unlit's marker", "#line 1 \"/p/./L.lhs\"\n\n  module L where", {std::nullopt, 1, 2}},
      {"a marker without a file keeps the file",
       "# 1 \"/p/A.hs\"\na\n# 10\nb",
       {std::nullopt, 1, std::nullopt, 10}},
      {"escaped names", "# 1 \"/p/a\\\"b.hs\"\nx", {std::nullopt, 1}},
      {"no marker at all: nothing is known", "x\ny", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // The unlit marker spells the path "/p/./L.lhs" while the file is given as "/p/L.lhs", so that
    // case also needs the two spellings to match.
    std::string own = std::string(c.what) == std::string("escaped names") ? "/p/a\"b.hs"
                      : c.buffer.find("L.lhs") != std::string::npos       ? "/p/L.lhs"
                                                                          : "/p/A.hs";
    LineMap m = LineMap::fromMarkers(c.buffer, own);
    for (std::size_t i = 0; i < c.real.size(); ++i)
      EXPECT_EQ(m.realLine(static_cast<int>(i + 1)), c.real[i]) << c.what << " line " << i + 1;
    // One past the last buffer line has no real line either.
    EXPECT_EQ(m.realLine(static_cast<int>(c.real.size() + 1)), std::nullopt) << c.what;
  }
  LineMap cpp = LineMap::fromMarkers(cases[0].buffer, "/p/A.hs");
  EXPECT_EQ(cpp.bufferLine(1), 6);
  EXPECT_EQ(cpp.bufferLine(4), 11);
  EXPECT_EQ(cpp.bufferLine(3), std::nullopt);
  // A default map is the identity, unlike one made from text without markers, which knows no line.
  EXPECT_EQ(LineMap().realLine(7), 7);
  EXPECT_EQ(LineMap().bufferLine(7), 7);
  EXPECT_FALSE(parseLineMarker("#if X"));
  EXPECT_FALSE(parseLineMarker("#linex 3"));
}

TEST(SyntaxText, CommentsDroppedBlanksFolded) {
  // Has a block comment, a line break inside the parentheses and a trailing comment, so rendering
  // must both drop and fold.
  std::string text = "instance Show {- x -} (T\n     a) -- trailing\n  where\n";
  ParsedModule m = parseModuleText(text);
  ASSERT_EQ(m.declarations.size(), 1u);
  const auto& head = std::get<InstanceDecl>(m.declarations[0].value).head;
  EXPECT_EQ(renderSource(text, m.comments, head.span), "Show (T a)");
  // The range takes in the final newline, which must not leave a blank at the end.
  EXPECT_EQ(renderSource(text, m.comments, 0, static_cast<uint32_t>(text.size())),
            "instance Show (T a) where");
}

} // namespace
} // namespace ghc
