// Golden tests of the parsed-module model: each fixture under
// test/data/parser is parsed and printed in the neutral text form, and the
// print must equal the reviewed .golden file beside it. Set
// TESSEL_UPDATE_GOLDEN=1 to rewrite the golden files after a reviewed change.
#include "ParseTestSupport.hpp"
#include "ghc/Parse.hpp"
#include "ghc/ParseSession.hpp"
#include "ghc/SyntaxPrint.hpp"
#include "ghc/Unlit.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <stop_token>
#include <thread>

namespace ghc {
namespace {

std::string modelOf(const std::string& name) {
  std::string text = test::readFile(test::fixturePath(name));
  if (isLiterateFile(name)) text = unlit(text).text;
  return printParsedModule(parseModuleText(text));
}

class ParseGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseGolden, ModelMatchesGolden) {
  std::string name = GetParam();
  std::string printed = modelOf(name);
  std::string goldenPath = test::fixturePath(name + ".golden");
  if (const char* update = std::getenv("TESSEL_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(goldenPath, std::ios::binary) << printed;
  }
  EXPECT_EQ(printed, test::readFile(goldenPath)) << name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ParseGolden,
                         ::testing::Values("Decls.hs", "Imports.hs", "Cpp.hs", "Broken.hs",
                                           "Literate.lhs", "Latex.lhs", "Unicode.hs", "Types.hs"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Documentation comments go to the item they document: the next one for
// "-- |", the one before for "-- ^", never across into another binding.
TEST(ParseDocs, CommentsAttachToTheNearestItem) {
  ParsedModule m = parseModuleText("module D where\n"
                                   "f = g\n"
                                   "  where\n"
                                   "    -- | helper\n"
                                   "    g = 1\n"
                                   "h = 2\n"
                                   "-- ^ after h\n"
                                   "data T = A -- ^ con A\n"
                                   "  | B { fb :: Int -- ^ field fb\n"
                                   "      }\n"
                                   "-- $chunk\n"
                                   "k = 3\n");
  std::map<std::string, std::string> docs;
  auto note = [&](const std::string& name, const std::optional<DocComment>& d) {
    if (d) docs[name] = d->text;
  };
  for (const auto& d : m.declarations) {
    if (auto* f = std::get_if<FunctionBinding>(&d.value)) {
      note(f->name.text, d.doc);
      for (const auto& mt : f->matches)
        for (const auto& w : mt.whereDecls)
          note(std::get<FunctionBinding>(w.value).name.text, w.doc);
    }
    if (auto* t = std::get_if<DataDecl>(&d.value)) {
      note(t->name.text, d.doc);
      for (const auto& c : t->constructors) {
        note(c.names.front().text, c.doc);
        for (const auto& f : c.fields)
          note(f.names.front().text, f.doc);
      }
    }
  }
  EXPECT_EQ(docs, (std::map<std::string, std::string>{{"g", "-- | helper"},
                                                      {"h", "-- ^ after h"},
                                                      {"A", "-- ^ con A"},
                                                      {"fb", "-- ^ field fb"}}));
}

// Damage in one declaration fails the parse but leaves the others in the
// model: the unclosed parenthesis must not swallow what follows it.
TEST(ParseBroken, DeclarationsAfterTheDamageSurvive) {
  ParsedModule m = parseModuleText(test::readFile(test::fixturePath("Broken.hs")));
  EXPECT_TRUE(m.parseFailed());
  std::vector<std::string> names;
  for (const auto& d : m.declarations) {
    if (auto* f = std::get_if<FunctionBinding>(&d.value)) names.push_back(f->name.text);
    if (auto* s = std::get_if<DataDecl>(&d.value)) names.push_back(s->name.text);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"good", "D", "later"}));
  ASSERT_FALSE(m.problems.empty());
  EXPECT_EQ(m.problems.front().span.startLine, 6); // the unclosed parenthesis' line
}

TEST(ParseBroken, CleanModulesDoNotFail) {
  for (const char* name : {"Decls.hs", "Imports.hs", "Cpp.hs", "Unicode.hs", "Types.hs"})
    EXPECT_FALSE(parseModuleText(test::readFile(test::fixturePath(name))).parseFailed()) << name;
}

// Damaged text of every shape yields a model, never a crash: each prefix
// of the fixtures, and each with a run of bytes cut out of its middle.
TEST(ParseBroken, EveryTruncationAndCutGivesAModel) {
  for (const char* name : {"Decls.hs", "Imports.hs", "Unicode.hs"}) {
    std::string text = test::readFile(test::fixturePath(name));
    for (size_t k = 0; k < text.size(); k += 5) {
      ParsedModule prefix = parseModuleText(std::string_view(text).substr(0, k));
      for (const auto& d : prefix.declarations)
        EXPECT_LE(d.span.endByte, k) << name;
      std::string cut = text.substr(0, k) + text.substr(std::min(text.size(), k + 11));
      ParsedModule m = parseModuleText(cut);
      for (const auto& d : m.declarations)
        EXPECT_LE(d.span.endByte, cut.size()) << name;
    }
  }
}

// A tab before an operator inside a line is valid Haskell; the grammar
// alone rejects it.
TEST(ParseTabs, InteriorTabsParseAndCountToTabStops) {
  ParsedModule m = parseModuleText("module T where\nw1 = 1\t+ 2 ; {- c -}\tw2 = 3\n");
  EXPECT_FALSE(m.parseFailed());
  ASSERT_EQ(m.declarations.size(), 2u);
  auto& w2 = std::get<FunctionBinding>(m.declarations[1].value);
  EXPECT_EQ(w2.name.text, "w2");
  EXPECT_EQ(printSpan(w2.name.span), "2:25-2:27");
}

// A build that is being cancelled must not wait for a long parse: a parse
// whose stop fires, before or during it, gives no module; one whose stop
// never fires gives the plain parse's.
TEST(ParseStop, AStoppedParseGivesNoModule) {
  std::string text = "module Long where\n";
  for (int i = 0; i < 40000; ++i)
    text += "f" + std::to_string(i) + " x = case x of { (y:_) -> Just y; [] -> Nothing }\n";
  std::string small = "module S where\nimport Data.List\nf = sort\n";
  std::stop_source live;
  auto parsed = parseModuleText(small, live.get_token());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(printParsedModule(*parsed), printParsedModule(parseModuleText(small)));

  std::stop_source before;
  before.request_stop();
  EXPECT_FALSE(parseModuleText(small, before.get_token()));

  std::stop_source during;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    during.request_stop();
  });
  EXPECT_FALSE(parseModuleText(text, during.get_token()));
}

} // namespace
} // namespace ghc
