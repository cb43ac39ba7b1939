// Smart joins, reduction and the `show` form of document trees; see Doc.hpp.
#include "haddock/Doc.hpp"

#include "pretty/Show.hpp"

#include <algorithm>

namespace haddock {

namespace {

// Yields a pointer into `d` itself, or null when `d` holds another alternative. The joins below
// edit trees in place through such pointers, so a pointer must not be used once its `d` has been
// moved from or reassigned.
template <typename T> T* as(Doc& d) {
  return std::get_if<T>(&d.v);
}

// True for the empty string as well, so docParagraph counts a DocString without text as blank.
bool allSpace(const std::string& s) {
  // Only ASCII blanks reach here: the parser's texts around a monospaced
  // paragraph are made of the line's leading and trailing white space.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// Merges two lists of the same kind when `a` is one and `b` is one or starts
// with one; true when done (the result is in `out`).
template <typename L> bool mergeLists(Doc& a, Doc& b, Doc& out) {
  L* la = as<L>(a);
  // Nothing is moved until a match is certain. A false result therefore leaves `a` and `b` whole,
  // and docAppend can go on to the next list kind and then to its other rules.
  if (!la) return false;
  if (L* lb = as<L>(b)) {
    for (auto& x : lb->items)
      la->items.push_back(std::move(x));
    // `la` points into `a`, so `a` may only be moved after the loop has filled it.
    out = std::move(a);
    return true;
  }
  // Looks one level into `b`: list [x] joined to DocAppend([y], rest) gives DocAppend([x, y],
  // rest). An `a` that is an append ending in a list is not looked into.
  if (DocAppend* ab = as<DocAppend>(b))
    if (L* lb = as<L>(*ab->first)) {
      for (auto& x : lb->items)
        la->items.push_back(std::move(x));
      out = Doc{DocAppend{std::move(a), std::move(*ab->second)}};
      return true;
    }
  return false;
}

} // namespace

// Joins two trees so that DocEmpty disappears, neighbouring lists of one kind become one list, and
// neighbouring strings become one string. Only the touching edges are examined, one append deep;
// whatever fits no rule is wrapped in a plain DocAppend.
Doc docAppend(Doc a, Doc b) {
  Doc out;
  if (mergeLists<DocDefList>(a, b, out) || mergeLists<DocOrderedList>(a, b, out) ||
      mergeLists<DocUnorderedList>(a, b, out))
    return out;
  if (as<DocEmpty>(a)) return b;
  if (as<DocEmpty>(b)) return a;
  if (DocString* sb = as<DocString>(b)) {
    if (DocString* sa = as<DocString>(a)) return Doc{DocString{sa->text + sb->text}};
    // Text after an append that ends in text extends that last string: DocAppend(x, "a") and "b"
    // give DocAppend(x, "ab").
    if (DocAppend* aa = as<DocAppend>(a))
      if (DocString* s1 = as<DocString>(*aa->second)) {
        s1->text += sb->text;
        return a;
      }
  }
  // The mirrored case: "a" before DocAppend("b", x) gives DocAppend("ab", x), so the text has to
  // go in at the front.
  if (DocString* sa = as<DocString>(a))
    if (DocAppend* ab = as<DocAppend>(b))
      if (DocString* s2 = as<DocString>(*ab->first)) {
        s2->text.insert(0, sa->text);
        return b;
      }
  return Doc{DocAppend{std::move(a), std::move(b)}};
}

Doc docConcat(std::vector<Doc> docs) {
  Doc out;
  // Folding from the right nests appends in their second half, which is where docAppend looks for
  // a mergeable head. With a remainder X that is neither text nor a list, "b" gives DocAppend("b",
  // X), and "a" then gives DocAppend("ab", X). An empty vector returns the default-constructed
  // Doc.
  for (auto it = docs.rbegin(); it != docs.rend(); ++it)
    out = docAppend(std::move(*it), std::move(out));
  return out;
}

// Trims blanks at the very end of the tree by following the second half of each append down to the
// last node. If that node is not a string, the tree comes back unchanged.
Doc docCodeBlock(Doc d) {
  if (DocString* s = as<DocString>(d)) {
    auto& t = s->text;
    // A newline stops the trimming, so "x\n  " becomes "x\n" and keeps its line end.
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
      t.pop_back();
    return d;
  }
  if (DocAppend* a = as<DocAppend>(d)) {
    *a->second = docCodeBlock(std::move(*a->second));
    return d;
  }
  return d;
}

// Turns a paragraph whose only content besides blank text is one monospaced node into a code
// block, and wraps anything else in DocParagraph. The surroundings are matched as right-nested
// appends, the shape docConcat builds; DocAppend(DocAppend(blank, m), blank) would stay a
// paragraph.
Doc docParagraph(Doc d) {
  // Moves the child out of the node inside `d`, so each use must return at once. The blank
  // neighbours are dropped along with `d`.
  auto code = [](DocMonospaced& m) { return Doc{DocCodeBlock{docCodeBlock(std::move(*m.doc))}}; };
  auto blank = [](Doc& x) {
    const DocString* s = as<DocString>(x);
    return s && allSpace(s->text);
  };
  if (DocMonospaced* m = as<DocMonospaced>(d)) return code(*m);
  if (DocAppend* a = as<DocAppend>(d)) {
    if (blank(*a->first)) {
      if (DocMonospaced* m = as<DocMonospaced>(*a->second)) return code(*m);
      // Blank on both sides: "  ", monospaced "x " and "\n" end up as a code block holding "x".
      if (DocAppend* inner = as<DocAppend>(*a->second))
        if (DocMonospaced* m = as<DocMonospaced>(*inner->first); m && blank(*inner->second))
          return code(*m);
    }
    if (DocMonospaced* m = as<DocMonospaced>(*a->first); m && blank(*a->second)) return code(*m);
  }
  return Doc{DocParagraph{std::move(d)}};
}

namespace {

// Visitor behind toRegular: rebuilds a tree with identifiers cut down to their names. A node type
// whose children are not in a member called `doc` needs an overload of its own here; otherwise the
// last template accepts it and returns its children unreduced.
struct Reduce {
  Doc operator()(DocIdentifier x) const {
    return Doc{DocIdentifier{Identifier{Namespace::None, 0, std::move(x.id.name), 0}}};
  }
  Doc operator()(DocAppend x) const {
    return Doc{DocAppend{toRegular(std::move(*x.first)), toRegular(std::move(*x.second))}};
  }
  template <typename T>
  requires requires(T t) { t.doc; }
  Doc operator()(T x) const {
    *x.doc = toRegular(std::move(*x.doc));
    return Doc{std::move(x)};
  }
  Doc operator()(DocModule x) const {
    // The first star opens the optional and the second the box, so an absent label has to be
    // skipped.
    if (x.label) **x.label = toRegular(std::move(**x.label));
    return Doc{std::move(x)};
  }
  Doc operator()(DocHyperlink x) const {
    if (x.label) **x.label = toRegular(std::move(**x.label));
    return Doc{std::move(x)};
  }
  Doc operator()(DocUnorderedList x) const {
    for (auto& i : x.items)
      i = toRegular(std::move(i));
    return Doc{std::move(x)};
  }
  Doc operator()(DocOrderedList x) const {
    // Only the document half of the pair is reduced; the item's number stays.
    for (auto& i : x.items)
      i.second = toRegular(std::move(i.second));
    return Doc{std::move(x)};
  }
  Doc operator()(DocDefList x) const {
    for (auto& [t, d] : x.items) {
      t = toRegular(std::move(t));
      d = toRegular(std::move(d));
    }
    return Doc{std::move(x)};
  }
  Doc operator()(DocHeader x) const {
    *x.title = toRegular(std::move(*x.title));
    return Doc{std::move(x)};
  }
  Doc operator()(DocTable x) const {
    for (auto* rows : {&x.header, &x.body})
      for (auto& r : *rows)
        for (auto& c : r.cells)
          *c.contents = toRegular(std::move(*c.contents));
    return Doc{std::move(x)};
  }
  // Takes the remaining node types as they are. Its constraint is the exact opposite of the `doc`
  // template's, so the two never compete.
  template <typename T>
  requires(!requires(T t) { t.doc; }) Doc operator()(T x) const { return Doc{std::move(x)}; }
};

using pretty::showConstructor;
using pretty::showList;
using pretty::showRecord;
using pretty::showString;

// Expects text already shown as a constructor argument, since it adds no parentheses around it. It
// adds none around "Just ..." either, which suits the record fields it is used in.
std::string showMaybe(const std::optional<std::string>& shown11) {
  return shown11 ? "Just " + *shown11 : "Nothing";
}

// Prints one node; children go back through showDoc, which makes a new Shower with the child's own
// precedence and the same `withNumbers`.
struct Shower {
  bool withNumbers;
  int prec;
  // Precedence follows Haskell's showsPrec: 11 for a constructor's argument, and 0 inside lists,
  // tuples and record fields, whose delimiters already separate the value.
  std::string sub(const Doc& d, int p = 11) const { return showDoc(d, withNumbers, p); }
  std::string label(const std::optional<Box<Doc>>& l) const {
    // The explicit optional type is needed because a string and std::nullopt have no common type
    // for the conditional.
    return showMaybe(l ? std::optional<std::string>(sub(**l)) : std::nullopt);
  }
  std::string rows(const std::vector<TableRow>& rs) const {
    std::vector<std::string> out;
    for (const auto& r : rs) {
      std::vector<std::string> cells;
      for (const auto& c : r.cells)
        cells.push_back(showRecord("TableCell", {{"tableCellColspan", std::to_string(c.colspan)},
                                                 {"tableCellRowspan", std::to_string(c.rowspan)},
                                                 {"tableCellContents", sub(*c.contents, 0)}}));
      out.push_back(showRecord("TableRow", {{"tableRowCells", showList(cells)}}));
    }
    return showList(out);
  }
  // For constructors with one argument. `arg` must already be shown at precedence 11, while `prec`
  // applies to the whole application.
  std::string ctor(std::string_view name, std::string arg) const {
    return showConstructor(name, {std::move(arg)}, prec);
  }

