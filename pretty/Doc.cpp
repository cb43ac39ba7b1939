// The document printer: document nodes, the layout algorithm and renderers.
#include "pretty/Doc.hpp"

#include "pretty/Utf8.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <variant>

namespace pretty {

// Builds documents as immutable, shared trees of nodes, lays them out for a page width and renders
// the result as plain or ANSI-coloured text. The builder functions wrap nodes in one another and
// leave the choice of line breaks open. Layout walks the tree with its own stack and settles each
// group as it reaches it, flat if that fits and broken otherwise, which turns the tree into a
// linear list of tokens. The renderers read only those tokens, so styles never affect where lines
// break.
struct Empty {};
// Holds no newline and is not empty when built by text(), which splits at newlines and returns the
// empty document for "".
struct Text {
  std::string text;
  int width;
};
struct HardLine {};
// Layout takes `flat` inside a group that was laid out flat, and `broken` elsewhere.
struct FlatAlt {
  Doc broken, flat;
};
struct Cat {
  Doc left, right;
};
// Adds to the indentation of lines that start inside doc; the line already begun is not moved.
struct Nest {
  int indent;
  Doc doc;
};
struct Group {
  Doc doc;
};
// Makes the column where doc starts the indentation of its later lines.
struct Align {
  Doc doc;
};
struct Annotate {
  Style style;
  Doc doc;
};

struct Node {
  std::variant<Empty, Text, HardLine, FlatAlt, Cat, Nest, Group, Align, Annotate> v;

  // Long concatenations are deep trees; freeing them recursively would
  // overflow the stack, so children owned only by this node are freed here
  // one by one.
  ~Node();
  static void detachChildren(Node& n, std::vector<std::shared_ptr<const Node>>& out);
};

void Node::detachChildren(Node& n, std::vector<std::shared_ptr<const Node>>& out) {
  auto take = [&](Doc& d) {
    // A child with other owners stays in place, and whichever owner goes last frees it. Taking it
    // here would empty a document still in use elsewhere.
    if (d.node_ && d.node_.use_count() == 1) out.push_back(std::move(d.node_));
  };
  std::visit(
      [&](auto& x) {
        using N = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<N, FlatAlt>) {
          take(x.broken);
          take(x.flat);
        } else if constexpr (std::is_same_v<N, Cat>) {
          take(x.left);
          take(x.right);
        } else if constexpr (std::is_same_v<N, Nest> || std::is_same_v<N, Group> ||
                             std::is_same_v<N, Align> || std::is_same_v<N, Annotate>) {
          take(x.doc);
        }
      },
      n.v);
}

Node::~Node() {
  std::vector<std::shared_ptr<const Node>> pending;
  detachChildren(*this, pending);
  // Each node loses its solely owned children before p goes out of scope, so its own destructor
  // finds nothing left to free. The depth of nested destructor calls thus stays constant however
  // deep the tree is.
  while (!pending.empty()) {
    std::shared_ptr<const Node> p = std::move(pending.back());
    pending.pop_back();
    // Nodes are created non-const (see `make`), so detaching is allowed.
    if (p.use_count() == 1) detachChildren(const_cast<Node&>(*p), pending);
  }
}

