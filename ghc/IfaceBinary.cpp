// Decoding of `.hi` files, following the order of GHC 9.0.2's and 9.6.6's
// `Binary` instances for `ModIface` and the interface syntax (one decoder;
// where 9.6 writes a part differently it branches on the file's version).
// Every read goes through the bounds-checked `BinReader`; the first failure
// is kept and the decoder runs on with zero values, so corrupt input ends in
// an error value.
#include "ghc/IfaceBinary.hpp"

#include "ghc/KnownKey.hpp"

#include <fmt/format.h>
#include <fstream>
#include <tuple>

namespace ghc {
namespace {

// Deeper nesting than this only happens in corrupt files; it bounds recursion.
constexpr int kMaxDepth = 2000;

// Reads the payload in one forward pass: `modIface` fixes the order of the parts and calls a
// method per nested piece, and those call each other (`decl` to `conDecl` to `type` to `tyCon`).
// They share the reader, with its position and first failure, and the nesting depth. Only lazy
// blocks carry an end offset to jump to, so elsewhere a method must consume exactly the bytes its
// value takes, even when the value is dropped. Failure is not returned but left in the reader,
// where the caller tests it.
class Decoder {
public:
  // The reader, symbol table and name cache are held by reference and must outlive the decoder.
  // The table must be filled and the reader's dictionary set before the first payload read, since
  // names and strings in the payload are stored as references into them. `v9066` picks the 9.6
  // layout wherever the two formats differ.
  Decoder(BinReader& in, const std::vector<Name>& symtab, NameCache& names, bool v9066)
      : in_(in), symtab_(symtab), names_(names), v9066_(v9066) {}

  BinReader& in() { return in_; }

  Name name() { return readIfaceNameRef(in_, symtab_, names_); }

  // Two 64-bit words, high half first. The reads are separate statements because their order is
  // the order in the file.
  Fingerprint fingerprint() {
    Fingerprint f;
    f.hi = in_.getWord64();
    f.lo = in_.getWord64();
    return f;
  }

  // Reads a constructor tag and accepts 0 to `max` inclusive: with `max` 2, a byte of 3 is an
  // error reported at the tag's own offset, hence `tell() - 1` after the read. The result is then
  // 0, so a caller's switch or enum cast gets a value in range and goes on with its first case
  // while the reader stays failed.
  std::uint8_t tag(std::uint8_t max, const char* what) {
    std::uint8_t t = in_.getByte();
    if (t > max) {
      in_.failAt(in_.tell() - 1, fmt::format("bad {} tag {}", what, t));
      return 0;
    }
    return t;
  }

  // `lazyPut` writes the offset just past the value in front of it.
  std::size_t lazyEnd() { return in_.getBinPtr(); }
  // Moves to the end of a lazy block, stepping over whatever was not decoded. Stopping short of
  // `end` is normal, as for an identifier's details; having read past it means the contents did
  // not match the expected layout, and that is an error instead of a silent step back.
  void skipTo(std::size_t end) {
    if (in_.ok() && end < in_.tell())
      in_.fail("lazy pointer points backwards");
    else
      in_.seek(end);
  }

  // A `Located` value's span, which 9.0 writes in front of the value and
  // 9.6 leaves out of interfaces.
  void locatedSpan() {
    // The span is read only to move past it. Documentation chunks do not use this method, because
    // they carry spans in 9.6 as well.
    if (!v9066_) in_.getSrcSpan();
  }

  std::string sourceText() {
    // NoSourceText (0) | SourceText s (1)
    if (tag(1, "SourceText") == 1) return in_.getString();
    return {};
  }

  // Here `Specified` is 1 and `Inferred` is 2, whereas the specificity read in `forAllSpecBndr`
  // has no `Required` and starts at 0 for `Specified`. The two encodings cannot be swapped.
  ArgFlag argFlag() {
    switch (tag(2, "ArgFlag")) {
    case 0:
      return ArgFlag::Required;
    case 1:
      return ArgFlag::Specified;
    default:
      return ArgFlag::Inferred;
    }
  }
  // The arrow's visibility and, from 9.6 (FunTyFlag: FTF_T_T, FTF_T_C,
  // FTF_C_T, FTF_C_C), whether its result is a constraint; an arrow from a
  // constraint is the invisible one (=>).
  std::pair<AnonArgFlag, bool> funTyFlag() {
    if (v9066_) {
      // Tags 2 and 3 start from a constraint and are invisible; tags 1 and 3 end in one. So tag 2
      // gives (InvisArg, false) and tag 3 gives (InvisArg, true).
      const std::uint8_t t = tag(3, "FunTyFlag");
      return {t >= 2 ? AnonArgFlag::InvisArg : AnonArgFlag::VisArg, t == 1 || t == 3};
    }
    // The 9.0 tag says nothing about the result, so the second half is always false for those
    // files.
    return {tag(1, "AnonArgFlag") == 0 ? AnonArgFlag::VisArg : AnonArgFlag::InvisArg, false};
  }
  PromotionFlag promotionFlag() {
    return tag(1, "PromotionFlag") == 0 ? PromotionFlag::NotPromoted : PromotionFlag::IsPromoted;
  }
  TupleSort tupleSort() { return static_cast<TupleSort>(tag(2, "TupleSort")); }
  Role role() {
    // Role tags start at 1, so `tag`, which accepts 0, does not fit. Tag 1 becomes enumerator
    // value 0 and tag 3 value 2; the range check also keeps a 0 byte from wrapping round in `t -
    // 1`.
    std::uint8_t t = in_.getByte();
    if (t < 1 || t > 3) {
      in_.fail(fmt::format("bad Role tag {}", t));
      return Role::Nominal;
    }
    return static_cast<Role>(t - 1);
  }

  // ---- types ----

  struct DepthGuard {
    // Counts one level of recursion for as long as the guard lives. `type`, `coercion`,
    // `booleanFormula` and `decl` share the counter, so nesting that alternates between types and
    // coercions is bounded too. Passing the limit only fails the reader; the guarded method must
    // test `ok()` right after making the guard, or the recursion would go on.
    Decoder& d;
    explicit DepthGuard(Decoder& dec) : d(dec) {
      if (++d.depth_ > kMaxDepth) d.in_.fail("type nesting too deep");
    }
    // Runs on early returns too, so siblings start again from their parent's depth and a long flat
    // list does not use up the limit.
    ~DepthGuard() { --d.depth_; }
  };

