// The outline's symbol builders over parses of small modules (the cases a
// golden answer does not show) and the choice of the last clean parse.
#include "Ruvudizaraz/ODU/LSP/Outline.hpp"

#include "ghc/Parse.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace Ruvudizaraz::ODU;
namespace Outline = LSP::Outline;

namespace {

// Parses one module text and keeps together what the symbol builder needs. Declaration order
// matters: members are initialised in that order, and both the parse and the ranges read the
// buffer, so the buffer has to come first.
struct Parsed {
  explicit Parsed(std::string text)
      : buffer(std::make_shared<const std::string>(std::move(text))),
        module(ghc::parseModuleText(*buffer)), ranges(buffer, buffer, ghc::LineMap()) {}
  // Builds the symbols afresh on each call from the one stored parse, so a test can ask for
  // several compiler versions without parsing again.
  std::vector<lsp::DocumentSymbol> symbols(std::string_view compilerVersion = {}) const {
    return Outline::moduleSymbols({module, ranges, compilerVersion});
  }
  std::shared_ptr<const std::string> buffer;
  ghc::ParsedModule module;
  GHC::SourceRanges ranges;
};

// Lines and columns count from zero and the end is exclusive: in "module M" the name is (0,7) to
// (0,8).
lsp::Range range(lsp::UInt l1, lsp::UInt c1, lsp::UInt l2, lsp::UInt c2) {
  return {{l1, c1}, {l2, c2}};
}

TEST(Outline, ModuleSymbolAndGroups) {
  auto bare = Parsed("module M where\n").symbols();
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].name, "M");
  EXPECT_EQ(bare[0].kind, lsp::SymbolKind::File);
  // The module symbol's range does not stop at the text's last line, while its selection covers
  // just the name.
  EXPECT_EQ(bare[0].range, range(0, 0, 2147483647, 0));
  EXPECT_EQ(bare[0].selectionRange, range(0, 7, 0, 8));
  ASSERT_TRUE(bare[0].children);
  EXPECT_TRUE(bare[0].children->empty());

  // Without a header: the group, then the declarations; the group spans from
  // the first import's start to the largest end.
  auto plain = Parsed("import A\nimport qualified Data.Map as M (lookup,\n  insert)\nimport B\n"
                      "x = 1\n")
                   .symbols();
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].name, "imports");
  EXPECT_EQ(plain[0].range, range(0, 0, 3, 8));
  EXPECT_EQ(plain[0].selectionRange, plain[0].range);
  ASSERT_EQ(plain[0].children->size(), 3u);
  EXPECT_EQ((*plain[0].children)[1].name, "import Data.Map");
  EXPECT_EQ((*plain[0].children)[1].detail, "qualified");
  EXPECT_EQ((*plain[0].children)[0].detail, std::nullopt);
  EXPECT_EQ(plain[1].name, "x");
}

TEST(Outline, DeclarationNamesAndChildren) {
  // Eight declarations give six symbols: the signature of k and the fixity declaration add none.
  auto syms = Parsed("{-# LANGUAGE TypeFamilies #-}\n"
                     "data family D\n"
                     "type family F a b\n"
                     "class Eq a => C a\n"
                     "data V\n"
                     "data R = R {}\n"
                     "type S = Int\n"
                     "k :: Int\n"
                     "infixl 6 +++\n")
                  .symbols();
  struct Want {
    std::string name;
    std::optional<std::string> detail;
    lsp::SymbolKind kind;
    // Absent children and an empty list are different answers: the type synonym S has no list, the
    // class C an empty one.
    std::optional<std::size_t> children;
  };
  const std::vector<Want> want = {
      {"D", "data family", lsp::SymbolKind::Function, std::nullopt},
      {"F a b", "type family", lsp::SymbolKind::Function, std::nullopt},
      {"C a", "class", lsp::SymbolKind::Interface, 0},
      {"V", std::nullopt, lsp::SymbolKind::Struct, 0},
      {"R", std::nullopt, lsp::SymbolKind::Struct, 1},
      {"S", std::nullopt, lsp::SymbolKind::TypeParameter, std::nullopt},
  };
  // This has to stop the test on a mismatch, because the loop indexes both vectors by the same
  // position.
  ASSERT_EQ(syms.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(syms[i].name, want[i].name);
    EXPECT_EQ(syms[i].detail, want[i].detail) << want[i].name;
    EXPECT_EQ(syms[i].kind, want[i].kind) << want[i].name;
    // Fatal as well, since the size check below dereferences the symbol's children whenever some
    // are wanted.
    ASSERT_EQ(syms[i].children.has_value(), want[i].children.has_value()) << want[i].name;
    if (want[i].children) {
      EXPECT_EQ(syms[i].children->size(), *want[i].children) << want[i].name;
    }
  }
  // A record constructor without fields has no children at all.
  EXPECT_FALSE((*syms[4].children)[0].children);
}