namespace {

template <typename T> Doc make(T value) {
  auto node = std::make_shared<Node>();
  node->v = std::move(value);
  return Doc(std::shared_ptr<const Node>(std::move(node)));
}

// Doc's default constructor calls this function, so building the static must not default-construct
// a Doc, or its initialization would enter itself. make() avoids that by passing a node pointer.
const Doc& sharedEmpty() {
  static const Doc empty = make(Empty{});
  return empty;
}

// Looks at the top node only: nest(2, emptyDoc()) does not count as empty.
bool isEmpty(const Doc& d) {
  return std::holds_alternative<Empty>(d.node().v);
}

// Code points that Haskell's isSpace (and so words) treats as white space:
// the ASCII controls TAB..CR, the blank, and the space separators.
bool isSpaceCodePoint(char32_t c) {
  // The no-break spaces U+00A0 and U+202F are included, so words() splits at them too.
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Moves i past the decoded character; the loops in textWidth and words rely on that to end.
char32_t decodeAt(std::string_view s, std::size_t& i) {
  return pretty::decodeUtf8At(s, i);
}

enum class Mode { Flat, Break };

// A piece of pending work: a node with the indentation and mode it inherits from the nodes around
// it.
struct Item {
  int indent;
  Mode mode;
  const Node* node; // null: pop an annotation
};

// Half the range of int leaves room for adding and subtracting columns without overflow.
constexpr int kUnbounded = std::numeric_limits<int>::max() / 2;

// Good for one run: the result is moved out at the end, and the column and line state is not
// reset.
class Layout {
public:
  explicit Layout(const LayoutOptions& o) : options_(o) {
    if (o.pageWidth) {
      width_ = std::max(0, *o.pageWidth);
      double r = std::clamp(o.ribbonFraction, 0.0, 1.0);
      // The ribbon is the room for text on a line, not counting its indentation. Width 81 with
      // fraction 0.5 gives floor(40.5) = 40.
      ribbon_ = std::clamp(static_cast<int>(std::floor(width_ * r)), 0, width_);
    }
  }

  SimpleDoc run(const Doc& d) {
    // The outermost level is broken, so a line() outside any group becomes a newline.
    stack_.push_back(Item{0, Mode::Break, &d.node()});
    while (!stack_.empty()) {
      Item it = stack_.back();
      stack_.pop_back();
      if (!it.node) {
        out_.push_back(Token{Token::Kind::Pop});
        continue;
      }
      step(it);
    }
    return std::move(out_);
  }

private:
  void step(const Item& it) {
    std::visit(
        [&](const auto& n) {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, Empty>) {
          } else if constexpr (std::is_same_v<N, Text>) {
            // Only the width counts towards the column.
            out_.push_back(Token{Token::Kind::Text, n.text});
            column_ += n.width;
          } else if constexpr (std::is_same_v<N, HardLine>) {
            out_.push_back(Token{Token::Kind::Line, {}, it.indent});
            column_ = it.indent;
            lineIndent_ = it.indent;
          } else if constexpr (std::is_same_v<N, FlatAlt>) {
            const Doc& chosen = it.mode == Mode::Flat ? n.flat : n.broken;
            stack_.push_back(Item{it.indent, it.mode, &chosen.node()});
          } else if constexpr (std::is_same_v<N, Cat>) {
            // The stack is last in, first out, so the right side goes in first to be printed
            // second.
            stack_.push_back(Item{it.indent, it.mode, &n.right.node()});
            stack_.push_back(Item{it.indent, it.mode, &n.left.node()});
          } else if constexpr (std::is_same_v<N, Nest>) {
            stack_.push_back(Item{it.indent + n.indent, it.mode, &n.doc.node()});
          } else if constexpr (std::is_same_v<N, Align>) {
            // After "ab" at the start of a line column_ is 2, so later lines of this document are
            // indented by 2.
            stack_.push_back(Item{column_, it.mode, &n.doc.node()});
          } else if constexpr (std::is_same_v<N, Group>) {
            Item flat{it.indent, Mode::Flat, &n.doc.node()};
            // Inside a flat group everything is flat already, so no lookahead is needed. The group
            // itself is off the stack by now, which leaves there just what follows it, as fits
            // expects.
            if (it.mode == Mode::Flat || fits(flat, std::min(it.indent, column_))) {
              stack_.push_back(flat);
            } else {
              stack_.push_back(Item{it.indent, Mode::Break, &n.doc.node()});
            }
          } else if constexpr (std::is_same_v<N, Annotate>) {
            out_.push_back(Token{Token::Kind::Push, {}, 0, n.style});
            // The null item lies under the document, so the style ends once all of it has been
            // printed.
            stack_.push_back(Item{it.indent, it.mode, nullptr});
            stack_.push_back(Item{it.indent, it.mode, &n.doc.node()});
          }
        },
        it.node->v);
  }

  int remaining() const {
    if (!options_.pageWidth) return kUnbounded;
    // With width 80, ribbon 40, line indentation 10 and column 30 this is min(50, 20) = 20. It is
    // negative when the line is already too long, and fits then fails at once.
    return std::min(width_ - column_, lineIndent_ + ribbon_ - column_);
  }

  // Whether `first`, then the rest of the stack, fits up to the end of the
  // line. Groups in the rest count as broken: if one fits flat, its text up
  // to its first break fits too. Past a break to a line indented deeper than
  // `minNest` the check goes on with that line's width.
  bool fits(const Item& first, int minNest) const {
    int w = remaining();
    int col = column_;
    std::vector<Item>& local = scratch_; // reused: one lookahead per group
    local.clear();
    local.push_back(first);
    std::size_t rest = stack_.size();
    while (true) {
      // Zero left over still fits. Testing this on every round ends the lookahead as soon as the
      // line is full.
      if (w < 0) return false;
      if (local.empty()) {
        if (rest == 0) return true;
        // Reads the pending work from the top down without removing it, since step still has to
        // print it.
        local.push_back(stack_[--rest]);
        continue;
      }
      Item it = local.back();
      local.pop_back();
      if (!it.node) continue;
      bool stop = false, fail = false;
      std::visit(
          [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Text>) {
              w -= n.width;
              col += n.width;
            } else if constexpr (std::is_same_v<N, HardLine>) {
              if (it.mode == Mode::Flat) {
                fail = true; // a hard line cannot be flattened
              } else if (options_.pageWidth && options_.smart && it.indent > minNest) {
                // The check now covers the next line: at indentation 50 with width 80 and ribbon
                // 40, min(30, 40) = 30 columns are left.
                w = std::min(width_ - it.indent, ribbon_);
                col = it.indent;
              } else {
                // The line ends here within its width, so what comes later does not matter.
                stop = true;
              }
            } else if constexpr (std::is_same_v<N, FlatAlt>) {
              local.push_back(Item{it.indent, it.mode,
                                   it.mode == Mode::Flat ? &n.flat.node() : &n.broken.node()});
            } else if constexpr (std::is_same_v<N, Cat>) {
              local.push_back(Item{it.indent, it.mode, &n.right.node()});
              local.push_back(Item{it.indent, it.mode, &n.left.node()});
            } else if constexpr (std::is_same_v<N, Nest>) {
              local.push_back(Item{it.indent + n.indent, it.mode, &n.doc.node()});
            } else if constexpr (std::is_same_v<N, Align>) {
              // Uses the column reached by the lookahead, as column_ still stands where the
              // lookahead began.
              local.push_back(Item{col, it.mode, &n.doc.node()});
            } else if constexpr (std::is_same_v<N, Group>) {
              local.push_back(Item{it.indent, it.mode, &n.doc.node()});
            } else if constexpr (std::is_same_v<N, Annotate>) {
              local.push_back(Item{it.indent, it.mode, &n.doc.node()});
            }
          },
          it.node->v);
      if (fail) return false;
      if (stop) return true;
    }
  }

