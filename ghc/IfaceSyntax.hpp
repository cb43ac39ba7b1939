// The interface of a module as read from its `.hi` file: declarations, exports,
// dependencies, usages, fixities, instances and documentation, in the shape of
// GHC 9.0.2's `ModIface`. Parts that nothing here needs (unfoldings, Core
// details, rules, annotations) are skipped by position and listed in
// `ModIface::skipped`.
#pragma once

#include "ghc/IfaceType.hpp"
#include "ghc/Name.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ghc {

// A 128-bit MD5 fingerprint; `text()` gives GHC's 32 hex digits.
struct Fingerprint {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::string text() const;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

const Name& availName(const AvailInfo& a);

enum class FixityDirection : std::uint8_t { InfixL, InfixR, InfixN };
struct Fixity {
  int precedence = 9;
  FixityDirection direction = FixityDirection::InfixL;
};

struct ModuleNameWithIsBoot {
  ModuleName moduleName;
  bool isBoot = false;
  std::optional<UnitId> unit; // 9.6 names the home unit of each module
};

struct Dependencies {
  std::vector<ModuleNameWithIsBoot> dep_mods;
  std::vector<std::pair<UnitId, bool>> dep_pkgs; // (unit, trusted)
  std::vector<Module> dep_orphs;
  std::vector<Module> dep_finsts;
  std::vector<ModuleName> dep_plgins;
};

struct UsagePackageModule {
  Module usg_mod;
  Fingerprint usg_mod_hash;
  bool usg_safe = false;
};
struct UsageHomeModule {
  ModuleName usg_mod_name;
  std::optional<UnitId> usg_unit_id; // 9.6 names the module's home unit
  Fingerprint usg_mod_hash;
  std::optional<Fingerprint> usg_exports;
  std::vector<std::pair<OccName, Fingerprint>> usg_entities;
  bool usg_safe = false;
};
struct UsageFile {
  std::string usg_file_path;
  Fingerprint usg_file_hash;
};
struct UsageMergedRequirement {
  Module usg_mod;
  Fingerprint usg_mod_hash;
};
using Usage = std::variant<UsagePackageModule, UsageHomeModule, UsageFile, UsageMergedRequirement>;

// A WARNING or DEPRECATED pragma's text, one string per line of it.
struct WarningTxt {
  bool deprecated = false;
  std::string sourceText; // the pragma's opening as written ("{-# DEPRECATED"), if kept
  std::vector<std::string> messages;
};
// The module's warnings: for the whole module, or per declaration.
struct Warnings {
  std::optional<WarningTxt> warnAll;
  std::vector<std::pair<OccName, WarningTxt>> warnSome;
};

// ---- Declarations ---------------------------------------------------------

enum class IfaceBangKind : std::uint8_t { IfNoBang, IfStrict, IfUnpack, IfUnpackCo };
enum class SrcUnpackedness : std::uint8_t { SrcUnpack, SrcNoUnpack, NoSrcUnpack };
enum class SrcStrictness : std::uint8_t { SrcLazy, SrcStrict, NoSrcStrict };
struct IfaceSrcBang {
  SrcUnpackedness unpackedness = SrcUnpackedness::NoSrcUnpack;
  SrcStrictness strictness = SrcStrictness::NoSrcStrict;
};

struct IfaceConDecl {
  Name ifConName;
  bool ifConWrapper = false;
  bool ifConInfix = false;
  std::vector<IfaceBndr> ifConExTCvs;
  std::vector<IfaceForAllBndr> ifConUserTvBinders;
  std::vector<std::pair<IfLclName, IfaceTypePtr>> ifConEqSpec;
  IfaceContext ifConCtxt;
  std::vector<std::pair<IfaceMult, IfaceTypePtr>> ifConArgTys;
  std::vector<FieldLabel> ifConFields;
  std::vector<IfaceBangKind> ifConStricts;
  std::vector<IfaceSrcBang> ifConSrcStricts;
};

struct IfAbstractTyCon {};
struct IfDataTyCon {
  std::vector<IfaceConDecl> cons;
};
struct IfNewTyCon {
  IfaceConDecl con;
};
using IfaceConDecls = std::variant<IfAbstractTyCon, IfDataTyCon, IfNewTyCon>;

struct IfNoParent {};
struct IfDataInstance {
  Name axiom;
  IfaceTyCon family;
  IfaceAppArgs args;
};
using IfaceTyConParent = std::variant<IfNoParent, IfDataInstance>;

struct IfaceAxBranch {
  std::vector<IfaceTvBndr> ifaxbTyVars;
  std::vector<IfaceTvBndr> ifaxbEtaTyVars;
  std::vector<IfaceIdBndr> ifaxbCoVars;
  IfaceAppArgs ifaxbLHS;
  std::vector<Role> ifaxbRoles;
  IfaceTypePtr ifaxbRHS;
  std::vector<std::int64_t> ifaxbIncomps;
};

enum class IfaceFamTyConFlavKind : std::uint8_t {
  IfaceDataFamilyTyCon,
  IfaceOpenSynFamilyTyCon,
  IfaceClosedSynFamilyTyCon,
  IfaceAbstractClosedSynFamilyTyCon,
  IfaceBuiltInSynFamTyCon
};
struct IfaceFamTyConFlav {
  IfaceFamTyConFlavKind kind = IfaceFamTyConFlavKind::IfaceOpenSynFamilyTyCon;
  // Closed families: the axiom and its equations, when the file has them.
  std::optional<std::pair<Name, std::vector<IfaceAxBranch>>> closed;
};

enum class DefMethSpecKind : std::uint8_t { VanillaDM, GenericDM };
struct DefMethSpec {
  DefMethSpecKind kind = DefMethSpecKind::VanillaDM;
  IfaceTypePtr genericType; // GenericDM only
};

struct IfaceClassOp {
  Name name;
  IfaceTypePtr type; // without the class's own binders and constraint
  std::optional<DefMethSpec> defMeth;
};

struct IfaceDecl;
struct IfaceAT {
  std::shared_ptr<const IfaceDecl> decl; // an IfaceFamily
  std::optional<IfaceTypePtr> defaultType;
};

// A class's MINIMAL pragma as a boolean formula over method names.
struct BooleanFormula {
  enum class Kind : std::uint8_t { Var, And, Or, Parens } kind = Kind::Var;
  IfLclName var;
  std::vector<BooleanFormula> children;
};

struct IfaceId {
  Name ifName;
  IfaceTypePtr ifType;
};
struct IfaceData {
  Name ifName;
  std::vector<IfaceTyConBinder> ifBinders;
  IfaceKind ifResKind;
  std::vector<Role> ifRoles;
  IfaceContext ifCtxt;
  IfaceConDecls ifCons;
  bool ifGadtSyntax = false;
  IfaceTyConParent ifParent;
};
struct IfaceSynonym {
  Name ifName;
  std::vector<Role> ifRoles;
  std::vector<IfaceTyConBinder> ifBinders;
  IfaceKind ifResKind;
  IfaceTypePtr ifSynRhs;
};
struct IfaceFamily {
  Name ifName;
  std::optional<IfLclName> ifResVar;
  std::vector<IfaceTyConBinder> ifBinders;
  IfaceKind ifResKind;
  IfaceFamTyConFlav ifFamFlav;
  std::optional<std::vector<bool>> ifFamInj; // present when injective
};
struct IfaceClass {
  Name ifName;
  std::vector<Role> ifRoles;
  std::vector<IfaceTyConBinder> ifBinders;
  std::vector<std::pair<std::vector<IfLclName>, std::vector<IfLclName>>> ifFDs;
  bool abstract = false; // IfAbstractClass: no body below
  IfaceContext ifClassCtxt;
  std::vector<IfaceAT> ifATs;
  std::vector<IfaceClassOp> ifSigs;
  BooleanFormula ifMinDef;
};
struct IfaceAxiom {
  Name ifName;
  IfaceTyCon ifTyCon;
  Role ifRole = Role::Nominal;
  std::vector<IfaceAxBranch> ifAxBranches;
};
struct IfacePatSyn {
  Name ifName;
  bool ifPatIsInfix = false;
  std::pair<Name, bool> ifPatMatcher;
  std::optional<std::pair<Name, bool>> ifPatBuilder;
  std::vector<IfaceForAllBndr> ifPatUnivBndrs;
  std::vector<IfaceForAllBndr> ifPatExBndrs;
  IfaceContext ifPatProvCtxt;
  IfaceContext ifPatReqCtxt;
  std::vector<IfaceTypePtr> ifPatArgs;
  IfaceTypePtr ifPatTy;
  std::vector<FieldLabel> ifFieldLabels;
};

// Thread-safety: a plain value, shared read-only.
struct IfaceDecl {
  std::variant<IfaceId, IfaceData, IfaceSynonym, IfaceFamily, IfaceClass, IfaceAxiom, IfacePatSyn>
      decl;
};
const Name& ifaceDeclName(const IfaceDecl& d);

// The full type of a class method's selector: `forall tvs. C tvs => op`.
IfaceTypePtr classOpSelectorType(const IfaceClass& cls, const IfaceClassOp& op);

enum class OverlapMode : std::uint8_t {
  NoOverlap,
  Overlaps,
  Incoherent,
  Overlapping,
  Overlappable
};
struct IfaceClsInst {
  Name ifInstCls;
  std::vector<std::optional<IfaceTyCon>> ifInstTys; // rough match types
  Name ifDFun;
  OverlapMode ifOFlag = OverlapMode::NoOverlap;
  bool ifSafeOverlap = false;
  std::optional<OccName> ifInstOrph; // NotOrphan's anchor; absent for an orphan
};
struct IfaceFamInst {
  Name ifFamInstFam;
  std::vector<std::optional<IfaceTyCon>> ifFamInstTys;
  Name ifFamInstAxiom;
  std::optional<OccName> ifFamInstOrph;
};

struct IfaceCompleteMatch {
  std::vector<Name> conLikes;
  Name tyCon;
};

enum class HscSource : std::uint8_t { HsSrcFile, HsBootFile, HsigFile };

// A part of the file that was stepped over by position instead of decoded.
enum class SkippedPart : std::uint8_t {
  IdDetailsAndInfo, // per value: Core details, strictness, unfoldings
  Annotations,
  Rules,
  ExtensibleFields
};

// Thread-safety: a plain value; once decoded it is only read, from any thread.
struct ModIface {
  std::string version;     // the header's: "9002", "9066"
  Fingerprint mi_src_hash; // 9.6: the source file's hash; zero for 9.0
  Module mi_module;
  std::optional<Module> mi_sig_of;
  HscSource mi_hsc_src = HscSource::HsSrcFile;
  Fingerprint mi_iface_hash;
  Fingerprint mi_mod_hash; // the ABI hash
  Fingerprint mi_flag_hash;
  Fingerprint mi_opt_hash;
  Fingerprint mi_hpc_hash;
  Fingerprint mi_plugin_hash;
  bool mi_orphan = false;
  bool mi_finsts = false;
  Dependencies mi_deps;
  std::vector<Usage> mi_usages;
  std::vector<AvailInfo> mi_exports;
  Fingerprint mi_exp_hash;
  bool mi_used_th = false;
  std::vector<std::pair<OccName, Fixity>> mi_fixities;
  Warnings mi_warns;
  std::vector<std::pair<Fingerprint, IfaceDecl>> mi_decls;
  std::vector<IfaceClsInst> mi_insts;
  std::vector<IfaceFamInst> mi_fam_insts;
  Fingerprint mi_orphan_hash;
  bool mi_hpc = false;
  std::uint8_t mi_trust = 0;
  bool mi_trust_pkg = false;
  std::vector<IfaceCompleteMatch> mi_complete_matches;
  std::optional<std::string> mi_doc_hdr;
  std::vector<std::pair<Name, std::string>> mi_decl_docs;
  std::vector<std::pair<Name, std::map<int, std::string>>> mi_arg_docs;
  // Whether the file had a documentation section at all (compiled with -haddock).
  bool hasDocs = false;
  std::vector<SkippedPart> skipped;
};

// The type of a data constructor as a user sees it (`:type Con`): its user
// binders, context and fields (unrestricted arrows), returning the type
// applied to its parameters, its equalities substituted.
IfaceTypePtr dataConType(const IfaceData& parent, const IfaceConDecl& con);

// The type of a value-level name declared in this interface: a value, a
// record selector, a class method (with its class), a data constructor, or a
// pattern synonym (its builder's type). Null when the interface has none.
IfaceTypePtr ifaceValueType(const ModIface& iface, std::string_view occ);

// The kind of a type constructor or class declared here (`:kind T`): its
// binders and result kind; a class's result is `Constraint`, whose name comes
// from `names`. Null for values and axioms.
IfaceKind ifaceDeclKind(const IfaceDecl& d, const NameCache& names);

// The kind of a wired-in type constructor, which no interface declares
// (`data Int` is not in GHC.Types' interface), from the known-key table; the
// names it mentions come from `names`. Null for any other name.
IfaceKind wiredInTyConKind(const Name& n, NameCache& names);

// The kind of the type-level name `occ` declared in this interface, if any.
IfaceKind ifaceTypeKind(const ModIface& iface, std::string_view occ, const NameCache& names);

// The documentation of one name, looked up in its module's interface.
struct NameDocs {
  std::optional<std::string> declDoc;
  std::map<int, std::string> argDocs;
};
// GHC's `GetDocsFailure`: the name belongs to no module, or the module's
// interface carries no documentation at all (compiled without -haddock).
struct NameHasNoModule {
  Name name;
};
struct NoDocsInIface {
  Module module;
  bool compiled = true;
  std::string ifaceVersion; // GHC's text changed with 9.6 ("9066")
};
using GetDocsFailure = std::variant<NameHasNoModule, NoDocsInIface>;
// GHC's rendering of a failure.
std::string getDocsFailureText(const GetDocsFailure& f);

// `iface` must be the interface of the name's module.
std::variant<GetDocsFailure, NameDocs> getNameDocs(const ModIface& iface, const Name& n);

// Lookups over a decoded interface.
const std::string* lookupDeclDoc(const ModIface& iface, const Name& n);
const std::map<int, std::string>* lookupArgDocs(const ModIface& iface, const Name& n);
const IfaceDecl* lookupDecl(const ModIface& iface, const OccName& occ);

} // namespace ghc
