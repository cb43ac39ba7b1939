// The extended interface (`.hie`) data as GHC 9.0.2 and 9.6.6 store it: the
// flattened type table (`HieTypeFlat`), the per-file ASTs with node
// information by origin, identifier details with their context information,
// the exports and the `HieFile` record. Where 9.6 added a form (character type
// literals, fields without selectors, a field exported on its own), the model
// has it and 9.0 files never hold it. Plain values; names come from a shared
// `NameCache`.
#pragma once

#include "ghc/Name.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ghc {

// An index into `HieFile::hie_types`.
using TypeIndex = std::int32_t;

// --- The flattened type table -------------------------------------------------

struct IfaceNumTyLit {
  std::string value; // decimal, may exceed 64 bits
  friend bool operator==(const IfaceNumTyLit&, const IfaceNumTyLit&) = default;
};
struct IfaceStrTyLit {
  FastString value;
  friend bool operator==(const IfaceStrTyLit&, const IfaceStrTyLit&) = default;
};
// A type-level character ('x' :: Char), GHC 9.2 on.
struct IfaceCharTyLit {
  char32_t value = 0;
  friend bool operator==(const IfaceCharTyLit&, const IfaceCharTyLit&) = default;
};
using IfaceTyLit = std::variant<IfaceNumTyLit, IfaceStrTyLit, IfaceCharTyLit>;

enum class PromotionFlag : std::uint8_t { NotPromoted, IsPromoted };
enum class TupleSort : std::uint8_t { BoxedTuple, UnboxedTuple, ConstraintTuple };

struct IfaceNormalTyCon {
  friend bool operator==(const IfaceNormalTyCon&, const IfaceNormalTyCon&) = default;
};
struct IfaceTupleTyCon {
  std::int32_t arity = 0;
  TupleSort sort = TupleSort::BoxedTuple;
  friend bool operator==(const IfaceTupleTyCon&, const IfaceTupleTyCon&) = default;
};
struct IfaceSumTyCon {
  std::int32_t arity = 0;
  friend bool operator==(const IfaceSumTyCon&, const IfaceSumTyCon&) = default;
};
struct IfaceEqualityTyCon {
  friend bool operator==(const IfaceEqualityTyCon&, const IfaceEqualityTyCon&) = default;
};
using IfaceTyConSort =
    std::variant<IfaceNormalTyCon, IfaceTupleTyCon, IfaceSumTyCon, IfaceEqualityTyCon>;

struct IfaceTyConInfo {
  PromotionFlag ifaceTyConIsPromoted = PromotionFlag::NotPromoted;
  IfaceTyConSort ifaceTyConSort;
  friend bool operator==(const IfaceTyConInfo&, const IfaceTyConInfo&) = default;
};

struct IfaceTyCon {
  Name ifaceTyConName;
  IfaceTyConInfo ifaceTyConInfo;
  friend bool operator==(const IfaceTyCon&, const IfaceTyCon&) = default;
};

// GHC 9.0's ArgFlag (9.6's ForAllTyFlag): `Required`, or `Invisible` with a
// specificity (`Specified`, `Inferred`).
enum class ArgFlag : std::uint8_t { Required, Specified, Inferred };

// Type arguments; the flag says whether the argument is visible.
struct HieArgs {
  std::vector<std::pair<bool, TypeIndex>> args;
  friend bool operator==(const HieArgs&, const HieArgs&) = default;
};

struct HTyVarTy {
  Name var;
  friend bool operator==(const HTyVarTy&, const HTyVarTy&) = default;
};
struct HAppTy {
  TypeIndex fun = 0;
  HieArgs args;
  friend bool operator==(const HAppTy&, const HAppTy&) = default;
};
struct HTyConApp {
  IfaceTyCon tyCon;
  HieArgs args;
  friend bool operator==(const HTyConApp&, const HTyConApp&) = default;
};
struct HForAllTy {
  Name var;           // the bound variable
  TypeIndex kind = 0; // its kind
  ArgFlag flag = ArgFlag::Specified;
  TypeIndex body = 0;
  friend bool operator==(const HForAllTy&, const HForAllTy&) = default;
};
struct HFunTy {
  TypeIndex mult = 0; // the multiplicity
  TypeIndex arg = 0;
  TypeIndex res = 0;
  friend bool operator==(const HFunTy&, const HFunTy&) = default;
};
struct HQualTy { // constraint => body
  TypeIndex pred = 0;
  TypeIndex body = 0;
  friend bool operator==(const HQualTy&, const HQualTy&) = default;
};
struct HLitTy {
  IfaceTyLit lit;
  friend bool operator==(const HLitTy&, const HLitTy&) = default;
};
struct HCastTy {
  TypeIndex ty = 0;
  friend bool operator==(const HCastTy&, const HCastTy&) = default;
};
struct HCoercionTy {
  friend bool operator==(const HCoercionTy&, const HCoercionTy&) = default;
};

