// Type names and type references of a module's AST; see AtPoint.hpp.
#include "Ruvudizaraz/ODU/Spans/AtPoint.hpp"

#include "ghc/HieQuery.hpp"

#include <algorithm>
#include <cstddef>

namespace Ruvudizaraz::ODU::Spans {

namespace {

// A table's entries form a graph that is expanded as a tree here; sharing
// makes the tree larger than the table, and a corrupt table may loop. No real
// type comes near this many steps.
constexpr std::size_t kExpansionBudget = 1 << 20;

bool occurrenceOnly(const ghc::IdentifierDetails& d) {
  return std::all_of(d.identInfo.begin(), d.identInfo.end(), [](const ghc::ContextInfo& c) {
    return std::holds_alternative<ghc::Use>(c) || std::holds_alternative<ghc::EvidenceVarUse>(c);
  });
}

} // namespace

std::vector<ghc::Name> namesInType(const std::vector<ghc::HieTypeFlat>& table,
                                   ghc::TypeIndex index) {
  std::vector<ghc::Name> out;
  // A stack of indices still to visit, the next on top: left-to-right order
  // means pushing children in reverse.
  std::vector<ghc::TypeIndex> todo{index};
  std::size_t steps = 0;
  while (!todo.empty() && steps++ < kExpansionBudget) {
    ghc::TypeIndex i = todo.back();
    todo.pop_back();
    if (i < 0 || static_cast<std::size_t>(i) >= table.size()) continue;
    auto pushArgs = [&](const ghc::HieArgs& a) {
      for (auto it = a.args.rbegin(); it != a.args.rend(); ++it)
        todo.push_back(it->second);
    };
    std::visit(
        [&](const auto& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, ghc::HTyVarTy>) {
            out.push_back(t.var);
          } else if constexpr (std::is_same_v<T, ghc::HAppTy>) {
            pushArgs(t.args);
            todo.push_back(t.fun);
          } else if constexpr (std::is_same_v<T, ghc::HTyConApp>) {
            out.push_back(t.tyCon.ifaceTyConName);
            pushArgs(t.args);
          } else if constexpr (std::is_same_v<T, ghc::HForAllTy>) {
            out.push_back(t.var);
            todo.push_back(t.body);
          } else if constexpr (std::is_same_v<T, ghc::HFunTy>) {
            todo.push_back(t.res);
            todo.push_back(t.arg);
          } else if constexpr (std::is_same_v<T, ghc::HQualTy>) {
            // A constraint arrow is a function type with an invisible argument.
            todo.push_back(t.body);
            todo.push_back(t.pred);
          } else if constexpr (std::is_same_v<T, ghc::HCastTy>) {
            todo.push_back(t.ty);
          }
        },
        table[static_cast<std::size_t>(i)]);
  }
  return out;
}

TypeReferences computeTypeReferences(const ghc::HieASTs& asts,
                                     const std::vector<ghc::HieTypeFlat>& table) {
  TypeReferences out;
  for (const auto& [path, root] : asts.getAsts) {
    std::vector<const ghc::HieAST*> todo{&root};
    while (!todo.empty()) {
      const ghc::HieAST* node = todo.back();
      todo.pop_back();
      for (const auto& [ident, details] : ghc::getNodeIds(*node)) {
        if (occurrenceOnly(details) || !details.identType) continue;
        for (ghc::Name& n : namesInType(table, *details.identType))
          out[std::move(n)].push_back(node->nodeSpan);
      }
      for (auto it = node->nodeChildren.rbegin(); it != node->nodeChildren.rend(); ++it)
        todo.push_back(&*it);
    }
  }
  return out;
}

} // namespace Ruvudizaraz::ODU::Spans
