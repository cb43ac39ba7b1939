// The interface-type printer. It follows the structure of GHC's own printer so
// that each special case (lists, tuples, equalities, `TYPE 'LiftedRep`, the
// `(->)` synonym, implicit parameters, forall visibility) behaves as there.
#include "ghc/PprType.hpp"

#include "pretty/Show.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace ghc {

using ppr::Doc;
using ppr::text;

// Turns interface types and names into layout documents and text. Each call makes a Printer, whose
// entry points first replace the binders a user-style print hides; ty then picks a node overload,
// and constructor applications go through a chain of special forms before the general one. A
// precedence passed down the walk decides where parentheses go, and the options decide
// qualification, ticks and how equalities and casts look. Replacement types borrow names from the
// Printer's interner, while documents own their text and may outlive it. dumpStyle sets up the
// other mode, which qualifies names from outside thisModule and hides no binders.
PprOptions PprOptions::dumpStyle(const ModuleName& thisModule, KnownKeyVersion compiler) {
  PprOptions o;
  o.compiler = compiler;
  o.qualifyNames = true;
  o.thisModule = thisModule;
  o.starIsType = true;
  o.userStyle = false;
  return o;
}

namespace {

// Decodes the code point at `i`, advancing `i`.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte alone; a stray continuation byte is taken as the start of
  // a two-byte sequence.
  std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2 86
  // 92 gives 2, then 0x86, then 0x2192.
  char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  // On a truncated sequence i ends up past the end of s, so callers must test with i < s.size()
  // and not for equality.
  i += len;
  return cp;
}

// GHC's startsVarSym: an ASCII symbol, or a Unicode symbol (approximated by
// the symbol blocks: Latin-1 signs, punctuation, arrows, mathematical
// operators and the miscellaneous symbol blocks).
bool startsVarSym(char32_t c) {
  // ':' is left out on purpose: isLexSym handles it as a first character and allows it separately
  // in later positions.
  if (c < 0x80)
    return std::string_view("!#$%&*+./<=>?@\\^|-~").find(static_cast<char>(c)) !=
           std::string_view::npos;
  // AA and BA, the ordinal indicators, are letters, so they are cut out of the Latin-1 range.
  return (c >= 0xA1 && c <= 0xBF && c != 0xAA && c != 0xBA) || c == 0xD7 || c == 0xF7 ||
         (c >= 0x2010 && c <= 0x205E) || (c >= 0x2190 && c <= 0x2BFF) ||
         (c >= 0x27C0 && c <= 0x27FF);
}

} // namespace

// Decides whether a name is written as an operator: its first character must be a symbol and the
// rest symbols or colons. "+" and ">:" pass, "a+" does not, and neither does an empty name.
bool isLexSym(std::string_view s) {
  if (s.empty()) return false;
  // Constructor operators: "->" and anything starting with ':'.
  if (s == "->" || s[0] == ':') return true;
  // The letter R would fail the character loop below, so this name is matched whole; "~#" and "~~"
  // pass the loop by themselves.
  if (s == "~R#") return true;
  std::size_t i = 0;
  if (!startsVarSym(nextCodePoint(s, i))) return false;
  while (i < s.size()) {
    char32_t c = nextCodePoint(s, i);
    if (c != ':' && !startsVarSym(c)) return false;
  }
  return true;
}

bool isSymOcc(const OccName& occ) {
  return isLexSym(occ.occNameFS.view());
}

namespace {

constexpr int prec(PprPrec p) {
  return static_cast<int>(p);
}

// Equal precedence also gets parentheses. An arrow's argument is printed at funPrec, so an arrow
// inside it becomes "(a -> b) -> c", while the result is printed at topPrec and stays bare.
Doc maybeParen(PprPrec ctxt, PprPrec inner, Doc d) {
  return prec(ctxt) >= prec(inner) ? ppr::parens(std::move(d)) : d;
}

bool isTyConNamed(const IfaceTyCon& tc, std::string_view mod, std::string_view occ) {
  return isNamed(tc.ifaceTyConName, mod, occ);
}

const IfaceTyConApp* asTyConApp(const IfaceTypePtr& t) {
  return t ? std::get_if<IfaceTyConApp>(&t->node) : nullptr;
}

bool isTyConAppOf(const IfaceTypePtr& t, std::string_view mod, std::string_view occ) {
  const auto* a = asTyConApp(t);
  return a && isTyConNamed(a->tc, mod, occ);
}

// Built-in syntax is never qualified: tuples, lists, the function arrow and
// the representational equalities; in 9.0 also `TYPE`, `FUN`, `Many` and
// `One`, which 9.6 made ordinary names. 9.6's `Solo` data constructor is a
// pattern synonym of GHC.Tuple (the tuple's own is `MkSolo`).
bool isBuiltInSyntax(const Name& n, KnownKeyVersion compiler) {
  if (!n.nameModule) return false;
  const bool ghc9066 = compiler == KnownKeyVersion::Ghc9066;
  std::string_view m = n.nameModule->moduleName.moduleNameFS.view();
  std::string_view o = n.nameOccName.occNameFS.view();
  if (m == "GHC.Tuple" || m == "GHC.Tuple.Prim") // GHC.Tuple.Prim from 9.6 on
    return !(ghc9066 && o == "Solo" && n.nameOccName.occNameSpace == NameSpace::DataName);
  if (m == "GHC.Prim") return o == "~R#" || o == "~P#" || (!ghc9066 && (o == "TYPE" || o == "FUN"));
  if (m == "GHC.Types") return o == "->" || o == "[]" || (!ghc9066 && (o == "Many" || o == "One"));
  return false;
}

// Recognises both spellings of the kind of lifted types: Type without arguments, and TYPE applied
// to just LiftedRep. Any other representation argument is an ordinary application.
bool isLiftedTypeKindTyConApp(const IfaceTyCon& tc, const IfaceAppArgs& args) {
  if (args.empty()) return isTyConNamed(tc, "GHC.Types", "Type");
  if (!isTyConNamed(tc, "GHC.Prim", "TYPE") || args.size() != 1 ||
      args[0].flag != ArgFlag::Required)
    return false;
  const auto* rep = asTyConApp(args[0].type);
  return rep && rep->args.empty() && isTyConNamed(rep->tc, "GHC.Types", "LiftedRep");
}

bool isIfaceLiftedTypeKind(const IfaceTypePtr& k) {
  const auto* a = asTyConApp(k);
  return a && isLiftedTypeKindTyConApp(a->tc, a->args);
}

// Tells userForAll whether a binder's kind mentions variables. Null counts as free of them, since
// an arrow may carry no multiplicity. Foralls, casts and coercions answer false without being
// searched, which leads to showing the forall.
bool ifTypeIsVarFree(const IfaceTypePtr& t) {
  if (!t) return true;
  auto args = [](const IfaceAppArgs& as) {
    return std::all_of(as.begin(), as.end(), [](const auto& a) { return ifTypeIsVarFree(a.type); });
  };
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, IfaceTyVar>)
          return false;
        else if constexpr (std::is_same_v<T, IfaceAppTy>)
          return ifTypeIsVarFree(n.fun) && args(n.args);
        else if constexpr (std::is_same_v<T, IfaceFunTy>)
          return ifTypeIsVarFree(n.mult) && ifTypeIsVarFree(n.arg) && ifTypeIsVarFree(n.res);
        else if constexpr (std::is_same_v<T, IfaceTyConApp>)
          return args(n.args);
        else if constexpr (std::is_same_v<T, IfaceTupleTy>)
          return args(n.args);
        else if constexpr (std::is_same_v<T, IfaceLitTy>)
          return true;
        else
          return false;
      },
      t->node);
}

