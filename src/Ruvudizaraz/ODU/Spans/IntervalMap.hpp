// A static interval map: a multiset of (interval, value) entries ordered by
// interval, answering "which entries have low <= x and high >= y" without
// visiting the entries that cannot match. Both kinds of query the local
// bindings need (containment of a span, overlap with a stretch) are of that
// form. Entries are kept sorted, with the maximum high end of every subtree
// of the implicit balanced tree over the sorted array; a query costs time in
// the logarithm of the size plus the number of matches.
//
// Thread-safety: immutable after construction; share freely.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Spans {

// Both ends included.
template <class P> struct Interval {
  P low{};
  P high{};
  friend bool operator==(const Interval&, const Interval&) = default;
  friend auto operator<=>(const Interval&, const Interval&) = default;
};

template <class P, class V> class IntervalMap {
public:
  using Entry = std::pair<Interval<P>, V>;

  IntervalMap() = default;
  // Entries with equal intervals keep their given order.
  explicit IntervalMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    maxHigh_.resize(entries_.size());
    if (!entries_.empty()) build(0, entries_.size());
  }

  // Every entry of both maps; for equal intervals the left map's come first.
  friend IntervalMap unite(const IntervalMap& a, const IntervalMap& b) {
    std::vector<Entry> all;
    all.reserve(a.entries_.size() + b.entries_.size());
    std::merge(a.entries_.begin(), a.entries_.end(), b.entries_.begin(), b.entries_.end(),
               std::back_inserter(all),
               [](const Entry& x, const Entry& y) { return x.first < y.first; });
    return IntervalMap(std::move(all), Sorted{});
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Calls f on every entry whose low <= x and high >= y, in interval order.
  template <class F> void forEachWith(const P& x, const P& y, F&& f) const {
    if (!entries_.empty()) visit(0, entries_.size(), x, y, f);
  }

private:
  struct Sorted {};
  IntervalMap(std::vector<Entry> sorted, Sorted) : entries_(std::move(sorted)) {
    maxHigh_.resize(entries_.size());
    if (!entries_.empty()) build(0, entries_.size());
  }

  // The subtree over [lo, hi) is rooted at its middle element.
  const P& build(std::size_t lo, std::size_t hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    P best = entries_[mid].first.high;
    if (lo < mid) best = std::max(best, build(lo, mid));
    if (mid + 1 < hi) best = std::max(best, build(mid + 1, hi));
    maxHigh_[mid] = best;
    return maxHigh_[mid];
  }

  template <class F>
  void visit(std::size_t lo, std::size_t hi, const P& x, const P& y, F& f) const {
    std::size_t mid = lo + (hi - lo) / 2;
    if (maxHigh_[mid] < y) return;
    if (lo < mid) visit(lo, mid, x, y, f);
    const Entry& e = entries_[mid];
    // Everything to the right starts no earlier than this entry.
    if (x < e.first.low) return;
    if (!(e.first.high < y)) f(e);
    if (mid + 1 < hi) visit(mid + 1, hi, x, y, f);
  }

  std::vector<Entry> entries_;
  std::vector<P> maxHigh_; // per subtree root
};

} // namespace Ruvudizaraz::ODU::Spans
