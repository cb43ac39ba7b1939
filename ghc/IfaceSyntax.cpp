// Lookups and derived values over decoded interfaces.
#include "ghc/IfaceSyntax.hpp"

#include <fmt/format.h>

namespace ghc {

std::string Fingerprint::text() const {
  return fmt::format("{:016x}{:016x}", hi, lo);
}

const Name& availName(const AvailInfo& a) {
  return std::visit([](const auto& x) -> const Name& { return x.name; }, a);
}

const Name& ifaceDeclName(const IfaceDecl& d) {
  return std::visit([](const auto& x) -> const Name& { return x.ifName; }, d.decl);
}

IfaceTypePtr classOpSelectorType(const IfaceClass& cls, const IfaceClassOp& op) {
  // GHC's selector type: forall <class binders, made invisible>. C tvs => op.
  std::vector<IfaceForAllBndr> bndrs;
  IfaceAppArgs args;
  for (const auto& b : cls.ifBinders) {
    ArgFlag flag = ArgFlag::Specified;
    if (const auto* n = std::get_if<NamedTCB>(&b.vis); n && n->flag == ArgFlag::Inferred)
      flag = ArgFlag::Inferred;
    bndrs.push_back(IfaceForAllBndr{b.var, flag});
    ArgFlag argFlag = isInvisibleTyConBinder(b) ? flag : ArgFlag::Required;
    args.push_back(IfaceAppArg{mkIfaceType(IfaceTyVar{ifaceBndrName(b.var)}), argFlag});
  }
  IfaceTypePtr pred = mkIfaceType(IfaceTyConApp{IfaceTyCon{cls.ifName, {}}, std::move(args)});
  IfaceTypePtr body =
      mkIfaceType(IfaceFunTy{AnonArgFlag::InvisArg, nullptr, std::move(pred), op.type});
  return mkIfaceForAllTys(bndrs, std::move(body));
}

const std::string* lookupDeclDoc(const ModIface& iface, const Name& n) {
  for (const auto& [k, v] : iface.mi_decl_docs)
    if (k == n) return &v;
  return nullptr;
}

const std::map<int, std::string>* lookupArgDocs(const ModIface& iface, const Name& n) {
  for (const auto& [k, v] : iface.mi_arg_docs)
    if (k == n) return &v;
  return nullptr;
}

const IfaceDecl* lookupDecl(const ModIface& iface, const OccName& occ) {
  for (const auto& [fp, d] : iface.mi_decls)
    if (ifaceDeclName(d).nameOccName == occ) return &d;
  return nullptr;
}

} // namespace ghc
