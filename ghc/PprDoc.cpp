// Page-mode rendering of documents. Each composed document carries its one-line
// width (or none when it must span lines) and the width of its unbreakable
// lead, computed when it is built, so that rendering is one top-down pass:
// `sep` goes horizontal when the whole one-line form, plus what must follow it
// on the same line, fits both the line length and the ribbon.
#include "ghc/PprDoc.hpp"

#include <algorithm>
#include <cmath>

namespace ghc::ppr {

// Builds immutable document trees and lays them out as text. The builder functions drop empty
// operands, work out a node's widths while its parts are at hand, and freeze it through mk, so
// documents can share subtrees. A Renderer then walks the tree once with a shared cursor: the
// column, the current line's indentation and whether anything is written on it yet. Nodes choose
// between one line and several from their stored widths and that cursor, so parts must be rendered
// strictly left to right.
enum class Kind : unsigned char { Empty, Text, Beside, Above, Nest, Sep, Fill };

// The defaults describe the empty document: no width and no break point. Beside and Above hold two
// items, Nest one, and Sep and Fill at least two, since group hands back a lone item as it is.
struct DocNode {
  Kind kind = Kind::Empty;
  std::string text;
  bool space = false; // Beside: <+>
  int k = 0;          // Nest
  std::vector<Doc> items;
  int flat = 0;      // one-line width; -1 when the document cannot be on one line
  int lead = 0;      // width of the leading text before any break point
  bool rigid = true; // no break point at all
};

namespace {

// Counts the bytes that do not continue a UTF-8 sequence, so a two-byte "é" is one column wide.
// Columns and line limits are therefore in code points, not bytes.
int codePoints(const std::string& s) {
  int n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

} // namespace

Doc mk(DocNode n) {
  Doc d;
  d.node_ = std::make_shared<const DocNode>(std::move(n));
  return d;
}

// Every empty document shares one static node, so a default-built Doc has a node to read and costs
// no allocation.
Doc::Doc() {
  static const std::shared_ptr<const DocNode> kEmpty = std::make_shared<const DocNode>();
  node_ = kEmpty;
}

bool Doc::isEmpty() const {
  return node_->kind == Kind::Empty;
}

Doc empty() {
  return Doc();
}

Doc text(std::string s) {
  DocNode n;
  n.kind = Kind::Text;
  n.flat = codePoints(s);
  n.lead = n.flat;
  n.text = std::move(s);
  return mk(std::move(n));
}

namespace {

// Empty is the unit here: joined with it, the other operand comes back alone and no stray space
// appears.
Doc besideImpl(Doc a, Doc b, bool space) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  const DocNode& x = a.node();
  const DocNode& y = b.node();
  DocNode n;
  n.kind = Kind::Beside;
  n.space = space;
  n.flat = (x.flat < 0 || y.flat < 0) ? -1 : x.flat + y.flat + (space ? 1 : 0);
  n.rigid = x.rigid && y.rigid;
  // The lead runs on into b only if a has no break point. "f" <+> "xs" has lead 1 + 1 + 2 = 4,
  // while a breakable a keeps its own lead.
  n.lead = x.rigid ? x.lead + (space ? 1 : 0) + y.lead : x.lead;
  n.items = {std::move(a), std::move(b)};
  return mk(std::move(n));
}

Doc group(Kind kind, std::vector<Doc> ds) {
  std::erase_if(ds, [](const Doc& d) { return d.isEmpty(); });
  if (ds.empty()) return empty();
  if (ds.size() == 1 && kind != Kind::Above) return ds[0];
  DocNode n;
  n.kind = kind;
  int w = 0;
  for (const auto& d : ds) {
    if (w >= 0 && d.node().flat >= 0)
      w += d.node().flat;
    else
      w = -1;
  }
  // One space goes between neighbours: items of widths 2, 3 and 4 need 9 + 2 = 11 columns. An item
  // that cannot be on one line makes the whole group unable to.
  n.flat = w < 0 ? -1 : w + static_cast<int>(ds.size()) - 1;
  n.lead = ds.front().node().lead;
  n.rigid = false;
  n.items = std::move(ds);
  return mk(std::move(n));
}

} // namespace

Doc beside(Doc a, Doc b) {
  return besideImpl(std::move(a), std::move(b), false);
}
Doc besideSp(Doc a, Doc b) {
  return besideImpl(std::move(a), std::move(b), true);
}

Doc above(Doc a, Doc b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  DocNode n;
  n.kind = Kind::Above;
  // With no one-line width, every enclosing sep is forced to break as well.
  n.flat = -1;
  n.lead = a.node().lead;
  n.rigid = false;
  n.items = {std::move(a), std::move(b)};
  return mk(std::move(n));
}

// The widths are copied unchanged because indentation counts only when the document starts a line,
// which is known only while rendering.
Doc nest(int k, Doc d) {
  if (d.isEmpty() || k == 0) return d;
  DocNode n;
  n.kind = Kind::Nest;
  n.k = k;
  n.flat = d.node().flat;
  n.lead = d.node().lead;
  n.rigid = d.node().rigid;
  n.items = {std::move(d)};
  return mk(std::move(n));
}

Doc hang(Doc a, int k, Doc b) {
  return sep({std::move(a), nest(k, std::move(b))});
}
Doc sep(std::vector<Doc> ds) {
  return group(Kind::Sep, std::move(ds));
}
Doc fsep(std::vector<Doc> ds) {
  return group(Kind::Fill, std::move(ds));
}

Doc hsep(std::vector<Doc> ds) {
  Doc r;
  for (auto& d : ds)
    r = besideSp(std::move(r), std::move(d));
  return r;
}

Doc hcat(std::vector<Doc> ds) {
  Doc r;
  for (auto& d : ds)
    r = beside(std::move(r), std::move(d));
  return r;
}

Doc vcat(std::vector<Doc> ds) {
  Doc r;
  for (auto& d : ds)
    r = above(std::move(r), std::move(d));
  return r;
}

// The separator is joined with beside, so no line break can come between an item and its comma.
// The last item gets none, and an empty list passes through.
std::vector<Doc> punctuate(const Doc& p, std::vector<Doc> ds) {
  for (std::size_t i = 0; i + 1 < ds.size(); ++i)
    ds[i] = beside(std::move(ds[i]), p);
  return ds;
}

Doc parens(Doc d) {
  return text("(") + std::move(d) + text(")");
}
Doc brackets(Doc d) {
  return text("[") + std::move(d) + text("]");
}
Doc braces(Doc d) {
  return text("{") + std::move(d) + text("}");
}

namespace {

class Renderer {
public:
  // With the default style the ribbon is 100 / 1.5, rounded to 67 columns.
  explicit Renderer(RenderStyle s)
      : width_(s.lineLength),
        ribbon_(static_cast<int>(std::lround(s.lineLength / s.ribbonsPerLine))) {}

