// Fuzzy matching of a pattern against many texts: whether the pattern occurs
// in a text as a subsequence, a score that rewards runs of consecutive bytes
// and a match at the very start, and the selection of the best-scored items
// of a long list, scored in parallel chunks. The completion computation
// filters every candidate label through here on each keystroke.
//
// Scores never overflow: runs and sums stop at the largest 64-bit value, so
// very long identical patterns tie at that value instead of wrapping.
//
// Thread-safety: pure functions; the parallelism is internal and joins before
// any function returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Text::Fuzzy::Parallel {

using Score = std::int64_t;

template <class T> struct Scored {
  Score score = 0;
  T original;
  friend bool operator==(const Scored&, const Scored&) = default;

  // The item mapped, the score kept.
  template <class F> auto map(F&& f) const& -> Scored<decltype(f(original))> {
    return {score, f(original)};
  }
  template <class F> auto map(F&& f) && -> Scored<decltype(f(std::move(original)))> {
    return {score, f(std::move(original))};
  }
};

// "Scored {score = n, original = x}", x shown at precedence 0; in parentheses
// at precedence 11 and above.
std::string showScored(Score score, const std::string& shownOriginal, int prec = 0);

// The state of the selection, kept for its text form only.
struct SortState {
  Score bestScoreSeen = 0;
  Score scoreWanted = 0;
  Score foundCount = 0;
  friend bool operator==(const SortState&, const SortState&) = default;
};
std::string showSortState(const SortState& s, int prec = 0);

inline constexpr int defChunkSize = 1000;
inline constexpr int defMaxResults = 10;

using Matcher = std::function<std::optional<Score>(std::string_view, std::string_view)>;

// The score of pattern in text over their UTF-8 bytes, greedy, no
// backtracking; a text byte A-Z also matches its lower-case form, except
// against the pattern's first byte. None when the pattern is not a
// subsequence.
std::optional<Score> match(std::string_view pattern, std::string_view text);

// The pattern as matched: the first code point kept, the rest through the
// full Unicode lower-case mapping (which may change its length).
std::string adjustPattern(std::string_view pattern);

namespace detail {
// The (score, index) of every matching item, in index order. Items are
// scored in chunks of `chunkSize` (at least 1 is used), chunks in parallel.
std::vector<std::pair<Score, std::size_t>>
scoreChunks(std::size_t count, long long chunkSize,
            const std::function<std::optional<Score>(std::size_t)>& scoreOf);
// Indices into `scored` of the selection: descending score, equal scores in
// input order, at most `wanted` (a negative count: all), none scoring above
// `startScore`.
std::vector<std::size_t> selectTopScored(const std::vector<std::pair<Score, std::size_t>>& scored,
                                         long long wanted, Score startScore);
} // namespace detail

// The at most `maxResults` best-scored items of `items` for `pattern`, by
// descending score, equal scores in input order. Throws std::logic_error
// (with the pattern as message) when `matcher` does not match the adjusted
// pattern against itself.
template <class T, class Extract>
std::vector<Scored<T>> filterPrime(long long chunkSize, long long maxResults,
                                   std::string_view pattern, const std::vector<T>& items,
                                   Extract&& extract, const Matcher& matcher) {
  std::string adjusted = adjustPattern(pattern);
  auto perfect = matcher(adjusted, adjusted);
  if (!perfect) throw std::logic_error(std::string(pattern));
  auto scored = detail::scoreChunks(items.size(), chunkSize, [&](std::size_t i) {
    return matcher(adjusted, std::string_view(extract(items[i])));
  });
  std::vector<Scored<T>> out;
  for (std::size_t k : detail::selectTopScored(scored, maxResults, *perfect))
    out.push_back(Scored<T>{scored[k].first, items[scored[k].second]});
  return out;
}

template <class T, class Extract>
std::vector<Scored<T>> filter(long long chunkSize, long long maxResults, std::string_view pattern,
                              const std::vector<T>& items, Extract&& extract) {
  return filterPrime(chunkSize, maxResults, pattern, items, std::forward<Extract>(extract),
                     Matcher(match));
}

std::vector<Scored<std::string>> simpleFilter(long long chunkSize, long long maxResults,
                                              std::string_view pattern,
                                              const std::vector<std::string>& texts);
std::vector<Scored<std::string>> simpleFilterPrime(long long chunkSize, long long maxResults,
                                                   std::string_view pattern,
                                                   const std::vector<std::string>& texts,
                                                   const Matcher& matcher);

} // namespace Text::Fuzzy::Parallel