IfaceAppArgs visibleArgs(const IfaceAppArgs& args) {
  IfaceAppArgs out;
  for (const auto& a : args)
    if (isVisibleArgFlag(a.flag)) out.push_back(a);
  return out;
}

// Compares visibility, not the flags themselves, so invisible binders with different flags can
// share one forall; forAllBndr still marks the inferred ones with braces.
bool sameVis(ArgFlag a, ArgFlag b) {
  return isVisibleArgFlag(a) == isVisibleArgFlag(b);
}

// Keeps a reference to the options, so they must outlive it. type and sigma are the entry points
// that hide binders; the inner methods call ty, which assumes that this has been done.
class Printer {
public:
  explicit Printer(const PprOptions& o) : o_(o) {}

  // The order of the tests matters: the list constructor and built-in syntax are settled before
  // any qualification, or "List" would come out with its module. After that a qualifier function
  // takes precedence over the qualifyNames switch.
  Doc name(const Name& n) {
    const std::string& occ = n.nameOccName.occNameFS.str();
    // 9.6's list type constructor prints as 9.0's did.
    if (n.nameOccName.occNameSpace == NameSpace::TcClsName && isNamed(n, "GHC.Types", "List"))
      return text("[]");
    if (!n.nameModule || isBuiltInSyntax(n, o_.compiler)) return text(occ);
    if (o_.qualifier) {
      // GHC 9.6 prints these, built-in syntax in 9.0, as if in scope
      // wherever it qualifies by scope.
      if (isNamed(n, "GHC.Prim", "TYPE") || isNamed(n, "GHC.Prim", "FUN") ||
          isNamed(n, "GHC.Types", "Many") || isNamed(n, "GHC.Types", "One"))
        return text(occ);
      // An empty answer from the qualifier means that the bare name is enough.
      if (auto q = o_.qualifier(n)) return text(*q + "." + occ);
      return text(occ);
    }
    if (o_.qualifyNames && !(o_.thisModule && *o_.thisModule == n.nameModule->moduleName))
      return text(n.nameModule->moduleName.moduleNameFS.str() + "." + occ);
    return text(occ);
  }

  // The list type: "[]" in 9.0, "List" in 9.6, which still prints it "[]".
  static bool isListTyCon(const IfaceTyCon& tc) {
    return tc.ifaceTyConName.nameOccName.occNameSpace == NameSpace::TcClsName &&
           (isTyConNamed(tc, "GHC.Types", "[]") || isTyConNamed(tc, "GHC.Types", "List"));
  }

  // The tick goes in front of the whole name, module included. The list type is tested first, so
  // both of its names print as "[]".
  Doc tyCon(const IfaceTyCon& tc) {
    Doc n = isListTyCon(tc) ? text("[]") : name(tc.ifaceTyConName);
    if (tc.ifaceTyConInfo.ifaceTyConIsPromoted == PromotionFlag::IsPromoted &&
        tickedDataCon(tc.ifaceTyConName))
      return text("'") + std::move(n);
    return n;
  }

  // Built-in syntax shared by a type and a data constructor ("[]", "()",
  // "(,)") is ticked whatever is in scope; any other name only where a type
  // of its name is in scope.
  bool tickedDataCon(const Name& n) const {
    // With no scope to ask, every promoted constructor is ticked.
    if (!o_.typeInScope) return true;
    const std::string& occ = n.nameOccName.occNameFS.str();
    if (isBuiltInSyntax(n, o_.compiler) && !occ.empty() &&
        (occ.front() == '[' || occ.front() == '('))
      return true;
    return o_.typeInScope(occ);
  }
  // "[a]" without a tick would read as the type of lists of a, so a one-element list keeps it.
  // "[a, b]" cannot be mistaken for that and goes without when a scope is known.
  bool tickedList(std::size_t elements) const { return !o_.typeInScope || elements <= 1; }

