// Documentation values and their text forms; see Common.hpp.
#include "Ruvudizaraz/ODU/Spans/Common.hpp"

#include "ghc/IfaceSyntax.hpp"
#include "pretty/Show.hpp"

namespace Ruvudizaraz::ODU::Spans {

namespace {

std::optional<std::string> shownText(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return pretty::showString(*s);
}

} // namespace

SpanDoc emptySpanDoc() {
  return SpanDoc{SpanDocText{{}, {}}};
}

const SpanDocUris& spanDocUris(const SpanDoc& d) {
  return std::visit([](const auto& x) -> const SpanDocUris& { return x.uris; }, d.doc);
}

std::string showSpanDocUris(const SpanDocUris& u, int precedence) {
  return pretty::showRecord("SpanDocUris",
                            {{"spanDocUriDoc", pretty::showMaybe(shownText(u.spanDocUriDoc))},
                             {"spanDocUriSrc", pretty::showMaybe(shownText(u.spanDocUriSrc))}},
                            precedence);
}

std::string showSpanDoc(const SpanDoc& d, int precedence) {
  std::vector<std::string> shown;
  std::string ctor;
  if (const auto* s = std::get_if<SpanDocString>(&d.doc)) {
    ctor = "SpanDocString";
    for (const auto& doc : s->docs)
      shown.push_back("HsDocString " + pretty::showString(doc));
  } else {
    ctor = "SpanDocText";
    for (const auto& t : std::get<SpanDocText>(d.doc).texts)
      shown.push_back(pretty::showString(t));
  }
  return pretty::showParen(precedence >= 11, ctor + " " + pretty::showList(shown) + " " +
                                                 showSpanDocUris(spanDocUris(d), 11));
}

std::vector<std::string> spanDocUrisToMarkdown(const SpanDocUris& u) {
  std::vector<std::string> out;
  if (u.spanDocUriDoc) out.push_back("[Documentation](" + *u.spanDocUriDoc + ")");
  if (u.spanDocUriSrc) out.push_back("[Source](" + *u.spanDocUriSrc + ")");
  return out;
}

// ---- Things of the type environment ----------------------------------------

namespace {

using ThingKind = ghc::TyThing::Kind;

const ghc::IfaceConDecl* findCon(const ghc::IfaceData& d, const ghc::Name& n) {
  auto same = [&](const ghc::IfaceConDecl& c) { return c.ifConName.nameOccName == n.nameOccName; };
  if (const auto* dt = std::get_if<ghc::IfDataTyCon>(&d.ifCons)) {
    for (const auto& c : dt->cons)
      if (same(c)) return &c;
  } else if (const auto* nt = std::get_if<ghc::IfNewTyCon>(&d.ifCons)) {
    if (same(nt->con)) return &nt->con;
  }
  return nullptr;
}

// The type of a value or constructor from the declaration it comes from:
// its own, its class's (a method), its data type's (a constructor).
ghc::IfaceTypePtr valueType(const ghc::TyThing& thing) {
  if (!thing.decl) return nullptr;
  const ghc::OccName& occ = thing.name.nameOccName;
  return std::visit(
      [&](const auto& d) -> ghc::IfaceTypePtr {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, ghc::IfaceId>) {
          return d.ifName.nameOccName == occ ? d.ifType : nullptr;
        } else if constexpr (std::is_same_v<T, ghc::IfaceClass>) {
          for (const auto& op : d.ifSigs)
            if (op.name.nameOccName == occ) return ghc::classOpSelectorType(d, op);
          return nullptr;
        } else if constexpr (std::is_same_v<T, ghc::IfaceData>) {
          if (const auto* c = findCon(d, thing.name)) return ghc::dataConType(d, *c);
          return nullptr;
        } else {
          return nullptr;
        }
      },
      thing.decl->decl);
}

ghc::IfaceKind tyConKind(const ghc::TyThing& thing, ghc::NameCache& names) {
  if (!thing.decl) return ghc::wiredInTyConKind(thing.name, names);
  const ghc::IfaceDecl* decl = thing.decl.get();
  // An associated family is declared inside its class.
  if (ghc::ifaceDeclName(*decl).nameOccName != thing.name.nameOccName) {
    decl = nullptr;
    if (const auto* cls = std::get_if<ghc::IfaceClass>(&thing.decl->decl))
      for (const auto& at : cls->ifATs)
        if (at.decl && ghc::ifaceDeclName(*at.decl).nameOccName == thing.name.nameOccName)
          decl = at.decl.get();
    if (!decl) return nullptr;
  }
  if (std::holds_alternative<ghc::IfaceAxiom>(decl->decl) ||
      std::holds_alternative<ghc::IfacePatSyn>(decl->decl))
    return nullptr;
  return ghc::ifaceDeclKind(*decl, names);
}

} // namespace

std::optional<Id> safeTyThingId(const ghc::TyThing& thing) {
  if (thing.kind != ThingKind::AnId && thing.kind != ThingKind::AConLike) return std::nullopt;
  ghc::IfaceTypePtr t = valueType(thing);
  if (!t) return std::nullopt;
  return Id{thing.name, std::move(t)};
}

std::optional<ghc::IfaceTypePtr> safeTyThingType(const ghc::TyThing& thing, ghc::NameCache& names) {
  ghc::IfaceTypePtr t;
  switch (thing.kind) {
  case ThingKind::AnId:
  case ThingKind::AConLike:
    t = valueType(thing);
    break;
  case ThingKind::ATyCon:
    t = tyConKind(thing, names);
    break;
  case ThingKind::ACoAxiom:
    break;
  }
  if (!t) return std::nullopt;
  return t;
}

} // namespace Ruvudizaraz::ODU::Spans
