// Byte-level fuzzy scoring and the parallel top-k selection.
#include "Text/Fuzzy/Parallel.hpp"

#include "pretty/Show.hpp"

#include <algorithm>
#include <limits>
#include <tbb/parallel_for.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace Text::Fuzzy::Parallel {
namespace {

constexpr Score kMax = std::numeric_limits<Score>::max();

// 2r + 1 and s + r, stopping at the largest score: a run of more than 61
// bytes would otherwise overflow.
Score nextRun(Score r) {
  return r > (kMax - 1) / 2 ? kMax : 2 * r + 1;
}
Score addScore(Score s, Score r) {
  return s > kMax - r ? kMax : s + r;
}

} // namespace

std::string showScored(Score score, const std::string& shownOriginal, int prec) {
  return pretty::showRecord(
      "Scored", {{"score", pretty::showInteger(score)}, {"original", shownOriginal}}, prec);
}

std::string showSortState(const SortState& s, int prec) {
  return pretty::showRecord("SortState",
                            {{"bestScoreSeen", pretty::showInteger(s.bestScoreSeen)},
                             {"scoreWanted", pretty::showInteger(s.scoreWanted)},
                             {"foundCount", pretty::showInteger(s.foundCount)}},
                            prec);
}

std::optional<Score> match(std::string_view pattern, std::string_view text) {
  const std::size_t m = pattern.size(), n = text.size();
  std::size_t p = 0, t = 0;
  Score r = 1, s = 0;
  while (true) {
    if (p == m) return s;
    if (n - t < m - p) return std::nullopt;
    unsigned char pc = static_cast<unsigned char>(pattern[p]);
    unsigned char tc = static_cast<unsigned char>(text[t]);
    bool same = pc == tc || (p > 0 && tc >= 0x41 && tc <= 0x5A && (tc | 0x20) == pc);
    if (same) {
      r = nextRun(r);
      s = addScore(s, r);
      ++p;
    } else {
      r = 0;
    }
    ++t;
  }
}

std::string adjustPattern(std::string_view pattern) {
  if (pattern.empty()) return {};
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  int32_t firstLen = u.moveIndex32(0, 1);
  std::string out;
  u.tempSubString(0, firstLen).toUTF8String(out);
  // Code point by code point: the full mapping without the final-sigma
  // context, so a pattern's lower case does not depend on what follows it.
  for (int32_t i = firstLen; i < u.length();) {
    int32_t next = u.moveIndex32(i, 1);
    icu::UnicodeString one = u.tempSubString(i, next - i);
    one.toLower(icu::Locale::getRoot());
    one.toUTF8String(out);
    i = next;
  }
  return out;
}

namespace detail {

std::vector<std::pair<Score, std::size_t>>
scoreChunks(std::size_t count, long long chunkSize,
            const std::function<std::optional<Score>(std::size_t)>& scoreOf) {
  // A chunk size below 1 would never split the list; one item per chunk is
  // the nearest meaningful choice.
  const std::size_t chunk = chunkSize < 1 ? 1 : static_cast<std::size_t>(chunkSize);
  const std::size_t chunks = (count + chunk - 1) / chunk;
  std::vector<std::vector<std::pair<Score, std::size_t>>> parts(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    auto& part = parts[c];
    std::size_t end = std::min(count, (c + 1) * chunk);
    for (std::size_t i = c * chunk; i < end; ++i)
      if (auto s = scoreOf(i)) part.emplace_back(*s, i);
  });
  std::vector<std::pair<Score, std::size_t>> out;
  std::size_t total = 0;
  for (const auto& p : parts)
    total += p.size();
  out.reserve(total);
  for (auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::size_t> selectTopScored(const std::vector<std::pair<Score, std::size_t>>& scored,
                                         long long wanted, Score startScore) {
  // Passes over the list by descending wanted score, stopping at `wanted`
  // items, give exactly the stable descending order cut at `wanted`; one
  // partial sort on (score, position) gives the same in O(n log k).
  std::vector<std::size_t> idx;
  idx.reserve(scored.size());
  for (std::size_t i = 0; i < scored.size(); ++i)
    if (scored[i].first <= startScore) idx.push_back(i);
  std::size_t k = wanted < 0 ? idx.size() : std::min<std::size_t>(idx.size(), wanted);
  auto before = [&](std::size_t a, std::size_t b) {
    return scored[a].first != scored[b].first ? scored[a].first > scored[b].first : a < b;
  };
  std::partial_sort(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(k), idx.end(), before);
  idx.resize(k);
  return idx;
}

} // namespace detail

std::vector<Scored<std::string>> simpleFilter(long long chunkSize, long long maxResults,
                                              std::string_view pattern,
                                              const std::vector<std::string>& texts) {
  return simpleFilterPrime(chunkSize, maxResults, pattern, texts, Matcher(match));
}

std::vector<Scored<std::string>> simpleFilterPrime(long long chunkSize, long long maxResults,
                                                   std::string_view pattern,
                                                   const std::vector<std::string>& texts,
                                                   const Matcher& matcher) {
  return filterPrime(
      chunkSize, maxResults, pattern, texts,
      [](const std::string& s) -> const std::string& { return s; }, matcher);
}

} // namespace Text::Fuzzy::Parallel
