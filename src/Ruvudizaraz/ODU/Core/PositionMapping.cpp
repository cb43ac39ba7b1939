// Position deltas from single replacements, from change notifications and
// from line diffs, and their composition.
#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"

#include "Ruvudizaraz/ODU/Core/LineDiff.hpp"

#include <algorithm>
#include <cstdint>

namespace Ruvudizaraz::ODU::Core {

using lsp::Position;
using lsp::Range;

namespace {

using Result = PositionResult<Position>;

// Line and column arithmetic is done in signed 64 bits, so that differences may be negative on the
// way; the conversion to the protocol's unsigned type happens only here.
Position pos(int64_t line, int64_t character) {
  return {lsp::toUInt(line), lsp::toUInt(character)};
}

// Strict order by line, then column. Equal positions are not before each other, so a position
// right at an edit's start is not treated as lying ahead of the edit.
bool before(const Position& p, const Position& q) {
  return p.line < q.line || (p.line == q.line && p.character < q.character);
}

// UTF-16 code units of UTF-8 text: four-byte sequences count two.
int64_t utf16Length(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n; // a lead byte or ASCII starts a code point
    if (c >= 0xF0) ++n;          // outside the Basic Multilingual Plane
  }
  return n;
}

// The shape of one edit: the replaced range, the lines gained or lost, and where the new text
// ends. Replacing 1:2 to 1:5 by "ab\nc" gives lineDiff 1, newEndLine 2 and newEndColumn 1.
struct Replacement {
  int64_t sL, sC, eL, eC;
  int64_t lineDiff, newEndLine, newEndColumn;

  Replacement(const Range& r, std::string_view t)
      : sL(r.start.line), sC(r.start.character), eL(r.end.line), eC(r.end.character) {
    int64_t linesNew = 0;
    size_t lastLine = 0; // where the replacement's last line starts
    // A break of length zero means that no further break exists and ends the loop.
    for (LineBreak b = lineBreakFrom(t, 0); b.length > 0; b = lineBreakFrom(t, lastLine)) {
      ++linesNew;
      lastLine = b.at + b.length;
    }
    lineDiff = linesNew - (eL - sL);
    newEndLine = eL + lineDiff;
    // Without a break the new text continues the start line, so its length adds to the start
    // column; otherwise its last line begins at column 0.
    newEndColumn = linesNew == 0 ? sC + utf16Length(t) : utf16Length(t.substr(lastLine));
  }
};

// Byte offset of a UTF-16 position in UTF-8 text; positions past a line's
// end clamp to it, past the last line to the text's end.
size_t offsetOf(std::string_view text, const Position& p) {
  size_t off = 0;
  for (uint32_t line = 0; line < p.line; ++line) {
    LineBreak b = lineBreakFrom(text, off);
    if (b.length == 0) return text.size();
    off = b.at + b.length;
  }
  // The column is walked only up to the line's break, which is what clamps a position beyond the
  // line's end.
  const size_t end = lineBreakFrom(text, off).at;
  int64_t units = 0;
  while (off < end && units < p.character) {
    unsigned char c = static_cast<unsigned char>(text[off]);
    // The lead byte gives the sequence length. A column that falls between the two units of a
    // four-byte character ends up after that character, since the step takes it whole.
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    off = std::min(end, off + len);
  }
  return off;
}

std::string applyEdit(std::string_view text, const Range& r, std::string_view replacement) {
  // The end is never allowed ahead of the start, so an inverted range acts as an insertion at its
  // start and the length below can't underflow.
  size_t from = offsetOf(text, r.start), to = std::max(from, offsetOf(text, r.end));
  std::string out;
  out.reserve(text.size() - (to - from) + replacement.size());
  out.append(text.substr(0, from)).append(replacement).append(text.substr(to));
  return out;
}

} // namespace

PositionDelta idDelta() {
  auto id = [](const Position& p) { return exact(p); };
  return {id, id};
}

PositionMapping zeroMapping() {
  return {idDelta()};
}

