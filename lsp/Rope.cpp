// Persistent AVL rope: leaves hold up to a few KiB of text; inner nodes cache
// byte and line-end counts for the descent from a line number to an offset.
// A "\r\n" may be cut between two leaves: each node counts its own text as
// if it stood alone (a trailing '\r' ends a line), and a node whose left
// part ends in '\r' and right part begins with '\n' counts that pair once.
#include "lsp/Rope.hpp"

#include <algorithm>
#include <vector>

namespace lsp {

using NodePtr = std::shared_ptr<const Rope::Node>;

struct Rope::Node {
  NodePtr left, right; // both set for inner nodes
  std::string text;    // leaves only
  std::size_t bytes = 0;
  std::size_t newlines = 0; // line ends, the text taken alone
  char first = 0, last = 0;
  int height = 1;

  bool leaf() const { return !left; }
};

namespace {

constexpr std::size_t leafMax = 2048;

std::size_t bytesOf(const NodePtr& n) {
  return n ? n->bytes : 0;
}
int heightOf(const NodePtr& n) {
  return n ? n->height : 0;
}

// Whether text[pos] ends a line: '\n', or a '\r' not followed by '\n' (the
// end of the text counting as not followed).
bool endsLine(std::string_view text, std::size_t pos) {
  return text[pos] == '\n' ||
         (text[pos] == '\r' && (pos + 1 == text.size() || text[pos + 1] != '\n'));
}

std::size_t lineEndsIn(std::string_view text) {
  std::size_t k = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos)
    k += endsLine(text, pos);
  return k;
}

// 1 when the pair "\r\n" straddles l and r: both counted it as a line end.
std::size_t straddling(const NodePtr& l, const NodePtr& r) {
  return l->last == '\r' && r->first == '\n' ? 1 : 0;
}

NodePtr makeLeaf(std::string text) {
  auto n = std::make_shared<Rope::Node>();
  n->bytes = text.size();
  n->newlines = lineEndsIn(text);
  if (!text.empty()) n->first = text.front(), n->last = text.back();
  n->text = std::move(text);
  return n;
}

NodePtr makeInner(NodePtr l, NodePtr r) {
  auto n = std::make_shared<Rope::Node>();
  n->bytes = l->bytes + r->bytes;
  n->newlines = l->newlines + r->newlines - straddling(l, r);
  n->first = l->first;
  n->last = r->last;
  n->height = std::max(l->height, r->height) + 1;
  n->left = std::move(l);
  n->right = std::move(r);
  return n;
}

// Restores the AVL invariant at a node whose children differ by at most two.
NodePtr rebalance(NodePtr l, NodePtr r) {
  if (heightOf(l) > heightOf(r) + 1) {
    if (heightOf(l->left) >= heightOf(l->right)) return makeInner(l->left, makeInner(l->right, r));
    return makeInner(makeInner(l->left, l->right->left), makeInner(l->right->right, r));
  }
  if (heightOf(r) > heightOf(l) + 1) {
    if (heightOf(r->right) >= heightOf(r->left)) return makeInner(makeInner(l, r->left), r->right);
    return makeInner(makeInner(l, r->left->left), makeInner(r->left->right, r->right));
  }
  return makeInner(std::move(l), std::move(r));
}

NodePtr join(NodePtr l, NodePtr r) {
  if (!l || l->bytes == 0) return r;
  if (!r || r->bytes == 0) return l;
  if (l->leaf() && r->leaf() && l->bytes + r->bytes <= leafMax) return makeLeaf(l->text + r->text);
  if (l->height > r->height + 1) return rebalance(l->left, join(l->right, std::move(r)));
  if (r->height > l->height + 1) return rebalance(join(std::move(l), r->left), r->right);
  return makeInner(std::move(l), std::move(r));
}

std::pair<NodePtr, NodePtr> split(const NodePtr& n, std::size_t at) {
  if (!n) return {nullptr, nullptr};
  if (at == 0) return {nullptr, n};
  if (at >= n->bytes) return {n, nullptr};
  if (n->leaf()) return {makeLeaf(n->text.substr(0, at)), makeLeaf(n->text.substr(at))};
  if (at <= n->left->bytes) {
    auto [a, b] = split(n->left, at);
    return {a, join(b, n->right)};
  }
  auto [a, b] = split(n->right, at - n->left->bytes);
  return {join(n->left, a), b};
}

// Leaves never end inside a UTF-8 sequence, so leaf text stays valid.
std::size_t boundaryBefore(std::string_view s, std::size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
    --at;
  return at;
}

NodePtr buildBalanced(const std::vector<NodePtr>& leaves, std::size_t lo, std::size_t hi) {
  if (hi - lo == 1) return leaves[lo];
  std::size_t mid = lo + (hi - lo) / 2;
  return makeInner(buildBalanced(leaves, lo, mid), buildBalanced(leaves, mid, hi));
}

NodePtr build(std::string_view text) {
  if (text.empty()) return nullptr;
  std::vector<NodePtr> leaves;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.size(), pos + leafMax);
    if (end < text.size()) {
      std::size_t b = boundaryBefore(text, end);
      end = b > pos ? b : end;
    }
    leaves.push_back(makeLeaf(std::string(text.substr(pos, end - pos))));
    pos = end;
  }
  return buildBalanced(leaves, 0, leaves.size());
}