// A closed type family's range is its compiler's span (`-ddump-parsed-ast`):
// the head alone under GHC 9.0, the whole declaration under 9.6.
TEST(Outline, AClosedFamilyHasItsCompilersSpan) {
  const Parsed p("{-# LANGUAGE TypeFamilies #-}\n"
                 "type family Closed a where\n"
                 "  Closed Int = Bool\n"
                 "  Closed a = a\n");
  // "type family " takes 12 columns and "Closed a" 8, so the head ends at (1,20); the last
  // equation ends at (3,14). An empty version gives the same span as 9.0.2.
  const std::pair<std::string_view, lsp::Range> cases[] = {
      {"9.0.2", range(1, 0, 1, 20)},
      {"", range(1, 0, 1, 20)},
      {"9.6.6", range(1, 0, 3, 14)},
  };
  for (const auto& [version, want] : cases) {
    auto syms = p.symbols(version);
    ASSERT_EQ(syms.size(), 1u) << version;
    EXPECT_EQ(syms[0].name, "Closed a");
    EXPECT_EQ(syms[0].range, want) << version;
    // The selection is the family's name and parameter for each version; only the full range
    // varies.
    EXPECT_EQ(syms[0].selectionRange, range(1, 12, 1, 20)) << version;
  }
}

// Each call allocates a new parse, so comparing the pm_parsed_source pointers tells which parse
// was chosen even when the texts are equal.
Core::ParsedModule parse(std::string text) {
  Core::ParsedModule pm;
  pm.pm_parsed_source = std::make_shared<const ghc::ParsedModule>(ghc::parseModuleText(text));
  return pm;
}

// The answer the handler writes as text reads back as the tree of the same
// symbols: the golden fixture, and names that need escapes or are not ASCII.
TEST(Outline, TextFormEqualsTree) {
  // A file that cannot be opened reads as an empty string, which the assertion below turns into a
  // failure instead of a comparison of nothing.
  std::ifstream in(std::filesystem::path(TESSEL_SOURCE_DIR) / "test/data/outline/Outline.hs");
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(golden.empty());
  // Mixes quotes, backslashes, a tab and UTF-8 sequences of two and four bytes. The e after \xA9
  // is written \x65 because a plain e is a hex digit and would be taken into the escape before it.
  const std::string escapes = "{-# LANGUAGE DataKinds, KindSignatures #-}\n"
                              "module Esc where\n"
                              "import GHC.TypeLits (Symbol)\n"
                              "class Named (s :: Symbol)\n"
                              "instance Named \"q\\\"uo\\\\te\\t\"\n"
                              "(\\\\) :: Int -> Int -> Int\n"
                              "a \\\\ b = a - b\n"
                              "donn\xC3\xA9\x65s = 1\n"
                              "\xF0\x9D\x91\xA5\tvar = 2\n";
  for (const std::string& text : {golden, escapes}) {
    auto symbols = Parsed(text).symbols();
    ASSERT_FALSE(symbols.empty());
    // Both sides are compared as parsed JSON, so spacing and the order of object keys in the
    // written text do not matter.
    nlohmann::json tree = symbols;
    EXPECT_EQ(nlohmann::json::parse(lsp::documentSymbolsText(symbols).text), tree);
  }
  // The list is copied because the symbols are a temporary that dies with this statement. With a
  // module header the declarations lie below the first symbol, hence at(0).
  auto children = *Parsed(escapes).symbols().at(0).children;
  std::vector<std::string> names;
  for (const auto& c : children)
    names.push_back(c.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Named \"q\\\"uo\\\\te\\t\""), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "\\\\"), names.end());
}

TEST(Outline, LastCleanParseIsKept) {
  Outline::LastGoodParses parses;
  auto file = Types::toNormalizedFilePathPrime("/p/A.hs");
  // The open parenthesis spoils the parse, and with no earlier clean one for this file there is
  // nothing to fall back on.
  EXPECT_FALSE(parses.choose(file, parse("module A where\nx = (\n")));
  auto clean = parse("module A where\nx = 1\n");
  // A clean parse is returned itself, not a copy of its tree, and is kept for the calls that
  // follow.
  EXPECT_EQ(parses.choose(file, clean)->pm_parsed_source, clean.pm_parsed_source);
  EXPECT_EQ(parses.choose(file, parse("module A where\nx = (\n"))->pm_parsed_source,
            clean.pm_parsed_source);
  // No parse at all falls back just as a broken one does.
  EXPECT_EQ(parses.choose(file, std::nullopt)->pm_parsed_source, clean.pm_parsed_source);
  // The kept parse belongs to its path: another file does not receive that of A.hs.
  EXPECT_FALSE(parses.choose(Types::toNormalizedFilePathPrime("/p/B.hs"), std::nullopt));
}

} // namespace