  // ---- the defaulting of RuntimeRep and Multiplicity variables ----

  IfaceTypePtr hideNonStandardTypes(const IfaceTypePtr& t) {
    // Looking for a binder first means that a type with nothing to hide is returned as the same
    // pointer and is not rebuilt.
    if (!o_.userStyle || !hasDefaultable(t)) return t;
    std::vector<std::pair<IfLclName, IfaceTypePtr>> subs;
    return defaultVars(subs, t);
  }

  bool hasDefaultable(const IfaceTypePtr& t) {
    if (!t) return false;
    return std::visit(
        [&](const auto& n) -> bool {
          using T = std::decay_t<decltype(n)>;
          auto anyArg = [&](const IfaceAppArgs& as) {
            for (const auto& a : as)
              if (hasDefaultable(a.type)) return true;
            return false;
          };
          if constexpr (std::is_same_v<T, IfaceForAllTy>) {
            // Searching for binders is enough: a variable is replaced only beneath the forall that
            // bound it, so free RuntimeRep variables stay as they are.
            if (defaultFor(n.bndr)) return true;
            return hasDefaultable(ifaceBndrType(n.bndr.var)) || hasDefaultable(n.body);
          } else if constexpr (std::is_same_v<T, IfaceAppTy>) {
            return hasDefaultable(n.fun) || anyArg(n.args);
          } else if constexpr (std::is_same_v<T, IfaceFunTy>) {
            return hasDefaultable(n.arg) || hasDefaultable(n.res);
          } else if constexpr (std::is_same_v<T, IfaceTyConApp> ||
                               std::is_same_v<T, IfaceTupleTy>) {
            return anyArg(n.args);
          } else if constexpr (std::is_same_v<T, IfaceCastTy>) {
            return hasDefaultable(n.type);
          } else {
            return false;
          }
        },
        t->node);
  }

  // The replacement for a binder this style hides, if any.
  IfaceTypePtr defaultFor(const IfaceForAllBndr& b) {
    // Visible binders stay even with these kinds, because the caller has to write an argument for
    // them.
    if (!isInvisibleArgFlag(b.flag)) return nullptr;
    const auto* tv = std::get_if<IfaceTvBndr>(&b.var);
    if (!tv) return nullptr;
    // A variable r of kind RuntimeRep becomes 'LiftedRep, so "TYPE r" is then recognised as the
    // ordinary kind and the binder "a" prints without one.
    if (isTyConAppOf(tv->kind, "GHC.Types", "RuntimeRep")) return promoted("LiftedRep");
    // A multiplicity variable m becomes 'Many, so "a %m -> b" prints as "a -> b".
    if (isTyConAppOf(tv->kind, "GHC.Types", "Multiplicity")) return promoted("Many");
    return nullptr;
  }

  // Builds the name with the module, namespace and promotion of the real constructor, because the
  // later tests match it by module and name. The interner is kept in the Printer since the name
  // must stay valid until the type is printed.
  IfaceTypePtr promoted(std::string_view occ) {
    if (!interner_) interner_ = std::make_unique<Interner>();
    Name n;
    n.nameSort = NameSort::WiredIn;
    n.nameModule = Module{Unit{UnitKind::RealUnit, UnitId{interner_->intern("ghc-prim")}, nullptr},
                          ModuleName{interner_->intern("GHC.Types")}};
    n.nameOccName = OccName{NameSpace::DataName, interner_->intern(occ)};
    return mkIfaceType(IfaceTyConApp{
        IfaceTyCon{n, IfaceTyConInfo{PromotionFlag::IsPromoted, IfaceNormalTyCon{}}}, {}});
  }

