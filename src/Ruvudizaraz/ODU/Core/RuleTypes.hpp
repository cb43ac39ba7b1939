// The rule keys of the main rule set and the values their rules produce.
// Every key is a small immutable value with equality, a salted hash and a
// display form; `KeyResult<K>` names the one result type of its rule. The
// results are immutable records whose expensive parts are computed on first
// read (`Lazy`), so that storing a result never walks syntax trees or
// interfaces.
//
// Compiler objects are our stand-ins: the parsed module pairs our parser's
// model with its summary; the typechecked module is the compile step's
// result (diagnostics, deferred flag, `.hi`, `.hie`); interfaces, details and
// documentation records are held behind shared pointers of the types their
// own layers define.
//
// Thread-safety: keys and results are immutable and may be shared between
// threads; a `Lazy` is computed once, whoever reads it first.
#pragma once

#include "Ruvudizaraz/ODU/Core/FileVersion.hpp"
#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Import/DependencyInformation.hpp"
#include "Ruvudizaraz/ODU/Import/FindImports.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Types/KnownTargets.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "ghc/HieCompact.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/Name.hpp"
#include "ghc/Syntax.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace ghc {
struct ModIface;   // the interface reader's record
struct ModDetails; // the type environment built from an interface
struct TyThing;    // an entity of the type environment
} // namespace ghc

namespace Ruvudizaraz::ODU::Spans {
struct SpanDoc;  // documentation of one name
struct Bindings; // local bindings by source interval
} // namespace Ruvudizaraz::ODU::Spans

namespace Ruvudizaraz::ODU::Core::Compile {
class LaterHie; // an extended interface still being written
}