  std::string run(const Doc& d) {
    render(d.node(), 0, true, 0, false);
    return std::move(out_);
  }

private:
  // The line may reach width_, but its text without indentation may not exceed the ribbon. At
  // indentation 10 text may end at column 77; at indentation 40 the line length limits it to
  // column 100.
  bool fits(int endCol) const {
    return endCol - lineIndent_ <= std::min(width_ - lineIndent_, ribbon_);
  }

  // The indentation is only noted here; emit writes it with the first text, so a line that stays
  // empty has no trailing blanks.
  void newline(int ind) {
    out_ += '\n';
    col_ = ind;
    lineIndent_ = ind;
    lineEmpty_ = true;
  }

  void emit(const DocNode& t) {
    if (lineEmpty_) {
      out_.append(static_cast<std::size_t>(col_), ' ');
      lineEmpty_ = false;
    }
    out_ += t.text;
    col_ += t.flat;
  }

  void space() {
    if (!lineEmpty_) {
      out_ += ' ';
      ++col_;
    }
  }

  // ind is the column that later lines return to, and fresh says that nothing is on the line yet.
  // trail is the width that must still follow on the same line, and flat means an enclosing group
  // already chose the one-line form.
  void render(const DocNode& n, int ind, bool fresh, int trail, bool flat) {
    switch (n.kind) {
    case Kind::Empty:
      return;
    case Kind::Text:
      emit(n);
      return;
    case Kind::Beside: {
      const DocNode& b = n.items[1].node();
      // What follows a on its line is b's lead, and also the outer trail when b cannot break. This
      // keeps room for a closing ")" after a sep.
      int trailA = b.lead + (n.space ? 1 : 0) + (b.rigid ? trail : 0);
      render(n.items[0].node(), ind, fresh, trailA, flat);
      if (n.space) space();
      render(b, col_, false, trail, flat);
      return;
    }
    case Kind::Above:
      render(n.items[0].node(), ind, fresh, 0, false);
      newline(ind);
      render(n.items[1].node(), ind, true, trail, false);
      return;
    case Kind::Nest:
      // The shift moves the pending column before any text is written. In the middle of a line, or
      // in one-line form, a nest has no effect.
      if (fresh && !flat) {
        col_ += n.k;
        lineIndent_ = col_;
        render(n.items[0].node(), ind + n.k, true, trail, flat);
      } else {
        render(n.items[0].node(), ind, false, trail, flat);
      }
      return;
    case Kind::Sep:
    case Kind::Fill:
      if (flat || (n.flat >= 0 && fits(col_ + n.flat + trail))) {
        for (std::size_t i = 0; i < n.items.size(); ++i) {
          if (i > 0) space();
          render(n.items[i].node(), col_, i == 0 && fresh, 0, true);
        }
        return;
      }
      if (n.kind == Kind::Sep)
        vertical(n, fresh, trail);
      else
        fill(n, fresh, trail);
      return;
    }
  }

  // The first item stays where the cursor is and the others line up under it. Only the last has to
  // leave room for trail.
  void vertical(const DocNode& n, bool fresh, int trail) {
    const int box = col_;
    const std::size_t last = n.items.size() - 1;
    for (std::size_t i = 0; i <= last; ++i) {
      if (i > 0) newline(box);
      render(n.items[i].node(), box, i == 0 ? fresh : true, i == last ? trail : 0, false);
    }
  }

  void fill(const DocNode& n, bool fresh, int trail) {
    const int box = col_;
    const std::size_t last = n.items.size() - 1;
    render(n.items[0].node(), box, fresh, 0, false);
    for (std::size_t i = 1; i <= last; ++i) {
      const DocNode& item = n.items[i].node();
      int t = i == last ? trail : 0;
      // From column 60 at indentation 0, a last item of width 6 with no trail ends at 67 and stays
      // on the line; width 7 would move to the next.
      if (item.flat >= 0 && fits(col_ + 1 + item.flat + t)) {
        space();
        render(item, col_, false, 0, true);
      } else {
        newline(box);
        render(item, box, true, t, false);
      }
    }
  }

  std::string out_;
  int width_;
  int ribbon_;
  int col_ = 0;
  int lineIndent_ = 0;
  bool lineEmpty_ = true;
};

} // namespace

std::string render(const Doc& d, RenderStyle style) {
  return Renderer(style).run(d);
}

} // namespace ghc::ppr