  // Rebuilds the type without the hidden binders. subs is a stack of the replacements in force at
  // this point of the walk, innermost last.
  IfaceTypePtr defaultVars(std::vector<std::pair<IfLclName, IfaceTypePtr>>& subs,
                           const IfaceTypePtr& t) {
    if (!t) return t;
    auto goArgs = [&](const IfaceAppArgs& as) {
      IfaceAppArgs out;
      for (const auto& a : as)
        out.push_back({defaultVars(subs, a.type), a.flag});
      return out;
    };
    return std::visit(
        [&](const auto& n) -> IfaceTypePtr {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, IfaceForAllTy>) {
            if (IfaceTypePtr rep = defaultFor(n.bndr)) {
              // The replacement holds only for the body of this forall. The pop restores subs for
              // its siblings, so pushes and pops must stay paired.
              subs.emplace_back(ifaceBndrName(n.bndr.var), rep);
              IfaceTypePtr r = defaultVars(subs, n.body);
              subs.pop_back();
              return r;
            }
            // A binder that stays still has its kind rewritten, since the kind may name a dropped
            // variable, as in "(a :: TYPE r)".
            IfaceForAllBndr b = n.bndr;
            if (auto* tv = std::get_if<IfaceTvBndr>(&b.var))
              tv->kind = defaultVars(subs, tv->kind);
            else if (auto* id = std::get_if<IfaceIdBndr>(&b.var))
              id->type = defaultVars(subs, id->type);
            return mkIfaceType(IfaceForAllTy{std::move(b), defaultVars(subs, n.body)});
          } else if constexpr (std::is_same_v<T, IfaceTyVar>) {
            // Searched from the innermost binder outwards, so if two dropped binders share a name
            // the nearer one wins.
            for (auto it = subs.rbegin(); it != subs.rend(); ++it)
              if (it->first == n.name) return it->second;
            return t;
          } else if constexpr (std::is_same_v<T, IfaceTyConApp>) {
            return mkIfaceType(IfaceTyConApp{n.tc, goArgs(n.args)});
          } else if constexpr (std::is_same_v<T, IfaceTupleTy>) {
            return mkIfaceType(IfaceTupleTy{n.sort, n.promoted, goArgs(n.args)});
          } else if constexpr (std::is_same_v<T, IfaceFunTy>) {
            return mkIfaceType(IfaceFunTy{n.flag, defaultVars(subs, n.mult),
                                          defaultVars(subs, n.arg), defaultVars(subs, n.res),
                                          n.toConstraint});
          } else if constexpr (std::is_same_v<T, IfaceAppTy>) {
            return mkIfaceType(IfaceAppTy{defaultVars(subs, n.fun), goArgs(n.args)});
          } else if constexpr (std::is_same_v<T, IfaceCastTy>) {
            return mkIfaceType(IfaceCastTy{defaultVars(subs, n.type), n.co});
          } else {
            return t;
          }
        },
        t->node);
  }

  // ---- types ----

  Doc type(PprPrec p, const IfaceTypePtr& t) { return ty(p, hideNonStandardTypes(t)); }

  // Null prints as "<?>" instead of being dereferenced. The overloads get the pointer as well as
  // the node, because sigma needs the whole type to peel foralls and contexts from it.
  Doc ty(PprPrec p, const IfaceTypePtr& t) {
    if (!t) return text("<?>");
    return std::visit([&](const auto& n) { return node(p, t, n); }, t->node);
  }

  Doc node(PprPrec p, const IfaceTypePtr& t, const IfaceForAllTy&) {
    return maybeParen(p, PprPrec::funPrec, sigma(ShowForAllFlag::ShowForAllMust, t));
  }
  Doc node(PprPrec, const IfaceTypePtr&, const IfaceTyVar& v) { return text(v.name.str()); }
  Doc node(PprPrec p, const IfaceTypePtr&, const IfaceTyConApp& a) {
    return tyConApp(p, a.tc, a.args);
  }
  Doc node(PprPrec p, const IfaceTypePtr&, const IfaceTupleTy& tt) {
    return tuple(p, tt.sort, tt.promoted, tt.args);
  }
  Doc node(PprPrec, const IfaceTypePtr&, const IfaceLitTy& l) { return tyLit(l.lit); }

  // An invisible arrow is a context, so the whole type goes to sigma. Visible arrows are flattened
  // into one chain, which lets the chain break before its arrows.
  Doc node(PprPrec p, const IfaceTypePtr& t, const IfaceFunTy& f) {
    if (f.flag == AnonArgFlag::InvisArg)
      return maybeParen(p, PprPrec::funPrec, sigma(ShowForAllFlag::ShowForAllMust, t));
    // As GHC 9.6 does, an arrow before a middle argument takes that
    // argument's own flag, the one before the result the first arrow's.
    std::vector<Doc> tail;
    // w is the multiplicity of the arrow still to be printed. For "a %1 -> b -> c" the loop first
    // adds "%1 -> b", then takes the second arrow's multiplicity, and ends with "-> c".
    IfaceMult w = f.mult;
    IfaceTypePtr rest = f.res;
    for (;;) {
      const auto* next = std::get_if<IfaceFunTy>(&rest->node);
      if (next && next->flag == AnonArgFlag::VisArg) {
        tail.push_back(
            ppr::besideSp(funArrow(next->toConstraint, w), ty(PprPrec::funPrec, next->arg)));
        w = next->mult;
        rest = next->res;
      } else {
        tail.push_back(ppr::besideSp(funArrow(f.toConstraint, w), ty(PprPrec::topPrec, rest)));
        break;
      }
    }
    // The inner sep lets the rest of the chain stay on one line even when the first argument has
    // to stand on its own.
    return maybeParen(p, PprPrec::funPrec,
                      ppr::sep({ty(PprPrec::funPrec, f.arg), ppr::sep(std::move(tail))}));
  }

  Doc node(PprPrec p, const IfaceTypePtr&, const IfaceAppTy& a) {
    if (o_.userStyle) {
      // Casts on the head of an application are not shown.
      if (const auto* c = std::get_if<IfaceCastTy>(&a.fun->node)) {
        if (const auto* tca = asTyConApp(c->type)) {
          // The arguments from under the cast and those outside it are joined into one list, so
          // that tyConApp can still see a complete list, tuple or equality.
          IfaceAppArgs all = tca->args;
          all.insert(all.end(), a.args.begin(), a.args.end());
          return tyConApp(p, tca->tc, all);
        }
        // Removes one cast and tries again; the recursion peels nested casts one at a time.
        return ty(p, mkIfaceType(IfaceAppTy{c->type, a.args}));
      }
    }
    std::vector<Doc> args;
    for (const auto& arg : visibleArgs(a.args))
      args.push_back(ty(PprPrec::appPrec, arg.type));
    return prefixApp(p, ty(PprPrec::funPrec, a.fun), std::move(args));
  }

  Doc node(PprPrec p, const IfaceTypePtr&, const IfaceCastTy& c) {
    if (o_.userStyle) return ty(p, c.type);
    return ppr::parens(ppr::hsep({ty(PprPrec::topPrec, c.type), text("|>"), text("co")}));
  }
  Doc node(PprPrec, const IfaceTypePtr&, const IfaceCoercionTy&) {
    return o_.userStyle ? text("<>") : text("co");
  }

  // The constraint arrow is settled before the multiplicity. A missing multiplicity counts as
  // Many, and a multiplicity other than Many or One is spelled out, as in "%m ->".
  Doc funArrow(bool toConstraint, const IfaceMult& w) {
    if (toConstraint) return text("-=>");
    if (!w || isTyConAppOf(w, "GHC.Types", "Many")) return text("->");
    if (isTyConAppOf(w, "GHC.Types", "One")) return text("%1 ->");
    return ppr::besideSp(text("%") + ty(PprPrec::topPrec, w), text("->"));
  }

  Doc tyLit(const IfaceTyLit& l) {
    if (const auto* n = std::get_if<IfaceNumTyLit>(&l)) return text(n->value);
    if (const auto* c = std::get_if<IfaceCharTyLit>(&l)) return text(pretty::showChar(c->value));
    return text(o_.userStyle
                    ? pretty::showStringKeepingNonAscii(std::get<IfaceStrTyLit>(l).value.view())
                    : pretty::showString(std::get<IfaceStrTyLit>(l).value.view()));
  }

  // Without arguments the head is returned bare, so a lone constructor is never parenthesised.
  // Otherwise arguments that do not fit beside the head go below it, indented by 2.
  Doc prefixApp(PprPrec p, Doc fun, std::vector<Doc> args) {
    if (args.empty()) return fun;
    return maybeParen(p, PprPrec::appPrec, ppr::hang(std::move(fun), 2, ppr::sep(std::move(args))));
  }

  // The operator is tied to its right operand, so a line break falls before the operator and not
  // after it.
  Doc infixApp(PprPrec p, Doc op, Doc a, Doc b) {
    return maybeParen(p, PprPrec::opPrec,
                      ppr::sep({std::move(a), ppr::besideSp(std::move(op), std::move(b))}));
  }

  Doc kindType(PprPrec p) {
    if (o_.starIsType) return maybeParen(p, PprPrec::starPrec, text("*"));
    return text("Type");
  }

  // Tries the special forms on the full argument list, because several of them are recognised by
  // their invisible arguments. Only the fall-back to tcApp drops those, so a new special form must
  // come before that last step.
  Doc tyConApp(PprPrec p, const IfaceTyCon& tc, const IfaceAppArgs& args) {
    const auto& sort = tc.ifaceTyConInfo.ifaceTyConSort;
    const PromotionFlag promoted = tc.ifaceTyConInfo.ifaceTyConIsPromoted;
    if (isTyConNamed(tc, "GHC.Classes", "IP") && args.size() == 2 &&
        args[0].flag == ArgFlag::Required && args[1].flag == ArgFlag::Required) {
      // An implicit parameter prints as "?x::Int" only when its name is a string literal; with a
      // variable there it falls through to the ordinary application.
      if (const auto* lit = std::get_if<IfaceLitTy>(&args[0].type->node)) {
        if (const auto* s = std::get_if<IfaceStrTyLit>(&lit->lit))
          return maybeParen(p, PprPrec::funPrec,
                            text("?" + s->value.str() + "::") + ty(PprPrec::topPrec, args[1].type));
      }
    }
    // Tuple syntax needs all its arguments. A pair constructor given one visible argument has
    // arity 2 against 1, so it prints in prefix form as "(,) Int".
    if (const auto* tup = std::get_if<IfaceTupleTyCon>(&sort);
        tup && static_cast<std::size_t>(tup->arity) == visibleArgs(args).size())
      return tuple(p, tup->sort, promoted, args);
    if (std::holds_alternative<IfaceSumTyCon>(sort)) return sum(promoted, args);
    // A cons cell has three arguments: the invisible element kind, then the head and the tail. A
    // partial application does not match and prints as an ordinary constructor.
    if (isConsDataCon(tc) && args.size() == 3 && isInvisibleArgFlag(args[0].flag) &&
        args[1].flag == ArgFlag::Required && args[2].flag == ArgFlag::Required)
      return tyList(p, args[1].type, args[2].type);
    if (isLiftedTypeKindTyConApp(tc, args)) return kindType(p);
    // An arrow whose multiplicity is exactly Many prints as "(->)" with the remaining visible
    // arguments. Index 0 is that multiplicity and is skipped.
    if (isTyConNamed(tc, "GHC.Prim", "FUN") && !args.empty() && args[0].flag == ArgFlag::Required &&
        isTyConAppOf(args[0].type, "GHC.Types", "Many") && asTyConApp(args[0].type)->args.empty()) {
      std::vector<Doc> rest;
      for (std::size_t i = 1; i < args.size(); ++i)
        if (isVisibleArgFlag(args[i].flag)) rest.push_back(ty(PprPrec::appPrec, args[i].type));
      return prefixApp(p, ppr::parens(text("->")), std::move(rest));
    }
    if (isTyConNamed(tc, "GHC.TypeLits", "TypeError") ||
        isTyConNamed(tc, "GHC.TypeError", "TypeError"))
      return text("(TypeError ...)");
    if (auto eq = equality(p, tc, args)) return *eq;
    return tcApp(p, tc, visibleArgs(args));
  }

  static bool isConsDataCon(const IfaceTyCon& tc) {
    return tc.ifaceTyConName.nameOccName.occNameSpace == NameSpace::DataName &&
           isTyConNamed(tc, "GHC.Types", ":");
  }
  static bool isNilDataCon(const IfaceTyCon& tc) {
    return tc.ifaceTyConName.nameOccName.occNameSpace == NameSpace::DataName &&
           isTyConNamed(tc, "GHC.Types", "[]");
  }

  // Expects visible arguments only: the counts of one for a list and two for an infix operator
  // would be wrong with kind arguments among them.
  Doc tcApp(PprPrec p, const IfaceTyCon& tc, const IfaceAppArgs& args) {
    if (args.size() == 1 && isListTyCon(tc)) {
      Doc quote =
          tc.ifaceTyConInfo.ifaceTyConIsPromoted == PromotionFlag::IsPromoted ? text("'") : Doc();
      return quote + ppr::brackets(ty(PprPrec::topPrec, args[0].type));
    }
    if (isTyConNamed(tc, "GHC.Types", "Type")) return kindType(p);
    std::vector<Doc> docs;
    if (!isSymOcc(tc.ifaceTyConName.nameOccName)) {
      for (const auto& a : args)
        docs.push_back(ty(PprPrec::appPrec, a.type));
      return prefixApp(p, tyCon(tc), std::move(docs));
    }
    // Both operands are printed at opPrec, so nested operators are always parenthesised, as in "a
    // + (b + c)"; no fixity is consulted. With any other number of arguments the operator goes in
    // front, in parentheses.
    if (args.size() == 2)
      return infixApp(p, tyCon(tc), ty(PprPrec::opPrec, args[0].type),
                      ty(PprPrec::opPrec, args[1].type));
    for (const auto& a : args)
      docs.push_back(ty(PprPrec::appPrec, a.type));
    return prefixApp(p, ppr::parens(tyCon(tc)), std::move(docs));
  }

  // Gives a document only for a fully applied equality. "~" carries one kind and the other three
  // carry two, hence 3 or 4 arguments; with another count the caller prints an ordinary
  // application.
  std::optional<Doc> equality(PprPrec p, const IfaceTyCon& tc, const IfaceAppArgs& args) {
    const bool hom = isTyConNamed(tc, "GHC.Types", "~");
    const bool heq = isTyConNamed(tc, "GHC.Types", "~~");
    const bool prim = isTyConNamed(tc, "GHC.Prim", "~#");
    const bool repr = isTyConNamed(tc, "GHC.Prim", "~R#");
    IfaceTypePtr k1, k2, t1, t2;
    if ((heq || prim || repr) && args.size() == 4) {
      k1 = args[0].type, k2 = args[1].type, t1 = args[2].type, t2 = args[3].type;
    } else if (hom && args.size() == 3) {
      k1 = k2 = args[0].type, t1 = args[1].type, t2 = args[2].type;
    } else {
      return std::nullopt;
    }
    // "~" has equal kinds by its form; for the others the constructor's own record says whether
    // both sides share a kind.
    const bool homogeneous =
        hom || std::holds_alternative<IfaceEqualityTyCon>(tc.ifaceTyConInfo.ifaceTyConSort);
    auto infix = [&](Doc op) {
      return infixApp(p, std::move(op), ty(PprPrec::opPrec, t1), ty(PprPrec::opPrec, t2));
    };
    // Dump style keeps the constructor's real name. The user-style lines below turn "~~" and "~#"
    // into "~" when the kinds agree, any equality with differing kinds into "~~", and "~R#" with
    // equal kinds into Coercible.
    if (!o_.userStyle) return infix(tyCon(tc));
    if ((heq || prim) && homogeneous) return infix(text("~"));
    if (!homogeneous) return infix(text("~~"));
    if (repr)
      return prefixApp(p, text("Coercible"), {ty(PprPrec::appPrec, t1), ty(PprPrec::appPrec, t2)});
    return infix(tyCon(tc));
  }

  // Follows the cons cells from the tail ty2. If they end in the empty list, the elements print in
  // brackets; otherwise the end of the chain is kept in tail and the type prints with colons.
  Doc tyList(PprPrec p, const IfaceTypePtr& ty1, const IfaceTypePtr& ty2) {
    std::vector<IfaceTypePtr> elems;
    IfaceTypePtr tail;
    IfaceTypePtr cur = ty2;
    for (;;) {
      const auto* a = asTyConApp(cur);
      if (a && isConsDataCon(a->tc) && a->args.size() == 3 && isInvisibleArgFlag(a->args[0].flag) &&
          a->args[1].flag == ArgFlag::Required && a->args[2].flag == ArgFlag::Required) {
        elems.push_back(a->args[1].type);
        cur = a->args[2].type;
        continue;
      }
      if (a && isNilDataCon(a->tc)) break;
      tail = cur;
      break;
    }
    if (!tail) {
      std::vector<Doc> docs{ty(PprPrec::topPrec, ty1)};
      for (const auto& e : elems)
        docs.push_back(ty(PprPrec::topPrec, e));
      Doc items = ppr::fsep(ppr::punctuate(text(","), std::move(docs)));
      // The element count includes ty1, which is not in elems.
      if (!tickedList(elems.size() + 1)) return ppr::brackets(std::move(items));
      return text("'") + ppr::brackets(spaceIfPromoted(ty1, std::move(items)));
    }
    // The unfinished tail is printed like one more element, so x, y and a tail variable ys give "x
    // : y : ys".
    elems.push_back(tail);
    std::vector<Doc> docs;
    for (const auto& e : elems)
      docs.push_back(ppr::besideSp(text(":"), ty(PprPrec::funPrec, e)));
    return maybeParen(p, PprPrec::funPrec,
                      ppr::hang(ty(PprPrec::funPrec, ty1), 2, ppr::fsep(std::move(docs))));
  }

  // A space after the opening tick when the first element begins with one:
  // "'[ 'A]" is no character literal.
  Doc spaceIfPromoted(const IfaceTypePtr& t, Doc d) {
    const auto* a = asTyConApp(t);
    if (!a || a->tc.ifaceTyConInfo.ifaceTyConIsPromoted != PromotionFlag::IsPromoted) return d;
    // With a scope given, a promoted constructor may print without its tick, so the element is
    // rendered just to see how it begins.
    if (o_.typeInScope && !ppr::render(ty(PprPrec::topPrec, t)).starts_with("'")) return d;
    return text(" ") + std::move(d);
  }

  Doc commas(const std::vector<IfaceTypePtr>& tys) {
    std::vector<Doc> docs;
    for (const auto& t : tys)
      docs.push_back(ty(PprPrec::topPrec, t));
    return ppr::fsep(ppr::punctuate(text(","), std::move(docs)));
  }

  static Doc tupleParens(TupleSort s, Doc d) {
    if (s == TupleSort::UnboxedTuple) return ppr::hsep({text("(#"), std::move(d), text("#)")});
    return ppr::parens(std::move(d));
  }

  static std::vector<IfaceTypePtr> argTypes(const IfaceAppArgs& args) {
    std::vector<IfaceTypePtr> out;
    for (const auto& a : args)
      out.push_back(a.type);
    return out;
  }

  // Chooses the tuple's form from its sort and promotion. args must be complete, invisible ones
  // included, because promoted and unboxed tuples are split by position.
  Doc tuple(PprPrec p, TupleSort sort, PromotionFlag promoted, const IfaceAppArgs& args) {
    std::vector<IfaceTypePtr> tys = argTypes(args);
    if (promoted == PromotionFlag::IsPromoted) {
      // The first half of a promoted tuple's arguments are the kinds of the second half. '(a, b)
      // arrives with four arguments, and the two from index 2 on are shown.
      std::vector<IfaceTypePtr> shown(tys.begin() + static_cast<long>(tys.size() / 2), tys.end());
      Doc inner = commas(shown);
      if (!shown.empty()) inner = spaceIfPromoted(shown[0], std::move(inner));
      return text("'") + tupleParens(sort, std::move(inner));
    }
    // A bare "()" would read as the unit type, so the empty constraint is written with its kind.
    if (sort == TupleSort::ConstraintTuple && args.empty())
      return maybeParen(p, PprPrec::sigPrec, text("() :: Constraint"));
    std::vector<IfaceTypePtr> shown = tys;
    // An unboxed tuple's first half holds the representations of its fields; only the second half
    // is printed.
    if (sort == TupleSort::UnboxedTuple)
      shown.assign(tys.begin() + static_cast<long>(tys.size() / 2), tys.end());
    // One type in parentheses would read as just that type, so a one-element tuple needs its name.
    if (shown.size() == 1 && sort == TupleSort::BoxedTuple)
      return prefixApp(p, text("Solo"), {ty(PprPrec::appPrec, shown[0])});
    return tupleParens(sort, commas(shown));
  }

  Doc sum(PromotionFlag promoted, const IfaceAppArgs& args) {
    std::vector<IfaceTypePtr> tys = argTypes(args);
    std::vector<Doc> docs;
    // As with unboxed tuples, the first half of the arguments is skipped. The bars are items of
    // their own in the fill, so a line may break on either side of one.
    for (std::size_t i = tys.size() / 2; i < tys.size(); ++i) {
      if (!docs.empty()) docs.push_back(text("|"));
      docs.push_back(ty(PprPrec::topPrec, tys[i]));
    }
    Doc d = ppr::hsep({text("(#"), ppr::fsep(std::move(docs)), text("#)")});
    return promoted == PromotionFlag::IsPromoted ? text("'") + d : d;
  }

  // ---- foralls and contexts ----

  Doc sigma(ShowForAllFlag show, const IfaceTypePtr& t0) {
    // Needed because sigma is also called directly from outside. When it is reached through type,
    // the binders are already gone and this returns the same pointer.
    IfaceTypePtr t = hideNonStandardTypes(t0);
    std::vector<IfaceForAllBndr> tvs;
    IfaceContext theta;
    IfaceTypePtr tau = t;
    // Foralls and contexts are gathered in turns until a round adds nothing. "forall a. Eq a =>
    // forall b. Show b => t" thus prints as "forall a b. (Eq a, Show b) => t".
    for (;;) {
      std::size_t before = tvs.size() + theta.size();
      while (const auto* f = std::get_if<IfaceForAllTy>(&tau->node)) {
        if (!isInvisibleArgFlag(f->bndr.flag)) break;
        tvs.push_back(f->bndr);
        tau = f->body;
      }
      while (const auto* f = std::get_if<IfaceFunTy>(&tau->node)) {
        if (f->flag != AnonArgFlag::InvisArg) break;
        theta.push_back(f->arg);
        tau = f->res;
      }
      if (tvs.size() + theta.size() == before) break;
    }
    // Visible foralls are collected apart and stay next to the body, after the context. Those that
    // follow a visible one are left for the recursive print of tau.
    std::vector<IfaceForAllBndr> req;
    while (const auto* f = std::get_if<IfaceForAllTy>(&tau->node)) {
      if (!isVisibleArgFlag(f->bndr.flag)) break;
      req.push_back(f->bndr);
      tau = f->body;
    }
    Doc forallDoc;
    if (show == ShowForAllFlag::ShowForAllMust)
      forallDoc = forAll(tvs);
    else
      forallDoc = userForAll(tvs);
    // Missing parts are empty documents, which sep drops, so no blank line or space is left for
    // them.
    return ppr::sep({std::move(forallDoc), contextArr(theta),
                     ppr::sep({forAll(req), ty(PprPrec::topPrec, tau)})});
  }

  // Leaves the quantifier out when it would tell the reader nothing: "forall a. a -> a" becomes "a
  // -> a". One binder whose kind mentions a variable, as in "(a :: k)", brings back the whole
  // list.
  Doc userForAll(const std::vector<IfaceForAllBndr>& tvs) {
    for (const auto& b : tvs) {
      if (isVisibleArgFlag(b.flag)) return forAll(tvs);
      if (const auto* tv = std::get_if<IfaceTvBndr>(&b.var); tv && !ifTypeIsVarFree(tv->kind))
        return forAll(tvs);
    }
    return Doc();
  }

  // Prints the run of binders with the same visibility from index from under one forall, then
  // recurses for the rest. Invisible a and b followed by visible c give "forall a b. forall c ->".
  // The recursion ends with an empty document.
  Doc forAll(const std::vector<IfaceForAllBndr>& bndrs, std::size_t from = 0) {
    if (from >= bndrs.size()) return Doc();
    ArgFlag vis = bndrs[from].flag;
    std::vector<Doc> docs;
    std::size_t i = from;
    for (; i < bndrs.size() && sameVis(bndrs[i].flag, vis); ++i)
      docs.push_back(forAllBndr(bndrs[i]));
    Doc stuff = ppr::besideSp(text("forall"), ppr::fsep(std::move(docs)));
    stuff = isVisibleArgFlag(vis) ? ppr::besideSp(std::move(stuff), text("->"))
                                  : std::move(stuff) + text(".");
    return ppr::sep({std::move(stuff), forAll(bndrs, i)});
  }

  Doc forAllBndr(const IfaceForAllBndr& b) {
    if (const auto* tv = std::get_if<IfaceTvBndr>(&b.var)) {
      // The braces already enclose an inferred binder, so tvBndr is told to add no parentheses
      // around its kind.
      if (b.flag == ArgFlag::Inferred) return ppr::braces(tvBndr(*tv, false));
      return tvBndr(*tv, true);
    }
    return idBndr(std::get<IfaceIdBndr>(b.var));
  }

  Doc tvBndr(const IfaceTvBndr& tv, bool useParens) {
    // The ordinary kind is left out: "a" stays bare, while a binder of another kind prints with
    // it, as in "(f :: * -> *)".
    if (isIfaceLiftedTypeKind(tv.kind)) return text(tv.name.str());
    Doc d = ppr::hsep({text(tv.name.str()), text("::"), ty(PprPrec::topPrec, tv.kind)});
    return useParens ? ppr::parens(std::move(d)) : d;
  }

  Doc idBndr(const IfaceIdBndr& b) {
    return ppr::parens(ppr::hsep({text(b.name.str()) + ppr::brackets(ty(PprPrec::topPrec, b.mult)),
                                  text("::"), ty(PprPrec::topPrec, b.type)}));
  }

  // A single predicate has no tuple parentheses but is printed at funPrec, so a quantified one
  // still gets its own, as in "(forall b. Eq b) =>". Several are listed at topPrec, since the
  // commas separate them.
  Doc contextArr(const IfaceContext& preds) {
    if (preds.empty()) return Doc();
    if (preds.size() == 1) return ppr::besideSp(ty(PprPrec::funPrec, preds[0]), text("=>"));
    std::vector<Doc> docs;
    for (const auto& pr : preds)
      docs.push_back(ty(PprPrec::topPrec, pr));
    return ppr::besideSp(ppr::parens(ppr::fsep(ppr::punctuate(text(","), std::move(docs)))),
                         text("=>"));
  }

