// Result builders, cutoff encodings and display forms of the rule results.
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"

#include "pretty/Show.hpp"

namespace Ruvudizaraz::ODU::Core {

namespace {

// Builds, combines and prints the results that build rules hand to each other. Splice lists are
// joined lazily, so combining them costs little until somebody reads a list. Interface results are
// checked against their core file and carry the bytes used to tell whether they changed. Syntax
// trees sit behind a handle that can hold them in compact form and decode them on demand under its
// own mutex. The remaining functions give short text forms, mostly module names or Haskell-style
// records.
template <class L> Lazy<L> concatLazy(const Lazy<L>& a, const Lazy<L>& b) {
  return Lazy<L>([a, b] {
    L out = a.get();
    const L& right = b.get();
    out.insert(out.end(), right.begin(), right.end());
    return out;
  });
}

std::string moduleNameText(const ghc::Module& m) {
  return m.moduleName.moduleNameFS.str();
}

// Visits a node before its children, so for each identifier an outer span comes ahead of the spans
// nested in it.
void collectRefs(const ghc::HieAST& node, RefMap& out) {
  for (const auto& [origin, info] : node.sourcedNodeInfo.getSourcedNodeInfo)
    for (const auto& [ident, details] : info.nodeIdentifiers)
      out[ident].emplace_back(node.nodeSpan, details);
  for (const auto& child : node.nodeChildren)
    collectRefs(child, out);
}

} // namespace

Splices combineSplices(const Splices& a, const Splices& b) {
  return Splices{concatLazy(a.exprSplices, b.exprSplices), concatLazy(a.patSplices, b.patSplices),
                 concatLazy(a.typeSplices, b.typeSplices), concatLazy(a.declSplices, b.declSplices),
                 concatLazy(a.awSplices, b.awSplices)};
}

// Folds from the right, starting with empty lists: {x, y, z} becomes x + (y + (z + empty)), which
// keeps the lists in input order.
Splices combineSplices(const std::vector<Splices>& xs) {
  Splices acc;
  for (auto it = xs.rbegin(); it != xs.rend(); ++it)
    acc = combineSplices(*it, acc);
  return acc;
}

// A getter and setter pair for one field. The getter forces the list and returns a reference to
// it; the setter takes the splices by value, so the caller's object keeps its old list, and stores
// the new one as already computed.
SplicesLens::Focus<ExprSpliceList> exprSplicesL() {
  return {[](const Splices& s) -> const ExprSpliceList& { return s.exprSplices.get(); },
          [](Splices s, ExprSpliceList l) {
            s.exprSplices = Lazy<ExprSpliceList>::ready(std::move(l));
            return s;
          }};
}
SplicesLens::Focus<ExprSpliceList> patSplicesL() {
  return {[](const Splices& s) -> const ExprSpliceList& { return s.patSplices.get(); },
          [](Splices s, ExprSpliceList l) {
            s.patSplices = Lazy<ExprSpliceList>::ready(std::move(l));
            return s;
          }};
}
SplicesLens::Focus<ExprSpliceList> typeSplicesL() {
  return {[](const Splices& s) -> const ExprSpliceList& { return s.typeSplices.get(); },
          [](Splices s, ExprSpliceList l) {
            s.typeSplices = Lazy<ExprSpliceList>::ready(std::move(l));
            return s;
          }};
}
SplicesLens::Focus<DeclSpliceList> declSplicesL() {
  return {[](const Splices& s) -> const DeclSpliceList& { return s.declSplices.get(); },
          [](Splices s, DeclSpliceList l) {
            s.declSplices = Lazy<DeclSpliceList>::ready(std::move(l));
            return s;
          }};
}
SplicesLens::Focus<ExprSpliceList> awSplicesL() {
  return {[](const Splices& s) -> const ExprSpliceList& { return s.awSplices.get(); },
          [](Splices s, ExprSpliceList l) {
            s.awSplices = Lazy<ExprSpliceList>::ready(std::move(l));
            return s;
          }};
}

// Builds the expression, pattern, type and declaration lists now, so that the cost is not left to
// whoever reads them first.
void forceSplices(const Splices& s) {
  s.exprSplices.get();
  s.patSplices.get();
  s.typeSplices.get();
  s.declSplices.get();
}

// Forces the parsed module, as the summary is stored in it.
std::shared_ptr<const GHC::ModSummary> tmrModSummary(const TcModuleResult& r) {
  return r.tmrParsed.get().pm_mod_summary;
}

std::string showTcModuleResult(const TcModuleResult& r) {
  auto s = tmrModSummary(r);
  // A missing summary gives an empty string, so the result can be printed in any state.
  return s ? moduleNameText(s->ms_mod) : std::string();
}

std::variant<HiFileResult, CoreFileMismatch>
mkHiFileResult(std::shared_ptr<const GHC::ModSummary> summary,
               std::shared_ptr<const ghc::ModIface> iface, GHC::Fingerprint moduleHash,
               Lazy<std::shared_ptr<const ghc::ModDetails>> details,
               ModuleEnv<std::string> runtimeModules,
               std::optional<std::pair<CoreFile, std::string>> coreFile) {
  // The core file records the hash of the interface it was made with. A different hash means the
  // two come from different compiles, which is returned as a value and not thrown. Without a core
  // file there is nothing to compare.
  if (coreFile && coreFile->first.cf_iface_hash != moduleHash)
    return CoreFileMismatch{"Internal error: the core file " +
                            coreFile->first.cf_object_file.string() +
                            " belongs to another interface than the one given with it"};
  HiFileResult r;
  r.hirModSummary = std::move(summary);
  r.hirModIface = std::move(iface);
  r.hirModDetails = std::move(details);
  r.hirIfaceFp = GHC::fingerprintToBS(moduleHash);
  r.hirRuntimeModules = std::move(runtimeModules);
  r.hirCoreFp = std::move(coreFile);
  return r;
}

// Appends the core file's string to the interface hash when there is one, so a change in either
// part, or a core file appearing, changes the fingerprint.
std::string hiFileFingerPrint(const HiFileResult& r) {
  return r.hirCoreFp ? r.hirIfaceFp + r.hirCoreFp->second : r.hirIfaceFp;
}

std::string showHiFileResult(const HiFileResult& r) {
  return r.hirModSummary ? moduleNameText(r.hirModSummary->ms_mod) : std::string();
}

// All files' trees feed one map, so an identifier found in several of them has a single entry with
// all its spans.
RefMap generateReferencesMap(const ghc::HieASTs& asts) {
  RefMap out;
  for (const auto& [file, ast] : asts.getAsts)
    collectRefs(ast, out);
  return out;
}

HieAstHandle::HieAstHandle(std::shared_ptr<const ghc::HieFile> decoded)
    : file_(std::move(decoded)) {}

HieAstHandle::HieAstHandle(std::shared_ptr<const ghc::CompactHie> compact)
    : compact_(std::move(compact)) {}

// The mutex is not copied, each handle has its own. The source is locked because file() may be
// filling in its tree on another thread.
HieAstHandle::HieAstHandle(const HieAstHandle& other) {
  std::lock_guard lock(other.mutex_);
  compact_ = other.compact_;
  file_ = other.file_;
}

HieAstHandle& HieAstHandle::operator=(const HieAstHandle& other) {
  // Locking the same mutex twice below would be undefined behaviour, so self-assignment has to
  // leave first.
  if (this == &other) return *this;
  // Takes both locks without risk of deadlock, even when two threads assign a pair of handles to
  // each other in opposite directions.
  std::scoped_lock lock(mutex_, other.mutex_);
  compact_ = other.compact_;
  file_ = other.file_;
  return *this;
}

const std::shared_ptr<const ghc::HieFile>& HieAstHandle::file() const {
  std::lock_guard lock(mutex_);
  // Decodes on the first call and keeps the tree for later ones. If decoding fails the pointer
  // stays null and the next call tries again.
  if (!file_ && compact_)
    if (auto decoded = compact_->decode()) file_ = std::move(decoded).value();
  // Only assignment resets it: the reference stays valid while this copy lives.
  return file_;
}

// Unlike file(), does not keep what it decodes: the tree lives only as long as the caller holds
// it, and each call on a compact handle decodes again. A failure gives null.
std::shared_ptr<const ghc::HieFile> HieAstHandle::load() const {
  std::lock_guard lock(mutex_);
  if (file_ || !compact_) return file_;
  auto decoded = compact_->decode();
  return decoded ? std::move(decoded).value() : nullptr;
}

// Tells whether a tree is held now; it does not start a decode.
bool HieAstHandle::decoded() const {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

std::string showHieAstResult(const HieAstResult& r) {
  return moduleNameText(r.hieModule.get());
}

std::string showLinkableResult(const LinkableResult& r) {
  return moduleNameText(r.linkableHomeMod.hm_module);
}

std::string showLinkableType(LinkableType t) {
  return t == LinkableType::ObjectLinkable ? "ObjectLinkable" : "BCOLinkable";
}

// The three cases get different strings, so a switch between no linkable, bytecode and object code
// shows up as a change.
std::string encodeLinkableType(std::optional<LinkableType> t) {
  if (!t) return "0";
  return *t == LinkableType::BCOLinkable ? "1" : "2";
}

// Only a VFSVersion carries a number; for other versions the result is empty.
std::optional<std::int32_t> vfsVersion(const FileVersion& v) {
  if (auto* x = std::get_if<VFSVersion>(&v)) return x->version;
  return std::nullopt;
}

std::string showFileOfInterestStatus(const FileOfInterestStatus& s, int precedence) {
  if (std::holds_alternative<OnDisk>(s)) return "OnDisk";
  return pretty::showRecord(
      "Modified", {{"firstOpen", pretty::showBool(std::get<Modified>(s).firstOpen)}}, precedence);
}

std::string showIsFileOfInterestResult(const IsFileOfInterestResult& r, int precedence) {
  if (std::holds_alternative<NotFOI>(r)) return "NotFOI";
  // The status is an argument of IsFOI, so it is shown at precedence 11, where Haskell puts a
  // compound value in parentheses.
  return pretty::showConstructor("IsFOI", {showFileOfInterestStatus(std::get<IsFOI>(r).status, 11)},
                                 precedence);
}

std::string showImportMap(const ImportMap& m, int precedence) {
  std::vector<std::string> pairs;
  // Pairs come out in the map's own iteration order, in the "fromList [...]" form Haskell uses for
  // maps.
  for (const auto& [name, path] : m.importMap)
    pairs.push_back(pretty::showTuple(
        {name.moduleNameFS.str(), "NormalizedFilePath " + pretty::showString(path.path)}));
  return pretty::showRecord("ImportMap", {{"importMap", "fromList " + pretty::showList(pairs)}},
                            precedence);
}

} // namespace Ruvudizaraz::ODU::Core
