// GHC column <-> LSP character conversion over lines with tabs, multi-byte
// and astral characters, and malformed UTF-8.
#include "ghc/Positions.hpp"

#include <gtest/gtest.h>

namespace ghc {
namespace {

struct ColumnCase {
  const char* name;
  std::string line;
  int column;              // GHC, 1-based
  std::uint32_t character; // LSP, UTF-16
};

TEST(DriverPositions, ColumnsBothWays) {
  const ColumnCase cases[] = {
      {"ascii", "abc", 3, 2},
      {"after tab", "\tx", 9, 1},
      {"tab after text", "ab\tx", 9, 3},
      {"two tabs", "\t\tx", 17, 2},
      {"tab at stop", "abcdefgh\tx", 17, 9},
      {"bmp multibyte", "é‘x", 3, 2},
      {"astral", "\xF0\x9F\x98\x80x", 2, 2},
      {"astral then tab", "\xF0\x9F\x98\x80\tx", 9, 3},
      {"end of line", "ab", 3, 2},
      {"past end", "ab", 6, 5},
      {"empty line", "", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ghcColumnToUtf16(c.line, c.column), c.character) << c.name;
    EXPECT_EQ(utf16ToGhcColumn(c.line, c.character), c.column) << c.name;
  }
}

TEST(DriverPositions, OddInputsStayInside) {
  // A column inside a tab's stretch is the tab itself.
  EXPECT_EQ(ghcColumnToUtf16("\tx", 5), 0u);
  // An offset splitting a surrogate pair is the astral character's column.
  EXPECT_EQ(utf16ToGhcColumn("a\xF0\x9F\x98\x80"
                             "b",
                             2),
            2);
  // Malformed bytes count one each.
  EXPECT_EQ(ghcColumnToUtf16("\xFF\xFEx", 3), 2u);
  EXPECT_EQ(utf16ToByteOffset("\xFF\xFEx", 2), 2u);
  // Non-positive columns clamp to the line start.
  EXPECT_EQ(ghcColumnToUtf16("abc", 0), 0u);
  // Byte offsets never split a sequence.
  EXPECT_EQ(utf16ToByteOffset("a\xF0\x9F\x98\x80"
                              "b",
                              2),
            1u);
  EXPECT_EQ(utf16ToByteOffset("a\xF0\x9F\x98\x80"
                              "b",
                              3),
            5u);
}

TEST(DriverPositions, SpanToRangeUsesEachLine) {
  std::string text = "module M where\r\n\tfoo = \"\xF0\x9F\x98\x80\" ++ bar\n";
  SourceLines lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(*lines.line(0), "module M where");
  // `bar`: GHC columns 22..25 on line 2 (the tab ends at 9).
  GhcSpan span{"M.hs", 2, 22, 2, 25};
  LspRange r = spanToRange(lines, span);
  EXPECT_EQ(r, (LspRange{{1, 15}, {1, 18}}));
  EXPECT_EQ(toGhcPosition(lines, r.start), (GhcPosition{2, 22}));
  EXPECT_EQ(rangeToSpan(lines, r, "M.hs"), span);
  // A line beyond the text converts one unit per column.
  EXPECT_EQ(toLspPosition(lines, {10, 4}), (LspPosition{9, 3}));
}

// GHC ends lines at "\n" only, LSP also at a lone "\r": a GHC line holding
// lone CRs is several LSP lines, and every later line moves down by them.
TEST(DriverPositions, LoneCarriageReturnsEndLspLines) {
  std::string text = "module M where\n{- a\rbc\r\td -} x\r\ny = \ttrue\r";
  SourceLines lines(text);
  ASSERT_EQ(lines.size(), 3u);
  struct Case {
    GhcPosition ghc;
    LspPosition lsp;
  };
  const Case cases[] = {
      {{1, 8}, {0, 7}},                    // before any CR
      {{2, 4}, {1, 3}},                    // "a", before the first CR
      {{2, 5}, {1, 4}},                    // the CR itself ends LSP line 1
      {{2, 6}, {2, 0}},                    // "b"
      {{2, 17}, {3, 1}},                   // "d": the tab counts from the GHC line's start
      {{2, 22}, {3, 6}},                   // "x"; the CR of "\r\n" is no line end
      {{3, 5}, {4, 4}},                    // the tab
      {{3, 9}, {4, 5}},                    // "true"
      {{3, 13}, {4, 9}},                   // the lone CR at the very end ends a line too
      {{3, 14}, {5, 0}}, {{4, 1}, {6, 0}}, // past the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ghc.line << ":" << c.ghc.column);
    EXPECT_EQ(toLspPosition(lines, c.ghc), c.lsp);
    EXPECT_EQ(toGhcPosition(lines, c.lsp), c.ghc);
  }
  // Past the end of an LSP line that a lone CR ends: at the CR, not beyond.
  EXPECT_EQ(toGhcPosition(lines, {1, 40}), (GhcPosition{2, 5}));
}

} // namespace
} // namespace ghc
