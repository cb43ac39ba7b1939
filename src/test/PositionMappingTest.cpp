/*
 * Checks how positions move between an old and a new text, first through one replacement, then
 * through lists of changes, accumulated mappings and line diffs. An answer is exact when the
 * position survives the edit, and otherwise a range around the place where it was lost. Forward
 * goes from old to new, backward from new to old. Each stage builds on the one before, so a
 * failure in the single replacement table usually explains later ones.
 */
#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"

#include <gtest/gtest.h>

using namespace Ruvudizaraz::ODU::Core;
using lsp::Position;
using lsp::Range;

namespace {

using Result = PositionResult<Position>;

Position P(uint32_t l, uint32_t c) {
  return {l, c};
}
Range R(Position a, Position b) {
  return {a, b};
}
Result E(uint32_t l, uint32_t c) {
  return exact(P(l, c));
}
Result Rg(Position a, Position b) {
  return range(a, b);
}

// One row of the table: `forward` selects toCurrent, with `in` a position in the old text, or
// fromCurrent, with `in` a position in the new text.
struct Case {
  const char* what;
  Range replaced;
  std::string text;
  bool forward;
  Position in;
  Result out;
};

TEST(PositionMapping, SingleReplacement) {
  // Three characters become the two of "ab", so columns from the replaced end onward shift by one:
  // 5 becomes 4 and 9 becomes 8.
  const Range r1 = R(P(1, 2), P(1, 5));
  const Range ins = R(P(3, 4), P(3, 4));
  // Deleting up to (4,0) removes two lines: (4,3) becomes (2,3), and going back (2,0) becomes
  // (4,0), the end of the deleted range rather than its start.
  const Range del = R(P(2, 0), P(4, 0));
  const Range at0 = R(P(0, 0), P(0, 0));
  Case cases[] = {
      {"before", r1, "ab", true, P(1, 1), E(1, 1)},
      {"at start of replaced", r1, "ab", true, P(1, 2), Rg(P(1, 2), P(1, 5))},
      {"inside", r1, "ab", true, P(1, 4), Rg(P(1, 2), P(1, 5))},
      {"at end", r1, "ab", true, P(1, 5), E(1, 4)},
      {"after on line", r1, "ab", true, P(1, 9), E(1, 8)},
      {"next line", r1, "ab", true, P(2, 0), E(2, 0)},
      {"back inside", r1, "ab", false, P(1, 3), Rg(P(1, 2), P(1, 5))},
      {"back at end", r1, "ab", false, P(1, 4), E(1, 5)},
      {"back after", r1, "ab", false, P(1, 8), E(1, 9)},
      {"insert before", ins, "x\nyz", true, P(3, 3), E(3, 3)},
      {"insert at point moves behind", ins, "x\nyz", true, P(3, 4), E(4, 2)},
      {"insert same line after", ins, "x\nyz", true, P(3, 10), E(4, 8)},
      {"insert later line", ins, "x\nyz", true, P(5, 1), E(6, 1)},
      {"back inside inserted 1", ins, "x\nyz", false, P(3, 6), Rg(P(3, 4), P(3, 4))},
      {"back inside inserted 2", ins, "x\nyz", false, P(4, 1), Rg(P(3, 4), P(3, 4))},
      {"back end of inserted", ins, "x\nyz", false, P(4, 2), E(3, 4)},
      {"back later line", ins, "x\nyz", false, P(6, 1), E(5, 1)},
      {"delete inside", del, "", true, P(3, 5), Rg(P(2, 0), P(4, 0))},
      {"delete at end", del, "", true, P(4, 0), E(2, 0)},
      {"delete end line", del, "", true, P(4, 3), E(2, 3)},
      {"delete later", del, "", true, P(7, 1), E(5, 1)},
      {"back delete point", del, "", false, P(2, 0), E(4, 0)},
      {"back delete col", del, "", false, P(2, 3), E(4, 3)},
      {"back before delete", del, "", false, P(1, 9), E(1, 9)},
      // Columns are UTF-16 code units: é is one, U+1F600 two.
      {"non-BMP insert", at0, "\xc3\xa9\xf0\x9f\x98\x80", true, P(0, 3), E(0, 6)},
      {"CR LF counts one line", at0, "a\r\nb", true, P(0, 0), E(1, 1)},
      {"lone CR ends a line", R(P(2, 5), P(2, 5)), "a\rb", true, P(2, 5), E(3, 1)},
  };
  for (const auto& c : cases) {
    Result got =
        c.forward ? toCurrent(c.replaced, c.text, c.in) : fromCurrent(c.replaced, c.text, c.in);
    EXPECT_EQ(got, c.out) << c.what << ": " << showPositionResult(got);
  }
}

TEST(PositionMapping, ComposedChanges) {
  auto insX = PartialContentChange{R(P(0, 0), P(0, 0)), std::nullopt, "x"};
  auto twice = mkDelta({insX, insX}, "");
  // Each change applies to the result of the one before: column 0 becomes 1, then 2.
  EXPECT_EQ(twice.toDelta(P(0, 0)), E(0, 2));
  EXPECT_EQ(twice.fromDelta(P(0, 2)), E(0, 0));

  EXPECT_EQ(mkDelta({}, "").toDelta(P(5, 5)), E(5, 5));

  // A position inside the first change ends as a range whose bounds went
  // through the second change.
  auto first = PartialContentChange{R(P(1, 0), P(1, 4)), std::nullopt, "z"};
  auto second = PartialContentChange{R(P(0, 0), P(0, 0)), std::nullopt, "\n"};
  auto d = mkDelta({first, second}, "");
  EXPECT_EQ(d.toDelta(P(1, 2)), Rg(P(2, 0), P(2, 4)));

  // Mappings accumulate oldest first.
  auto m = addDelta(mkDelta({second}, ""), addDelta(mkDelta({insX}, ""), zeroMapping()));
  EXPECT_EQ(toCurrentPosition(m, P(0, 3)), P(1, 4));
  EXPECT_EQ(fromCurrentPosition(m, P(1, 4)), P(0, 3));
  EXPECT_EQ(toCurrentRange(zeroMapping(), R(P(1, 1), P(2, 2))), R(P(1, 1), P(2, 2)));
  EXPECT_EQ(toCurrentRange(addDelta(idDelta(), m), R(P(0, 0), P(0, 3))), R(P(1, 1), P(1, 4)));

  // Through a mapping, a position that only has a range answer becomes no position, and a range is
  // lost if either of its ends is.
  auto m2 = addDelta(mkDelta({first}, ""), zeroMapping());
  EXPECT_EQ(toCurrentRange(m2, R(P(1, 2), P(3, 0))), std::nullopt); // start in the edit
  EXPECT_EQ(toCurrentRange(m2, R(P(0, 0), P(1, 2))), std::nullopt); // end in the edit
  EXPECT_EQ(toCurrentPosition(m2, P(1, 2)), std::nullopt);
}

TEST(PositionMapping, WholeDocumentChangeUsesLineDiff) {
  std::string oldText = "module A\nfoo = 1\nbar = 2\n";
  std::string newText = "module A\n-- added\nfoo = 1\nbar = 2\n";
  auto d = mkDelta({WholeContentChange{newText}}, oldText);
  EXPECT_EQ(d.toDelta(P(2, 3)), E(3, 3));
  EXPECT_EQ(d.fromDelta(P(1, 0)), Rg(P(1, 0), P(1, 0)));
  // After a partial change, the whole change is diffed against the edited text.
  auto edit = PartialContentChange{R(P(0, 0), P(0, 0)), std::nullopt, "\n"};
  auto d2 = mkDelta({edit, WholeContentChange{"\n" + oldText}}, oldText);
  // The new content equals the edited text, so its diff moves nothing and only the inserted line
  // break counts.
  EXPECT_EQ(d2.toDelta(P(1, 4)), E(2, 4));
}

TEST(PositionMapping, DeltaFromDiff) {
  auto d = deltaFromDiff("a\nb\nc\n", "a\nx\nc\n");
  EXPECT_EQ(d.toDelta(P(0, 4)), E(0, 4));
  // A changed line is not paired, whatever the column: the answer spans the whole line that
  // replaced it.
  EXPECT_EQ(d.toDelta(P(1, 1)), Rg(P(1, 0), P(2, 0)));
  EXPECT_EQ(d.toDelta(P(2, 0)), E(2, 0));
  // The place after the final line break belongs to no paired line, so it maps to the end of the
  // other text as an empty range.
  EXPECT_EQ(d.toDelta(P(3, 0)), Rg(P(3, 0), P(3, 0)));

  auto grow = deltaFromDiff("a\nb", "a\nb\nc\n");
  EXPECT_EQ(grow.fromDelta(P(2, 5)), Rg(P(2, 0), P(2, 0)));
  EXPECT_EQ(grow.toDelta(P(2, 0)), Rg(P(3, 0), P(3, 0)));

  auto shrink = deltaFromDiff("x\na", "a");
  EXPECT_EQ(shrink.toDelta(P(0, 3)), Rg(P(0, 0), P(0, 0)));
  // A paired line changes only its line number; column 7 is kept although the line has one
  // character.
  EXPECT_EQ(shrink.toDelta(P(1, 7)), E(0, 7));

  auto fromEmpty = deltaFromDiff("", "p\nq\n");
  EXPECT_EQ(fromEmpty.toDelta(P(0, 0)), Rg(P(2, 0), P(2, 0)));

  // Lines pair whatever ends them: CR LF, LF or a lone CR.
  auto crlf = deltaFromDiff("a\r\nb\r\nc", "a\nb\nc");
  EXPECT_EQ(crlf.toDelta(P(2, 0)), E(2, 0));
  EXPECT_EQ(crlf.toDelta(P(0, 0)), E(0, 0));
  auto cr = deltaFromDiff("a\rb\rc", "x\na\nb\nc");
  EXPECT_EQ(cr.toDelta(P(1, 2)), E(2, 2));
}

TEST(PositionMapping, ResultsOrderAndShow) {
  // A range sorts before an exact result, whatever the coordinates.
  EXPECT_LT(Rg(P(9, 9), P(9, 9)), E(0, 0));
  // The precedence 11 adds the outer parentheses; the call below without it has none.
  EXPECT_EQ(showPositionResult(E(1, 2), 11),
            "(PositionExact (Position {_line = 1, _character = 2}))");
  EXPECT_EQ(showPositionResult(Rg(P(0, 0), P(1, 0))),
            "PositionRange {unsafeLowerRange = Position {_line = 0, _character = 0}, "
            "unsafeUpperRange = Position {_line = 1, _character = 0}}");
  auto step = [](const Position& p) { return p.line == 1 ? E(7, 7) : Rg(P(5, 0), P(6, 0)); };
  // The lower bound goes through the step to exactly (7,7); the upper one yields a range, of which
  // the upper end (6,0) is taken. The bounds are not put back in order.
  EXPECT_EQ(chain(Rg(P(1, 0), P(2, 0)), step), Rg(P(7, 7), P(6, 0)));
  EXPECT_EQ(chain(E(2, 0), step), Rg(P(5, 0), P(6, 0)));
}

} // namespace