// Going forward, a position passes the older delta and then the newer; going back, the newer comes
// first. The shared pointers let copies of the closures use the same two deltas.
PositionDelta composeDelta(PositionDelta newer, PositionDelta older) {
  auto n = std::make_shared<const PositionDelta>(std::move(newer));
  auto o = std::make_shared<const PositionDelta>(std::move(older));
  return {[n, o](const Position& p) { return chain(o->toDelta(p), n->toDelta); },
          [n, o](const Position& p) { return chain(n->fromDelta(p), o->fromDelta); }};
}

PositionMapping addDelta(PositionDelta delta, const PositionMapping& mapping) {
  return {composeDelta(std::move(delta), mapping.delta)};
}

std::optional<Position> toCurrentPosition(const PositionMapping& m, const Position& p) {
  return positionResultToMaybe(m.delta.toDelta(p));
}

std::optional<Position> fromCurrentPosition(const PositionMapping& m, const Position& p) {
  return positionResultToMaybe(m.delta.fromDelta(p));
}

// Succeeds only if both ends map exactly; bounds for one end can't stand in for a real end.
static std::optional<Range> mapRange(const PositionStep& step, const Range& r) {
  auto s = positionResultToMaybe(step(r.start));
  if (!s) return std::nullopt;
  auto e = positionResultToMaybe(step(r.end));
  if (!e) return std::nullopt;
  return Range{*s, *e};
}

std::optional<Range> toCurrentRange(const PositionMapping& m, const Range& r) {
  return mapRange(m.delta.toDelta, r);
}

std::optional<Range> fromCurrentRange(const PositionMapping& m, const Range& r) {
  return mapRange(m.delta.fromDelta, r);
}

// Positions ahead of the edit stay, those at or after its end shift, those between have no exact
// answer. For an insertion the range is empty, so a position right at it moves behind the new
// text.
Result toCurrent(const Range& r, std::string_view t, const Position& p) {
  if (before(p, r.start)) return exact(p);
  if (p.line > r.end.line || (p.line == r.end.line && p.character >= r.end.character)) {
    Replacement x(r, t);
    int64_t c = p.line == r.end.line ? p.character + x.newEndColumn - x.eC : p.character;
    return exact(pos(p.line + x.lineDiff, c));
  }
  return range(r.start, r.end);
}

Result fromCurrent(const Range& r, std::string_view t, const Position& p) {
  if (before(p, r.start)) return exact(p);
  Replacement x(r, t);
  int64_t l = p.line, c = p.character;
  if (l > x.newEndLine || (l == x.newEndLine && c >= x.newEndColumn)) {
    int64_t c2 = l == x.newEndLine ? c + x.eC - x.newEndColumn : c;
    return exact(pos(l - x.lineDiff, c2));
  }
  return range(r.start, r.end);
}

PositionDelta applyChange(PositionDelta d, const ContentChange& change,
                          std::string_view textBefore) {
  if (auto* whole = std::get_if<WholeContentChange>(&change))
    return composeDelta(deltaFromDiff(textBefore, whole->text), std::move(d));
  const auto& part = std::get<PartialContentChange>(change);
  // The closures outlive the notification, so they share one copy of the change instead of
  // referring to the caller's.
  auto shared = std::make_shared<const PartialContentChange>(part);
  PositionDelta step{
      [shared](const Position& p) { return toCurrent(shared->range, shared->text, p); },
      [shared](const Position& p) { return fromCurrent(shared->range, shared->text, p); }};
  return composeDelta(std::move(step), std::move(d));
}