// One entry of the type table; other entries are referred to by index.
using HieTypeFlat = std::variant<HTyVarTy, HAppTy, HTyConApp, HForAllTy, HFunTy, HQualTy, HLitTy,
                                 HCastTy, HCoercionTy>;

// --- Context information ----------------------------------------------------------

enum class IEType : std::uint8_t { Import, ImportAs, ImportHiding, Export };
enum class BindType : std::uint8_t { RegularBind, InstanceBind };
enum class DeclType : std::uint8_t {
  FamDec,
  SynDec,
  DataDec,
  ConDec,
  PatSynDec,
  ClassDec,
  InstDec
};
enum class RecFieldContext : std::uint8_t {
  RecFieldDecl,
  RecFieldAssign,
  RecFieldMatch,
  RecFieldOcc
};

struct NoScope {
  friend auto operator<=>(const NoScope&, const NoScope&) = default;
};
struct LocalScope {
  RealSrcSpan span;
  friend auto operator<=>(const LocalScope&, const LocalScope&) = default;
};
struct ModuleScope {
  friend auto operator<=>(const ModuleScope&, const ModuleScope&) = default;
};
using Scope = std::variant<NoScope, LocalScope, ModuleScope>;

struct ResolvedScopes {
  std::vector<Scope> scopes;
  friend auto operator<=>(const ResolvedScopes&, const ResolvedScopes&) = default;
};
// A type variable's scope not yet resolved: the names whose spans give it.
struct UnresolvedScope {
  std::vector<Name> names;
  std::optional<RealSrcSpan> span;
  friend auto operator<=>(const UnresolvedScope&, const UnresolvedScope&) = default;
};
using TyVarScope = std::variant<ResolvedScopes, UnresolvedScope>;

struct EvPatternBind {
  friend auto operator<=>(const EvPatternBind&, const EvPatternBind&) = default;
};
struct EvSigBind {
  friend auto operator<=>(const EvSigBind&, const EvSigBind&) = default;
};
struct EvWrapperBind {
  friend auto operator<=>(const EvWrapperBind&, const EvWrapperBind&) = default;
};
struct EvImplicitBind {
  friend auto operator<=>(const EvImplicitBind&, const EvImplicitBind&) = default;
};
struct EvInstBind {
  bool isSuperInst = false;
  Name cls;
  friend auto operator<=>(const EvInstBind&, const EvInstBind&) = default;
};
struct EvLetBind {
  std::vector<Name> deps; // the evidence variables this one depends on
  friend auto operator<=>(const EvLetBind&, const EvLetBind&) = default;
};
using EvVarSource =
    std::variant<EvPatternBind, EvSigBind, EvWrapperBind, EvImplicitBind, EvInstBind, EvLetBind>;

// The constructors in GHC's declaration order, which is also their ordering.
struct Use {
  friend auto operator<=>(const Use&, const Use&) = default;
};
struct MatchBind {
  friend auto operator<=>(const MatchBind&, const MatchBind&) = default;
};
struct IEThing {
  IEType type = IEType::Import;
  friend auto operator<=>(const IEThing&, const IEThing&) = default;
};
struct TyDecl {
  friend auto operator<=>(const TyDecl&, const TyDecl&) = default;
};
struct ValBind {
  BindType bindType = BindType::RegularBind;
  Scope scope;
  std::optional<RealSrcSpan> span; // the whole binding
  friend auto operator<=>(const ValBind&, const ValBind&) = default;
};
struct PatternBind {
  Scope scope;        // where the bound name is in scope
  Scope patternScope; // the scope of the pattern itself
  std::optional<RealSrcSpan> span;
  friend auto operator<=>(const PatternBind&, const PatternBind&) = default;
};
struct ClassTyDecl {
  std::optional<RealSrcSpan> span;
  friend auto operator<=>(const ClassTyDecl&, const ClassTyDecl&) = default;
};
struct Decl {
  DeclType declType = DeclType::FamDec;
  std::optional<RealSrcSpan> span;
  friend auto operator<=>(const Decl&, const Decl&) = default;
};
struct TyVarBind {
  Scope scope;
  TyVarScope tyVarScope;
  friend auto operator<=>(const TyVarBind&, const TyVarBind&) = default;
};
struct RecField {
  RecFieldContext context = RecFieldContext::RecFieldDecl;
  std::optional<RealSrcSpan> span;
  friend auto operator<=>(const RecField&, const RecField&) = default;
};
struct EvidenceVarBind {
  EvVarSource source;
  Scope scope;
  std::optional<RealSrcSpan> span;
  friend auto operator<=>(const EvidenceVarBind&, const EvidenceVarBind&) = default;
};
struct EvidenceVarUse {
  friend auto operator<=>(const EvidenceVarUse&, const EvidenceVarUse&) = default;
};
using ContextInfo = std::variant<Use, MatchBind, IEThing, TyDecl, ValBind, PatternBind, ClassTyDecl,
                                 Decl, TyVarBind, RecField, EvidenceVarBind, EvidenceVarUse>;