  IfaceTyCon tyCon() {
    // Braced initialisation reads the name first; the promotion flag and the sort follow it in the
    // file.
    IfaceTyCon tc{name(), {}};
    tc.ifaceTyConInfo.ifaceTyConIsPromoted = promotionFlag();
    switch (tag(3, "IfaceTyConSort")) {
    case 0:
      tc.ifaceTyConInfo.ifaceTyConSort = IfaceNormalTyCon{};
      break;
    case 1: {
      IfaceTupleTyCon t;
      // The range given to `getIntIn` is what makes the narrowing to 32 bits lossless.
      t.arity = static_cast<std::int32_t>(in_.getIntIn(0, INT32_MAX, "tuple arity"));
      t.sort = tupleSort();
      tc.ifaceTyConInfo.ifaceTyConSort = t;
      break;
    }
    case 2:
      tc.ifaceTyConInfo.ifaceTyConSort =
          IfaceSumTyCon{static_cast<std::int32_t>(in_.getIntIn(0, INT32_MAX, "sum arity"))};
      break;
    default:
      tc.ifaceTyConInfo.ifaceTyConSort = IfaceEqualityTyCon{};
      break;
    }
    return tc;
  }

  IfaceAppArgs appArgs() {
    // Builds the vector with a loop, so a long argument list costs no recursion depth; only the
    // argument types themselves nest.
    IfaceAppArgs args;
    // IA_Arg t a ts (tag 0) ... IA_Nil (tag 1), written as a chain.
    while (in_.ok()) {
      std::uint8_t t = tag(1, "IfaceAppArgs");
      // The second test matters because a failed `tag` returns 0, which would otherwise read as
      // one more argument.
      if (t == 1 || !in_.ok()) break;
      IfaceAppArg a;
      a.type = type();
      a.flag = argFlag();
      args.push_back(std::move(a));
    }
    return args;
  }

  IfaceTvBndr tvBndr() {
    IfaceTvBndr b;
    b.name = in_.getFastString();
    b.kind = type();
    return b;
  }
  IfaceIdBndr idBndr() {
    IfaceIdBndr b;
    // The multiplicity comes before the name, unlike `tvBndr`, where the name is first.
    b.mult = type();
    b.name = in_.getFastString();
    b.type = type();
    return b;
  }
  IfaceBndr bndr() {
    if (tag(1, "IfaceBndr") == 0) return idBndr();
    return tvBndr();
  }
  IfaceForAllBndr forAllBndr() {
    IfaceForAllBndr b;
    b.var = bndr();
    b.flag = argFlag();
    return b;
  }
  IfaceForAllBndr forAllSpecBndr() {
    IfaceForAllBndr b;
    b.var = bndr();
    // A specificity has two forms, so a `Required` binder cannot come out of here. Constructors'
    // type variables use this reader; pattern synonyms' binders use `forAllBndr` with its
    // three-way flag.
    b.flag = tag(1, "Specificity") == 0 ? ArgFlag::Specified : ArgFlag::Inferred;
    return b;
  }
  IfaceTyConBinder tyConBinder() {
    IfaceTyConBinder b;
    b.var = bndr();
    // An anonymous binder keeps just the arrow's visibility. Whether the arrow's result is a
    // constraint is read by `funTyFlag`, since it shares the same byte, and then dropped.
    if (tag(1, "TyConBndrVis") == 0)
      b.vis = AnonTCB{funTyFlag().first};
    else
      b.vis = NamedTCB{argFlag()};
    return b;
  }

  IfaceTyLit tyLit() {
    // Literal tags start at 1, so the byte is read directly and 0 falls to the error case.
    switch (in_.getByte()) {
    case 1:
      return IfaceNumTyLit{in_.getInteger()};
    case 2:
      return IfaceStrTyLit{in_.getFastString()};
    case 3:
      // Under 9.0 a tag of 3 falls through to the error, because that format has no character
      // literals.
      if (v9066_) return IfaceCharTyLit{in_.getChar()}; // type-level characters, 9.2 on
      [[fallthrough]];
    default:
      in_.fail("bad IfaceTyLit tag");
      return IfaceNumTyLit{"0"};
    }
  }

  // Reads one type, tag first, then its parts in file order, recursing for nested types. Parts are
  // assigned in separate statements because C++ leaves the evaluation order of function arguments
  // open, and each read moves the position.
  IfaceTypePtr type() {
    DepthGuard g(*this);
    // After a failure, including one just raised by the depth guard, an empty type variable stands
    // in. This ends the recursion and still gives the caller a node to store.
    if (!in_.ok()) return mkIfaceType(IfaceTyVar{});
    std::uint8_t t = in_.getByte();
    switch (t) {
    case 0: {
      IfaceForAllTy f;
      f.bndr = forAllBndr();
      f.body = type();
      return mkIfaceType(std::move(f));
    }
    case 1:
      return mkIfaceType(IfaceTyVar{in_.getFastString()});
    case 2: {
      IfaceAppTy a;
      a.fun = type();
      a.args = appArgs();
      return mkIfaceType(std::move(a));
    }
    case 3: {
      IfaceFunTy f;
      std::tie(f.flag, f.toConstraint) = funTyFlag();
      f.mult = type();
      f.arg = type();
      f.res = type();
      return mkIfaceType(std::move(f));
    }
    case 5: {
      IfaceTyConApp a;
      a.tc = tyCon();
      a.args = appArgs();
      return mkIfaceType(std::move(a));
    }
    case 6: {
      IfaceCastTy c;
      c.type = type();
      c.co = coercion();
      return mkIfaceType(std::move(c));
    }
    case 7:
      return mkIfaceType(IfaceCoercionTy{coercion()});
    case 8: {
      IfaceTupleTy tt;
      tt.sort = tupleSort();
      tt.promoted = promotionFlag();
      tt.args = appArgs();
      return mkIfaceType(std::move(tt));
    }
    case 9:
      return mkIfaceType(IfaceLitTy{tyLit()});
    // Tag 4 has no case above, so it is rejected here along with tags above 9. The offset points
    // at the tag byte, which has already been consumed.
    default:
      in_.failAt(in_.tell() - 1, fmt::format("bad IfaceType tag {}", t));
      return mkIfaceType(IfaceTyVar{});
    }
  }

  std::vector<IfaceCoercionPtr> coercions() {
    return in_.getList([&] { return coercion(); });
  }