  LayoutOptions options_;
  int width_ = kUnbounded;
  int ribbon_ = kUnbounded;
  int column_ = 0;
  // Indentation of the current line, from which the ribbon is measured.
  int lineIndent_ = 0;
  std::vector<Item> stack_;
  mutable std::vector<Item> scratch_;
  SimpleDoc out_;
};

// Bold with a vivid colour of enum value 1 gives the codes "1;91"; the dull one gives "1;31". A
// style that sets nothing gives an empty string, so no escape is written.
std::string sgr(const Style& s) {
  std::string codes;
  auto add = [&](int code) {
    if (!codes.empty()) codes += ';';
    codes += fmt::format("{}", code);
  };
  if (s.bold) add(1);
  if (s.foreground)
    add((s.intensity == Intensity::Vivid ? 90 : 30) + static_cast<int>(*s.foreground));
  if (codes.empty()) return {};
  return "\x1b[" + codes + "m";
}

Style merge(const Style& outer, const Style& inner) {
  Style s = outer;
  // Intensity moves only together with a colour. bold() has no colour but carries Dull, which
  // would otherwise dim a vivid text around it.
  if (inner.foreground) {
    s.foreground = inner.foreground;
    s.intensity = inner.intensity;
  }
  // Bold adds up: an inner style cannot switch it off.
  s.bold = outer.bold || inner.bold;
  return s;
}

} // namespace

