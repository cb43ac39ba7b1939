// Incremental reparsing: after each edit the model built from the reparsed
// chunks and the moved old declarations must equal the model of a fresh
// full parse of the new text.
#include "ParseTestSupport.hpp"
#include "ghc/ParseSession.hpp"
#include "ghc/SyntaxPrint.hpp"

#include <gtest/gtest.h>
#include <thread>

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
      {"import Data.Kind (Type)", "import Data.Kind (Type, Constraint)", true}, // an import
      {"import Data.Maybe", "import Data.Char (ord)\nimport Data.Maybe", true}, // one more
      {"module Decls (", "module Decls (Syn, ", false}, // the header: parsed whole
      {"later", "later", true},                         // no change at all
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
  EXPECT_TRUE(b.incremental); // declarations in column 3 are chunked too
  EXPECT_EQ(printParsedModule(*b.module), printParsedModule(*a.module));
}

// Every line of the fixture edited in turn, by a blank line inserted before
// it and by a character changed on it: whenever the session takes the
// incremental path its model must be the full parse's.
TEST(ParseIncremental, EveryLineEditedAgreesWithAFullParse) {
  const std::string base = test::readFile(test::fixturePath("Decls.hs"));
  std::vector<size_t> lineStarts{0};
  for (size_t i = 0; i + 1 < base.size(); ++i)
    if (base[i] == '\n') lineStarts.push_back(i + 1);
  int incremental = 0, total = 0;
  for (size_t at : lineStarts) {
    std::string inserted = base.substr(0, at) + "\n" + base.substr(at);
    std::string changed = base;
    size_t end = base.find('\n', at);
    if (end > at + 1) changed[end - 1] = changed[end - 1] == ')' ? ']' : ')';
    for (const std::string& text : {inserted, changed}) {
      ParseSession session;
      session.parse("Decls.hs", base);
      ParseOutcome out = session.parse("Decls.hs", text);
      incremental += out.incremental ? 1 : 0;
      ++total;
      ASSERT_EQ(printParsedModule(*out.module), printParsedModule(parseModuleText(text)))
          << "edit at byte " << at;
    }
  }
  EXPECT_GT(incremental, total / 2); // most edits lie in the declarations
}

// The chunks around an edit are parsed with the comments before them and
// the declaration after them, so documentation stays attached.
TEST(ParseIncremental, DocumentationAroundTheEditStaysAttached) {
  std::string base = "module M where\nf = 1\n\n-- | doc for g\ng = 2\n-- | doc for h\nh = 3\n";
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {
      {"g = 2", "g = 22"},
      {"doc for h", "documentation for h"},
      {"-- | doc for g\n", ""},
      {"h = 3", "h = 3\n  where k = 4"},
  };
  for (const auto& c : cases) {
    ParseSession session;
    session.parse("M.hs", base);
    std::string text = replaceOnce(base, c.from, c.to);
    ParseOutcome out = session.parse("M.hs", text);
    EXPECT_TRUE(out.incremental) << c.to;
    EXPECT_EQ(printParsedModule(*out.module), printParsedModule(parseModuleText(text))) << c.to;
  }
}

// One session serves several threads: each document's versions come out
// as a full parse of each version would.
TEST(ParseIncremental, ConcurrentDocumentsStayApart) {
  const std::string base = test::readFile(test::fixturePath("Decls.hs"));
  ParseSession session;
  std::vector<std::string> failures(4);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::string key = "Doc" + std::to_string(t) + ".hs";
        std::string text = base;
        for (int round = 0; round < 6; ++round) {
          text = replaceOnce(text, "hsFun n = go", "hsFun n = go " + std::to_string(t));
          auto out = session.parse(key, text);
          if (printParsedModule(*out.module) != printParsedModule(parseModuleText(text)))
            failures[t] = key + " round " + std::to_string(round);
        }
      });
    }
  }
  for (const auto& f : failures)
    EXPECT_EQ(f, "");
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