  // Reads one coercion into a single general node: `kind` says which form it is, and the form's
  // parts go into `types` and `cos` in file order. The meaning of `cos[0]` or `cos[1]` therefore
  // depends on `kind`, and swapping two reads would change the coercion without any error. On
  // failure the node is returned with whatever was filled in so far, never as a null pointer.
  IfaceCoercionPtr coercion() {
    DepthGuard g(*this);
    auto co = std::make_shared<IfaceCoercion>();
    if (!in_.ok()) return co;
    std::uint8_t t = in_.getByte();
    using K = IfaceCoercionKind;
    switch (t) {
    case 1:
      co->kind = K::ReflCo;
      co->types.push_back(type());
      break;
    case 2: {
      co->kind = K::GReflCo;
      co->role = role();
      co->types.push_back(type());
      // IfaceMRefl (1) | IfaceMCo co (2)
      std::uint8_t m = in_.getByte();
      // The reflexive form (1) has no further bytes, so an empty `cos` is what marks it. Form 2
      // leaves exactly one entry.
      if (m == 2)
        co->cos.push_back(coercion());
      else if (m != 1)
        in_.fail("bad IfaceMCoercion tag");
      break;
    }
    case 3:
      co->kind = K::FunCo;
      co->role = role();
      co->cos.push_back(coercion());
      co->cos.push_back(coercion());
      co->cos.push_back(coercion());
      break;
    case 4:
      co->kind = K::TyConAppCo;
      co->role = role();
      co->tyCon = tyCon();
      co->cos = coercions();
      break;
    case 5:
      co->kind = K::AppCo;
      co->cos.push_back(coercion());
      co->cos.push_back(coercion());
      break;
    case 6:
      co->kind = K::ForAllCo;
      co->bndr = bndr();
      co->cos.push_back(coercion());
      co->cos.push_back(coercion());
      break;
    case 7:
      co->kind = K::CoVarCo;
      co->var = in_.getFastString();
      break;
    case 8:
      co->kind = K::AxiomInstCo;
      co->axiom = name();
      co->index = in_.getInt();
      co->cos = coercions();
      break;
    case 9: {
      co->kind = K::UnivCo;
      // The provenance becomes descriptive text, and its proof, where it has one, goes into `cos`.
      // The role and the two types after the switch follow every provenance, so they are read once
      // for all four.
      switch (in_.getByte()) {
      case 1:
        co->provenance = "phantom";
        co->cos.push_back(coercion());
        break;
      case 2:
        co->provenance = "irrel";
        co->cos.push_back(coercion());
        break;
      case 3:
        co->provenance = "plugin " + in_.getString();
        break;
      case 4:
        co->provenance = "CorePrep";
        // Not kept, but the byte has to be consumed so that the role after it is read from the
        // right place.
        in_.getBool();
        break;
      default:
        in_.fail("bad IfaceUnivCoProv tag");
      }
      co->role = role();
      co->types.push_back(type());
      co->types.push_back(type());
      break;
    }
    case 10:
      co->kind = K::SymCo;
      co->cos.push_back(coercion());
      break;
    case 11:
      co->kind = K::TransCo;
      co->cos.push_back(coercion());
      co->cos.push_back(coercion());
      break;
    case 12:
      co->kind = K::NthCo;
      // The selector takes a different number of bytes in each form: an index and a role, one more
      // tag, or nothing. Each must be consumed in full before the coercion it applies to. 9.0
      // writes a bare index, so the role is not set there.
      if (v9066_) {
        // 9.6's SelCo: SelTyCon n role (0) | SelFun FunSel (1) | SelForAll (2)
        switch (tag(2, "CoSel")) {
        case 0:
          co->index = in_.getInt();
          co->role = role();
          break;
        case 1:
          co->index = tag(2, "FunSel");
          break;
        default:
          break;
        }
      } else {
        co->index = in_.getInt();
      }
      co->cos.push_back(coercion());
      break;
    case 13:
      co->kind = K::LRCo;
      co->index = tag(1, "LeftOrRight");
      co->cos.push_back(coercion());
      break;
    case 14:
      co->kind = K::InstCo;
      co->cos.push_back(coercion());
      co->cos.push_back(coercion());
      break;
    case 15:
      co->kind = K::KindCo;
      co->cos.push_back(coercion());
      break;
    case 16:
      co->kind = K::SubCo;
      co->cos.push_back(coercion());
      break;
    case 17:
      co->kind = K::AxiomRuleCo;
      co->var = in_.getFastString();
      co->cos = coercions();
      break;
    default:
      in_.failAt(in_.tell() - 1, fmt::format("bad IfaceCoercion tag {}", t));
    }
    return co;
  }

  IfaceContext context() {
    return in_.getList([&] { return type(); });
  }
  std::vector<IfaceTyConBinder> tyConBinders() {
    return in_.getList([&] { return tyConBinder(); }, 3);
  }
  std::vector<Role> roles() {
    return in_.getList([&] { return role(); });
  }

  // ---- declarations ----

  FieldLabel fieldLabel() {
    FieldLabel f;
    f.flLabel = in_.getFastString();
    f.flIsOverloaded = in_.getBool();
    // Files from 9.0 have no such byte; the field keeps its default of true, which says that a
    // selector exists.
    if (v9066_) f.flHasFieldSelector = in_.getBool();
    f.flSelector = name();
    return f;
  }

  // Reads one data constructor. The order of the statements is the order in the file, and with no
  // end offset around a constructor, a field read out of turn would shift everything after it.
  IfaceConDecl conDecl() {
    IfaceConDecl c;
    c.ifConName = name();
    c.ifConWrapper = in_.getBool();
    c.ifConInfix = in_.getBool();
    c.ifConExTCvs = in_.getList([&] { return bndr(); }, 2);
    c.ifConUserTvBinders = in_.getList([&] { return forAllSpecBndr(); }, 3);
    c.ifConEqSpec = in_.getList([&] {
      // The first half is read into a variable before the pair is made. With both reads as
      // arguments of `make_pair`, the compiler could run them in either order and swap name and
      // type. The same pattern recurs in the other pair readers below.
      auto n = in_.getFastString();
      return std::make_pair(n, type());
    });
    c.ifConCtxt = context();
    c.ifConArgTys = in_.getList([&] {
      auto m = type();
      return std::make_pair(m, type());
    });
    c.ifConFields = in_.getList([&] { return fieldLabel(); }, 3);
    c.ifConStricts = in_.getList([&] {
      auto k = static_cast<IfaceBangKind>(tag(3, "IfaceBang"));
      // Only this kind is followed by a coercion. It is decoded to get past it, as it has no
      // length in front, and the result is dropped.
      if (k == IfaceBangKind::IfUnpackCo) coercion();
      return k;
    });
    c.ifConSrcStricts = in_.getList([&] {
      IfaceSrcBang b;
      b.unpackedness = static_cast<SrcUnpackedness>(tag(2, "SrcUnpackedness"));
      b.strictness = static_cast<SrcStrictness>(tag(2, "SrcStrictness"));
      return b;
    });
    return c;
  }

  void cType() {
    // Maybe CType: CType SourceText (Maybe Header) (SourceText, FastString)
    in_.getMaybe([&] {
      // Nothing of the C type is kept. The whole structure is still walked, because no offset
      // leads past it, and the returned zeros exist only to give `getMaybe` a value.
      sourceText();
      in_.getMaybe([&] {
        sourceText();
        in_.getFastString();
        return 0;
      });
      sourceText();
      in_.getFastString();
      return 0;
    });
  }