// A default document shares the empty node, so its node pointer is not null.
Doc::Doc() : node_(sharedEmpty().node_) {}

Style color(Color c) {
  return Style{c, Intensity::Dull, false};
}
Style colorVivid(Color c) {
  return Style{c, Intensity::Vivid, false};
}
Style bold() {
  return Style{std::nullopt, Intensity::Dull, true};
}

// Counts code points: é takes two bytes but counts 1. Wide and combining characters count 1 each
// as well.
int textWidth(std::string_view s) {
  int n = 0;
  for (std::size_t i = 0; i < s.size();) {
    decodeAt(s, i);
    ++n;
  }
  return n;
}

Doc emptyDoc() {
  return sharedEmpty();
}

Doc text(std::string_view s) {
  if (s.empty()) return emptyDoc();
  auto nl = s.find('\n');
  if (nl == std::string_view::npos) return make(Text{std::string(s), textWidth(s)});
  // The break is a hard one, so a group that contains it cannot be laid out flat. "a\n\nb" gives
  // two breaks in a row, as the empty middle part is dropped by operator+.
  return text(s.substr(0, nl)) + hardline() + text(s.substr(nl + 1));
}

Doc hardline() {
  return make(HardLine{});
}
Doc flatAlt(Doc broken, Doc flat) {
  return make(FlatAlt{std::move(broken), std::move(flat)});
}
Doc line() {
  return flatAlt(hardline(), text(" "));
}
Doc lineBreak() {
  return flatAlt(hardline(), emptyDoc());
}
// The group holds just this one break, so it is decided apart from its neighbours: a blank if what
// follows fits up to the next possible break, a newline otherwise.
Doc softline() {
  return group(line());
}
Doc softlineBreak() {
  return group(lineBreak());
}

// Dropping empty sides keeps needless nodes out of the tree; an empty separator in concatWith thus
// costs nothing.
Doc operator+(Doc a, Doc b) {
  if (isEmpty(a)) return b;
  if (isEmpty(b)) return a;
  return make(Cat{std::move(a), std::move(b)});
}

Doc nest(int indent, Doc d) {
  return indent == 0 ? d : make(Nest{indent, std::move(d)});
}
Doc group(Doc d) {
  return make(Group{std::move(d)});
}
Doc align(Doc d) {
  return make(Align{std::move(d)});
}
// align takes the current column and nest adds to it, so the first line stays put and later ones
// start `indent` columns further right.
Doc hang(int indent, Doc d) {
  return align(nest(indent, std::move(d)));
}
// With n = 4 at column 0 the first line follows four blanks, and hang puts the later lines at
// column 4 too.
Doc indent(int n, Doc d) {
  return hang(n, text(std::string(std::max(0, n), ' ')) + std::move(d));
}
Doc annotate(Style style, Doc d) {
  return make(Annotate{style, std::move(d)});
}

Doc concatWith(const std::vector<Doc>& ds, const Doc& separator) {
  if (ds.empty()) return emptyDoc();
  Doc out = ds.front();
  for (std::size_t i = 1; i < ds.size(); ++i)
    out = out + separator + ds[i];
  return out;
}

Doc hcat(const std::vector<Doc>& ds) {
  return concatWith(ds, emptyDoc());
}
Doc hsep(const std::vector<Doc>& ds) {
  return concatWith(ds, text(" "));
}
Doc vsep(const std::vector<Doc>& ds) {
  return concatWith(ds, line());
}
Doc vcat(const std::vector<Doc>& ds) {
  return concatWith(ds, lineBreak());
}
// One group around all breaks: either every item shares the line or each gets its own.
Doc sep(const std::vector<Doc>& ds) {
  return group(vsep(ds));
}
Doc cat(const std::vector<Doc>& ds) {
  return group(vcat(ds));
}
// Each break is its own group, so lines fill up one after another as in running text.
Doc fillSep(const std::vector<Doc>& ds) {
  return concatWith(ds, softline());
}
Doc fillCat(const std::vector<Doc>& ds) {
  return concatWith(ds, softlineBreak());
}

