// Lookups and derived values over decoded interfaces.
#include "ghc/IfaceSyntax.hpp"

#include "ghc/KnownKey.hpp"

#include <fmt/format.h>

namespace ghc {

// Answers questions about a decoded ModIface by scanning its declaration and documentation lists
// in order, and builds types and kinds the declarations hold only in pieces. ifaceValueType finds
// a term-level name and hands class methods to classOpSelectorType and constructors to
// dataConType. ifaceTypeKind does the same for type-level names through ifaceDeclKind, while
// wiredInTyConKind parses a kind string from the known-key table with KindReader. Built types
// share subtrees through shared_ptr, and a null pointer means no answer. Documentation lookups
// instead return either a failure value or the docs found.
std::string Fingerprint::text() const {
  // Each half is padded to 16 digits, so hi = 1 and lo = 2 keep their leading zeros and the text
  // is 32 characters long whatever the values.
  return fmt::format("{:016x}{:016x}", hi, lo);
}

// The lambda's explicit reference return type matters: without it the visitor would return a copy
// and this function a dangling reference.
const Name& availName(const AvailInfo& a) {
  return std::visit([](const auto& x) -> const Name& { return x.name; }, a);
}

// Works because every alternative of IfaceDecl names its field ifName; a new kind of declaration
// must do so too. The reference lives as long as d.
const Name& ifaceDeclName(const IfaceDecl& d) {
  return std::visit([](const auto& x) -> const Name& { return x.ifName; }, d.decl);
}

IfaceTypePtr classOpSelectorType(const IfaceClass& cls, const IfaceClassOp& op) {
  // GHC's selector type: forall <class binders, made invisible>. C tvs => op.
  std::vector<IfaceForAllBndr> bndrs;
  IfaceAppArgs args;
  for (const auto& b : cls.ifBinders) {
    // A visible class binder still becomes Specified in the forall, since a selector's caller does
    // not pass it as an ordinary argument; only Inferred is carried over.
    ArgFlag flag = ArgFlag::Specified;
    if (const auto* n = std::get_if<NamedTCB>(&b.vis); n && n->flag == ArgFlag::Inferred)
      flag = ArgFlag::Inferred;
    bndrs.push_back(IfaceForAllBndr{b.var, flag});
    // The class's own application keeps the binder's real visibility. With an inferred k and an
    // ordinary a, the forall binds k as Inferred and a as Specified, while the constraint's
    // arguments are k Inferred and a Required.
    ArgFlag argFlag = isInvisibleTyConBinder(b) ? flag : ArgFlag::Required;
    args.push_back(IfaceAppArg{mkIfaceType(IfaceTyVar{ifaceBndrName(b.var)}), argFlag});
  }
  IfaceTypePtr pred = mkIfaceType(IfaceTyConApp{IfaceTyCon{cls.ifName, {}}, std::move(args)});
  // An invisible argument makes this arrow a constraint arrow; the null multiplicity stands for an
  // unrestricted one.
  IfaceTypePtr body =
      mkIfaceType(IfaceFunTy{AnonArgFlag::InvisArg, nullptr, std::move(pred), op.type});
  return mkIfaceForAllTys(bndrs, std::move(body));
}

namespace {

// Replaces variables by name, rebuilding the nodes on the way down and sharing the rest.
// Replacements are inserted as they are and not substituted again, so mapping a to b and b to a
// swaps the two rather than looping.
IfaceTypePtr substTyVars(const IfaceTypePtr& t,
                         const std::vector<std::pair<IfLclName, IfaceTypePtr>>& subst) {
  // Null children occur in normal types, such as the multiplicity of an arrow, so they must pass
  // through unchanged.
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
                                        substTyVars(n.arg, subst), substTyVars(n.res, subst),
                                        n.toConstraint});
        } else {
          return t; // binders are not substituted under (GHC does the same here)
        }
      },
      t->node);
}

} // namespace