  IfaceAxBranch axBranch() {
    IfaceAxBranch b;
    b.ifaxbTyVars = in_.getList([&] { return tvBndr(); }, 2);
    b.ifaxbEtaTyVars = in_.getList([&] { return tvBndr(); }, 2);
    b.ifaxbCoVars = in_.getList([&] { return idBndr(); }, 3);
    b.ifaxbLHS = appArgs();
    b.ifaxbRoles = roles();
    b.ifaxbRHS = type();
    // These integers are kept as written, with no check against the number of branches.
    b.ifaxbIncomps = in_.getList([&] { return in_.getInt(); });
    return b;
  }

  BooleanFormula booleanFormula() {
    DepthGuard g(*this);
    BooleanFormula f;
    if (!in_.ok()) return f;
    // Children are formulas wrapped in a location; the outermost formula read by `decl` has none.
    // In 9.6 the span is absent and this is plain recursion.
    auto located = [&] {
      locatedSpan();
      return booleanFormula();
    };
    switch (tag(3, "BooleanFormula")) {
    case 0:
      f.kind = BooleanFormula::Kind::Var;
      f.var = in_.getFastString();
      break;
    case 1:
      f.kind = BooleanFormula::Kind::And;
      f.children = in_.getList(located);
      break;
    case 2:
      f.kind = BooleanFormula::Kind::Or;
      f.children = in_.getList(located);
      break;
    default:
      f.kind = BooleanFormula::Kind::Parens;
      // Parentheses hold exactly one child and no list length, unlike the two cases above.
      f.children.push_back(located());
      break;
    }
    return f;
  }

  std::vector<std::pair<std::vector<IfLclName>, std::vector<IfLclName>>> funDeps() {
    return in_.getList([&] {
      auto l = in_.getList([&] { return in_.getFastString(); });
      auto r = in_.getList([&] { return in_.getFastString(); });
      return std::make_pair(std::move(l), std::move(r));
    });
  }

  // Reads one declaration, chosen by its tag. `iface` is passed along only so that parts stepped
  // over can be noted in its `skipped` list; the declaration itself is returned and the caller
  // stores it. An unknown tag or an earlier failure gives a default `IfaceDecl`, with the error
  // kept in the reader.
  IfaceDecl decl(ModIface& iface) {
    DepthGuard g(*this);
    IfaceDecl d;
    if (!in_.ok()) return d;
    std::uint8_t t = in_.getByte();
    switch (t) {
    case 0: {
      IfaceId id;
      id.ifName = name();
      // (type, details, info) as one lazy block; only the type is needed.
      std::size_t end = lazyEnd();
      // The type is first in the block, so reading can stop after it and `skipTo` covers the
      // details and the info.
      id.ifType = type();
      skipTo(end);
      noteSkipped(iface, SkippedPart::IdDetailsAndInfo);
      d.decl = std::move(id);
      break;
    }
    case 2: {
      IfaceData x;
      x.ifName = name();
      x.ifBinders = tyConBinders();
      x.ifResKind = type();
      cType();
      x.ifRoles = roles();
      x.ifCtxt = context();
      // 9.6 writes `type data` declarations' constructors under tag 2 and
      // moves newtypes to 3.
      switch (std::uint8_t t = tag(v9066_ ? 3 : 2, "IfaceConDecls"); t) {
      case 0:
        x.ifCons = IfAbstractTyCon{};
        break;
      case 1:
        x.ifCons = IfDataTyCon{in_.getList([&] { return conDecl(); }, 8)};
        break;
      default:
        // Tag 2 means different things: in 9.6 it is a counted list, like tag 1, while in 9.0 it
        // is a newtype, whose single constructor has no count. Reading one as the other would take
        // a count for a name or the reverse. A 9.6 newtype arrives as tag 3 and takes the else
        // branch.
        if (v9066_ && t == 2)
          x.ifCons = IfDataTyCon{in_.getList([&] { return conDecl(); }, 8)};
        else
          x.ifCons = IfNewTyCon{conDecl()};
        break;
      }
      x.ifGadtSyntax = in_.getBool();
      if (tag(1, "IfaceTyConParent") == 1) {
        // A data family instance names its axiom, then the family and the arguments it is applied
        // to, in that order.
        IfDataInstance p;
        p.axiom = name();
        p.family = tyCon();
        p.args = appArgs();
        x.ifParent = std::move(p);
      } else {
        x.ifParent = IfNoParent{};
      }
      d.decl = std::move(x);
      break;
    }
    case 3: {
      IfaceSynonym x;
      x.ifName = name();
      x.ifRoles = roles();
      x.ifBinders = tyConBinders();
      x.ifResKind = type();
      x.ifSynRhs = type();
      d.decl = std::move(x);
      break;
    }
    case 4: {
      IfaceFamily x;
      x.ifName = name();
      x.ifResVar = in_.getMaybe([&] { return in_.getFastString(); });
      x.ifBinders = tyConBinders();
      x.ifResKind = type();
      using F = IfaceFamTyConFlavKind;
      switch (tag(3, "IfaceFamTyConFlav")) {
      case 0:
        x.ifFamFlav.kind = F::IfaceDataFamilyTyCon;
        break;
      case 1:
        x.ifFamFlav.kind = F::IfaceOpenSynFamilyTyCon;
        break;
      case 2:
        x.ifFamFlav.kind = F::IfaceClosedSynFamilyTyCon;
        // An absent value leaves `closed` empty, which is distinct from a present axiom with an
        // empty branch list.
        x.ifFamFlav.closed = in_.getMaybe([&] {
          Name ax = name();
          auto branches = in_.getList([&] { return axBranch(); }, 7);
          return std::make_pair(ax, std::move(branches));
        });
        break;
      default:
        x.ifFamFlav.kind = F::IfaceAbstractClosedSynFamilyTyCon;
        break;
      }
      // Without the injectivity tag `ifFamInj` is left at its default; with it there is a list of
      // flags.
      if (tag(1, "Injectivity") == 1) x.ifFamInj = in_.getList([&] { return in_.getBool(); });
      d.decl = std::move(x);
      break;
    }
    case 5: {
      IfaceClass x;
      // The context comes before the name here, while in the other declarations with a name the
      // name is first.
      x.ifClassCtxt = context();
      x.ifName = name();
      x.ifRoles = roles();
      x.ifBinders = tyConBinders();
      x.ifFDs = funDeps();
      x.ifATs = in_.getList([&] {
        IfaceAT at;
        // An associated type is a full declaration with its own tag, so this recurses, and the
        // depth guard in `decl` bounds classes nested in corrupt input.
        at.decl = std::make_shared<const IfaceDecl>(decl(iface));
        at.defaultType = in_.getMaybe([&] { return type(); });
        return at;
      });
      x.ifSigs = in_.getList([&] {
        IfaceClassOp op;
        op.name = name();
        op.type = type();
        // Three outcomes: no default method, a default with the method's own type, or a generic
        // default (tag 1) that brings its own type. The absence is the empty optional, not a kind.
        op.defMeth = in_.getMaybe([&] {
          DefMethSpec dm;
          if (tag(1, "DefMethSpec") == 1) {
            dm.kind = DefMethSpecKind::GenericDM;
            dm.genericType = type();
          }
          return dm;
        });
        return op;
      });
      x.ifMinDef = booleanFormula();
      d.decl = std::move(x);
      break;
    }
    case 6: {
      IfaceAxiom x;
      x.ifName = name();
      x.ifTyCon = tyCon();
      x.ifRole = role();
      x.ifAxBranches = in_.getList([&] { return axBranch(); }, 7);
      d.decl = std::move(x);
      break;
    }
    case 7: {
      IfacePatSyn x;
      x.ifName = name();
      x.ifPatIsInfix = in_.getBool();
      {
        Name m = name();
        x.ifPatMatcher = {m, in_.getBool()};
      }
      x.ifPatBuilder = in_.getMaybe([&] {
        Name b = name();
        return std::make_pair(b, in_.getBool());
      });
      x.ifPatUnivBndrs = in_.getList([&] { return forAllBndr(); }, 3);
      x.ifPatExBndrs = in_.getList([&] { return forAllBndr(); }, 3);
      x.ifPatProvCtxt = context();
      x.ifPatReqCtxt = context();
      x.ifPatArgs = in_.getList([&] { return type(); });
      x.ifPatTy = type();
      x.ifFieldLabels = in_.getList([&] { return fieldLabel(); }, 3);
      d.decl = std::move(x);
      break;
    }
    case 8: {
      IfaceClass x;
      // An abstract class is written without context, associated types, methods or minimal
      // definition. The flag lets a user tell these missing parts from ones that are really empty.
      x.abstract = true;
      x.ifName = name();
      x.ifRoles = roles();
      x.ifBinders = tyConBinders();
      x.ifFDs = funDeps();
      d.decl = std::move(x);
      break;
    }
    default:
      in_.failAt(in_.tell() - 1, fmt::format("bad IfaceDecl tag {}", t));
    }
    return d;
  }