  std::string operator()(const DocEmpty&) const { return "DocEmpty"; }
  std::string operator()(const DocAppend& x) const {
    return showConstructor("DocAppend", {sub(*x.first), sub(*x.second)}, prec);
  }
  std::string operator()(const DocString& x) const { return ctor("DocString", showString(x.text)); }
  std::string operator()(const DocParagraph& x) const { return ctor("DocParagraph", sub(*x.doc)); }
  std::string operator()(const DocIdentifier& x) const {
    // Prints the name alone, so the fields that toRegular resets never appear in the output.
    return ctor("DocIdentifier", showString(x.id.name));
  }
  std::string operator()(const DocIdentifierUnchecked& x) const {
    return ctor("DocIdentifierUnchecked", showString(x.name));
  }
  std::string operator()(const DocModule& x) const {
    return ctor("DocModule",
                showRecord("ModLink",
                           {{"modLinkName", showString(x.name)}, {"modLinkLabel", label(x.label)}},
                           11));
  }
  std::string operator()(const DocWarning& x) const { return ctor("DocWarning", sub(*x.doc)); }
  std::string operator()(const DocEmphasis& x) const { return ctor("DocEmphasis", sub(*x.doc)); }
  std::string operator()(const DocMonospaced& x) const {
    return ctor("DocMonospaced", sub(*x.doc));
  }
  std::string operator()(const DocBold& x) const { return ctor("DocBold", sub(*x.doc)); }
  std::string operator()(const DocUnorderedList& x) const {
    std::vector<std::string> items;
    for (const auto& i : x.items)
      items.push_back(sub(i, 0));
    return ctor("DocUnorderedList", showList(items));
  }
  std::string operator()(const DocOrderedList& x) const {
    std::vector<std::string> items;
    // With `withNumbers`, an item numbered 3 is shown as a pair of 3 and its document; without it,
    // only the document is shown and the number is lost.
    for (const auto& [n, i] : x.items)
      items.push_back(withNumbers ? pretty::showTuple({pretty::showInteger(n), sub(i, 0)})
                                  : sub(i, 0));
    return ctor("DocOrderedList", showList(items));
  }
  std::string operator()(const DocDefList& x) const {
    std::vector<std::string> items;
    for (const auto& [t, d] : x.items)
      items.push_back(pretty::showTuple({sub(t, 0), sub(d, 0)}));
    return ctor("DocDefList", showList(items));
  }
  std::string operator()(const DocCodeBlock& x) const { return ctor("DocCodeBlock", sub(*x.doc)); }
  std::string operator()(const DocHyperlink& x) const {
    return ctor(
        "DocHyperlink",
        showRecord("Hyperlink",
                   {{"hyperlinkUrl", showString(x.url)}, {"hyperlinkLabel", label(x.label)}}, 11));
  }
  std::string operator()(const DocPic& x) const {
    std::optional<std::string> title;
    if (x.title) title = showString(*x.title);
    return ctor("DocPic",
                showRecord("Picture",
                           {{"pictureUri", showString(x.uri)}, {"pictureTitle", showMaybe(title)}},
                           11));
  }
  std::string operator()(const DocMathInline& x) const {
    return ctor("DocMathInline", showString(x.formula));
  }
  std::string operator()(const DocMathDisplay& x) const {
    return ctor("DocMathDisplay", showString(x.formula));
  }
  std::string operator()(const DocAName& x) const { return ctor("DocAName", showString(x.name)); }
  std::string operator()(const DocProperty& x) const {
    return ctor("DocProperty", showString(x.text));
  }
  std::string operator()(const DocExamples& x) const {
    std::vector<std::string> items;
    for (const auto& e : x.examples) {
      std::vector<std::string> result;
      for (const auto& r : e.result)
        result.push_back(showString(r));
      items.push_back(showRecord("Example", {{"exampleExpression", showString(e.expression)},
                                             {"exampleResult", showList(result)}}));
    }
    return ctor("DocExamples", showList(items));
  }
  std::string operator()(const DocHeader& x) const {
    return ctor("DocHeader", showRecord("Header",
                                        {{"headerLevel", pretty::showInteger(x.level)},
                                         {"headerTitle", sub(*x.title, 0)}},
                                        11));
  }
  std::string operator()(const DocTable& x) const {
    return ctor("DocTable",
                showRecord("Table",
                           {{"tableHeaderRows", rows(x.header)}, {"tableBodyRows", rows(x.body)}},
                           11));
  }
};

} // namespace

// Consumes `d`: the visit hands the node over as an rvalue, so subtrees are moved rather than
// copied. Reduce calls back here for each child, making the recursion as deep as the tree.
Doc toRegular(Doc d) {
  return std::visit(Reduce{}, std::move(d.v));
}

// `prec` describes the place the text will stand in, not the node: 0 for a document on its own, 11
// where it is a constructor's argument.
std::string showDoc(const Doc& d, bool withNumbers, int prec) {
  return std::visit(Shower{withNumbers, prec}, d.v);
}

} // namespace haddock