// Builds the type from the inside out: the result type first, then the fields, the context and the
// foralls around it.
IfaceTypePtr dataConType(const IfaceData& parent, const IfaceConDecl& con) {
  IfaceAppArgs resArgs;
  for (const auto& b : parent.ifBinders) {
    IfaceTypePtr v = mkIfaceType(IfaceTyVar{ifaceBndrName(b.var)});
    // An equality fixes a parameter for this constructor: for a parent T with binder a and the
    // equality a ~ Int, the result is T Int instead of T a.
    for (const auto& [name, ty] : con.ifConEqSpec)
      if (name == ifaceBndrName(b.var)) v = ty;
    ArgFlag flag = ArgFlag::Required;
    // Anonymous invisible binders carry no ArgFlag of their own, so they count as Specified; named
    // ones keep theirs.
    if (isInvisibleTyConBinder(b))
      flag = std::holds_alternative<NamedTCB>(b.vis) ? std::get<NamedTCB>(b.vis).flag
                                                     : ArgFlag::Specified;
    resArgs.push_back({std::move(v), flag});
  }
  IfaceTypePtr res;
  if (const auto* inst = std::get_if<IfDataInstance>(&parent.ifParent)) {
    // A data instance's constructors build the family applied to its patterns.
    std::vector<std::pair<IfLclName, IfaceTypePtr>> subst;
    // resArgs runs parallel to ifBinders and already has the equalities applied, so each binder
    // maps to its refined type. If the family's argument is [a] and the constructor has a ~ Int,
    // the result mentions [Int].
    for (std::size_t i = 0; i < parent.ifBinders.size() && i < resArgs.size(); ++i)
      subst.emplace_back(ifaceBndrName(parent.ifBinders[i].var), resArgs[i].type);
    IfaceAppArgs famArgs;
    for (const auto& a : inst->args)
      famArgs.push_back({substTyVars(a.type, subst), a.flag});
    res = mkIfaceType(IfaceTyConApp{inst->family, std::move(famArgs)});
  } else {
    res = mkIfaceType(IfaceTyConApp{IfaceTyCon{parent.ifName, {}}, std::move(resArgs)});
  }
  // Wrapping in reverse leaves the first field outermost: for fields A and B, B -> res is built
  // first, then A -> B -> res. The stored multiplicity, it->first, is dropped in favour of a null
  // one.
  for (auto it = con.ifConArgTys.rbegin(); it != con.ifConArgTys.rend(); ++it)
    res = mkIfaceType(IfaceFunTy{AnonArgFlag::VisArg, nullptr, it->second, std::move(res)});
  // Runs after the fields so that the constraints end up to their left, as in C => A -> B -> res.
  for (auto it = con.ifConCtxt.rbegin(); it != con.ifConCtxt.rend(); ++it)
    res = mkIfaceType(IfaceFunTy{AnonArgFlag::InvisArg, nullptr, *it, std::move(res)});
  return mkIfaceForAllTys(con.ifConUserTvBinders, std::move(res));
}