  std::optional<OccName> isOrphan() {
    // IsOrphan (0) | NotOrphan occ (1)
    if (tag(1, "IsOrphan") == 1) return in_.getOccName();
    return std::nullopt;
  }

  std::vector<std::optional<IfaceTyCon>> roughTyCons() {
    return in_.getList([&] { return in_.getMaybe([&] { return tyCon(); }); });
  }

  // Records a part once however often it is met: `decl` calls this for each identifier, yet the
  // list gets a single entry. A linear search is enough for so short a list.
  static void noteSkipped(ModIface& iface, SkippedPart p) {
    for (auto s : iface.skipped)
      if (s == p) return;
    iface.skipped.push_back(p);
  }

  // ---- the module interface ----

  AvailInfo avail() {
    if (v9066_) return avail9066();
    if (tag(1, "AvailInfo") == 0) return Avail{name()};
    AvailTC a;
    a.name = name();
    a.pieces = in_.getList([&] { return name(); });
    a.fields = in_.getList([&] { return fieldLabel(); }, 3);
    return a;
  }

  // 9.6: Avail GreName (0) | AvailTC Name [GreName] (1), a GreName being a
  // plain name (0) or a record field (1).
  AvailInfo avail9066() {
    auto greName = [&]() -> std::variant<Name, FieldLabel> {
      if (tag(1, "GreName") == 0) return name();
      return fieldLabel();
    };
    if (tag(1, "AvailInfo") == 0) {
      auto g = greName();
      // `g` is a local variant, so the name is copied out before it goes out of scope.
      if (auto* n = std::get_if<Name>(&g)) return Avail{*n};
      // A field exported alone (duplicate record fields): its selector, with
      // the field it selects.
      const auto& f = std::get<FieldLabel>(g);
      return Avail{f.flSelector, f};
    }
    AvailTC a;
    a.name = name();
    const std::size_t n = in_.getListLength(2);
    // 9.6 mixes names and fields in one list, while the result keeps them apart as 9.0 does. Names
    // T and MkT with a field x between them end up as pieces T, MkT and fields x; order is kept
    // within each list but not across the two.
    for (std::size_t i = 0; i < n && in_.ok(); ++i) {
      auto g = greName();
      if (auto* p = std::get_if<Name>(&g))
        a.pieces.push_back(*p);
      else
        a.fields.push_back(std::get<FieldLabel>(g));
    }
    return a;
  }

  Dependencies deps() {
    if (v9066_) return deps9066();
    Dependencies d;
    d.dep_mods = in_.getList(
        [&] {
          ModuleNameWithIsBoot m;
          m.moduleName = in_.getModuleName();
          m.isBoot = in_.getBool();
          return m;
        },
        2);
    d.dep_pkgs = in_.getList(
        [&] {
          UnitId u = in_.getUnitId();
          // The flag says whether the package must be trusted. 9.0 stores it beside the unit,
          // whereas 9.6 has a separate list for it.
          return std::make_pair(u, in_.getBool());
        },
        2);
    d.dep_orphs = in_.getList([&] { return in_.getModule(); }, 3);
    d.dep_finsts = in_.getList([&] { return in_.getModule(); }, 3);
    d.dep_plgins = in_.getList([&] { return in_.getModuleName(); });
    return d;
  }

  // 9.6 records direct dependencies only: home modules with their unit,
  // packages, plugin packages, trusted packages, signatures, then boot
  // modules below and the transitive orphan and family-instance modules. The home modules
  // and packages land where 9.0's lists kept them.
  Dependencies deps9066() {
    Dependencies d;
    auto modWithBoot = [&] {
      ModuleNameWithIsBoot m;
      m.unit = in_.getUnitId();
      m.moduleName = in_.getModuleName();
      m.isBoot = in_.getBool();
      return m;
    };
    // The same reader serves three consecutive lists of units, told apart only by position, so the
    // calls below must stay in this order.
    auto units = [&] { return in_.getList([&] { return in_.getUnitId(); }); };
    d.dep_mods = in_.getList(modWithBoot, 3);
    for (const UnitId& u : units())
      d.dep_pkgs.emplace_back(u, false);
    units(); // plugin packages
    // Turns the separate list into the flag on each package. With packages a and b and a trusted
    // list of b, the result is (a, false), (b, true). A trusted unit that is not among the
    // packages changes nothing, so `dep_pkgs` must be filled first.
    for (const UnitId& u : units())
      for (auto& [p, trusted] : d.dep_pkgs)
        if (p == u) trusted = true;
    // This list and the next are decoded and dropped, since the orphan modules come after them.
    in_.getList([&] { return in_.getModuleName(); }); // signatures merged
    in_.getList(modWithBoot, 3);                      // modules with boot files below
    d.dep_orphs = in_.getList([&] { return in_.getModule(); }, 3);
    d.dep_finsts = in_.getList([&] { return in_.getModule(); }, 3);
    return d;
  }

