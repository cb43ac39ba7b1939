// Incremental reparsing: after each edit the model built from the reparsed
// chunks and the moved old declarations must equal the model of a fresh
// full parse of the new text.
#include "ParseTestSupport.hpp"
#include "ghc/ParseSession.hpp"
#include "ghc/SyntaxPrint.hpp"

#include <gtest/gtest.h>

namespace ghc {
namespace {

std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ParseIncremental, EditedTreesGiveTheFullParsesModel) {
  std::string text = test::readFile(test::fixturePath("Decls.hs"));
  ParseSession session;
  ParseOutcome first = session.parse("Decls.hs", text);
  EXPECT_FALSE(first.incremental);

  struct Edit {
    const char* from;
    const char* to;
    bool incremental; // damaged versions are parsed whole
  } edits[] = {
      {"hsFun n = go n", "hsFun n = go (n + 1)", true},                // inside a line
      {"data family DF a\n", "", true},                                // a line removed
      {"type Syn a = [a]", "type Syn a = [a]\ntype Syn2 = Int", true}, // a line added
      {"αβ = 1 :: Int", "αβγ = 1 :: Int", true},                       // multi-byte name grown
      {"hsFun n = go (n + 1)", "hsFun n go (n + 1)", false},           // breaks the binding
      {"hsFun n go (n + 1)", "hsFun n = go (n + 1)", false},           // and mends it
      {"later", "later", true},                                        // no change at all
  };
  for (const auto& e : edits) {
    if (std::string(e.from) != "later") text = replaceOnce(text, e.from, e.to);
    ParseOutcome out = session.parse("Decls.hs", text);
    EXPECT_EQ(out.incremental, e.incremental) << e.to;
    EXPECT_EQ(printParsedModule(*out.module), printParsedModule(parseModuleText(text))) << e.to;
  }

  session.forget("Decls.hs");
  EXPECT_FALSE(session.parse("Decls.hs", text).incremental);
}

TEST(ParseIncremental, LiterateDocumentsAreUnlitFirst) {
  ParseSession session;
  std::string text = test::readFile(test::fixturePath("Literate.lhs"));
  ParseOutcome a = session.parse("Literate.lhs", text);
  ASSERT_TRUE(a.module->header);
  EXPECT_EQ(a.module->header->name.text, "Literate");
  ParseOutcome b = session.parse("Literate.lhs", replaceOnce(text, "> double n", "> double m"));
  EXPECT_FALSE(b.incremental); // bird code starts in column 3: parsed whole
  EXPECT_EQ(printParsedModule(*b.module), printParsedModule(*a.module));
}

TEST(ParseIncremental, EditsCarryBytesAndPoints) {
  struct Case {
    const char* oldText;
    const char* newText;
    uint32_t start, oldEnd, newEnd;
    TSPoint startPoint, oldEndPoint, newEndPoint;
  } cases[] = {
      {"ab\ncd\n", "ab\ncXd\n", 4, 4, 5, {1, 1}, {1, 1}, {1, 2}},
      {"ab\ncd\nef", "ab\nef", 3, 6, 3, {1, 0}, {2, 0}, {1, 0}},
      {"x = 1", "x = 1", 5, 5, 5, {0, 5}, {0, 5}, {0, 5}},
      {"aaa", "aa", 2, 3, 2, {0, 2}, {0, 3}, {0, 2}},   // suffix never overlaps the prefix
      {"é\n", "éé\n", 2, 2, 4, {0, 2}, {0, 2}, {0, 4}}, // columns in bytes, as the grammar counts
      {"aé", "aè", 1, 3, 3, {0, 1}, {0, 3}, {0, 3}},    // never inside a character
  };
  for (const auto& c : cases) {
    TSInputEdit e = textEdit(c.oldText, c.newText);
    EXPECT_EQ(e.start_byte, c.start) << c.newText;
    EXPECT_EQ(e.old_end_byte, c.oldEnd) << c.newText;
    EXPECT_EQ(e.new_end_byte, c.newEnd) << c.newText;
    auto same = [](TSPoint a, TSPoint b) { return a.row == b.row && a.column == b.column; };
    EXPECT_TRUE(same(e.start_point, c.startPoint)) << c.newText;
    EXPECT_TRUE(same(e.old_end_point, c.oldEndPoint)) << c.newText;
    EXPECT_TRUE(same(e.new_end_point, c.newEndPoint)) << c.newText;
  }
}

} // namespace
} // namespace ghc
