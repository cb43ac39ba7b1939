#include "Ruvudizaraz/ODU/Core/LineDiff.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace Ruvudizaraz::ODU::Core;

namespace {

size_t lcsLength(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

TEST(LineDiff, SplitLines) {
  EXPECT_TRUE(splitLines("").empty());
  EXPECT_EQ(splitLines("a"), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(splitLines("a\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(splitLines("a\r\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
  // A lone carriage return ends a line, as the editor counts lines.
  EXPECT_EQ(splitLines("a\rb\r\r\nc\r"), (std::vector<std::string_view>{"a", "b", "", "c"}));
}

// Random small-alphabet sequences against a quadratic LCS reference: the
// script must cover both sides in order, pair equal lines only, and pair as
// many as a longest common subsequence.
TEST(LineDiff, ScriptIsValidAndOptimal) {
  std::mt19937 rng(42);
  const std::vector<std::string> alphabet = {"a", "b", "c", "d"};
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<std::string_view> a, b;
    int na = static_cast<int>(rng() % 14), nb = static_cast<int>(rng() % 14);
    int letters = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < na; ++i)
      a.push_back(alphabet[rng() % letters]);
    for (int i = 0; i < nb; ++i)
      b.push_back(alphabet[rng() % letters]);
    auto items = diffLines(a, b);
    size_t i = 0, j = 0, both = 0;
    for (auto item : items) {
      switch (item) {
      case DiffItem::Both:
        ASSERT_LT(i, a.size());
        ASSERT_LT(j, b.size());
        ASSERT_EQ(a[i], b[j]);
        ++i, ++j, ++both;
        break;
      case DiffItem::OldOnly:
        ASSERT_LT(i, a.size());
        ++i;
        break;
      case DiffItem::NewOnly:
        ASSERT_LT(j, b.size());
        ++j;
        break;
      }
    }
    ASSERT_EQ(i, a.size());
    ASSERT_EQ(j, b.size());
    ASSERT_EQ(both, lcsLength(a, b)) << "iteration " << iter;
  }
}

} // namespace
