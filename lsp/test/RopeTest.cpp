// Rope positions and edits: UTF-16 columns over multi-byte and non-BMP text,
// the protocol's three line ends, positions past the end, and random edits
// against a plain string.
#include "lsp/Rope.hpp"

#include <gtest/gtest.h>
#include <random>

namespace lsp {
namespace {

Range rng(UInt l1, UInt c1, UInt l2, UInt c2) {
  return Range{{l1, c1}, {l2, c2}};
}

TEST(Rope, Utf16ColumnsOverMultiByteAndSurrogatePairs) {
  // "é" is one UTF-16 unit (2 bytes), "😀" two units (4 bytes), "€" one (3 bytes).
  Rope r("a\xC3\xA9\xF0\x9F\x98\x80"
         "b\xE2\x82\xAC\nx");
  struct Case {
    UInt character;
    std::size_t offset;
  };
  std::vector<Case> cases = {
      {0, 0},  {1, 1},    {2, 3},  {3, 3}, // column 3 is inside the pair: start of it
      {4, 7},  {5, 8},    {6, 11},         // 6 is the line end
      {7, 11}, {100, 11},                  // past the end of the line
  };
  for (const auto& c : cases)
    EXPECT_EQ(r.offsetOf({0, c.character}), c.offset) << "character " << c.character;
  EXPECT_EQ(r.offsetOf({1, 0}), 12u);
  EXPECT_EQ(r.positionOf(7), (Position{0, 4}));
  EXPECT_EQ(r.positionOf(12), (Position{1, 0}));
}

TEST(Rope, EditsAtLineEndsAndPastTheEnd) {
  struct Case {
    const char* name;
    std::string text;
    Range range;
    std::string insert;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"append at line end", "ab\ncd", rng(0, 2, 0, 2), "X", "abX\ncd"},
      {"column past line end clamps", "ab\ncd", rng(0, 9, 0, 9), "X", "abX\ncd"},
      {"join lines", "ab\ncd", rng(0, 2, 1, 0), "", "abcd"},
      {"crlf line end stays whole", "ab\r\ncd", rng(0, 5, 0, 5), "X", "abX\r\ncd"},
      {"delete crlf", "ab\r\ncd", rng(0, 2, 1, 0), "", "abcd"},
      {"line past the end appends", "ab", rng(5, 0, 6, 0), "!", "ab!"},
      {"insert at end after newline", "ab\n", rng(1, 0, 1, 0), "c", "ab\nc"},
      {"replace surrogate pair", "x\xF0\x9F\x98\x80y", rng(0, 1, 0, 3), "-", "x-y"},
      {"range into a pair rounds down", "x\xF0\x9F\x98\x80y", rng(0, 2, 0, 4), "-", "x-"},
      {"inverted range", "abcdef", rng(0, 4, 0, 1), "", "aef"},
      {"empty document", "", rng(0, 0, 0, 0), "new", "new"},
      {"multi-line insert", "ad", rng(0, 1, 0, 1), "b\nc", "ab\ncd"},
      {"lone cr ends a line", "a\rb\rc", rng(2, 0, 2, 1), "C", "a\rb\rC"},
      {"past the end of a lone-cr line", "ab\rc", rng(0, 7, 0, 7), "X", "abX\rc"},
      {"lone cr before crlf", "a\r\r\nb", rng(2, 0, 2, 0), "X", "a\r\r\nXb"},
  };
  for (const auto& c : cases) {
    Rope r(c.text);
    EXPECT_EQ(r.replace(c.range, c.insert).toString(), c.expected) << c.name;
    EXPECT_EQ(r.toString(), c.text) << c.name << ": the original is unchanged";
  }
}

TEST(Rope, LinesAndCounts) {
  Rope r("one\r\ntwo\n\nfour");
  EXPECT_EQ(r.lineCount(), 4u);
  EXPECT_EQ(r.line(0), "one");
  EXPECT_EQ(r.line(1), "two");
  EXPECT_EQ(r.line(2), "");
  EXPECT_EQ(r.line(3), "four");
  EXPECT_EQ(r.line(4), "");

  // The protocol's line ends: a lone '\r' ends a line as "\n" and "\r\n" do.
  Rope cr("{- a\rb\r\rc -}\r\nx\r");
  EXPECT_EQ(cr.lineCount(), 6u);
  const std::vector<std::string> lines = {"{- a", "b", "", "c -}", "x", ""};
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(cr.line(i), lines[i]) << i;
  EXPECT_EQ(cr.positionOf(13), (Position{3, 4})); // between "\r" and "\n": still on line 3
  EXPECT_EQ(cr.offsetOf({4, 0}), 14u);
}

// Random edits on a large text keep the rope equal to a string edited the
// same way; leaves are split at arbitrary places along the way.
TEST(Rope, RandomEditsMatchAPlainString) {
  std::mt19937 gen(12345);
  std::string model;
  for (int i = 0; i < 3000; ++i)
    model += "line " + std::to_string(i) + " \xC3\xA9\n";
  Rope rope(model);
  const std::vector<std::string> inserts = {
      "",   "x",    "\n",     "\xF0\x9F\x98\x80",    "ab\ncd\n",
      "\r", "\r\n", "a\rb\r", std::string(5000, 'z')};
  for (int step = 0; step < 400; ++step) {
    std::uniform_int_distribution<std::size_t> pos(0, model.size());
    std::size_t a = pos(gen), b = pos(gen);
    if (a > b) std::swap(a, b);
    // Keep cuts on character boundaries, as positions always are.
    auto fix = [&](std::size_t& p) {
      while (p > 0 && p < model.size() &&
             ((static_cast<unsigned char>(model[p]) & 0xC0) == 0x80 ||
              (model[p - 1] == '\r' && model[p] == '\n')))
        --p;
    };
    fix(a);
    fix(b);
    b = std::min(b, a + 200);
    fix(b);
    const std::string& ins = inserts[step % inserts.size()];
    Position pa = rope.positionOf(a), pb = rope.positionOf(b);
    ASSERT_EQ(rope.offsetOf(pa), a);
    rope = rope.replace(Range{pa, pb}, ins);
    model.replace(a, b - a, ins);
    ASSERT_EQ(rope.byteLength(), model.size()) << "step " << step;
  }
  EXPECT_EQ(rope.toString(), model);
  // The lines as the protocol splits them: at "\r\n", "\n" and "\r".
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (model[i] == '\r' && i + 1 < model.size() && model[i + 1] == '\n') continue;
    if (model[i] == '\n' || model[i] == '\r')
      lines.emplace_back();
    else
      lines.back() += model[i];
  }
  ASSERT_EQ(rope.lineCount(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(rope.line(i), lines[i]) << i;
}

} // namespace
} // namespace lsp
