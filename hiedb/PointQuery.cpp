// Point queries over a loaded `.hie` file.
#include "hiedb/PointQuery.hpp"

#include "hiedb/TypeNames.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace hiedb {

namespace {

// Finds what stands at a position of a loaded `.hie` file. nodesAtPoint takes each tree down to
// its smallest node that covers the range, and the name, type and description queries all start
// from those nodes. They look at that node alone, not at its parents, so a point on a node without
// identifiers gives no names. Both source and generated information is read, whereas indexing uses
// the source part only. The node pointers lead into the HieFile, which must outlive them.
bool before(int l1, int c1, int l2, int c2) {
  return l1 < l2 || (l1 == l2 && c1 <= c2);
}

// Both ends count as inside: 3:5-3:9 covers the points 3:5 and 3:9 but not 3:10. Lines are
// compared before columns, so 2:10-4:3 covers 3:50.
bool covers(const ghc::RealSrcSpan& s, Position a, Position b) {
  return before(s.srcSpanStartLine, s.srcSpanStartCol, a.line, a.col) &&
         before(b.line, b.col, s.srcSpanEndLine, s.srcSpanEndCol);
}

// Answers null when even the root does not cover the range; otherwise it goes down one level per
// round until no child covers it.
const ghc::HieAST* smallestContaining(const ghc::HieAST& root, Position a, Position b) {
  if (!covers(root.nodeSpan, a, b)) return nullptr;
  const ghc::HieAST* node = &root;
  for (bool descended = true; descended;) {
    descended = false;
    // The first covering child is taken and its siblings are not tried. Where 3:1-3:5 and 3:5-3:9
    // touch, the point 3:5 therefore goes to the earlier one.
    for (const auto& child : node->nodeChildren)
      if (covers(child.nodeSpan, a, b)) {
        node = &child;
        descended = true;
        // The loop runs over the old node's children, so it has to stop here and start again on
        // the new node.
        break;
      }
  }
  return node;
}

std::string spanText(const ghc::RealSrcSpan& s) {
  return fmt::format("{}:{}-{}:{}", s.srcSpanStartLine, s.srcSpanStartCol, s.srcSpanEndLine,
                     s.srcSpanEndCol);
}

// The last branch is the fallback for every kind not named before it, so a kind added to
// ContextInfo needs its own branch or it will print as EvidenceVarUse.
std::string contextText(const ghc::ContextInfo& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ghc::Use>)
          return "Use";
        else if constexpr (std::is_same_v<T, ghc::MatchBind>)
          return "MatchBind";
        else if constexpr (std::is_same_v<T, ghc::IEThing>)
          return "IEThing";
        else if constexpr (std::is_same_v<T, ghc::TyDecl>)
          return "TyDecl";
        else if constexpr (std::is_same_v<T, ghc::ValBind>)
          return "ValBind";
        else if constexpr (std::is_same_v<T, ghc::PatternBind>)
          return "PatternBind";
        else if constexpr (std::is_same_v<T, ghc::ClassTyDecl>)
          return "ClassTyDecl";
        else if constexpr (std::is_same_v<T, ghc::Decl>)
          return "Decl";
        else if constexpr (std::is_same_v<T, ghc::TyVarBind>)
          return "TyVarBind";
        else if constexpr (std::is_same_v<T, ghc::RecField>)
          return "RecField";
        else if constexpr (std::is_same_v<T, ghc::EvidenceVarBind>)
          return "EvidenceVarBind";
        else
          return "EvidenceVarUse";
      },
      c);
}

template <class F> void forEachInfo(const ghc::HieAST& node, F&& f) {
  for (const auto& [origin, info] : node.sourcedNodeInfo.getSourcedNodeInfo)
    f(origin, info);
}

} // namespace

std::vector<const ghc::HieAST*> nodesAtPoint(const ghc::HieFile& file, Position start,
                                             std::optional<Position> end) {
  std::vector<const ghc::HieAST*> out;
  // Without an end the start serves as both ends, which asks for a single point.
  for (const auto& [path, root] : file.hie_asts.getAsts)
    if (const auto* n = smallestContaining(root, start, end.value_or(start))) out.push_back(n);
  return out;
}

std::vector<ghc::Name> namesAtPoint(const ghc::HieFile& file, Position start,
                                    std::optional<Position> end) {
  // Repeats are found by a linear search, which keeps the order in which names were first met,
  // also across trees.
  std::vector<ghc::Name> out;
  for (const auto* node : nodesAtPoint(file, start, end))
    forEachInfo(*node, [&](ghc::NodeOrigin, const ghc::NodeInfo& info) {
      for (const auto& [ident, details] : info.nodeIdentifiers)
        if (const auto* n = std::get_if<ghc::Name>(&ident))
          if (std::find(out.begin(), out.end(), *n) == out.end()) out.push_back(*n);
    });
  return out;
}

std::vector<ghc::TypeIndex> typesAtPoint(const ghc::HieFile& file, Position start,
                                         std::optional<Position> end) {
  std::vector<ghc::TypeIndex> out;
  // Compares indexes into the file's type table, not the types themselves, so two entries that
  // render alike are both kept.
  auto add = [&](ghc::TypeIndex t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  for (const auto* node : nodesAtPoint(file, start, end))
    forEachInfo(*node, [&](ghc::NodeOrigin, const ghc::NodeInfo& info) {
      for (auto t : info.nodeType)
        add(t);
      for (const auto& [ident, details] : info.nodeIdentifiers)
        if (details.identType) add(*details.identType);
    });
  return out;
}

// Answers an empty string when no tree covers the point.
std::string describePoint(const ghc::HieFile& file, Position start, std::optional<Position> end) {
  std::string out;
  for (const auto* node : nodesAtPoint(file, start, end)) {
    out += fmt::format("Span: {}\n", spanText(node->nodeSpan));
    forEachInfo(*node, [&](ghc::NodeOrigin origin, const ghc::NodeInfo& info) {
      out += origin == ghc::NodeOrigin::SourceInfo ? "Source:\n" : "Generated:\n";
      for (const auto& [con, ty] : info.nodeAnnotations)
        out += fmt::format("  Annotation: {} {}\n", con.view(), ty.view());
      for (auto t : info.nodeType)
        out += fmt::format("  Type: {}\n", renderType(file.hie_types, t));
      for (const auto& [ident, details] : info.nodeIdentifiers) {
        std::string what;
        if (const auto* m = std::get_if<ghc::ModuleName>(&ident)) {
          what = fmt::format("module {}", m->moduleNameFS.view());
        } else {
          // Relies on an identifier being either a module name or a Name; std::get throws for
          // anything else.
          const auto& n = std::get<ghc::Name>(ident);
          what = fmt::format("{} {}", nameSpaceName(n.nameOccName.occNameSpace),
                             n.nameOccName.occNameFS.view());
          if (n.nameModule) what += fmt::format(" from {}", ghc::moduleString(*n.nameModule));
        }
        std::vector<std::string> ctx;
        for (const auto& c : details.identInfo)
          ctx.push_back(contextText(c));
        // The line is put together as kind and name, then module, type and contexts; a part the
        // identifier lacks is left out with its punctuation.
        out += fmt::format("  Identifier: {}", what);
        if (details.identType)
          out += fmt::format(" :: {}", renderType(file.hie_types, *details.identType));
        if (!ctx.empty()) out += fmt::format(" [{}]", fmt::join(ctx, ", "));
        out += "\n";
      }
    });
  }
  return out;
}

} // namespace hiedb
