// A small Wadler–Leijen document printer.
//
// A `Doc` describes text with optional line breaks; `layout` chooses, group by
// group, whether a group is printed flat (its soft breaks as blanks or
// nothing) or broken (its breaks as new lines at the current nesting), within
// a page width and a ribbon (the share of a line that may hold text besides its
// indentation). The lookahead is the "smart" one: a group is flat when the
// rest of the line, beyond the group, fits; a line break that leads to a line
// indented deeper than the group's start does not end the check.
//
// Documents may carry style annotations (colour, intensity, bold); the plain
// renderer drops them, the ANSI renderer turns them into SGR escapes.
//
// Thread-safety: a `Doc` is an immutable value shared by pointer; documents
// and all functions here may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pretty {

enum class Color { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };
enum class Intensity { Vivid, Dull };

// A style annotation; unset parts inherit from the surrounding style.
struct Style {
  std::optional<Color> foreground{};
  Intensity intensity = Intensity::Dull;
  bool bold = false;

  friend bool operator==(const Style&, const Style&) = default;
};

Style color(Color c);      // dull foreground colour
Style colorVivid(Color c); // bright foreground colour
Style bold();

struct Node;

class Doc {
public:
  Doc(); // the empty document
  explicit Doc(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const Node& node() const { return *node_; }

private:
  friend struct Node;
  std::shared_ptr<const Node> node_;
};

// Text without line feeds; a line feed in `s` becomes a `hardline`.
Doc text(std::string_view s);
Doc emptyDoc();
Doc line();                        // a new line, or a blank when flat
Doc lineBreak();                   // a new line, or nothing when flat
Doc softline();                    // group(line()): a blank if the rest fits, else a new line
Doc softlineBreak();               // group(lineBreak())
Doc hardline();                    // always a new line; a group holding one is never flat
Doc flatAlt(Doc broken, Doc flat); // `broken` normally, `flat` when flattened

Doc operator+(Doc a, Doc b);   // concatenation
Doc nest(int indent, Doc d);   // nesting of the lines inside `d` grows by `indent`
Doc group(Doc d);              // flat if it fits, else broken
Doc align(Doc d);              // lines inside `d` start at the current column
Doc hang(int indent, Doc d);   // align(nest(indent, d))
Doc indent(int indent, Doc d); // hang with `indent` blanks before `d`
Doc annotate(Style style, Doc d);

// Concatenation helpers.
Doc hcat(const std::vector<Doc>& ds);    // a <> b
Doc hsep(const std::vector<Doc>& ds);    // a <+> b
Doc vsep(const std::vector<Doc>& ds);    // separated by line()
Doc vcat(const std::vector<Doc>& ds);    // separated by lineBreak()
Doc sep(const std::vector<Doc>& ds);     // group(vsep)
Doc cat(const std::vector<Doc>& ds);     // group(vcat)
Doc fillSep(const std::vector<Doc>& ds); // separated by softline()
Doc fillCat(const std::vector<Doc>& ds); // separated by softlineBreak()
Doc concatWith(const std::vector<Doc>& ds, const Doc& separator);
std::vector<Doc> punctuate(const Doc& p, const std::vector<Doc>& ds);
Doc enclose(Doc left, Doc right, Doc d);
Doc parens(Doc d);
Doc brackets(Doc d);
Doc braces(Doc d);
Doc dquotes(Doc d);
// `left`, the documents separated by `separator` (each separator starting a
// line when broken), then `right`; one group-free `cat`.
Doc encloseSep(Doc left, Doc right, Doc separator, const std::vector<Doc>& ds);
// The default list layout: "[a, b]" flat, else "[ a\n, b ]" one per line.
Doc list(const std::vector<Doc>& ds);
// The same with parentheses: "(a, b)" or "( a\n, b )".
Doc tupled(const std::vector<Doc>& ds);
// The maximal runs of characters that are not white space (as Haskell's
// `isSpace` counts it: TAB..CR, blanks and the Unicode space separators).
std::vector<std::string> words(std::string_view s);
// `words` of a text joined by soft breaks: a reflowed paragraph.
Doc reflow(std::string_view s);

struct LayoutOptions {
  std::optional<int> pageWidth = 80; // none: unbounded
  double ribbonFraction = 1.0;
  // Smart lookahead goes on past a break to a deeper-indented line; without
  // it a group is flat when the text up to the first break fits.
  bool smart = true;
};

// The laid-out document: text, new lines with their indentation, and
// annotation pushes and pops.
struct Token {
  enum class Kind { Text, Line, Push, Pop };
  Kind kind;
  std::string text{}; // Text
  int indent = 0;     // Line
  Style style{};      // Push
};
using SimpleDoc = std::vector<Token>;

SimpleDoc layout(const Doc& d, const LayoutOptions& options = {});
std::string renderPlain(const SimpleDoc& s);
std::string renderAnsi(const SimpleDoc& s);

inline std::string renderPlain(const Doc& d, const LayoutOptions& options = {}) {
  return renderPlain(layout(d, options));
}
inline std::string renderAnsi(const Doc& d, const LayoutOptions& options = {}) {
  return renderAnsi(layout(d, options));
}

// Width of a text as the printer counts it: Unicode code points.
int textWidth(std::string_view s);

} // namespace pretty