std::vector<Doc> punctuate(const Doc& p, const std::vector<Doc>& ds) {
  std::vector<Doc> out;
  for (std::size_t i = 0; i < ds.size(); ++i)
    out.push_back(i + 1 < ds.size() ? ds[i] + p : ds[i]);
  return out;
}

Doc enclose(Doc left, Doc right, Doc d) {
  return std::move(left) + std::move(d) + std::move(right);
}
Doc parens(Doc d) {
  return enclose(text("("), text(")"), std::move(d));
}
Doc brackets(Doc d) {
  return enclose(text("["), text("]"), std::move(d));
}
Doc braces(Doc d) {
  return enclose(text("{"), text("}"), std::move(d));
}
Doc dquotes(Doc d) {
  return enclose(text("\""), text("\""), std::move(d));
}

Doc encloseSep(Doc left, Doc right, Doc separator, const std::vector<Doc>& ds) {
  if (ds.empty()) return std::move(left) + std::move(right);
  if (ds.size() == 1) return std::move(left) + ds.front() + std::move(right);
  std::vector<Doc> items;
  items.reserve(ds.size());
  for (std::size_t i = 0; i < ds.size(); ++i)
    items.push_back((i == 0 ? left : separator) + ds[i]);
  return cat(items) + std::move(right);
}

Doc list(const std::vector<Doc>& ds) {
  // When flat, two items give "[1, 2]"; when broken, "[ 1" and ", 2 ]" on two lines. The closing
  // bracket lies outside the inner group made by cat, so this outer group is needed to switch both
  // brackets with the items.
  return group(
      encloseSep(flatAlt(text("[ "), text("[")), flatAlt(text(" ]"), text("]")), text(", "), ds));
}

Doc tupled(const std::vector<Doc>& ds) {
  return group(
      encloseSep(flatAlt(text("( "), text("(")), flatAlt(text(" )"), text(")")), text(", "), ds));
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = decodeAt(s, i);
    if (isSpaceCodePoint(c)) {
      // A run of white space, or white space at either end, yields no empty words.
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      // Copies the original bytes rather than encoding the character again.
      current.append(s.substr(start, i - start));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Newlines in s count as white space too, so the old line breaks are lost and new ones depend on
// the page width.
Doc reflow(std::string_view s) {
  std::vector<Doc> ds;
  for (const auto& w : words(s))
    ds.push_back(text(w));
  return fillSep(ds);
}

SimpleDoc layout(const Doc& d, const LayoutOptions& options) {
  return Layout(options).run(d);
}

std::string renderPlain(const SimpleDoc& s) {
  std::string out;
  for (const auto& t : s) {
    if (t.kind == Token::Kind::Text) {
      out += t.text;
    } else if (t.kind == Token::Kind::Line) {
      out += '\n';
      // Negative nesting can bring the indentation below 0, which would turn into a huge count
      // when cast to size_t.
      out.append(static_cast<std::size_t>(std::max(0, t.indent)), ' ');
    }
  }
  return out;
}

std::string renderAnsi(const SimpleDoc& s) {
  std::string out;
  // The plain style at the bottom stays there, so back() has something to return.
  std::vector<Style> styles{Style{}};
  for (const auto& t : s) {
    switch (t.kind) {
    case Token::Kind::Text:
      out += t.text;
      break;
    case Token::Kind::Line:
      out += '\n';
      out.append(static_cast<std::size_t>(std::max(0, t.indent)), ' ');
      break;
    case Token::Kind::Push:
      styles.push_back(merge(styles.back(), t.style));
      out += sgr(styles.back());
      break;
    case Token::Kind::Pop:
      if (styles.size() > 1) styles.pop_back();
      // The reset code clears all attributes, so the surrounding style must be written again: when
      // bold ends inside a coloured text, the colour code follows the reset.
      out += "\x1b[0m";
      out += sgr(styles.back());
      break;
    }
  }
  return out;
}

} // namespace pretty