private:
  const PprOptions& o_;
  std::unique_ptr<Interner> interner_; // names of the defaulted types, made on demand
};

} // namespace

Doc pprIfaceType(const IfaceTypePtr& t, const PprOptions& o) {
  return pprPrecIfaceType(PprPrec::topPrec, t, o);
}

// The Printer and its interner end with this call. That is sound because the returned document
// holds copies of the names' text.
Doc pprPrecIfaceType(PprPrec p, const IfaceTypePtr& t, const PprOptions& o) {
  Printer pr(o);
  return pr.type(p, t);
}

Doc pprIfaceSigmaType(ShowForAllFlag show, const IfaceTypePtr& t, const PprOptions& o) {
  Printer pr(o);
  return pr.sigma(show, t);
}

Doc pprName(const Name& n, const PprOptions& o) {
  Printer pr(o);
  return pr.name(n);
}

// The parentheses go around the qualified name, giving "(GHC.Num.+)", the form an operator takes
// where a plain name is expected.
Doc pprPrefixName(const Name& n, const PprOptions& o) {
  Doc d = pprName(n, o);
  return isSymOcc(n.nameOccName) ? ppr::parens(std::move(d)) : d;
}

std::string printOutputable(const IfaceTypePtr& t) {
  return ppr::render(pprIfaceType(t));
}
// Gives the bare name, with no module and, for operators, no parentheses; pprPrefixName is the one
// that adds them.
std::string printOutputable(const Name& n) {
  return n.nameOccName.occNameFS.str();
}

// A real source span gives "at Foo.hs:3:1". Without one, an internal name or a name with no module
// shows the span's own explanation, and any other name shows the module it comes from.
std::string pprNameDefnLoc(const Name& n) {
  if (const auto* s = std::get_if<RealSrcSpan>(&n.nameSrcSpan))
    return "at " + s->srcSpanFile.str() + ":" + std::to_string(s->srcSpanStartLine) + ":" +
           std::to_string(s->srcSpanStartCol);
  const auto& u = std::get<UnhelpfulSpan>(n.nameSrcSpan);
  if (n.isInternalName() || !n.nameModule) return "at " + unhelpfulSpanText(u);
  return "in \u2018" + n.nameModule->moduleName.moduleNameFS.str() + "\u2019";
}

// Unlike printOutputable, this drops a leading forall whose binders have only variable-free kinds.
std::string printSigmaType(const IfaceTypePtr& t, const PprOptions& o) {
  return ppr::render(pprIfaceSigmaType(ShowForAllFlag::ShowForAllWhen, t, o));
}

} // namespace ghc