  // None for 9.6's interface hash of a home module loaded as bytecode
  // (tag 4), which only GHC's own Template Haskell checks use.
  std::optional<Usage> usage() {
    // The highest tag allowed depends on the version, so tag 4 in a 9.0 file is an error and the
    // default case below is reached only for 9.6.
    switch (tag(v9066_ ? 4 : 3, "Usage")) {
    case 0: {
      UsagePackageModule u;
      u.usg_mod = in_.getModule();
      u.usg_mod_hash = fingerprint();
      u.usg_safe = in_.getBool();
      return u;
    }
    case 1: {
      UsageHomeModule u;
      u.usg_mod_name = in_.getModuleName();
      // 9.0 does not store a unit here, and the field then keeps its default.
      if (v9066_) u.usg_unit_id = in_.getUnitId();
      u.usg_mod_hash = fingerprint();
      u.usg_exports = in_.getMaybe([&] { return fingerprint(); });
      u.usg_entities = in_.getList(
          [&] {
            OccName o = in_.getOccName();
            return std::make_pair(o, fingerprint());
          },
          4);
      u.usg_safe = in_.getBool();
      return u;
    }
    case 2: {
      UsageFile u;
      u.usg_file_path = in_.getString();
      u.usg_file_hash = fingerprint();
      if (v9066_) in_.getMaybe([&] { return in_.getString(); }); // a label for messages
      return u;
    }
    case 3: {
      UsageMergedRequirement u;
      u.usg_mod = in_.getModule();
      u.usg_mod_hash = fingerprint();
      return u;
    }
    default:
      // The three fields are still consumed, so that the next usage starts at the right byte.
      in_.getModuleName();
      in_.getUnitId();
      fingerprint();
      return std::nullopt;
    }
  }

  std::vector<Usage> usages() {
    std::vector<Usage> out;
    // The count covers the entries as written, but `usage` may give nothing for one, so the result
    // can be shorter. This is why the loop is written out instead of using `getList`, which takes
    // one value per entry.
    const std::size_t n = in_.getListLength(2);
    for (std::size_t i = 0; i < n && in_.ok(); ++i)
      if (auto u = usage()) out.push_back(std::move(*u));
    return out;
  }

  WarningTxt warningTxt() {
    WarningTxt w;
    // Tag 0 is a warning and tag 1 a deprecation; what follows is laid out the same for both.
    w.deprecated = tag(1, "WarningTxt") == 1;
    locatedSpan();
    w.sourceText = sourceText();
    w.messages = in_.getList(
        [&] {
          locatedSpan();
          sourceText();
          std::string text = in_.getFastString().str();
          // The names mentioned in the message follow its text in 9.6 and must be stepped over
          // before the next message.
          if (v9066_) docIdentifiers();
          return text;
        },
        3);
    return w;
  }

  Warnings warnings() {
    Warnings w;
    switch (tag(2, "Warnings")) {
    case 1:
      w.warnAll = warningTxt();
      break;
    case 2:
      w.warnSome = in_.getList(
          [&] {
            OccName o = in_.getOccName();
            return std::make_pair(o, warningTxt());
          },
          4);
      break;
    // Tag 0, no warnings, and a failed read both end here with nothing set; the reader's state
    // tells them apart.
    default:
      break;
    }
    return w;
  }

  // 9.6's names a documentation text mentions, with their spans (which
  // documentation keeps, unlike other located values).
  void docIdentifiers() {
    in_.getList(
        [&] {
          // Read directly and not through `locatedSpan`, which would skip the read for 9.6, the
          // very version that calls this.
          in_.getSrcSpan();
          return name();
        },
        2);
  }

  // 9.6's HsDocString: its chunks' text without the comment markers, lines
  // joined as 9.0 kept them: MultiLineDocString decorator chunks (0),
  // NestedDocString decorator chunk (1), GeneratedDocString chunk (2).
  std::string hsDocString() {
    auto decorator = [&] {
      // Decorators 0 and 1 have no data after the tag. The other two do, and it is consumed here
      // because the chunks come next.
      switch (tag(3, "HsDocStringDecorator")) {
      case 2:
        in_.getString(); // a named chunk's name
        break;
      case 3:
        in_.getInt(); // a group's level
        break;
      default:
        break;
      }
    };
    auto chunk = [&] { return docString(); };
    // Chunks in the first two forms are preceded by a span; a generated doc string has neither a
    // decorator nor a span, so it uses `chunk` directly.
    auto located = [&] {
      in_.getSrcSpan();
      return chunk();
    };
    std::string out;
    switch (tag(2, "HsDocString")) {
    case 0: {
      decorator();
      auto lines = in_.getList(located, 2);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // The newline goes between chunks and not after the last: "a" and "b" give "a\nb", a
        // single chunk stays as it is, and an empty list gives an empty text.
        if (i) out += '\n';
        out += lines[i];
      }
      break;
    }
    case 1:
      decorator();
      out = located();
      break;
    default:
      out = chunk();
      break;
    }
    return out;
  }
  // HsDoc GhcRn: the text and the names it mentions.
  std::string hsDoc() {
    // The text is read first because the list of names follows it; returning the call directly
    // would leave that list unread.
    std::string text = hsDocString();
    docIdentifiers();
    return text;
  }

  // Each declaration's arguments' docs by position, each doc read by
  // `readDoc` (the two compilers write docs differently).
  template <class ReadDoc> auto argDocs(ReadDoc readDoc) {
    return in_.getList(
        [&] {
          Name n = name();
          std::map<int, std::string> args;
          std::size_t count = in_.getListLength(2);
          for (std::size_t i = 0; i < count && in_.ok(); ++i) {
            // The upper bound, 1048576, fits an `int`, so the cast loses nothing.
            int pos = static_cast<int>(in_.getIntIn(0, 1 << 20, "argument position"));
            // If a position is repeated, the later text replaces the earlier one.
            args[pos] = readDoc();
          }
          return std::make_pair(n, std::move(args));
        },
        2);
  }

