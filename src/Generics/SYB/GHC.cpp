// Generic traversals over the uniform tree of a parsed module.
#include "Generics/SYB/GHC.hpp"

#include <algorithm>

namespace Generics::SYB::GHC {
namespace {

// Turns a parsed module into a tree of one node type, finds nodes in it by position and turns new
// texts for them into edits. Builder makes each node from a model value and cuts its text out of
// the source by byte offsets. A query steers the walks: no answer means look further down, false
// cuts the branch off, true marks a match. The match finders reuse the transforming walks with an
// identity transformation that records what it is given, and the rewrites convert those nodes'
// spans to ranges. Tree and edits must therefore come from the same source text.
constexpr const char* kDeclKinds[] = {"FunctionBinding",
                                      "PatternBinding",
                                      "TypeSignature",
                                      "ClassMethodSignature",
                                      "PatternSynonymSignature",
                                      "FixitySignature",
                                      "PragmaSignature",
                                      "KindSignature",
                                      "TypeSynonym",
                                      "DataDecl",
                                      "ClassDecl",
                                      "InstanceDecl",
                                      "FamilyDecl",
                                      "TypeFamilyInstance",
                                      "DataFamilyInstance",
                                      "ForeignDecl",
                                      "StandaloneDeriving",
                                      "PatternSynonym",
                                      "OtherDecl"};

struct Builder {
  // A view, not a copy: the source must stay alive for as long as the builder is in use.
  std::string_view text;

  SyntaxNode leaf(std::string payload, std::string kind, const ghc::SyntaxSpan& s) const {
    SyntaxNode n{std::move(payload), std::move(kind), s, {}, {}};
    // The end offset is exclusive, so bytes 4 to 9 give the five bytes 4..8. A span that is
    // reversed or runs past the source keeps its place in the node but leaves the text empty,
    // since `substr` throws when the start lies beyond the end of the string.
    if (s.startByte <= s.endByte && s.endByte <= text.size())
      n.text = std::string(text.substr(s.startByte, s.endByte - s.startByte));
    return n;
  }

  SyntaxNode name(const ghc::LocatedName& n) const { return leaf("LocatedName", n.text, n.span); }

  SyntaxNode type(const ghc::TypeNode& t) const {
    SyntaxNode n = leaf("TypeNode", t.kind, t.span);
    for (const auto& c : t.children)
      n.children.push_back(type(c));
    return n;
  }

  void names(SyntaxNode& into, const std::vector<ghc::LocatedName>& ns) const {
    for (const auto& n : ns)
      into.children.push_back(name(n));
  }

  SyntaxNode match(const ghc::Match& m) const {
    SyntaxNode n = leaf("Match", "Match", m.span);
    for (const auto& d : m.whereDecls)
      n.children.push_back(decl(d));
    return n;
  }

  SyntaxNode decl(const ghc::Declaration& d) const {
    // The variant's index picks the name, so the table must list the kinds in exactly the order of
    // the variant's alternatives. A new alternative needs its entry at the same place.
    SyntaxNode n = leaf("Declaration", kDeclKinds[d.value.index()], d.span);
    // Kinds without a branch here, such as a fixity signature, get no children from the visit,
    // only the type nodes added after it.
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, ghc::FunctionBinding>) {
            n.children.push_back(name(v.name));
            for (const auto& m : v.matches)
              n.children.push_back(match(m));
          } else if constexpr (std::is_same_v<V, ghc::PatternBinding>) {
            names(n, v.variables);
            for (const auto& m : v.matches)
              n.children.push_back(match(m));
          } else if constexpr (std::is_same_v<V, ghc::TypeSignature> ||
                               std::is_same_v<V, ghc::ClassMethodSignature> ||
                               std::is_same_v<V, ghc::PatternSynonymSignature>) {
            names(n, v.names);
          } else if constexpr (std::is_same_v<V, ghc::DataDecl>) {
            n.children.push_back(name(v.name));
            for (const auto& c : v.constructors) {
              SyntaxNode con = leaf("ConDecl", "ConDecl", c.span);
              names(con, c.names);
              for (const auto& f : c.fields) {
                SyntaxNode field = leaf("FieldDecl", "FieldDecl", f.span);
                names(field, f.names);
                con.children.push_back(std::move(field));
              }
              n.children.push_back(std::move(con));
            }
          } else if constexpr (std::is_same_v<V, ghc::ClassDecl> ||
                               std::is_same_v<V, ghc::InstanceDecl>) {
            // An instance adds no name node; its body is walked in the same way as a class's.
            if constexpr (std::is_same_v<V, ghc::ClassDecl>) n.children.push_back(name(v.name));
            for (const auto& b : v.body)
              n.children.push_back(decl(b));
          }
        },
        d.value);
    for (const auto& t : d.types)
      n.children.push_back(type(t));
    // Names, matches and types were appended group by group, so source order has to be restored.
    // Each child came from `leaf`, which sets the span that is read here. Stability matters when
    // starts are equal: a function's name and its first match can begin at the same byte, and the
    // name, pushed first, stays in front.
    std::stable_sort(n.children.begin(), n.children.end(), [](const auto& a, const auto& b) {
      return a.span->startByte < b.span->startByte;
    });
    return n;
  }
};

