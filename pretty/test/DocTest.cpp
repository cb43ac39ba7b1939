// Tests of the document printer: group decisions at the width and ribbon
// limits, nesting and alignment, reflowed paragraphs, hard lines, styles.
#include "pretty/Doc.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace pretty {
namespace {

LayoutOptions width(int w, double ribbon = 1.0) {
  return LayoutOptions{w, ribbon};
}

TEST(Doc, GroupIsFlatExactlyWhenTheRestOfTheLineFits) {
  Doc d = group(text("abc") + line() + text("def")); // 7 columns flat
  EXPECT_EQ(renderPlain(d, width(7)), "abc def");
  EXPECT_EQ(renderPlain(d, width(6)), "abc\ndef");
  // Text after the group, up to the next line break, must fit as well.
  Doc rest = d + text("!!") + hardline() + text("a long tail that never matters");
  EXPECT_EQ(renderPlain(rest, width(9)), "abc def!!\na long tail that never matters");
  EXPECT_EQ(renderPlain(rest, width(8)), "abc\ndef!!\na long tail that never matters");
  // Unbounded width: every group without a hard line is flat.
  EXPECT_EQ(renderPlain(d, LayoutOptions{std::nullopt, 1.0}), "abc def");
}

TEST(Doc, RibbonLimitsTextBesidesIndentation) {
  Doc d = nest(4, text("x") + hardline() + group(text("aaaa") + line() + text("bbbb")));
  // Second line: indentation 4, then 9 characters of text.
  EXPECT_EQ(renderPlain(d, width(20, 1.0)), "x\n    aaaa bbbb");
  EXPECT_EQ(renderPlain(d, width(20, 0.4)), "x\n    aaaa\n    bbbb"); // ribbon 8
  EXPECT_EQ(renderPlain(d, width(20, 0.45)), "x\n    aaaa bbbb");     // ribbon 9: just fits
}

TEST(Doc, NestAlignHangIndent) {
  Doc lines = vsep({text("a"), text("b")});
  EXPECT_EQ(renderPlain(nest(2, lines)), "a\n  b");
  EXPECT_EQ(renderPlain(text("xyz ") + align(lines)), "xyz a\n    b");
  EXPECT_EQ(renderPlain(text("> ") + hang(2, lines)), "> a\n    b");
  EXPECT_EQ(renderPlain(indent(3, lines)), "   a\n   b");
  // Nesting applies only to breaks inside it.
  EXPECT_EQ(renderPlain(nest(4, text("a")) + hardline() + text("b")), "a\nb");
}

TEST(Doc, FlatLineBreaksVanishAndHardLinesForbidFlatness) {
  EXPECT_EQ(renderPlain(cat({text("a"), text("b")})), "ab");
  EXPECT_EQ(renderPlain(vcat({text("a"), text("b")})), "a\nb");
  EXPECT_EQ(renderPlain(group(text("a") + line() + text("b") + hardline() + text("c"))), "a\nb\nc");
  EXPECT_EQ(renderPlain(text("one\ntwo")), "one\ntwo");
  EXPECT_EQ(renderPlain(flatAlt(text("broken"), text("flat"))), "broken");
  EXPECT_EQ(renderPlain(group(flatAlt(text("broken"), text("flat")))), "flat");
}

TEST(Doc, ListLayoutIsFlatOrOneElementPerLine) {
  Doc l = list({text("alpha"), text("beta"), text("gamma")});
  EXPECT_EQ(renderPlain(l, width(80)), "[alpha, beta, gamma]");
  EXPECT_EQ(renderPlain(l, width(10)), "[ alpha\n, beta\n, gamma ]");
  EXPECT_EQ(renderPlain(list({})), "[]");
  EXPECT_EQ(renderPlain(tupled({text("x")})), "(x)");
  EXPECT_EQ(renderPlain(tupled({text("x"), text("y")})), "(x, y)");
}

TEST(Doc, SmartLookaheadLooksPastBreaksToDeeperLines) {
  // Flat, the group leaves "ab cd" then a nested block whose first line is
  // too long: the smart lookahead sees it and breaks the group; the plain
  // one stops at the block's first break and keeps the group flat.
  Doc d = group(text("ab") + line() + text("cd")) + nest(4, hardline() + text("0123456789"));
  Doc outer = nest(2, d);
  EXPECT_EQ(renderPlain(outer, LayoutOptions{12, 1.0, false}), "ab cd\n      0123456789");
  EXPECT_EQ(renderPlain(outer, LayoutOptions{12, 1.0, true}), "ab\n  cd\n      0123456789");
}

TEST(Doc, ReflowFillsEachLineWithWhatFits) {
  Doc p = reflow("  the quick\tbrown  fox\xC2\xA0jumps over  ");
  EXPECT_EQ(renderPlain(p, width(80)), "the quick brown fox jumps over");
  EXPECT_EQ(renderPlain(p, width(10)), "the quick\nbrown fox\njumps over");
  EXPECT_EQ(renderPlain(nest(2, p), width(10)), "the quick\n  brown\n  fox\n  jumps\n  over");
  // A word longer than the line stands alone; the rest goes on.
  EXPECT_EQ(renderPlain(reflow("a abcdefghijk b"), width(5)), "a\nabcdefghijk\nb");
  // Widths count code points, not bytes.
  EXPECT_EQ(renderPlain(reflow("\xC3\xA9\xC3\xA9\xC3\xA9 x"), width(5)),
            "\xC3\xA9\xC3\xA9\xC3\xA9 x");
  EXPECT_EQ(words("a\x1F b\xE2\x80\x83"
                  "c\n"),
            (std::vector<std::string>{"a\x1F", "b", "c"}));
}

TEST(Doc, StylesBecomeSgrEscapesOnlyInTheAnsiRendering) {
  Doc d = text("a ") + annotate(colorVivid(Color::Red), text("err") + annotate(bold(), text("!"))) +
          text(" z");
  EXPECT_EQ(renderPlain(d), "a err! z");
  EXPECT_EQ(renderAnsi(d), "a \x1b[91merr\x1b[1;91m!\x1b[0m\x1b[91m\x1b[0m z");
  EXPECT_EQ(renderAnsi(annotate(color(Color::Blue), text("b"))), "\x1b[34mb\x1b[0m");
  EXPECT_EQ(renderAnsi(annotate(colorVivid(Color::Yellow), text("w"))), "\x1b[93mw\x1b[0m");
}

TEST(Doc, LongDocumentsNeitherRecurseDeeplyNorOverflowTheLine) {
  std::string out;
  {
    Doc d;
    for (int i = 0; i < 100000; ++i)
      d = d + text("x") + softline();
    out = renderPlain(d, width(80));
  } // freeing the 200000-deep tree must not overflow the stack either
  EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 100000);
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    EXPECT_LE(end - start, 80u);
    start = end + 1;
  }
}

} // namespace
} // namespace pretty
