// Name lookup through interfaces.
#include "Ruvudizaraz/ODU/Core/Compile/LookupName.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Docs.hpp"

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

using Kind = ghc::TyThing::Kind;

// Names are compared by occurrence name and module name, not by unit: the caller has already
// chosen the interface by the name's module. A name without a module matches nothing.
bool sameEntity(const ghc::Name& a, const ghc::Name& b) {
  return a.nameOccName == b.nameOccName && a.nameModule && b.nameModule &&
         a.nameModule->moduleName == b.nameModule->moduleName;
}

// A wired-in thing's kind from its name's namespace.
Kind kindOfNamespace(ghc::NameSpace ns) {
  switch (ns) {
  case ghc::NameSpace::TcClsName:
    return Kind::ATyCon;
  case ghc::NameSpace::DataName:
    return Kind::AConLike;
  default:
    return Kind::AnId;
  }
}

} // namespace

// Visits the declarations in order and lists each parent before its members. A data type T with
// constructors A and B gives T, A and B, all three pointing to the declaration of T.
std::vector<ghc::TyThing> ifaceTyThings(const ghc::ModIface& iface) {
  std::vector<ghc::TyThing> out;
  for (const auto& [fp, d] : iface.mi_decls) {
    // One copy per declaration, shared by its entities, so the results stay valid after the
    // interface is gone.
    auto decl = std::make_shared<const ghc::IfaceDecl>(d);
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, ghc::IfaceId>) {
            out.push_back({Kind::AnId, x.ifName, decl});
          } else if constexpr (std::is_same_v<T, ghc::IfaceAxiom>) {
            out.push_back({Kind::ACoAxiom, x.ifName, decl});
          } else if constexpr (std::is_same_v<T, ghc::IfacePatSyn>) {
            out.push_back({Kind::AConLike, x.ifName, decl});
          } else if constexpr (std::is_same_v<T, ghc::IfaceClass>) {
            out.push_back({Kind::ATyCon, x.ifName, decl});
            for (const auto& op : x.ifSigs)
              out.push_back({Kind::AnId, op.name, decl});
          } else if constexpr (std::is_same_v<T, ghc::IfaceData>) {
            out.push_back({Kind::ATyCon, x.ifName, decl});
            auto con = [&](const ghc::IfaceConDecl& c) {
              out.push_back({Kind::AConLike, c.ifConName, decl});
            };
            // A type whose constructors are in neither form adds only the type itself.
            if (auto* dt = std::get_if<ghc::IfDataTyCon>(&x.ifCons))
              for (const auto& c : dt->cons)
                con(c);
            else if (auto* nt = std::get_if<ghc::IfNewTyCon>(&x.ifCons))
              con(nt->con);
          } else {
            // The remaining declaration forms are listed as type constructors.
            out.push_back({Kind::ATyCon, x.ifName, decl});
          }
        },
        d.decl);
  }
  return out;
}

// Tries the session's loaded modules, then the interface on disk, then the wired-in fallback, and
// stops at the first match.
std::optional<ghc::TyThing> lookupName(const GHC::Compat::HscEnv& session, ghc::IfaceCache& ifaces,
                                       const ghc::Name& name) {
  if (!name.isExternalName() || !name.nameModule) return std::nullopt;
  auto find = [&](const ghc::ModIface& iface) -> std::optional<ghc::TyThing> {
    for (auto& t : ifaceTyThings(iface))
      if (sameEntity(t.name, name)) return t;
    return std::nullopt;
  };
  // What the session has loaded already.
  const std::string unit = name.nameModule->moduleUnit.unitId.unitIdFS.str();
  // A module that is not loaded, has no interface or does not declare the name is no final answer;
  // the search goes on to the interface file.
  if (auto u = session.hsc_HUG.find(unit); u != session.hsc_HUG.end())
    if (auto m = u->second.find(name.nameModule->moduleName.moduleNameFS.str());
        m != u->second.end() && m->second->hm_iface)
      if (auto t = find(*m->second->hm_iface)) return t;
  // A missing path, a failed read and an undeclared name all leave this empty, so each of them
  // still reaches the wired-in case. An entity made there has a null declaration, which callers
  // must check before using it.
  std::optional<ghc::TyThing> found;
  if (auto path = moduleInterfacePath(session, *name.nameModule)) {
    auto iface = ifaces.get(*path);
    if (iface && iface.value()) found = find(*iface.value());
  }
  if (found) return found;
  // A wired-in name stands for its thing even where no interface declares it.
  if (name.isWiredInName())
    return ghc::TyThing{kindOfNamespace(name.nameOccName.occNameSpace), name, nullptr};
  return std::nullopt;
}

} // namespace Ruvudizaraz::ODU::Core::Compile
