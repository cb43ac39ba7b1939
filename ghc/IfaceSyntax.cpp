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

namespace {

IfaceTypePtr substTyVars(const IfaceTypePtr& t,
                         const std::vector<std::pair<IfLclName, IfaceTypePtr>>& subst) {
  if (!t || subst.empty()) return t;
  auto args = [&](const IfaceAppArgs& as) {
    IfaceAppArgs out;
    for (const auto& a : as)
      out.push_back({substTyVars(a.type, subst), a.flag});
    return out;
  };
  return std::visit(
      [&](const auto& n) -> IfaceTypePtr {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, IfaceTyVar>) {
          for (const auto& [v, ty] : subst)
            if (v == n.name) return ty;
          return t;
        } else if constexpr (std::is_same_v<T, IfaceTyConApp>) {
          return mkIfaceType(IfaceTyConApp{n.tc, args(n.args)});
        } else if constexpr (std::is_same_v<T, IfaceTupleTy>) {
          return mkIfaceType(IfaceTupleTy{n.sort, n.promoted, args(n.args)});
        } else if constexpr (std::is_same_v<T, IfaceAppTy>) {
          return mkIfaceType(IfaceAppTy{substTyVars(n.fun, subst), args(n.args)});
        } else if constexpr (std::is_same_v<T, IfaceFunTy>) {
          return mkIfaceType(IfaceFunTy{n.flag, substTyVars(n.mult, subst),
                                        substTyVars(n.arg, subst), substTyVars(n.res, subst)});
        } else {
          return t; // binders are not substituted under (GHC does the same here)
        }
      },
      t->node);
}

} // namespace

IfaceTypePtr dataConType(const IfaceData& parent, const IfaceConDecl& con) {
  IfaceAppArgs resArgs;
  for (const auto& b : parent.ifBinders) {
    IfaceTypePtr v = mkIfaceType(IfaceTyVar{ifaceBndrName(b.var)});
    for (const auto& [name, ty] : con.ifConEqSpec)
      if (name == ifaceBndrName(b.var)) v = ty;
    ArgFlag flag = ArgFlag::Required;
    if (isInvisibleTyConBinder(b))
      flag = std::holds_alternative<NamedTCB>(b.vis) ? std::get<NamedTCB>(b.vis).flag
                                                     : ArgFlag::Specified;
    resArgs.push_back({std::move(v), flag});
  }
  IfaceTypePtr res;
  if (const auto* inst = std::get_if<IfDataInstance>(&parent.ifParent)) {
    // A data instance's constructors build the family applied to its patterns.
    std::vector<std::pair<IfLclName, IfaceTypePtr>> subst;
    for (std::size_t i = 0; i < parent.ifBinders.size() && i < resArgs.size(); ++i)
      subst.emplace_back(ifaceBndrName(parent.ifBinders[i].var), resArgs[i].type);
    IfaceAppArgs famArgs;
    for (const auto& a : inst->args)
      famArgs.push_back({substTyVars(a.type, subst), a.flag});
    res = mkIfaceType(IfaceTyConApp{inst->family, std::move(famArgs)});
  } else {
    res = mkIfaceType(IfaceTyConApp{IfaceTyCon{parent.ifName, {}}, std::move(resArgs)});
  }
  for (auto it = con.ifConArgTys.rbegin(); it != con.ifConArgTys.rend(); ++it)
    res = mkIfaceType(IfaceFunTy{AnonArgFlag::VisArg, nullptr, it->second, std::move(res)});
  for (auto it = con.ifConCtxt.rbegin(); it != con.ifConCtxt.rend(); ++it)
    res = mkIfaceType(IfaceFunTy{AnonArgFlag::InvisArg, nullptr, *it, std::move(res)});
  return mkIfaceForAllTys(con.ifConUserTvBinders, std::move(res));
}

IfaceTypePtr ifaceValueType(const ModIface& iface, std::string_view occ) {
  const std::string builder = "$b" + std::string(occ);
  IfaceTypePtr patSynBuilder;
  for (const auto& [fp, d] : iface.mi_decls) {
    if (const auto* id = std::get_if<IfaceId>(&d.decl)) {
      std::string_view n = id->ifName.nameOccName.occNameFS.view();
      if (n == occ) return id->ifType;
      if (n == builder) patSynBuilder = id->ifType;
    } else if (const auto* cls = std::get_if<IfaceClass>(&d.decl)) {
      for (const auto& op : cls->ifSigs)
        if (op.name.nameOccName.occNameFS.view() == occ) return classOpSelectorType(*cls, op);
    } else if (const auto* data = std::get_if<IfaceData>(&d.decl)) {
      const std::vector<IfaceConDecl>* cons = nullptr;
      std::vector<IfaceConDecl> one;
      if (const auto* dt = std::get_if<IfDataTyCon>(&data->ifCons))
        cons = &dt->cons;
      else if (const auto* nt = std::get_if<IfNewTyCon>(&data->ifCons))
        one = {nt->con}, cons = &one;
      if (cons)
        for (const auto& c : *cons)
          if (c.ifConName.nameOccName.occNameFS.view() == occ) return dataConType(*data, c);
    }
  }
  return patSynBuilder;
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
