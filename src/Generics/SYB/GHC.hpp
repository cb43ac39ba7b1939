// Generic traversals of a parsed module by position, for plugins: a uniform
// tree over the parsed-module model (each node with the payload type it came
// from, its kind and span), a query that recognises located nodes of one
// payload type and tells whether a span lies inside them, top-down,
// largest-match and smallest-match traversals, list expansion, and the
// rewrites they make as text edits on the module's source.
//
// Thread-safety: pure functions over values.
#pragma once

#include "ghc/Positions.hpp"
#include "ghc/Syntax.hpp"
#include "lsp/Types.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Generics::SYB::GHC {

// One node: `payload` names the model type ("Declaration", "Match",
// "TypeNode", "LocatedName", "ImportDecl", "ExportItem", "ConDecl",
// "FieldDecl", "Module"), `kind` its variant ("FunctionBinding", a type's
// grammar kind, ...). Unlocated nodes (the module) have no span.
struct SyntaxNode {
  std::string payload;
  std::string kind;
  std::optional<ghc::SyntaxSpan> span;
  std::string text; // the source the span covers
  std::vector<SyntaxNode> children;
  friend bool operator==(const SyntaxNode&, const SyntaxNode&) = default;
};

// The tree of a parsed module of `text`, children in source order.
SyntaxNode syntaxTree(const ghc::ParsedModule& pm, std::string_view text);

// None: the query cannot tell at this node. (true, p): it matches with
// payload p. (false, p): neither it nor anything below it matches.
using GenericQuery =
    std::function<std::optional<std::pair<bool, const SyntaxNode*>>(const SyntaxNode&)>;
using GenericT = std::function<SyntaxNode(SyntaxNode)>;

// At a located node of the payload type: whether `d` lies inside its span.
GenericQuery genericIsSubspan(std::string payload, ghc::SyntaxSpan d);

// Runs `t` on a node, then on each child of the result, in order.
SyntaxNode everywhereMPrime(const GenericT& t, SyntaxNode node);
// Applies `f(p)` to every outermost node where the query holds.
SyntaxNode largestM(const GenericQuery& q, const std::function<GenericT(const SyntaxNode&)>& f,
                    SyntaxNode node);
// Applies `f(p)` to every node where the query holds and no node below it
// was transformed.
SyntaxNode smallestM(const GenericQuery& q, const std::function<GenericT(const SyntaxNode&)>& f,
                     SyntaxNode node);
// A transformation that replaces each child, by index, with the list `f`
// gives for it (none, itself, or several).
GenericT mkBindListT(std::function<std::vector<SyntaxNode>(std::size_t, SyntaxNode)> f);

// The nodes the two strategies would hand to `f`, outermost-first or
// innermost, in source order.
std::vector<SyntaxNode> largestMatches(const GenericQuery& q, const SyntaxNode& node);
std::vector<SyntaxNode> smallestMatches(const GenericQuery& q, const SyntaxNode& node);

struct TextEdit {
  lsp::Range range;
  std::string newText;
};
// A rewrite of matched nodes' source: an edit per node for which `f` gives a
// new text, with LSP ranges measured in the source text.
std::vector<TextEdit>
rewriteLargest(const GenericQuery& q,
               const std::function<std::optional<std::string>(const SyntaxNode&)>& f,
               const SyntaxNode& root, std::string_view text);
std::vector<TextEdit>
rewriteSmallest(const GenericQuery& q,
                const std::function<std::optional<std::string>(const SyntaxNode&)>& f,
                const SyntaxNode& root, std::string_view text);

} // namespace Generics::SYB::GHC
