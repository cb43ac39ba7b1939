// Queries over .hie ASTs; see HieQuery.hpp.
#include "ghc/HieQuery.hpp"

#include <algorithm>
#include <iterator>

namespace ghc {

namespace {

// The first entry with this origin wins. The pointer leads into the node's own list, so it dies
// with the node or with any change to that list.
const NodeInfo* byOrigin(const HieAST& node, NodeOrigin origin) {
  for (const auto& [o, info] : node.sourcedNodeInfo.getSourcedNodeInfo)
    if (o == origin) return &info;
  return nullptr;
}

// Both inputs must be ascending under `<`. The merge is linear and keeps the order, so its result
// can be fed to a further union: {1, 3} and {2, 3} give {1, 2, 3}.
template <class T> std::vector<T> setUnion(const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<T> out;
  out.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

using IdMap = std::vector<std::pair<Identifier, IdentifierDetails>>;

// The same linear merge for identifier maps, which must be ascending with each key once. A key
// found in both goes out once with its details combined, `a` on the left, so that the type from
// `a` takes precedence.
IdMap unionIds(const IdMap& a, const IdMap& b) {
  IdMap out;
  out.reserve(a.size() + b.size());
  auto i = a.begin(), j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (i->first < j->first) {
      out.push_back(*i++);
    } else if (j->first < i->first) {
      out.push_back(*j++);
    } else {
      out.emplace_back(i->first, combineIdentifierDetails(i->second, j->second));
      ++i;
      ++j;
    }
  }
  // At most one of these tails still has entries, since the loop ends when either input runs out,
  // and all of them sort after what has gone out.
  out.insert(out.end(), i, a.end());
  out.insert(out.end(), j, b.end());
  return out;
}

} // namespace

const NodeInfo* sourceNodeInfo(const HieAST& node) {
  return byOrigin(node, NodeOrigin::SourceInfo);
}
const NodeInfo* generatedNodeInfo(const HieAST& node) {
  return byOrigin(node, NodeOrigin::GeneratedInfo);
}

HieAST mkAstNode(NodeInfo info, RealSrcSpan span, std::vector<HieAST> children) {
  HieAST node;
  node.sourcedNodeInfo.getSourcedNodeInfo.emplace_back(NodeOrigin::GeneratedInfo, std::move(info));
  node.nodeSpan = std::move(span);
  node.nodeChildren = std::move(children);
  return node;
}

IdentifierDetails combineIdentifierDetails(const IdentifierDetails& a, const IdentifierDetails& b) {
  IdentifierDetails out;
  // The order of arguments matters when both types are known and differ: the left one is kept and
  // the right one dropped. Callers pass the earlier origin or the earlier entry on the left.
  out.identType = a.identType ? a.identType : b.identType;
  out.identInfo = setUnion(a.identInfo, b.identInfo);
  return out;
}

NodeInfo combineNodeInfo(const NodeInfo& a, const NodeInfo& b) {
  NodeInfo out;
  out.nodeAnnotations = setUnion(a.nodeAnnotations, b.nodeAnnotations);
  // Both lists ascending: equal heads go out once.
  out.nodeType = setUnion(a.nodeType, b.nodeType);
  out.nodeIdentifiers = unionIds(a.nodeIdentifiers, b.nodeIdentifiers);
  return out;
}

NodeInfo nodeInfoPrime(const HieAST& node) {
  // Starts from an empty value, so a node without origins yields an empty NodeInfo.
  NodeInfo acc;
  // Origins are stored ascending (source first); fold in that order.
  for (const auto& [origin, info] : node.sourcedNodeInfo.getSourcedNodeInfo)
    acc = combineNodeInfo(acc, info);
  return acc;
}

// Folds only the identifier maps, which spares lookups by point and the reference map the merging
// of annotations and types.
std::vector<std::pair<Identifier, IdentifierDetails>> getNodeIds(const HieAST& node) {
  IdMap acc;
  for (const auto& [origin, info] : node.sourcedNodeInfo.getSourcedNodeInfo)
    acc = unionIds(acc, info.nodeIdentifiers);
  return acc;
}

bool isAnnotationInNodeInfo(const NodeAnnotation& annotation, const NodeInfo& info) {
  return std::find(info.nodeAnnotations.begin(), info.nodeAnnotations.end(), annotation) !=
         info.nodeAnnotations.end();
}

// Null comes back only when the root itself does not contain the span. After that the walk commits
// to one child per level and does not back up, so where siblings overlap the earlier one decides
// the result.
const HieAST* selectSmallestContaining(const RealSrcSpan& span, const HieAST& node) {
  if (!containsSpan(node.nodeSpan, span)) return nullptr;
  const HieAST* cur = &node;
  // Descend: the first child containing the span, as far as it goes.
  for (;;) {
    const HieAST* next = nullptr;
    for (const HieAST& c : cur->nodeChildren)
      if (containsSpan(c.nodeSpan, span)) {
        next = &c;
        break;
      }
    if (!next) return cur;
    cur = next;
  }
}

// Tests a node before its children, which is what makes the result outermost. A node that neither
// fits in the span nor contains it ends the search of its branch, even if the two overlap.
const HieAST* selectLargestContainedBy(const RealSrcSpan& span, const HieAST& node) {
  if (containsSpan(span, node.nodeSpan)) return &node;
  if (!containsSpan(node.nodeSpan, span)) return nullptr;
  for (const HieAST& c : node.nodeChildren)
    if (const HieAST* r = selectLargestContainedBy(span, c)) return r;
  return nullptr;
}

std::vector<const HieAST*> smallestContainingPoint(const HieASTs& asts, int line, int col) {
  std::vector<const HieAST*> out;
  for (const auto& [path, root] : asts.getAsts) {
    // A point is a span whose start and end coincide. It takes the path of the tree being
    // searched, so the same line and column are tried in each file.
    RealSrcSpan point{path, line, col, line, col};
    if (const HieAST* n = selectSmallestContaining(point, root)) out.push_back(n);
  }
  return out;
}

// Nothing is removed across trees: an identifier present at the point in two files is listed
// twice.
std::vector<Identifier> identifiersAtPoint(const HieASTs& asts, int line, int col) {
  std::vector<Identifier> out;
  for (const HieAST* n : smallestContainingPoint(asts, line, col))
    for (auto& [id, d] : getNodeIds(*n))
      out.push_back(id);
  return out;
}

RefMap generateReferencesMap(const HieASTs& asts) {
  RefMap refs;
  // An explicit stack keeps the depth of the tree off the call stack. Its pointers lead into
  // `asts`, which stays unchanged throughout.
  std::vector<const HieAST*> stack;
  for (auto it = asts.getAsts.rbegin(); it != asts.getAsts.rend(); ++it)
    stack.push_back(&it->second);
  while (!stack.empty()) {
    const HieAST* node = stack.back();
    stack.pop_back();
    // `getNodeIds` returns a fresh vector, so moving the details out of it leaves the tree intact.
    for (auto& [id, details] : getNodeIds(*node))
      refs[id].emplace_back(node->nodeSpan, std::move(details));
    // Pushed last to first, so that the first child is popped next. For a node with children B and
    // C, all of B's subtree is recorded before C.
    for (auto it = node->nodeChildren.rbegin(); it != node->nodeChildren.rend(); ++it)
      stack.push_back(&*it);
  }
  return refs;
}

// No value means that the context carries no scope at all, which differs from a list holding
// NoScope.
std::optional<std::vector<Scope>> getScopeFromContext(const ContextInfo& ctx) {
  return std::visit(
      [](const auto& x) -> std::optional<std::vector<Scope>> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ValBind>)
          return std::vector<Scope>{x.scope};
        else if constexpr (std::is_same_v<T, PatternBind>)
          return std::vector<Scope>{x.scope, x.patternScope};
        else if constexpr (std::is_same_v<T, ClassTyDecl> || std::is_same_v<T, Decl>)
          return std::vector<Scope>{ModuleScope{}};
        else if constexpr (std::is_same_v<T, TyVarBind>) {
          // The variable's own scope comes first, then the resolved ones. With an unresolved scope
          // the list has just the one entry.
          std::vector<Scope> out{x.scope};
          if (auto r = std::get_if<ResolvedScopes>(&x.tyVarScope))
            out.insert(out.end(), r->scopes.begin(), r->scopes.end());
          return out;
        } else if constexpr (std::is_same_v<T, EvidenceVarBind>)
          return std::vector<Scope>{x.scope};
        else
          return std::nullopt;
      },
      ctx);
}

