// The fuzzy matcher: scores, the pattern's case adjustment, the top-k
// selection with stable ties, and the parallel chunks against a sequential
// reference.
#include "Text/Fuzzy/Parallel.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace Text::Fuzzy::Parallel {
namespace {

// Pins down the fuzzy matcher at three levels: the score of one pattern against one text, the
// lower-casing applied to a pattern before filtering, and the selection of the best k texts.
// Filtering adjusts the pattern, scores the texts in chunks and orders them by score, with equal
// scores in input order. The random test at the end compares that with reference, a plain loop and
// stable sort built on the same match and adjustPattern.
TEST(FuzzyMatch, ScoresOfTheTable) {
  struct Case {
    std::string pattern, text;
    // Empty means no match, unlike 0, which is the score of an empty pattern. A lower-case letter
    // after the first also takes its capital, so "ab" finds "aB", but a capital in the pattern
    // does not take the small letter.
    std::optional<Score> score;
  } cases[] = {
      {"ab", "ab", 10},    {"ab", "xab", 4},
      {"ab", "aXb", 4},    {"ab", "aB", 10},
      {"ab", "Ab", {}},    {"ab", "ba", {}},
      {"fb", "fooBar", 4}, {"", "anything", 0},
      {"", "", 0},         {"a", "", {}},
      {"aB", "ab", {}},    {"aB", "aB", 10},
      {"abc", "abc", 25},  {"\xc3\xa9", "\xc3\x89", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match(c.pattern, c.text), c.score) << c.pattern << " / " << c.text;
}

TEST(FuzzyMatch, LongIdenticalPatternsSaturateInsteadOfOverflowing) {
  // Runs double per byte: beyond 61 bytes a wrapping sum would go negative.
  std::string p(100, 'a');
  EXPECT_EQ(match(p, p), std::numeric_limits<Score>::max());
  // The run scores fit 2^(n+2) - n - 4: 10 for two bytes, 25 for three and 2^63 - 65 for 61, which
  // is 64 below the maximum. At 62 the sum no longer fits.
  EXPECT_EQ(match(std::string(61, 'a'), std::string(61, 'a')),
            std::numeric_limits<Score>::max() - 64);
  // Every text holds the pattern and every score saturates: equal scores
  // keep the input order.
  auto r = simpleFilter(1000, 5, p, {p, "b" + p, p});
  ASSERT_EQ(r.size(), 3u);
  for (const auto& s : r)
    EXPECT_EQ(s.score, std::numeric_limits<Score>::max());
  EXPECT_EQ(r[1].original, "b" + p);
}

TEST(FuzzyFilter, SelectionKeepsInputOrderAmongEqualScores) {
  std::vector<std::string> texts{"xab", "ab", "aXb", "abc"};
  // The scores are 4, 10, 4, 10, so the two tens win, "ab" before "abc" as in the input.
  auto two = simpleFilter(1000, 2, "ab", texts);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (Scored<std::string>{10, "ab"}));
  EXPECT_EQ(two[1], (Scored<std::string>{10, "abc"}));
  auto three = simpleFilter(1000, 3, "ab", texts);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2], (Scored<std::string>{4, "xab"}));
  // Zero asks for nothing, while a negative count means no limit.
  EXPECT_TRUE(simpleFilter(1000, 0, "ab", texts).empty());
  auto all = simpleFilter(1000, -1, "ab", texts);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].original, "aXb");
}

TEST(FuzzyFilter, PatternTailIsLowerCasedFirstCharacterKept) {
  EXPECT_EQ(adjustPattern("fooBar"), "foobar");
  EXPECT_EQ(adjustPattern("FooBar"), "Foobar");
  EXPECT_EQ(adjustPattern(""), "");
  // Full mapping: a dotted capital I becomes i and a combining dot.
  EXPECT_EQ(adjustPattern("x\xc4\xb0"), "xi\xcc\x87");
  // No final-sigma context: the tail's capital sigma always gives small sigma.
  EXPECT_EQ(adjustPattern("a\xce\xa3"), "a\xcf\x83");
  // The pattern becomes "Foo"; its first letter must match exactly, which rules out "fOO".
  auto r = simpleFilter(1000, 10, "FOO", {"Foobar", "FooBar", "fOO"});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].original, "Foobar");
  EXPECT_EQ(r[1].original, "FooBar");
}

TEST(FuzzyFilter, ChunkSizesBelowOneStillFinish) {
  std::vector<std::string> texts{"ab", "xab"};
  // A step of zero or less would never get through the texts if used as given.
  for (long long chunk : {0LL, -5LL, 1LL}) {
    auto r = simpleFilter(chunk, 10, "ab", texts);
    ASSERT_EQ(r.size(), 2u) << chunk;
    EXPECT_EQ(r[1].original, "xab");
  }
}

TEST(FuzzyFilter, MatcherThatRejectsThePerfectPatternIsAnInternalError) {
  Matcher never = [](std::string_view, std::string_view) { return std::optional<Score>{}; };
  // The pattern's score against itself is the upper bound for the results, so a matcher without
  // one leaves nothing to compare with.
  EXPECT_THROW(simpleFilterPrime(10, 10, "pat", {"pat"}, never), std::logic_error);
}

// The sequential definition: score in order, stable sort by descending
// score, keep k.
std::vector<Scored<std::string>> reference(long long k, const std::string& pattern,
                                           const std::vector<std::string>& texts) {
  std::string adj = adjustPattern(pattern);
  // Texts that score above the pattern's match with itself are left out.
  Score perfect = *match(adj, adj);
  std::vector<Scored<std::string>> all;
  for (const auto& t : texts)
    if (auto s = match(adj, t); s && *s <= perfect) all.push_back({*s, t});
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  if (k >= 0 && static_cast<std::size_t>(k) < all.size()) all.resize(k);
  return all;
}

TEST(FuzzyFilter, ParallelChunksEqualTheSequentialDefinition) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(37);
  // Few letters, in both cases, make matches and ties frequent.
  const std::string alphabet = "abcAB_x";
  auto word = [&](int maxLen) {
    std::string s(rng() % (maxLen + 1), ' ');
    for (auto& c : s)
      c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> texts(rng() % 3000);
    for (auto& t : texts)
      t = word(10);
    std::string pattern = word(3);
    long long chunk = 1 + rng() % 700;
    // Ranges from -5 to 54, covering no limit and zero. The cast comes first because an unsigned
    // subtraction would wrap.
    long long k = static_cast<long long>(rng() % 60) - 5;
    EXPECT_EQ(simpleFilter(chunk, k, pattern, texts), reference(k, pattern, texts))
        << "round " << round;
  }
}

TEST(FuzzyText, RecordForms) {
  EXPECT_EQ(showScored(4, "\"ab\""), "Scored {score = 4, original = \"ab\"}");
  // Precedence 11 adds the parentheses a constructor needs as an argument.
  EXPECT_EQ(showScored(-1, "x", 11), "(Scored {score = -1, original = x})");
  EXPECT_EQ(showSortState({1, 2, 3}),
            "SortState {bestScoreSeen = 1, scoreWanted = 2, foundCount = 3}");
  Scored<int> s{7, 2};
  EXPECT_EQ(s.map([](int x) { return std::to_string(x * 3); }), (Scored<std::string>{7, "6"}));
}

} // namespace
} // namespace Text::Fuzzy::Parallel