PositionDelta mkDelta(const std::vector<ContentChange>& changes, std::string_view textBefore) {
  // The running text is kept only if some change replaces the whole document; partial changes map
  // without it, which spares the copies.
  bool needText = false;
  for (const auto& c : changes)
    needText |= std::holds_alternative<WholeContentChange>(c);
  PositionDelta d = idDelta();
  std::string text = needText ? std::string(textBefore) : std::string();
  for (const auto& c : changes) {
    // Must run before text is advanced: a whole-document change is diffed against the text as the
    // earlier changes left it.
    d = applyChange(std::move(d), c, text);
    if (!needText) continue;
    if (auto* whole = std::get_if<WholeContentChange>(&c))
      text = whole->text;
    else {
      const auto& part = std::get<PartialContentChange>(c);
      text = applyEdit(text, part.range, part.text);
    }
  }
  return d;
}

namespace {

// For each line of one text, xs holds its line in the other text or -1 if it has none. previous
// and next hold the nearest matched lines on either side, so a lookup needs no search.
struct DiffTable {
  std::vector<int64_t> xs, previous, next;
  int64_t end = 0;

  DiffTable(std::vector<int64_t> table, int64_t endValue) : xs(std::move(table)), end(endValue) {
    size_t n = xs.size();
    previous.resize(n);
    next.resize(n);
    int64_t cur = -1;
    for (size_t i = 0; i < n; ++i) {
      previous[i] = cur;
      if (xs[i] != -1) cur = xs[i];
    }
    // With no match below, the upper bound is the other text's line count.
    cur = end;
    for (size_t i = n; i-- > 0;) {
      next[i] = cur;
      if (xs[i] != -1) cur = xs[i];
    }
  }

  Result lookup(const Position& p) const {
    // A line past the table maps to the end of the other text, as bounds and not as an exact
    // answer.
    if (p.line >= xs.size()) return range(pos(end, 0), pos(end, 0));
    int64_t v = xs[p.line];
    if (v == -1) return range(pos(previous[p.line] + 1, 0), pos(next[p.line], 0));
    return exact(pos(v, p.character));
  }
};

} // namespace

// o and n are the next unread line of each text. An item pushes one entry for each line it
// consumes, so both tables stay indexed by line. Old lines a, b, c against new lines a, x, c, with
// only a and c matched, give {0, -1, 2} in both directions.
PositionDelta deltaFromDiff(std::string_view oldText, std::string_view newText) {
  auto oldLines = splitLines(oldText);
  auto newLines = splitLines(newText);
  std::vector<int64_t> oldToNew, newToOld;
  oldToNew.reserve(oldLines.size());
  newToOld.reserve(newLines.size());
  int64_t o = 0, n = 0;
  for (DiffItem item : diffLines(oldLines, newLines)) {
    switch (item) {
    case DiffItem::Both:
      oldToNew.push_back(n++);
      newToOld.push_back(o++);
      break;
    case DiffItem::OldOnly:
      oldToNew.push_back(-1);
      ++o;
      break;
    case DiffItem::NewOnly:
      newToOld.push_back(-1);
      ++n;
      break;
    }
  }
  // Each table takes the line count of the text it maps into, not of the one it is indexed by.
  auto forward = std::make_shared<const DiffTable>(std::move(oldToNew), newLines.size());
  auto backward = std::make_shared<const DiffTable>(std::move(newToOld), oldLines.size());
  return {[forward](const Position& p) { return forward->lookup(p); },
          [backward](const Position& p) { return backward->lookup(p); }};
}

static std::string showPosition(const Position& p) {
  return "Position {_line = " + std::to_string(p.line) +
         ", _character = " + std::to_string(p.character) + "}";
}

std::string showPositionResult(const PositionResult<Position>& r, int precedence) {
  std::string body;
  if (auto* e = std::get_if<PositionExact<Position>>(&r))
    body = "PositionExact (" + showPosition(e->value) + ")";
  else {
    auto& rg = std::get<PositionRange<Position>>(r);
    body = "PositionRange {unsafeLowerRange = " + showPosition(rg.unsafeLowerRange) +
           ", unsafeUpperRange = " + showPosition(rg.unsafeUpperRange) + "}";
  }
  return precedence >= 11 ? "(" + body + ")" : body;
}

} // namespace Ruvudizaraz::ODU::Core