// Compares (line, column) pairs, lines first, with both ends inclusive, so a span lies inside
// itself. For d = 3:5-3:9 and s = 3:1-4:2 the answer is true: (3,1) <= (3,5) and (3,9) <= (4,2),
// although column 9 is greater than 2.
bool inside(const ghc::SyntaxSpan& d, const ghc::SyntaxSpan& s) {
  auto start = [](const ghc::SyntaxSpan& x) { return std::pair(x.startLine, x.startCol); };
  auto end = [](const ghc::SyntaxSpan& x) { return std::pair(x.endLine, x.endCol); };
  return start(s) <= start(d) && end(d) <= end(s);
}

// The walk of `smallestM`: whether something at or below was transformed.
std::pair<bool, SyntaxNode> smallestWalk(const GenericQuery& q,
                                         const std::function<GenericT(const SyntaxNode&)>& f,
                                         SyntaxNode node) {
  // A false answer ends the branch without visiting its children. No answer still walks them, but
  // this node is then never transformed itself.
  auto r = q(node);
  if (r && !r->first) return {false, std::move(node)};
  bool below = false;
  for (auto& c : node.children) {
    auto [flag, next] = smallestWalk(q, f, std::move(c));
    // The child has been moved out of its slot, so the result must be stored back even when
    // nothing in it changed.
    below = below || flag;
    c = std::move(next);
  }
  // The flag travels upwards: once a match has been transformed, each node above it is kept as it
  // is, apart from holding the new child, even if the query holds there too.
  if (!r || below) return {below, std::move(node)};
  // The query's payload is the node itself, before its children's walk.
  return {true, f(node)(node)};
}

lsp::Range rangeOf(const ghc::SourceLines& lines, const ghc::SyntaxSpan& s) {
  auto a = ghc::toLspPosition(lines, {s.startLine, s.startCol});
  auto b = ghc::toLspPosition(lines, {s.endLine, s.endCol});
  return {{a.line, a.character}, {b.line, b.character}};
}

std::vector<TextEdit>
editsFor(const std::vector<SyntaxNode>& nodes,
         const std::function<std::optional<std::string>(const SyntaxNode&)>& f,
         std::string_view text) {
  ghc::SourceLines lines(text);
  std::vector<TextEdit> out;
  // A node without a span, such as the module root, or one for which `f` declines, yields no edit,
  // so there may be fewer edits than nodes.
  for (const auto& n : nodes)
    if (n.span)
      if (auto t = f(n)) out.push_back({rangeOf(lines, *n.span), *t});
  return out;
}

} // namespace

SyntaxNode syntaxTree(const ghc::ParsedModule& pm, std::string_view text) {
  Builder b{text};
  // The root has no span, so a position query gives no answer on it and the walks go on to its
  // children. These are not sorted here: they stand as header name, exports, imports,
  // declarations.
  SyntaxNode root{"Module", "Module", std::nullopt, std::string(text), {}};
  if (pm.header) {
    root.children.push_back(b.name(pm.header->name));
    if (pm.header->exports)
      for (const auto& e : pm.header->exports->items)
        root.children.push_back(b.leaf("ExportItem", "ExportItem", e.span));
  }
  for (const auto& i : pm.imports) {
    SyntaxNode n = b.leaf("ImportDecl", "ImportDecl", i.span);
    n.children.push_back(b.name(i.moduleName));
    root.children.push_back(std::move(n));
  }
  for (const auto& d : pm.declarations)
    root.children.push_back(b.decl(d));
  return root;
}