// Returns the first match in declaration order. Constructors and methods are searched inside their
// parent declarations, and their types are assembled on demand.
IfaceTypePtr ifaceValueType(const ModIface& iface, std::string_view occ) {
  const std::string builder = "$b" + std::string(occ);
  // A builder match is only remembered, because a later declaration may carry the exact name and
  // takes precedence. For occ "P" the scan notes "$bP" and returns it only if nothing named "P"
  // turns up.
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
      // A newtype holds one constructor rather than a vector, so it is copied here to share the
      // loop below; this vector must outlive the use of cons.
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

// The three declarations that store a result kind share one path. A class stores none, so its
// result has to be made from the cache's Constraint name.
IfaceKind ifaceDeclKind(const IfaceDecl& d, const NameCache& names) {
  if (const auto* x = std::get_if<IfaceData>(&d.decl))
    return mkIfaceTyConKind(x->ifBinders, x->ifResKind);
  if (const auto* x = std::get_if<IfaceSynonym>(&d.decl))
    return mkIfaceTyConKind(x->ifBinders, x->ifResKind);
  if (const auto* x = std::get_if<IfaceFamily>(&d.decl))
    return mkIfaceTyConKind(x->ifBinders, x->ifResKind);
  const auto* x = std::get_if<IfaceClass>(&d.decl);
  // Both conditions are needed: x is null for values, axioms and pattern synonyms, and without a
  // chosen known-key version there is no table to search.
  if (auto v = names.knownKeys(); x && v) {
    for (const auto& k : knownKeyTable(*v)) {
      if (k.module != "GHC.Types" || k.occ != "Constraint" || k.nameSpace != NameSpace::TcClsName)
        continue;
      auto constraint = names.knownKeyName(mkUnique(k.tag, k.number));
      // The table has the entry but the cache cannot supply its name, so the search ends and the
      // kind is null.
      if (!constraint) break;
      return mkIfaceTyConKind(x->ifBinders,
                              mkIfaceType(IfaceTyConApp{IfaceTyCon{*constraint, {}}, {}}));
    }
  }
  return nullptr;
}

namespace {

// Reads the generator's prefix form of a kind, token by token; any token out
// of place (or a known key the cache does not know) gives null.
class KindReader {
public:
  KindReader(std::string_view text, NameCache& names) : text_(text), names_(names) {}

  // The first token picks the node and fixes how many operands follow, so no brackets are needed.
  // "f v a v b" reads f, then the variables a and b, and gives a -> b. Operands must be read in
  // exactly this order, since each call consumes text_.
  IfaceTypePtr read(int depth = 0) {
    // Bounds the recursion, so a deeply nested string gives null instead of exhausting the stack.
    if (depth > 64) return nullptr;
    std::string_view t = token();
    if (t == "v") return var(token());
    if (t == "a") {
      auto f = read(depth + 1);
      auto x = read(depth + 1);
      if (!f || !x) return nullptr;
      return mkIfaceType(IfaceAppTy{std::move(f), {{std::move(x), ArgFlag::Required}}});
    }
    if (t == "c" || t == "p") {
      // Declarators initialise from left to right, so the tag, number and argument count are
      // consumed in that order. The tag must fit in one byte for the cast below.
      auto tag = number(), num = number(), n = number();
      if (!tag || !num || !n || *tag > 255) return nullptr;
      auto name = names_.knownKeyName(mkUnique(static_cast<char>(*tag), *num));
      if (!name) return nullptr;
      IfaceAppArgs args;
      // A count larger than the text provides ends quickly: at the end of the text token() gives
      // an empty view, read() returns null and the loop stops.
      for (std::uint64_t i = 0; i < *n; ++i) {
        auto a = read(depth + 1);
        if (!a) return nullptr;
        args.push_back({std::move(a), ArgFlag::Required});
      }
      IfaceTyConInfo info;
      if (t == "p") info.ifaceTyConIsPromoted = PromotionFlag::IsPromoted;
      return mkIfaceType(IfaceTyConApp{IfaceTyCon{*name, info}, std::move(args)});
    }
    if (t == "f" || t == "q") {
      auto a = read(depth + 1);
      auto r = read(depth + 1);
      if (!a || !r) return nullptr;
      return mkIfaceType(IfaceFunTy{t == "f" ? AnonArgFlag::VisArg : AnonArgFlag::InvisArg, nullptr,
                                    std::move(a), std::move(r)});
    }
    if (t == "A") {
      // The binder's name and flag come before its kind and body. Flags other than "r" and "i" are
      // read as Specified.
      std::string_view v = token(), f = token();
      auto k = read(depth + 1);
      auto body = read(depth + 1);
      if (v.empty() || !k || !body) return nullptr;
      ArgFlag flag = f == "r"   ? ArgFlag::Required
                     : f == "i" ? ArgFlag::Inferred
                                : ArgFlag::Specified;
      return mkIfaceType(IfaceForAllTy{
          IfaceForAllBndr{IfaceTvBndr{names_.intern(v), std::move(k)}, flag}, std::move(body)});
    }
    return nullptr;
  }
  bool atEnd() const { return text_.empty(); }

private:
  // Tokens are separated by exactly one space; two in a row yield an empty token, which the
  // callers reject. The views point into the original text, which must outlive the reader.
  std::string_view token() {
    std::size_t sp = text_.find(' ');
    std::string_view t = text_.substr(0, sp);
    text_ = sp == std::string_view::npos ? std::string_view{} : text_.substr(sp + 1);
    return t;
  }
  std::optional<std::uint64_t> number() {
    std::string_view t = token();
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop cannot overflow.
    if (t.empty() || t.size() > 18) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  }
  IfaceTypePtr var(std::string_view v) {
    if (v.empty()) return nullptr;
    return mkIfaceType(IfaceTyVar{names_.intern(v)});
  }
  std::string_view text_;
  NameCache& names_;
};

} // namespace

// The entry is found by the name's unique, not by its text, and needs a known-key version chosen
// in the cache. An entry with an empty kind gives null.
IfaceKind wiredInTyConKind(const Name& n, NameCache& names) {
  if (!n.isWiredInName() || n.nameOccName.occNameSpace != NameSpace::TcClsName) return nullptr;
  auto v = names.knownKeys();
  const KnownKeyEntry* e = v ? lookupKnownKey(*v, n.nameUnique) : nullptr;
  if (!e || e->kind.empty()) return nullptr;
  KindReader reader(e->kind, names);
  IfaceKind k = reader.read();
  // A valid prefix followed by leftover tokens is rejected, so a malformed entry never yields a
  // partial kind.
  return reader.atEnd() ? k : nullptr;
}

// The namespace test keeps a value or pattern synonym of the same spelling from matching.
// Associated families are stored inside their class, so each class's ifATs are searched as well.
IfaceKind ifaceTypeKind(const ModIface& iface, std::string_view occ, const NameCache& names) {
  for (const auto& [fp, d] : iface.mi_decls) {
    const Name& n = ifaceDeclName(d);
    if (n.nameOccName.occNameFS.view() == occ && n.nameOccName.occNameSpace == NameSpace::TcClsName)
      return ifaceDeclKind(d, names);
    if (const auto* cls = std::get_if<IfaceClass>(&d.decl))
      for (const auto& at : cls->ifATs)
        if (ifaceDeclName(*at.decl).nameOccName.occNameFS.view() == occ)
          return ifaceDeclKind(*at.decl, names);
  }
  return nullptr;
}

std::string getDocsFailureText(const GetDocsFailure& f) {
  if (const auto* n = std::get_if<NameHasNoModule>(&f))
    return "‘" + n->name.nameOccName.occNameFS.str() +
           "’ has no module where we could look for docs.";
  const auto& d = std::get<NoDocsInIface>(f);
  // The version string selects the wording; any value other than "9066" gets the longer text
  // below.
  if (d.ifaceVersion == "9066")
    return "Can't find any documentation for " + d.module.moduleName.moduleNameFS.str() +
           ".\nTry " +
           (d.compiled ? "re-compiling with '-haddock'."
                       : "running ':set -haddock' and :load the file again.");
  const char* how = d.compiled ? "compiled" : "loaded";
  return "Can't find any documentation for " + d.module.moduleName.moduleNameFS.str() +
         ".\nThis is probably because the module was " + how +
         " without '-haddock',\nbut it's also possible that the module contains no "
         "documentation.\n\n" +
         (d.compiled ? "Try re-compiling with '-haddock'."
                     : "Try running ':set -haddock' and :load the file again.");
}

// The checks go from the name to the interface, so a name without a module is reported as such
// even when the docs are missing too. A name that merely has no docs of its own is no failure: it
// gives an empty NameDocs.
std::variant<GetDocsFailure, NameDocs> getNameDocs(const ModIface& iface, const Name& n) {
  if (!n.isExternalName()) return GetDocsFailure{NameHasNoModule{n}};
  if (!iface.hasDocs) return GetDocsFailure{NoDocsInIface{iface.mi_module, true, iface.version}};
  NameDocs docs;
  if (const std::string* d = lookupDeclDoc(iface, n)) docs.declDoc = *d;
  if (const auto* a = lookupArgDocs(iface, n)) docs.argDocs = *a;
  return docs;
}

// Compares whole names and returns a pointer into iface, valid only while that interface is alive
// and its docs unchanged.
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

// Looks only at the declarations' own names, so a constructor or method is not found through its
// parent.
const IfaceDecl* lookupDecl(const ModIface& iface, const OccName& occ) {
  for (const auto& [fp, d] : iface.mi_decls)
    if (ifaceDeclName(d).nameOccName == occ) return &d;
  return nullptr;
}

} // namespace ghc