// --- ASTs -----------------------------------------------------------------------------

// A module name (in imports and exports) or a `Name`. Module names order first.
using Identifier = std::variant<ModuleName, Name>;

struct IdentifierDetails {
  std::optional<TypeIndex> identType;
  std::vector<ContextInfo> identInfo; // a set: ascending, no duplicates
  friend bool operator==(const IdentifierDetails&, const IdentifierDetails&) = default;
};

// (constructor name, type name) of the syntax node, e.g. ("HsVar", "HsExpr").
using NodeAnnotation = std::pair<FastString, FastString>;

struct NodeInfo {
  std::vector<NodeAnnotation> nodeAnnotations; // a set: ascending
  std::vector<TypeIndex> nodeType;             // ascending, no duplicates
  // A map: ascending by identifier, no duplicate keys.
  std::vector<std::pair<Identifier, IdentifierDetails>> nodeIdentifiers;
  friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
};

enum class NodeOrigin : std::uint8_t { SourceInfo, GeneratedInfo };

// Node information per origin, ascending by origin (source first).
struct SourcedNodeInfo {
  std::vector<std::pair<NodeOrigin, NodeInfo>> getSourcedNodeInfo;
  friend bool operator==(const SourcedNodeInfo&, const SourcedNodeInfo&) = default;
};

struct HieAST {
  SourcedNodeInfo sourcedNodeInfo;
  RealSrcSpan nodeSpan;
  std::vector<HieAST> nodeChildren; // in source order
  friend bool operator==(const HieAST&, const HieAST&) = default;
};

// The root node per source path (a file may include others through CPP or
// LINE pragmas), ascending by path.
struct HieASTs {
  std::vector<std::pair<FastString, HieAST>> getAsts;
  friend bool operator==(const HieASTs&, const HieASTs&) = default;
};

// --- Exports ------------------------------------------------------------------------------

struct FieldLabel {
  FastString flLabel;
  bool flIsOverloaded = false;    // duplicate record fields were on
  bool flHasFieldSelector = true; // false under NoFieldSelectors (9.2 on)
  Name flSelector;
  friend bool operator==(const FieldLabel&, const FieldLabel&) = default;
};

// A name exported on its own. From GHC 9.2 it may be a record field (of a
// pattern synonym, or one exported without its type): then `field` holds it
// and `name` is its selector.
struct Avail {
  Name name;
  std::optional<FieldLabel> field = std::nullopt;
  friend bool operator==(const Avail&, const Avail&) = default;
};
// A type constructor or class with the exported pieces (the parent first when
// it is exported itself) and record fields.
struct AvailTC {
  Name name;
  std::vector<Name> pieces;
  std::vector<FieldLabel> fields;
  friend bool operator==(const AvailTC&, const AvailTC&) = default;
};
using AvailInfo = std::variant<Avail, AvailTC>;

// --- The file -------------------------------------------------------------------------------

struct HieFile {
  std::string hie_hs_file; // the source path as given to ghc
  Module hie_module;
  std::vector<HieTypeFlat> hie_types;
  HieASTs hie_asts;
  std::vector<AvailInfo> hie_exports;
  std::string hie_hs_src; // the source bytes, unchanged
};

// The header: format version (9002 for GHC 9.0.2, 9066 for 9.6.6) and the GHC
// version text.
struct HieHeader {
  std::int64_t version = 0;
  std::string ghcVersion;
};

struct HieFileResult {
  std::int64_t hie_file_result_version = 0;
  std::string hie_file_result_ghc_version;
  HieFile hie_file_result;
};

} // namespace ghc
