// A small document printer in the manner of the compiler's pretty-printing
// library: text, horizontal and vertical composition, nesting, `sep`, `fsep`
// and `hang`, rendered in page mode for a line length (100 by default) and a
// ribbon of line length / 1.5, so that rendered names and types break where
// GHC's renderer breaks them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ghc::ppr {

struct DocNode;

// An immutable document. Thread-safety: immutable value, shareable.
class Doc {
public:
  Doc(); // empty
  bool isEmpty() const;
  const DocNode& node() const { return *node_; }

private:
  friend Doc mk(DocNode n);
  std::shared_ptr<const DocNode> node_;
};

Doc empty();
Doc text(std::string s);
Doc beside(Doc a, Doc b);   // a <> b
Doc besideSp(Doc a, Doc b); // a <+> b
Doc above(Doc a, Doc b);    // a $$ b
Doc nest(int k, Doc d);
Doc hang(Doc a, int k, Doc b);
Doc sep(std::vector<Doc> ds);  // all on one line, or one per line
Doc fsep(std::vector<Doc> ds); // filled: as many per line as fit
Doc hsep(std::vector<Doc> ds);
Doc hcat(std::vector<Doc> ds);
Doc vcat(std::vector<Doc> ds);
std::vector<Doc> punctuate(const Doc& p, std::vector<Doc> ds);
Doc parens(Doc d);
Doc brackets(Doc d);
Doc braces(Doc d);

inline Doc operator+(Doc a, Doc b) {
  return beside(std::move(a), std::move(b));
}

struct RenderStyle {
  int lineLength = 100;
  double ribbonsPerLine = 1.5;
};

std::string render(const Doc& d, RenderStyle style = {});

} // namespace ghc::ppr