GenericQuery genericIsSubspan(std::string payload, ghc::SyntaxSpan d) {
  return [payload = std::move(payload),
          d](const SyntaxNode& n) -> std::optional<std::pair<bool, const SyntaxNode*>> {
    // Other payloads get no answer rather than false, because a node of the wanted type may still
    // lie below them.
    if (n.payload != payload || !n.span) return std::nullopt;
    // The pointer refers to the caller's node and is valid only while that node stays where it is.
    return std::pair{inside(d, *n.span), &n};
  };
}

SyntaxNode everywhereMPrime(const GenericT& t, SyntaxNode node) {
  // `t` runs before the descent, so children that it adds are visited as well. A `t` that gives
  // every node a new child would never finish.
  SyntaxNode y = t(std::move(node));
  for (auto& c : y.children)
    c = everywhereMPrime(t, std::move(c));
  return y;
}

SyntaxNode largestM(const GenericQuery& q, const std::function<GenericT(const SyntaxNode&)>& f,
                    SyntaxNode node) {
  if (auto r = q(node)) {
    if (!r->first) return node;
    // The result is returned without a walk through its children, so matches nested in this one
    // are left alone. `f` sees the node first, and the transformation it gives then works on a
    // copy.
    return f(node)(node);
  }
  for (auto& c : node.children)
    c = largestM(q, f, std::move(c));
  return node;
}

SyntaxNode smallestM(const GenericQuery& q, const std::function<GenericT(const SyntaxNode&)>& f,
                     SyntaxNode node) {
  return smallestWalk(q, f, std::move(node)).second;
}

GenericT mkBindListT(std::function<std::vector<SyntaxNode>(std::size_t, SyntaxNode)> f) {
  return [f = std::move(f)](SyntaxNode n) {
    std::vector<SyntaxNode> out;
    // The index is the child's place in the old list, whatever earlier children expanded to. With
    // [a, b, c], if a gives nothing and b gives two nodes, c is still passed as index 2 and ends
    // up third. Only direct children are replaced.
    for (std::size_t i = 0; i < n.children.size(); ++i)
      for (auto& r : f(i, std::move(n.children[i])))
        out.push_back(std::move(r));
    n.children = std::move(out);
    return n;
  };
}

std::vector<SyntaxNode> largestMatches(const GenericQuery& q, const SyntaxNode& node) {
  std::vector<SyntaxNode> out;
  // Used only for its visits: the walk works on a copy of `node`, and its result is dropped.
  largestM(
      q,
      [&](const SyntaxNode& p) -> GenericT {
        out.push_back(p);
        return [](SyntaxNode n) { return n; };
      },
      node);
  return out;
}

std::vector<SyntaxNode> smallestMatches(const GenericQuery& q, const SyntaxNode& node) {
  std::vector<SyntaxNode> out;
  smallestM(
      q,
      [&](const SyntaxNode& p) -> GenericT {
        // The children have been walked by now, but the identity transformation left them
        // unchanged, so the copy equals the original node.
        out.push_back(p);
        return [](SyntaxNode n) { return n; };
      },
      node);
  return out;
}

std::vector<TextEdit>
rewriteLargest(const GenericQuery& q,
               const std::function<std::optional<std::string>(const SyntaxNode&)>& f,
               const SyntaxNode& root, std::string_view text) {
  return editsFor(largestMatches(q, root), f, text);
}

std::vector<TextEdit>
rewriteSmallest(const GenericQuery& q,
                const std::function<std::optional<std::string>(const SyntaxNode&)>& f,
                const SyntaxNode& root, std::string_view text) {
  return editsFor(smallestMatches(q, root), f, text);
}

} // namespace Generics::SYB::GHC