namespace Ruvudizaraz::ODU::Core {

// ---------------------------------------------------------------------------
// Hashing of keys

// The hashing facility's default salt, and its combination of a salt with a
// value.
inline constexpr std::size_t defaultSalt = 0xcbf29ce484222325ULL;
constexpr std::size_t hashCombine(std::size_t salt, std::size_t value) {
  return (salt * 16777619ULL) ^ value;
}

// Marks the key types of this module for the std::hash specialisation below.
template <class K>
concept CoreRuleKey = requires(const K& k, std::size_t salt) {
  {K::coreRuleKey};
  { k.hashWithSalt(salt) } -> std::convertible_to<std::size_t>;
};

// Keys without fields: one value each; every such type hashes alike under a
// salt, so only the type tells them apart.
#define TESSEL_UNIT_RULE_KEY(Name)                                                                 \
  struct Name {                                                                                    \
    static constexpr bool coreRuleKey = true;                                                      \
    friend bool operator==(const Name&, const Name&) = default;                                    \
    friend auto operator<=>(const Name&, const Name&) = default;                                   \
    std::string show(int = 0) const { return #Name; }                                              \
    std::size_t hashWithSalt(std::size_t salt) const { return hashCombine(salt, 0); }              \
  }

TESSEL_UNIT_RULE_KEY(GetParsedModule);
TESSEL_UNIT_RULE_KEY(GetParsedModuleWithComments);
TESSEL_UNIT_RULE_KEY(GetLocatedImports);
TESSEL_UNIT_RULE_KEY(ReportImportCycles);
TESSEL_UNIT_RULE_KEY(TypeCheck);
TESSEL_UNIT_RULE_KEY(GetDocMap);
TESSEL_UNIT_RULE_KEY(GhcSessionIO);
TESSEL_UNIT_RULE_KEY(GhcSession);
TESSEL_UNIT_RULE_KEY(GetModIfaceFromDisk);
TESSEL_UNIT_RULE_KEY(GetModIfaceFromDiskAndIndex);
TESSEL_UNIT_RULE_KEY(GetModIface);
TESSEL_UNIT_RULE_KEY(GetModSummary);
TESSEL_UNIT_RULE_KEY(GetModSummaryWithoutTimestamps);
TESSEL_UNIT_RULE_KEY(GetModuleGraph);
TESSEL_UNIT_RULE_KEY(GetKnownTargets);
TESSEL_UNIT_RULE_KEY(GetClientSettings);
TESSEL_UNIT_RULE_KEY(GetHieAst);
TESSEL_UNIT_RULE_KEY(GetBindings);
TESSEL_UNIT_RULE_KEY(NeedsCompilation);
TESSEL_UNIT_RULE_KEY(GenerateCore);
// The completion data of a file; its value type belongs to the completion
// plugin, the kick builds it for the files of interest.
TESSEL_UNIT_RULE_KEY(LocalCompletions);
TESSEL_UNIT_RULE_KEY(NonLocalCompletions);
TESSEL_UNIT_RULE_KEY(GetImportMap);
TESSEL_UNIT_RULE_KEY(GetLinkable);
TESSEL_UNIT_RULE_KEY(GetFileContents);
TESSEL_UNIT_RULE_KEY(GetFileExists);
TESSEL_UNIT_RULE_KEY(AddWatchedFile);
TESSEL_UNIT_RULE_KEY(IsFileOfInterest);

#undef TESSEL_UNIT_RULE_KEY

// A file's version. The flag only tells the rule whether a missing file gets
// a diagnostic: both values are the same key.
struct GetModificationTime_ {
  static constexpr bool coreRuleKey = true;
  bool missingFileDiagnostics = true;
  friend bool operator==(const GetModificationTime_&, const GetModificationTime_&) { return true; }
  std::string show(int = 0) const { return "GetModificationTime"; }
  std::size_t hashWithSalt(std::size_t salt) const { return salt; }
};

// The usual form: missing files are reported.
inline constexpr GetModificationTime_ GetModificationTime{true};
inline bool matchesGetModificationTime(const GetModificationTime_& k) {
  return k.missingFileDiagnostics;
}

// The session with the file's imports loaded; set, the flag asks for the full
// summaries of the file and its imports. The two values are two keys.
struct GhcSessionDeps_ {
  static constexpr bool coreRuleKey = true;
  bool fullModSummary = false;
  friend bool operator==(const GhcSessionDeps_&, const GhcSessionDeps_&) = default;
  std::string show(int = 0) const {
    return fullModSummary ? "GhcSessionDepsFull" : "GhcSessionDeps";
  }
  std::size_t hashWithSalt(std::size_t salt) const { return hashCombine(salt, fullModSummary); }
};

inline constexpr GhcSessionDeps_ GhcSessionDeps{false};
inline bool matchesGhcSessionDeps(const GhcSessionDeps_& k) {
  return !k.fullModSummary;
}

// The unsalted hash: the salted one under the default salt, except where a
// key fixes its own.
template <CoreRuleKey K> std::size_t hashKey(const K& k) {
  return k.hashWithSalt(defaultSalt);
}
inline std::size_t hashKey(const GhcSessionDeps_& k) {
  return k.fullModSummary ? 1 : 0;
}

// "[a,b]": the standard display of a list of keys.
template <CoreRuleKey K> std::string showKeys(const std::vector<K>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i)
    out += (i ? "," : "") + keys[i].show();
  return out + "]";
}

// ---------------------------------------------------------------------------
// Results

// A value computed on first read and then shared by every reader.
template <class T> class Lazy {
public:
  Lazy() : state_(std::make_shared<State>()) { state_->value.emplace(); }
  explicit Lazy(std::function<T()> make) : state_(std::make_shared<State>()) {
    state_->make = std::move(make);
  }
  static Lazy ready(T value) {
    Lazy l(std::function<T()>{});
    l.state_->value.emplace(std::move(value));
    return l;
  }
  const T& get() const {
    std::call_once(state_->once, [this] {
      if (!state_->value) state_->value.emplace(state_->make());
      state_->make = nullptr;
      state_->forced.store(true, std::memory_order_release);
    });
    return *state_->value;
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }
  // Whether some reader has computed it already.
  bool forced() const { return state_->forced.load(std::memory_order_acquire); }

private:
  struct State {
    std::once_flag once;
    std::function<T()> make;
    std::optional<T> value;
    std::atomic<bool> forced{false};
  };
  std::shared_ptr<State> state_;
};

template <class T> using ModuleEnv = std::map<ghc::Module, T, Import::ModuleOrder>;

// The parsed module with the summary it was parsed under.
struct ParsedModule {
  std::shared_ptr<const GHC::ModSummary> pm_mod_summary;
  std::shared_ptr<const ghc::ParsedModule> pm_parsed_source;
  // Files other than the module's own that its text came from (CPP
  // includes), normalised, each once.
  std::vector<std::filesystem::path> pm_extra_src_files = {};
};

// What one compile step of a module gives: its diagnostics, whether type
// errors were deferred, and the interface and extended interface it wrote.
struct CompileResult {
  // Where the names of `iface` and `hie` are interned: held so that a
  // private cache lives as long as the names do.
  std::shared_ptr<ghc::NameCache> names;
  std::vector<Types::FileDiagnostic> diagnostics;
  bool deferredErrors = false;
  std::shared_ptr<const ghc::ModIface> iface;
  // The `.hie` the compile wrote, as bytes: decoded by whoever reads it, so
  // a result kept for every module does not hold every module's AST.
  std::shared_ptr<const ghc::CompactHie> hie;
  // Or the `.hie` its worker writes after answering (Compile::compiledHie
  // reads either).
  std::shared_ptr<const Compile::LaterHie> hieLater;
  std::optional<std::filesystem::path> hiFile, hieFile, objectFile;
  // The dynamic-way object, when object code was asked for.
  std::optional<std::filesystem::path> dynObjectFile;
  // Files the module's compile-time code declared as dependencies (the
  // interface's file usages), as recorded.
  std::vector<std::string> dependentFiles;
  // MD5 (hex) of the source text the compile was given, before any
  // preprocessing: what the recompilation record must describe, since the
  // file may have changed while GHC ran.
  std::optional<std::string> sourceHash;
  // GHC's missing-signature warnings of the compile, which runs with them
  // forced on whatever the module's settings: every one, before any is shown,
  // hidden or dropped (type lenses read them).
  std::vector<Types::FileDiagnostic> missingSignatures;
};

// A splice as the typechecker left it: its span and its text.
struct SpliceExpr {
  ghc::SrcSpan span;
  std::string text;
};

// Template Haskell splices of one module with what each produced, newest
// first per kind; every list is computed on first read.
struct Splices {
  Lazy<std::vector<std::pair<SpliceExpr, std::string>>> exprSplices;
  Lazy<std::vector<std::pair<SpliceExpr, std::string>>> patSplices;
  Lazy<std::vector<std::pair<SpliceExpr, std::string>>> typeSplices;
  Lazy<std::vector<std::pair<SpliceExpr, std::vector<std::string>>>> declSplices;
  Lazy<std::vector<std::pair<SpliceExpr, std::string>>> awSplices; // serialised annotations
};

// Field by field, the left lists first; each result list computed lazily.
Splices combineSplices(const Splices& a, const Splices& b);
Splices combineSplices(const std::vector<Splices>& xs);

// One focus per list: the read and a copy with that list replaced.
struct SplicesLens {
  template <class L> struct Focus {
    std::function<const L&(const Splices&)> view;
    std::function<Splices(Splices, L)> set;
  };
};
using ExprSpliceList = std::vector<std::pair<SpliceExpr, std::string>>;
using DeclSpliceList = std::vector<std::pair<SpliceExpr, std::vector<std::string>>>;
SplicesLens::Focus<ExprSpliceList> exprSplicesL();
SplicesLens::Focus<ExprSpliceList> patSplicesL();
SplicesLens::Focus<ExprSpliceList> typeSplicesL();
SplicesLens::Focus<DeclSpliceList> declSplicesL();
SplicesLens::Focus<ExprSpliceList> awSplicesL();

// Deep forcing: the four syntax lists; the annotation list is left alone.
void forceSplices(const Splices& s);

struct TcModuleResult {
  Lazy<ParsedModule> tmrParsed;
  // The names the renamer resolved, as the compile step's .hie records them.
  Lazy<std::shared_ptr<const ghc::HieFile>> tmrRenamed;
  Lazy<std::shared_ptr<const CompileResult>> tmrTypechecked;
  Lazy<Splices> tmrTopLevelSplices;
  bool tmrDeferredError = false;
  ModuleEnv<std::string> tmrRuntimeModules; // linkable hash bytes per loaded home module
};

std::shared_ptr<const GHC::ModSummary> tmrModSummary(const TcModuleResult& r);
std::string showTcModuleResult(const TcModuleResult& r);

// The object file and its hash stand in for a core file.
struct CoreFile {
  GHC::Fingerprint cf_iface_hash;
  std::filesystem::path cf_object_file;
};

struct HiFileResult {
  std::shared_ptr<const GHC::ModSummary> hirModSummary;
  std::shared_ptr<const ghc::ModIface> hirModIface;
  Lazy<std::shared_ptr<const ghc::ModDetails>> hirModDetails;
  std::string hirIfaceFp; // 16 bytes
  ModuleEnv<std::string> hirRuntimeModules;
  std::optional<std::pair<CoreFile, std::string>> hirCoreFp;
};

// A core file that belongs to another interface than the one given with it.
struct CoreFileMismatch {
  std::string message;
};

// The only way to build an interface result. The interface is held opaque,
// so its module hash comes with it.
std::variant<HiFileResult, CoreFileMismatch>
mkHiFileResult(std::shared_ptr<const GHC::ModSummary> summary,
               std::shared_ptr<const ghc::ModIface> iface, GHC::Fingerprint moduleHash,
               Lazy<std::shared_ptr<const ghc::ModDetails>> details,
               ModuleEnv<std::string> runtimeModules,
               std::optional<std::pair<CoreFile, std::string>> coreFile);

// The interface bytes, then the core hash bytes when there is a core file.
std::string hiFileFingerPrint(const HiFileResult& r);
std::string showHiFileResult(const HiFileResult& r);

// Read from disk for a file with no current result.
struct HieFromDisk {
  friend bool operator==(const HieFromDisk&, const HieFromDisk&) = default;
};
// Freshly made by the compile step: the AST's types index into the type
// table of the file that step wrote.
struct HieFresh {
  friend bool operator==(const HieFresh&, const HieFresh&) = default;
};
using HieKind = std::variant<HieFromDisk, HieFresh>;

using RefMap =
    std::map<ghc::Identifier, std::vector<std::pair<ghc::RealSrcSpan, ghc::IdentifierDetails>>>;

// A module's `.hie` file as a result holds it: decoded (the file is open, and
// read on every request), or as its bytes (every other module), decoded on
// the first read of a copy and held by that copy. Results are read as copies,
// so a request holds the decoded file while it runs and the stored result
// stays compact. Reads through one copy are serialised: threads may share it.
class HieAstHandle {
public:
  HieAstHandle() = default;
  HieAstHandle(std::nullptr_t) {}
  explicit HieAstHandle(std::shared_ptr<const ghc::HieFile> decoded);
  explicit HieAstHandle(std::shared_ptr<const ghc::CompactHie> compact);
  HieAstHandle(const HieAstHandle& other);
  HieAstHandle& operator=(const HieAstHandle& other);