void appendRange(const NodePtr& n, std::size_t from, std::size_t to, std::string& out) {
  if (!n || from >= to) return;
  if (n->leaf()) {
    out.append(n->text, from, to - from);
    return;
  }
  std::size_t lb = n->left->bytes;
  if (from < lb) appendRange(n->left, from, std::min(to, lb), out);
  if (to > lb) appendRange(n->right, from > lb ? from - lb : 0, to - lb, out);
}

// Offset just after the k-th line end (k >= 1, k <= newlines of n).
std::size_t afterNewline(const NodePtr& n, std::size_t k) {
  if (n->leaf()) {
    std::size_t pos = 0;
    for (;; ++pos)
      if (endsLine(n->text, pos) && --k == 0) return pos + 1;
  }
  // A straddling pair ends in the right part.
  std::size_t left = n->left->newlines - straddling(n->left, n->right);
  if (left >= k) return afterNewline(n->left, k);
  return n->left->bytes + afterNewline(n->right, k - left);
}

// The line ends that are over at `offset`, n's text taken alone.
std::size_t newlinesBefore(const NodePtr& n, std::size_t offset) {
  if (!n || offset == 0) return 0;
  if (offset >= n->bytes) return n->newlines;
  if (n->leaf()) {
    std::size_t k = 0;
    for (std::size_t pos = 0; pos < offset; ++pos)
      k += n->text[pos] == '\n' || (n->text[pos] == '\r' && n->text[pos + 1] != '\n');
    return k;
  }
  std::size_t lb = n->left->bytes, pair = straddling(n->left, n->right);
  // Between a straddling '\r' and its '\n' the line has not ended yet.
  if (offset <= lb) return newlinesBefore(n->left, offset) - (offset == lb ? pair : 0);
  return n->left->newlines - pair + newlinesBefore(n->right, offset - lb);
}

std::size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1; // a stray byte counts as one character
}

} // namespace

Rope::Rope(std::string_view text) : root_(build(text)) {}

std::size_t Rope::byteLength() const {
  return bytesOf(root_);
}

std::size_t Rope::lineCount() const {
  return (root_ ? root_->newlines : 0) + 1;
}

std::string Rope::toString() const {
  return substring(0, byteLength());
}

std::string Rope::substring(std::size_t from, std::size_t to) const {
  to = std::min(to, byteLength());
  std::string out;
  if (from < to) {
    out.reserve(to - from);
    appendRange(root_, from, to, out);
  }
  return out;
}

namespace {

struct LineSpan {
  std::size_t start, end; // end excludes the terminator
};

LineSpan lineSpan(const NodePtr& root, std::size_t n) {
  std::size_t total = bytesOf(root);
  std::size_t newlines = root ? root->newlines : 0;
  if (n > newlines) return {total, total};
  std::size_t start = n == 0 ? 0 : afterNewline(root, n);
  std::size_t end = n == newlines ? total : afterNewline(root, n + 1) - 1;
  return {start, end};
}

} // namespace

std::string Rope::line(std::size_t n) const {
  LineSpan s = lineSpan(root_, n);
  std::string text = substring(s.start, s.end);
  if (s.end < byteLength() && !text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::size_t Rope::offsetOf(const Position& p) const {
  LineSpan s = lineSpan(root_, p.line);
  std::string text = line(p.line);
  std::size_t units = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t len =
        std::min(utf8Length(static_cast<unsigned char>(text[pos])), text.size() - pos);
    std::size_t w = len == 4 ? 2 : 1;
    if (units + w > p.character) break;
    units += w;
    pos += len;
  }
  return s.start + pos;
}

Position Rope::positionOf(std::size_t offset) const {
  offset = std::min(offset, byteLength());
  std::size_t lineNo = newlinesBefore(root_, offset);
  LineSpan s = lineSpan(root_, lineNo);
  std::string text = substring(s.start, offset);
  if (!text.empty() && text.back() == '\r') text.pop_back(); // inside a "\r\n"
  UInt units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = utf8Length(static_cast<unsigned char>(text[pos]));
    if (pos + len > text.size()) break;
    units += len == 4 ? 2 : 1;
    pos += len;
  }
  return Position{static_cast<UInt>(lineNo), units};
}

Rope Rope::splice(std::size_t from, std::size_t to, std::string_view text) const {
  if (from > to) std::swap(from, to);
  from = std::min(from, byteLength());
  to = std::min(to, byteLength());
  auto [before, rest] = split(root_, from);
  auto after = split(rest, to - from).second;
  return Rope(join(join(before, build(text)), after));
}

Rope Rope::replace(const Range& range, std::string_view text) const {
  return splice(offsetOf(range.start), offsetOf(range.end), text);
}

} // namespace lsp
