// Small helpers over interface types shared by the reader, the converters and
// the printer.
#include "ghc/IfaceType.hpp"

namespace ghc {

// Gives uniform access to the two forms of binder and folds binder lists into nested types. The
// accessors return references into the binder they are given, so it must outlive them. Both folds
// walk the list from its end, because the last binder lies innermost: for a and b, b is wrapped
// first and a ends up outside.
const IfLclName& ifaceBndrName(const IfaceBndr& b) {
  return std::visit([](const auto& x) -> const IfLclName& { return x.name; }, b);
}

const IfaceTypePtr& ifaceBndrType(const IfaceBndr& b) {
  if (const auto* id = std::get_if<IfaceIdBndr>(&b)) return id->type;
  return std::get<IfaceTvBndr>(b).kind;
}

// Named binders count as invisible for both Inferred and Specified; only Required is visible.
bool isInvisibleTyConBinder(const IfaceTyConBinder& b) {
  if (const auto* a = std::get_if<AnonTCB>(&b.vis)) return a->flag == AnonArgFlag::InvisArg;
  return isInvisibleArgFlag(std::get<NamedTCB>(b.vis).flag);
}

// A name without a module never matches, whatever its text.
bool isNamed(const Name& n, std::string_view module, std::string_view occ) {
  return n.nameModule && n.nameOccName.occNameFS.view() == occ &&
         n.nameModule->moduleName.moduleNameFS.view() == module;
}

IfaceTypePtr mkIfaceForAllTys(const std::vector<IfaceForAllBndr>& bndrs, IfaceTypePtr ty) {
  for (auto it = bndrs.rbegin(); it != bndrs.rend(); ++it)
    ty = mkIfaceType(IfaceForAllTy{*it, std::move(ty)});
  return ty;
}

// Anonymous binders become arrows and named ones foralls, so a later kind can mention only a named
// binder.
IfaceKind mkIfaceTyConKind(const std::vector<IfaceTyConBinder>& bndrs, IfaceKind res) {
  for (auto it = bndrs.rbegin(); it != bndrs.rend(); ++it) {
    if (const auto* a = std::get_if<AnonTCB>(&it->vis)) {
      // A null multiplicity stands for `Many`: kinds are never linear.
      res = mkIfaceType(IfaceFunTy{a->flag, nullptr, ifaceBndrType(it->var), std::move(res)});
    } else {
      res = mkIfaceType(IfaceForAllTy{IfaceForAllBndr{it->var, std::get<NamedTCB>(it->vis).flag},
                                      std::move(res)});
    }
  }
  return res;
}

} // namespace ghc
