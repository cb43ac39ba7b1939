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

} // namespace
} // namespace ghc