  // The decoded file, null when there is none or its bytes do not decode;
  // held by this copy from then on.
  const std::shared_ptr<const ghc::HieFile>& file() const;
  // The decoded file without holding it here.
  std::shared_ptr<const ghc::HieFile> load() const;
  // Whether it is held decoded (not only as bytes).
  bool decoded() const;

  explicit operator bool() const { return file() != nullptr; }
  const ghc::HieASTs& operator*() const { return file()->hie_asts; }
  const ghc::HieASTs* operator->() const { return &file()->hie_asts; }

private:
  std::shared_ptr<const ghc::CompactHie> compact_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const ghc::HieFile> file_;
};

struct HieAstResult {
  Lazy<ghc::Module> hieModule;
  HieAstHandle hieAst;
  Lazy<RefMap> refMap;
  Lazy<std::map<ghc::Name, std::vector<ghc::RealSrcSpan>>> typeRefs;
  HieKind hieKind;
};

// Every identifier's occurrences in the ASTs, in source order per AST.
RefMap generateReferencesMap(const ghc::HieASTs& asts);
std::string showHieAstResult(const HieAstResult& r);

struct ModSummaryResult {
  std::shared_ptr<const GHC::ModSummary> msrModSummary;
  Lazy<std::vector<ghc::ImportDecl>> msrImports;
  GHC::Fingerprint msrFingerprint;
  std::shared_ptr<const GHC::HscEnvEq> msrHscEnv;
};

inline std::string showModSummaryResult(const ModSummaryResult&) {
  return "<ModSummaryResult>";
}

using IdeGhcSession = Types::IdeGhcSession;
inline std::string showIdeGhcSession(const IdeGhcSession&) {
  return "IdeGhcSession";
}

struct DocAndKindMap {
  std::unordered_map<ghc::Name, std::shared_ptr<const Spans::SpanDoc>, ghc::NameHash> getDocMap;
  std::unordered_map<ghc::Name, std::shared_ptr<const ghc::TyThing>, ghc::NameHash> getKindMap;
};
inline std::string showDocAndKindMap(const DocAndKindMap&) {
  return "docmap";
}

// A module's interface, details and linkable, as the linker loads them.
struct HomeModInfo {
  ghc::Module hm_module; // the interface's module
  std::shared_ptr<const ghc::ModIface> hm_iface;
  Lazy<std::shared_ptr<const ghc::ModDetails>> hm_details;
  std::optional<std::filesystem::path> hm_linkable; // the object file
};

struct LinkableResult {
  HomeModInfo linkableHomeMod;
  std::string linkableHash;
};
std::string showLinkableResult(const LinkableResult& r);

enum class LinkableType { ObjectLinkable, BCOLinkable };
std::string showLinkableType(LinkableType t);
// "0" for none, "1" for byte code, "2" for object code.
std::string encodeLinkableType(std::optional<LinkableType> t);

// What the module's core is read for: its exports, and the object file with
// its hash standing in for the code (present when the compile made code).
struct ModGuts {
  ghc::Module mg_module;
  std::vector<ghc::AvailInfo> mg_exports;
  std::optional<std::filesystem::path> objectFile;
  std::string objectHash;
};

using Core::FileVersion;
std::optional<std::int32_t> vfsVersion(const FileVersion& v);

struct OnDisk {
  friend bool operator==(const OnDisk&, const OnDisk&) = default;
};
struct Modified {
  bool firstOpen = false;
  friend bool operator==(const Modified&, const Modified&) = default;
};
using FileOfInterestStatus = std::variant<OnDisk, Modified>;
std::string showFileOfInterestStatus(const FileOfInterestStatus& s, int precedence = 0);

struct NotFOI {
  friend bool operator==(const NotFOI&, const NotFOI&) = default;
};
struct IsFOI {
  FileOfInterestStatus status;
  friend bool operator==(const IsFOI&, const IsFOI&) = default;
};
using IsFileOfInterestResult = std::variant<NotFOI, IsFOI>;
std::string showIsFileOfInterestResult(const IsFileOfInterestResult& r, int precedence = 0);

struct ImportMap {
  std::map<ghc::ModuleName, lsp::NormalizedFilePath> importMap;
};
std::string showImportMap(const ImportMap& m, int precedence = 0);

// The client's settings with their hash computed once.
struct HashedClientSettings {
  std::optional<nlohmann::json> settings;
  std::size_t hash = 0;
  friend bool operator==(const HashedClientSettings& a, const HashedClientSettings& b) {
    return a.hash == b.hash && a.settings == b.settings;
  }
};

// ---------------------------------------------------------------------------
// The result type of each key

template <class K> struct RuleResult;
template <class K> using KeyResult = typename RuleResult<K>::type;

#define TESSEL_RULE_RESULT(Key, ...)                                                               \
  template <> struct RuleResult<Key> { using type = __VA_ARGS__; }

TESSEL_RULE_RESULT(GetParsedModule, ParsedModule);
TESSEL_RULE_RESULT(GetParsedModuleWithComments, ParsedModule);
TESSEL_RULE_RESULT(GetLocatedImports, Import::LocatedImports);
TESSEL_RULE_RESULT(ReportImportCycles, std::monostate);
TESSEL_RULE_RESULT(TypeCheck, TcModuleResult);
TESSEL_RULE_RESULT(GetDocMap, DocAndKindMap);
TESSEL_RULE_RESULT(GhcSessionIO, IdeGhcSession);
TESSEL_RULE_RESULT(GhcSession, std::shared_ptr<const GHC::HscEnvEq>);
TESSEL_RULE_RESULT(GhcSessionDeps_, std::shared_ptr<const GHC::HscEnvEq>);
TESSEL_RULE_RESULT(GetModIfaceFromDisk, HiFileResult);
TESSEL_RULE_RESULT(GetModIfaceFromDiskAndIndex, HiFileResult);
TESSEL_RULE_RESULT(GetModIface, HiFileResult);
TESSEL_RULE_RESULT(GetModSummary, ModSummaryResult);
TESSEL_RULE_RESULT(GetModSummaryWithoutTimestamps, ModSummaryResult);
// Shared, not copied: every file's rules read the whole project's graph,
// many at once once it is built.
TESSEL_RULE_RESULT(GetModuleGraph, std::shared_ptr<const Import::DependencyInformation>);
TESSEL_RULE_RESULT(GetKnownTargets, Types::KnownTargets);
TESSEL_RULE_RESULT(GetClientSettings, HashedClientSettings);
TESSEL_RULE_RESULT(GetHieAst, HieAstResult);
TESSEL_RULE_RESULT(GetBindings, std::shared_ptr<const Spans::Bindings>);
TESSEL_RULE_RESULT(NeedsCompilation, std::optional<LinkableType>);
TESSEL_RULE_RESULT(GenerateCore, ModGuts);
TESSEL_RULE_RESULT(GetImportMap, ImportMap);
TESSEL_RULE_RESULT(GetLinkable, LinkableResult);
TESSEL_RULE_RESULT(GetFileContents, std::pair<FileVersion, std::optional<std::string>>);
TESSEL_RULE_RESULT(GetModificationTime_, FileVersion);
TESSEL_RULE_RESULT(GetFileExists, bool);
TESSEL_RULE_RESULT(AddWatchedFile, bool);
TESSEL_RULE_RESULT(IsFileOfInterest, IsFileOfInterestResult);

#undef TESSEL_RULE_RESULT

} // namespace Ruvudizaraz::ODU::Core

template <Ruvudizaraz::ODU::Core::CoreRuleKey K> struct std::hash<K> {
  std::size_t operator()(const K& k) const { return Ruvudizaraz::ODU::Core::hashKey(k); }
};

namespace Ruvudizaraz::ODU::Core {

// Rule key types whose results belong to no file version (their runs do not
// look up the file's modification time).
template <class K> inline constexpr bool versionlessRuleKey = false;
template <> inline constexpr bool versionlessRuleKey<GetFileExists> = true;
template <> inline constexpr bool versionlessRuleKey<AddWatchedFile> = true;
template <> inline constexpr bool versionlessRuleKey<IsFileOfInterest> = true;

// Rule key types whose runs are not progress unless the options say
// otherwise: file contents, file existence and modification times.
template <class K> inline constexpr bool notProgressByDefault = false;
template <> inline constexpr bool notProgressByDefault<GetFileContents> = true;
template <> inline constexpr bool notProgressByDefault<GetFileExists> = true;
template <> inline constexpr bool notProgressByDefault<GetModificationTime_> = true;

} // namespace Ruvudizaraz::ODU::Core
