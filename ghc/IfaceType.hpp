// Interface types: the compiler's `IfaceType` family as GHC 9.0.2 writes it
// into `.hi` files (9.6's are read into the same shapes); the type
// constructors, literals and flags it shares with the `.hie` type table come
// from HieTypes.hpp. The `.hi` reader builds these values, the `.hie` type
// table is converted into them, and the printer renders them the way GHC does.
#pragma once

#include "ghc/HieTypes.hpp"
#include "ghc/Name.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ghc {

using IfLclName = FastString;
using IfExtName = Name;

struct IfaceType;
struct IfaceCoercion;
using IfaceTypePtr = std::shared_ptr<const IfaceType>;
using IfaceCoercionPtr = std::shared_ptr<const IfaceCoercion>;
using IfaceKind = IfaceTypePtr;
using IfaceMult = IfaceTypePtr;

enum class Specificity : std::uint8_t { InferredSpec, SpecifiedSpec };
enum class AnonArgFlag : std::uint8_t { VisArg, InvisArg };
enum class Role : std::uint8_t { Nominal, Representational, Phantom };

inline bool isVisibleArgFlag(ArgFlag f) {
  return f == ArgFlag::Required;
}
inline bool isInvisibleArgFlag(ArgFlag f) {
  return f != ArgFlag::Required;
}
inline ArgFlag specificityArgFlag(Specificity s) {
  return s == Specificity::InferredSpec ? ArgFlag::Inferred : ArgFlag::Specified;
}

struct IfaceIdBndr {
  IfaceMult mult;
  IfLclName name;
  IfaceTypePtr type;
};
struct IfaceTvBndr {
  IfLclName name;
  IfaceKind kind;
};
using IfaceBndr = std::variant<IfaceIdBndr, IfaceTvBndr>;
const IfLclName& ifaceBndrName(const IfaceBndr& b);
const IfaceTypePtr& ifaceBndrType(const IfaceBndr& b);

struct IfaceForAllBndr {
  IfaceBndr var;
  ArgFlag flag = ArgFlag::Specified;
};

struct AnonTCB {
  AnonArgFlag flag = AnonArgFlag::VisArg;
};
struct NamedTCB {
  ArgFlag flag = ArgFlag::Specified;
};
using TyConBndrVis = std::variant<AnonTCB, NamedTCB>;

struct IfaceTyConBinder {
  IfaceBndr var;
  TyConBndrVis vis;
};
bool isInvisibleTyConBinder(const IfaceTyConBinder& b);

// One argument of an application with its visibility; GHC's `IA_Arg` chain
// kept as a vector.
struct IfaceAppArg {
  IfaceTypePtr type;
  ArgFlag flag = ArgFlag::Required;
};
using IfaceAppArgs = std::vector<IfaceAppArg>;

struct IfaceTyVar {
  IfLclName name;
};
struct IfaceLitTy {
  IfaceTyLit lit;
};
struct IfaceAppTy {
  IfaceTypePtr fun;
  IfaceAppArgs args;
};
struct IfaceFunTy {
  AnonArgFlag flag = AnonArgFlag::VisArg;
  IfaceMult mult;
  IfaceTypePtr arg;
  IfaceTypePtr res;
  // 9.6 marks an arrow whose result is a constraint (FTF_T_C, FTF_C_C): a
  // visible one prints as `-=>`.
  bool toConstraint = false;
};
struct IfaceForAllTy {
  IfaceForAllBndr bndr;
  IfaceTypePtr body;
};
struct IfaceTyConApp {
  IfaceTyCon tc;
  IfaceAppArgs args;
};
struct IfaceCastTy {
  IfaceTypePtr type;
  IfaceCoercionPtr co;
};
struct IfaceCoercionTy {
  IfaceCoercionPtr co;
};
struct IfaceTupleTy {
  TupleSort sort = TupleSort::BoxedTuple;
  PromotionFlag promoted = PromotionFlag::NotPromoted;
  IfaceAppArgs args;
};

// Thread-safety: immutable once built (held through shared_ptr<const>), so
// shareable between threads.
struct IfaceType {
  std::variant<IfaceTyVar, IfaceLitTy, IfaceAppTy, IfaceFunTy, IfaceForAllTy, IfaceTyConApp,
               IfaceCastTy, IfaceCoercionTy, IfaceTupleTy>
      node;
};

template <class T> IfaceTypePtr mkIfaceType(T node) {
  return std::make_shared<const IfaceType>(IfaceType{std::move(node)});
}

// Coercions only appear in types inside casts and coercion arguments, which
// user-style printing hides; they are decoded to stay in step with the file and
// kept as one generic node.
enum class IfaceCoercionKind : std::uint8_t {
  ReflCo,
  GReflCo,
  FunCo,
  TyConAppCo,
  AppCo,
  ForAllCo,
  CoVarCo,
  AxiomInstCo,
  UnivCo,
  SymCo,
  TransCo,
  NthCo,
  LRCo,
  InstCo,
  KindCo,
  SubCo,
  AxiomRuleCo
};

struct IfaceCoercion {
  IfaceCoercionKind kind = IfaceCoercionKind::ReflCo;
  Role role = Role::Nominal;
  std::vector<IfaceTypePtr> types;
  std::vector<IfaceCoercionPtr> cos;
  std::optional<IfaceTyCon> tyCon; // TyConAppCo
  std::optional<IfExtName> axiom;  // AxiomInstCo
  std::optional<IfaceBndr> bndr;   // ForAllCo
  std::optional<IfLclName> var;    // CoVarCo, AxiomRuleCo
  std::int64_t index = 0;          // AxiomInstCo branch, NthCo position, LRCo side
  std::string provenance;          // UnivCo: "phantom", "irrel", "plugin ...", "CorePrep"
};

using IfaceContext = std::vector<IfaceTypePtr>;

// The known names the printer and the converters need to recognise, compared by
// module and occurrence (so they work for names from `.hi` and `.hie` alike).
bool isNamed(const Name& n, std::string_view module, std::string_view occ);

// Builds `forall bndrs. ty` from outermost to innermost.
IfaceTypePtr mkIfaceForAllTys(const std::vector<IfaceForAllBndr>& bndrs, IfaceTypePtr ty);
// The kind of a type constructor from its binders and result kind.
IfaceKind mkIfaceTyConKind(const std::vector<IfaceTyConBinder>& bndrs, IfaceKind res);

} // namespace ghc
