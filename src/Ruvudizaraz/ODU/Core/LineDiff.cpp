// Myers' diff with the "middle snake" bisection (linear space), over line
// numbers interned to integers so comparisons are cheap.
#include "Ruvudizaraz/ODU/Core/LineDiff.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace Ruvudizaraz::ODU::Core {

namespace {

class Myers {
public:
  Myers(std::vector<int> a, std::vector<int> b) : a_(std::move(a)), b_(std::move(b)) {
    size_t max = a_.size() + b_.size() + 2;
    fwd_.resize(2 * max + 1);
    bwd_.resize(2 * max + 1);
    offset_ = static_cast<long>(max);
  }

  std::vector<DiffItem> run() {
    out_.reserve(a_.size() + b_.size());
    compare(0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size()));
    return std::move(out_);
  }

private:
  // Emits the script for a[aLo, aHi) against b[bLo, bHi), in order.
  void compare(long aLo, long aHi, long bLo, long bHi) {
    while (aLo < aHi && bLo < bHi && a_[aLo] == b_[bLo]) {
      out_.push_back(DiffItem::Both);
      ++aLo, ++bLo;
    }
    long suffix = 0;
    while (aLo < aHi && bLo < bHi && a_[aHi - 1] == b_[bHi - 1])
      --aHi, --bHi, ++suffix;

    if (aLo == aHi) {
      out_.insert(out_.end(), static_cast<size_t>(bHi - bLo), DiffItem::NewOnly);
    } else if (bLo == bHi) {
      out_.insert(out_.end(), static_cast<size_t>(aHi - aLo), DiffItem::OldOnly);
    } else {
      auto [x, y] = middleSnake(aLo, aHi, bLo, bHi);
      compare(aLo, x, bLo, y);
      compare(x, aHi, y, bHi);
    }
    out_.insert(out_.end(), static_cast<size_t>(suffix), DiffItem::Both);
  }

  // A point (x, y) on an optimal path through the box, strictly splitting it
  // so both halves are smaller.
  std::pair<long, long> middleSnake(long aLo, long aHi, long bLo, long bHi) {
    long n = aHi - aLo, m = bHi - bLo;
    long delta = n - m;
    bool odd = (delta & 1) != 0;
    long maxD = (n + m + 1) / 2;
    // fwd_[k] = furthest x on diagonal k (x - y = k) from the top-left;
    // bwd_[k] = furthest-back x on diagonal k from the bottom-right.
    fwd_[offset_ + 1] = 0;
    bwd_[offset_ + 1] = 0;
    for (long d = 0; d <= maxD; ++d) {
      for (long k = -d; k <= d; k += 2) {
        long x;
        if (k == -d || (k != d && fwd_[offset_ + k - 1] < fwd_[offset_ + k + 1]))
          x = fwd_[offset_ + k + 1];
        else
          x = fwd_[offset_ + k - 1] + 1;
        long y = x - k;
        long x0 = x, y0 = y;
        while (x < n && y < m && a_[aLo + x] == b_[bLo + y])
          ++x, ++y;
        fwd_[offset_ + k] = x;
        if (odd && k - delta >= -(d - 1) && k - delta <= d - 1) {
          long kb = delta - k; // backward diagonal index
          if (x + bwd_[offset_ + kb] >= n) return split(aLo, bLo, x0, y0, x, y, n, m);
        }
      }
      for (long k = -d; k <= d; k += 2) {
        long x;
        if (k == -d || (k != d && bwd_[offset_ + k - 1] < bwd_[offset_ + k + 1]))
          x = bwd_[offset_ + k + 1];
        else
          x = bwd_[offset_ + k - 1] + 1;
        long y = x - k;
        long x0 = x, y0 = y;
        while (x < n && y < m && a_[aHi - 1 - x] == b_[bHi - 1 - y])
          ++x, ++y;
        bwd_[offset_ + k] = x;
        if (!odd && k - delta >= -d && k - delta <= d) {
          long kf = delta - k;
          if (x + fwd_[offset_ + kf] >= n)
            return split(aLo, bLo, n - x, m - y, n - x0, m - y0, n, m);
        }
      }
    }
    return {aLo + n / 2, bLo + m / 2}; // unreachable for well-formed input
  }

  // Picks a split point from a snake (sx, sy) → (ex, ey) that leaves both
  // sub-boxes strictly smaller than the whole.
  static std::pair<long, long> split(long aLo, long bLo, long sx, long sy, long ex, long ey, long n,
                                     long m) {
    if ((sx > 0 || sy > 0) && (sx < n || sy < m)) return {aLo + sx, bLo + sy};
    if ((ex > 0 || ey > 0) && (ex < n || ey < m)) return {aLo + ex, bLo + ey};
    return {aLo + n / 2, bLo + m / 2};
  }

  std::vector<int> a_, b_;
  std::vector<long> fwd_, bwd_;
  long offset_ = 0;
  std::vector<DiffItem> out_;
};

} // namespace

LineBreak lineBreakFrom(std::string_view text, std::size_t from) {
  std::size_t at = text.find_first_of("\r\n", std::min(from, text.size()));
  if (at == std::string_view::npos) return {text.size(), 0};
  if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') return {at, 2};
  return {at, 1};
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    LineBreak b = lineBreakFrom(text, start);
    lines.push_back(text.substr(start, b.at - start));
    if (b.length == 0) break;
    start = b.at + b.length;
  }
  return lines;
}

std::vector<DiffItem> diffLines(const std::vector<std::string_view>& oldLines,
                                const std::vector<std::string_view>& newLines) {
  std::unordered_map<std::string_view, int> ids;
  auto intern = [&](const std::vector<std::string_view>& lines) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (auto l : lines)
      out.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
    return out;
  };
  auto a = intern(oldLines);
  auto b = intern(newLines);
  return Myers(std::move(a), std::move(b)).run();
}

} // namespace Ruvudizaraz::ODU::Core
