// Generic traversals by position over the in-process parse of a module whose
// line holds a tab and a character outside the BMP before the types.
#include "Generics/SYB/GHC.hpp"
#include "ghc/Parse.hpp"

#include <gtest/gtest.h>

namespace Generics::SYB::GHC {
namespace {

const std::string kText = "module S where\n"
                          "\n"
                          "f ::\t{- \xf0\x9d\x84\x9e -} Maybe (Either Int [Bool]) -> Int\n"
                          "f _ = 0\n";

// The GHC span of a point at the first occurrence of `needle` on 1-based
// line `line`.
ghc::SyntaxSpan pointAt(const std::string& text, int line, const std::string& needle) {
  ghc::LineIndex index(text);
  auto at = static_cast<uint32_t>(text.find(needle, index.lineStart(line)));
  return index.exactSpan(at + 1, at + 1);
}

std::string applyEdits(std::string text, const std::vector<TextEdit>& edits) {
  ghc::SourceLines lines(text);
  // Edits do not overlap; apply from the last.
  std::vector<std::pair<std::size_t, std::size_t>> at;
  for (const auto& e : edits) {
    auto offset = [&](lsp::Position p) {
      std::size_t lineStart = 0;
      for (lsp::UInt l = 0; l < p.line; ++l)
        lineStart = text.find('\n', lineStart) + 1;
      return lineStart + ghc::utf16ToByteOffset(*lines.line(p.line), p.character);
    };
    at.emplace_back(offset(e.range.start), offset(e.range.end));
  }
  for (std::size_t i = edits.size(); i-- > 0;)
    text.replace(at[i].first, at[i].second - at[i].first, edits[i].newText);
  return text;
}

TEST(GHCSyb, SmallestAndLargestNodesAroundASpan) {
  SyntaxNode root = syntaxTree(ghc::parseModuleText(kText), kText);
  auto q = genericIsSubspan("TypeNode", pointAt(kText, 3, "Bool"));
  auto smallest = smallestMatches(q, root);
  ASSERT_EQ(smallest.size(), 1u);
  EXPECT_EQ(smallest[0].text, "Bool");
  auto largest = largestMatches(q, root);
  ASSERT_EQ(largest.size(), 1u);
  EXPECT_EQ(largest[0].text, "Maybe (Either Int [Bool]) -> Int");

  // Rewrites land on the right characters after the tab and the astral one.
  auto edits = rewriteSmallest(
      q, [](const SyntaxNode&) { return std::string("Char"); }, root, kText);
  ASSERT_EQ(edits.size(), 1u);
  std::string rewritten = applyEdits(kText, edits);
  EXPECT_NE(rewritten.find("(Either Int [Char]) -> Int\n"), std::string::npos) << rewritten;
  auto whole = rewriteLargest(
      q, [](const SyntaxNode&) { return std::string("()"); }, root, kText);
  EXPECT_NE(applyEdits(kText, whole).find("-} ()\n"), std::string::npos);

  // A span inside no type: nothing matches, the tree comes back unchanged.
  auto none = genericIsSubspan("TypeNode", pointAt(kText, 1, "where"));
  EXPECT_TRUE(smallestMatches(none, root).empty());
  int calls = 0;
  auto same = smallestM(
      none,
      [&](const SyntaxNode&) -> GenericT {
        ++calls;
        return [](SyntaxNode n) { return n; };
      },
      root);
  EXPECT_EQ(same, root);
  EXPECT_EQ(calls, 0);

  // A query that says no at the root visits nothing below it.
  int asked = 0;
  GenericQuery no = [&](const SyntaxNode& n) -> std::optional<std::pair<bool, const SyntaxNode*>> {
    ++asked;
    return std::pair{false, &n};
  };
  EXPECT_TRUE(smallestMatches(no, root).empty());
  EXPECT_EQ(asked, 1);
}

TEST(GHCSyb, ListExpansionAndTopDownTraversal) {
  SyntaxNode root = syntaxTree(ghc::parseModuleText(kText), kText);
  ASSERT_GE(root.children.size(), 3u);
  std::vector<std::size_t> indices;
  GenericT expand = mkBindListT([&](std::size_t i, SyntaxNode n) {
    indices.push_back(i);
    if (i == 0) return std::vector<SyntaxNode>{};
    return std::vector<SyntaxNode>{n, n};
  });
  SyntaxNode out = expand(root);
  std::vector<std::size_t> expected(root.children.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = i;
  EXPECT_EQ(indices, expected);
  EXPECT_EQ(out.children.size(), 2 * (root.children.size() - 1));

  // Children that the transformation adds are visited too.
  int visits = 0;
  SyntaxNode leaf{"Extra", "Extra", std::nullopt, "", {}};
  GenericT grow = [&](SyntaxNode n) {
    ++visits;
    if (n.payload == "Module") n.children = {leaf, leaf};
    return n;
  };
  everywhereMPrime(grow, root);
  EXPECT_EQ(visits, 3);
}

} // namespace
} // namespace Generics::SYB::GHC