  // 9.6's `Maybe Docs` (one lazy block when present): the header, the
  // declarations' and the arguments' docs; the structure, named chunks,
  // options, language and extensions after them are stepped over.
  void docs9066(ModIface& m) {
    // The presence tag stands in front of the lazy pointer, so when there are no docs there is no
    // offset to read.
    const std::uint8_t present = tag(1, "Maybe Docs");
    if (!present || !in_.ok()) return;
    std::size_t end = lazyEnd();
    // Set by the presence tag alone, so it holds even if the lists below turn out empty. For 9.0,
    // `modIface` works the flag out from the contents instead.
    m.hasDocs = true;
    m.mi_doc_hdr = in_.getMaybe([&] { return hsDoc(); });
    m.mi_decl_docs = in_.getList(
        [&] {
          Name n = name();
          // Every doc comment attached to the declaration, in order.
          auto docs = in_.getList([&] { return hsDoc(); }, 2);
          std::string text;
          for (std::size_t i = 0; i < docs.size(); ++i) {
            if (i) text += '\n';
            text += docs[i];
          }
          return std::make_pair(n, std::move(text));
        },
        2);
    m.mi_arg_docs = argDocs([&] { return hsDoc(); });
    skipTo(end);
  }

  std::string docString() {
    // The length comes with the bytes, so the text may hold zero bytes; it is copied as it is,
    // without a check of its encoding.
    auto bytes = in_.getByteString();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // Decodes the whole payload in file order. Sections behind a lazy pointer are enclosed in
  // `lazyEnd` and `skipTo`, so contents left undecoded there do no harm; between those sections
  // each read has to be exact. After the last section the position must be the start of the symbol
  // table, which `decodeModIface` checks.
  void modIface(ModIface& m) {
    m.mi_module = in_.getModule();
    m.mi_sig_of = in_.getMaybe([&] { return in_.getModule(); });
    m.mi_hsc_src = static_cast<HscSource>(tag(2, "HscSource"));
    // `readIfaceAbiHash` relies on the fields up to here and on `mi_mod_hash` being the second
    // fingerprint. A change to this opening sequence has to be made there as well.
    m.mi_iface_hash = fingerprint();
    m.mi_mod_hash = fingerprint();
    m.mi_flag_hash = fingerprint();
    m.mi_opt_hash = fingerprint();
    m.mi_hpc_hash = fingerprint();
    m.mi_plugin_hash = fingerprint();
    m.mi_orphan = in_.getBool();
    m.mi_finsts = in_.getBool();
    {
      std::size_t end = lazyEnd();
      m.mi_deps = deps();
      skipTo(end);
    }
    {
      std::size_t end = lazyEnd();
      m.mi_usages = usages();
      skipTo(end);
    }
    m.mi_exports = in_.getList([&] { return avail(); }, 2);
    m.mi_exp_hash = fingerprint();
    m.mi_used_th = in_.getBool();
    m.mi_fixities = in_.getList(
        [&] {
          OccName o = in_.getOccName();
          // The fixity's source text stands in front of its numbers and is not kept.
          sourceText();
          Fixity f;
          f.precedence = static_cast<int>(in_.getIntIn(INT32_MIN, INT32_MAX, "fixity precedence"));
          f.direction = static_cast<FixityDirection>(tag(2, "FixityDirection"));
          return std::make_pair(o, f);
        },
        4);
    {
      std::size_t end = lazyEnd();
      m.mi_warns = warnings();
      skipTo(end);
    }
    // Reads the pointer and jumps at once, so the annotations are not decoded. The note on the
    // next line tells users of the result that they were present only as a skipped part.
    skipTo(lazyEnd());
    noteSkipped(m, SkippedPart::Annotations);
    m.mi_decls = in_.getList(
        [&] {
          // The fingerprint is read in its own statement so that it surely comes before the
          // declaration it belongs to.
          Fingerprint f = fingerprint();
          return std::make_pair(f, decl(m));
        },
        3);
    // 9.6's simplified Core of the bindings (-fwrite-if-simplified-core).
    if (v9066_ && in_.getMaybe([] { return 0; }))
      in_.fail("interfaces with simplified Core (-fwrite-if-simplified-core) are not supported");
    m.mi_insts = in_.getList(
        [&] {
          IfaceClsInst i;
          i.ifInstCls = name();
          i.ifInstTys = roughTyCons();
          i.ifDFun = name();
          i.ifOFlag = static_cast<OverlapMode>(tag(4, "OverlapMode"));
          // The source text belongs to the overlap mode and follows its tag in each of the five
          // modes.
          sourceText();
          i.ifSafeOverlap = in_.getBool();
          i.ifInstOrph = isOrphan();
          return i;
        },
        5);
    m.mi_fam_insts = in_.getList(
        [&] {
          IfaceFamInst i;
          i.ifFamInstFam = name();
          i.ifFamInstTys = roughTyCons();
          i.ifFamInstAxiom = name();
          i.ifFamInstOrph = isOrphan();
          return i;
        },
        4);
    skipTo(lazyEnd());
    noteSkipped(m, SkippedPart::Rules);
    m.mi_orphan_hash = fingerprint();
    m.mi_hpc = in_.getBool();
    // Kept as the raw byte, with no range check.
    m.mi_trust = in_.getByte();
    m.mi_trust_pkg = in_.getBool();
    m.mi_complete_matches = in_.getList(
        [&] {
          IfaceCompleteMatch c;
          c.conLikes = in_.getList([&] { return name(); });
          if (!v9066_)
            c.tyCon = name();
          else if (auto tc = in_.getMaybe([&] { return name(); }))
            c.tyCon = *tc; // 9.6: the result type constructor is optional
          return c;
        },
        2);
    if (v9066_) {
      // The 9.6 docs are a single optional block and the last thing in the payload, so the three
      // separate 9.0 blocks below must not be read.
      docs9066(m);
      return;
    }
    {
      std::size_t end = lazyEnd();
      m.mi_doc_hdr = in_.getMaybe([&] { return docString(); });
      skipTo(end);
    }
    {
      std::size_t end = lazyEnd();
      m.mi_decl_docs = in_.getList(
          [&] {
            Name n = name();
            return std::make_pair(n, docString());
          },
          2);
      skipTo(end);
    }
    {
      std::size_t end = lazyEnd();
      m.mi_arg_docs = argDocs([&] { return docString(); });
      skipTo(end);
    }
    // 9.0 has no presence tag, so docs count as present if at least one of the three parts has
    // something in it.
    m.hasDocs = m.mi_doc_hdr.has_value() || !m.mi_decl_docs.empty() || !m.mi_arg_docs.empty();
  }

private:
  BinReader& in_;
  const std::vector<Name>& symtab_;
  NameCache& names_;
  bool v9066_ = false;
  int depth_ = 0;
};

// Reads the header and leaves the reader just before the three pointers. The steps are ordered so
// that a wrong magic number or version ends the reading before anything that depends on them; the
// error stays in the reader and the returned header is then only partly filled.
IfaceHeader readHeader(BinReader& in) {
  IfaceHeader h;
  h.magic = in.getWord32BE();
  if (!in.ok()) return h;
  if (h.magic != kIfaceMagic64) {
    in.failAt(0,
              fmt::format("magic number mismatch: old/corrupt interface file? (wanted {}, got {})",
                          kIfaceMagic64, h.magic));
    return h;
  }
  h.version = in.getString();
  if (in.ok() && h.version != kIfaceVersion9002 && h.version != kIfaceVersion9066) {
    // Offset 4 is where the version begins, after the four bytes of the magic number.
    in.failAt(4, fmt::format("mismatched interface file versions (wanted \"{}\" or \"{}\", got "
                             "\"{}\")",
                             kIfaceVersion9002, kIfaceVersion9066, h.version));
    return h;
  }
  h.way = in.getString();
  // 9.6 keeps the source file's hash in the header.
  if (h.version == kIfaceVersion9066) {
    // For 9.0 files the hash keeps its default value, and `decodeModIface` copies it into the
    // interface either way.
    h.srcHash.hi = in.getWord64();
    h.srcHash.lo = in.getWord64();
  }
  return h;
}

} // namespace

ReadResult<IfaceHeader> readIfaceHeader(std::span<const std::uint8_t> bytes,
                                        const std::string& file) {
  BinReader in(bytes, file);
  IfaceHeader h = readHeader(in);
  if (!in.ok()) return in.error();
  return h;
}

// Decodes in the order the parts depend on each other, not the order they have in the file:
// header, dictionary, symbol table, then the payload that refers to both. This takes two jumps,
// with `payloadAt` marking the way back. A failure at any stage returns the reader's first error
// and no partial interface.
ReadResult<ModIface> decodeModIface(std::span<const std::uint8_t> bytes, NameCache& names,
                                    const std::string& file) {
  BinReader in(bytes, file);
  const IfaceHeader header = readHeader(in);
  if (!in.ok()) return in.error();
  // The header accepts just two versions, so one that is not 9.6.6's is 9.0.2's.
  const bool v9066 = header.version == kIfaceVersion9066;
  if (auto refused =
          useKnownKeysOf(names, v9066 ? KnownKeyVersion::Ghc9066 : KnownKeyVersion::Ghc9002))
    return BinaryError{file, 4, *refused};
  in.getBinPtr(); // the extensible fields, which nothing here reads
  std::vector<FastString> dict = readDictionaryAt(in, names.interner());
  if (!in.ok()) return in.error();
  // The reader gets a pointer to the local vector, which therefore must stay alive and in place
  // until decoding is done. It is set before the symbol table is read.
  in.setDictionary(&dict);
  std::size_t symtabAt = in.getBinPtr();
  // The payload begins right after this third pointer, so the position has to be saved before
  // jumping to the symbol table.
  std::size_t payloadAt = in.tell();
  std::vector<Name> symtab;
  if (in.seek(symtabAt)) symtab = readIfaceSymbolTable(in, names);
  if (!in.ok()) return in.error();
  in.seek(payloadAt);

  ModIface iface;
  iface.version = header.version;
  iface.mi_src_hash = header.srcHash;
  Decoder d(in, symtab, names, v9066);
  d.modIface(iface);
  // GHC writes the symbol table right after the payload: ending anywhere else
  // means the decoder fell out of step with the file.
  if (in.ok() && in.tell() != symtabAt)
    in.fail(fmt::format("interface payload ends at {}, the symbol table starts at {}", in.tell(),
                        symtabAt));
  if (!in.ok()) return in.error();
  // Noted after the last error check, since the pointer to these fields was read but never
  // followed.
  iface.skipped.push_back(SkippedPart::ExtensibleFields);
  return iface;
}

ReadResult<ModIface> readModIface(const std::string& path, NameCache& names) {
  auto bytes = readFileBytes(path);
  if (!bytes) return bytes.error();
  return decodeModIface(bytes.value(), names, path);
}

// Returns the same hash as `mi_mod_hash` of a full read, but tries to get it from the first 512
// bytes. The quick path may give up at any point without reporting an error of its own: `whole`
// then reads the entire file and supplies either the hash or the proper error.
ReadResult<Fingerprint> readIfaceAbiHash(const std::string& path) {
  auto whole = [&]() -> ReadResult<Fingerprint> {
    NameCache names;
    auto iface = readModIface(path, names);
    if (!iface) return iface.error();
    return iface.value().mi_mod_hash;
  };
  // Header, three pointers, the module, its signature tag, its source kind
  // and two fingerprints: well inside the first block of the file.
  std::vector<std::uint8_t> prefix(512);
  {
    std::ifstream f(path, std::ios::binary);
    // A missing interface is the common answer (a check asks for one per
    // import, packages' included): its error, without a name cache made to
    // decode nothing.
    if (!f) {
      // Reading the file again yields the error value for a path that cannot be opened. If it can
      // be read after all by now, the full decode answers.
      auto bytes = readFileBytes(path);
      if (!bytes) return bytes.error();
      return whole();
    }
    f.read(reinterpret_cast<char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    // A file shorter than the block leaves fewer bytes; cutting the buffer to that size makes a
    // read past them fail instead of returning padding zeros.
    prefix.resize(static_cast<std::size_t>(f.gcount()));
  }
  BinReader in(prefix, path);
  readHeader(in);
  // The pointers are only stepped over. No dictionary is loaded, so from here on nothing may be
  // read that needs a string looked up.
  in.getBinPtr(); // extensible fields
  in.getBinPtr(); // dictionary
  in.getBinPtr(); // symbol table
  // A module of a plain unit is two string indices; anything else (an
  // instantiated unit, a signature's `mi_sig_of`) takes the whole decoder.
  if (!in.ok() || in.getByte() != 0) return whole();
  // The two indices are dropped without being resolved, as the caller already knows which file it
  // asked for.
  in.getWord32(); // unit id
  in.getWord32(); // module name
  // This byte is the tag of the optional `mi_sig_of`: 0 means absent, and the source kind is then
  // next.
  if (!in.ok() || in.getByte() != 0) return whole();
  in.getByte(); // HscSource
  // The interface hash is read only because it lies in front of the wanted one; 16 bytes are
  // consumed for each.
  Fingerprint iface, abi;
  iface.hi = in.getWord64();
  iface.lo = in.getWord64();
  abi.hi = in.getWord64();
  abi.lo = in.getWord64();
  // One check covers the reads since the last one, because a failure sticks. A header too long for
  // the block ends here or earlier and is decoded in full.
  if (!in.ok()) return whole();
  return abi;
}

} // namespace ghc