// The result is also empty for a ValBind or PatternBind recorded without a span. Other contexts,
// such as Decl and ClassTyDecl, carry spans too, but those are not reported here.
std::optional<RealSrcSpan> getBindSiteFromContext(const ContextInfo& ctx) {
  if (auto v = std::get_if<ValBind>(&ctx)) return v->span;
  if (auto p = std::get_if<PatternBind>(&ctx)) return p->span;
  return std::nullopt;
}

bool isEvidenceContext(const ContextInfo& ctx) {
  return std::holds_alternative<EvidenceVarBind>(ctx) ||
         std::holds_alternative<EvidenceVarUse>(ctx);
}

std::vector<Name> availNames(const AvailInfo& avail) {
  if (auto a = std::get_if<Avail>(&avail)) {
    // A field exported on its own (9.2 on) is there by its selector, unless
    // duplicate fields mangled the selector's name.
    if (a->field && a->field->flIsOverloaded) return {};
    return {a->name};
  }
  const auto& tc = std::get<AvailTC>(avail);
  // The type's own name is not added: it appears only if it is among the pieces.
  std::vector<Name> out = tc.pieces;
  for (const FieldLabel& f : tc.fields)
    if (!f.flIsOverloaded) out.push_back(f.flSelector);
  return out;
}

std::vector<std::pair<SrcSpan, Name>> hieExportNames(const HieFile& file) {
  std::vector<std::pair<SrcSpan, Name>> out;
  // `availNames` returns a temporary, so its names can be moved out. The pair initialises its
  // first member before its second, so the span is copied before the name is moved from.
  for (const AvailInfo& a : file.hie_exports)
    for (Name& n : availNames(a))
      out.emplace_back(n.nameSrcSpan, std::move(n));
  return out;
}

} // namespace ghc
