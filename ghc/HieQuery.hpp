// Queries over `.hie` ASTs: node information by origin and its merge, the
// smallest nodes enclosing a point, identifiers at a point, the reference map,
// scopes and bind sites from context information, and exported names.
// Pure functions over plain values; safe from any thread. They rely on the
// order invariants of HieTypes.hpp (sets and maps ascending), which the reader
// establishes.
#pragma once

#include "ghc/HieTypes.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace ghc {

// The node's information under one origin, if any.
const NodeInfo* sourceNodeInfo(const HieAST& node);
const NodeInfo* generatedNodeInfo(const HieAST& node);

// A node holding `info` under GeneratedInfo only.
HieAST mkAstNode(NodeInfo info, RealSrcSpan span, std::vector<HieAST> children);

// Two details of one identifier: the first known type, the union of contexts.
IdentifierDetails combineIdentifierDetails(const IdentifierDetails& a, const IdentifierDetails& b);
// Annotations united, type lists merged ascending without duplicates,
// identifier maps united with details combined (left first).
NodeInfo combineNodeInfo(const NodeInfo& a, const NodeInfo& b);
// The node's information merged over its origins, source first.
NodeInfo nodeInfoPrime(const HieAST& node);
// The identifier part of `nodeInfoPrime`.
std::vector<std::pair<Identifier, IdentifierDetails>> getNodeIds(const HieAST& node);
bool isAnnotationInNodeInfo(const NodeAnnotation& annotation, const NodeInfo& info);

// The innermost node whose span contains `span`, or null.
const HieAST* selectSmallestContaining(const RealSrcSpan& span, const HieAST& node);
// The outermost nodes contained in `span`: the first one found, or null.
const HieAST* selectLargestContainedBy(const RealSrcSpan& span, const HieAST& node);
// For each tree (in path order), the innermost node containing the point at
// 1-based `line` and `col` in that tree's file; trees without one are skipped.
std::vector<const HieAST*> smallestContainingPoint(const HieASTs& asts, int line, int col);
// The identifiers of those nodes, merged over origins, tree by tree.
std::vector<Identifier> identifiersAtPoint(const HieASTs& asts, int line, int col);

// Every occurrence of every identifier: its node's span and the details
// there, in tree order (a node before its children, children in order).
using RefMap = std::map<Identifier, std::vector<std::pair<RealSrcSpan, IdentifierDetails>>>;
RefMap generateReferencesMap(const HieASTs& asts);

// The scopes a context gives its name (none for a plain use), and the span of
// the whole binding where one is recorded.
std::optional<std::vector<Scope>> getScopeFromContext(const ContextInfo& ctx);
std::optional<RealSrcSpan> getBindSiteFromContext(const ContextInfo& ctx);
bool isEvidenceContext(const ContextInfo& ctx);

// The names an export stands for: the name itself, or a type's pieces and
// the selectors of its fields that are not overloaded (a field exported on
// its own likewise).
std::vector<Name> availNames(const AvailInfo& avail);
// (span of the name, name) for each exported name, in order.
std::vector<std::pair<SrcSpan, Name>> hieExportNames(const HieFile& file);

} // namespace ghc
