// Documentation lookup: the documentation comments of compiler names, read
// from the interfaces of their modules, with links to the names' entries in
// the generated documentation pages and hyperlinked source pages that lie
// beside each unit's haddock interface files; and the per-module
// documentation and kind map that hover and completion resolve read.
//
// Nothing fails for want of documentation: missing comments, interfaces or
// pages give a `SpanDoc` without text or links, and `mkDocMap` always
// builds a map.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/Spans/Common.hpp"
#include "ghc/DriverOutcome.hpp"
#include "ghc/IfaceCache.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/Name.hpp"
#include "ghc/Packages.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Spans {

// Thread-safety: any thread.
struct PageMemo {
  std::mutex mutex;
  // (unit, module, page kind) to the page found, if any.
  std::map<std::tuple<std::string, std::string, int>, std::optional<std::filesystem::path>> found;
};

// Per name, in order: why it has no documentation (the text is dropped by
// the readers here), or its documentation.
using DocsBatch = std::vector<std::variant<std::string, ghc::NameDocs>>;

// What documentation lookup asks of the compiler session. Thread-safety:
// the functions may be called from any thread when the ones given are.
struct DocSession {
  // One result per name; none when the batch failed as a whole (an
  // interface that could not be read).
  std::function<std::optional<DocsBatch>(const std::vector<ghc::Name>&)> getDocsBatch;
  // The unit's information in the session's unit state; null when unknown.
  std::function<const ghc::UnitInfo*(const ghc::Unit&)> lookupUnit;
  // The type-environment thing of a name, loaded from its module's
  // interface; null when there is none. May be left empty: no lookups.
  std::function<std::shared_ptr<const ghc::TyThing>(const ghc::Name&)> lookupName;
  // Page searches already made, by unit, module and page kind: a module's
  // names share their pages. Null: no memo.
  std::shared_ptr<PageMemo> pages = std::make_shared<PageMemo>();
};

// The decoded interfaces that documentation lookups read, tied to the IDE's
// name cache (the names looked up must come from the cache that read the
// interfaces) and shared by every lookup of their owner. Thread-safety:
// `forNames` may be called from any thread; the cache it gives is
// thread-safe.
class DocInterfaces {
public:
  // The cache reading into `names`; a new one when the name cache changed.
  std::shared_ptr<ghc::IfaceCache> forNames(const std::shared_ptr<ghc::NameCache>& names);

private:
  struct Held {
    explicit Held(std::shared_ptr<ghc::NameCache> n) : names(std::move(n)), cache(*names) {}
    std::shared_ptr<ghc::NameCache> names;
    ghc::IfaceCache cache;
  };
  std::mutex mutex_;
  std::shared_ptr<Held> held_;
};

// Documentation batches and things from interfaces read through `ifaces`
// (whose name cache must be the one the names come from), units from the
// session's unit state.
DocSession sessionDocSession(GHC::Compat::HscEnv env, std::shared_ptr<ghc::IfaceCache> ifaces);

// What the documentation map needs of the typechecked module.
struct TcGblEnv {
  ghc::Module tcg_mod;
  // The documentation of the module's own declarations; none when the
  // interface carries no documentation section.
  std::optional<std::vector<std::pair<ghc::Name, HsDocString>>> tcg_decl_docs;
  // Every thing the module itself defines.
  std::vector<std::pair<ghc::Name, std::shared_ptr<const ghc::TyThing>>> tcg_type_env;
};

// The module, declaration docs and type environment of a compiled module's
// interface.
TcGblEnv tcGblEnvFromIface(const ghc::ModIface& iface);

// One `SpanDoc` per name, in order; the empty list when the batch fails.
std::vector<SpanDoc> getDocumentationsTryGhc(const DocSession& session,
                                             const std::vector<ghc::Name>& names);
// Never fails: `emptySpanDoc` when the batch gives nothing.
SpanDoc getDocumentationTryGhc(const DocSession& session, const ghc::Name& name);

// The documentation and source page links of a name; none for a local name.
SpanDocUris nameDocLinks(const DocSession& session, const ghc::Name& name);

using PageMaker = std::function<std::filesystem::path(const std::filesystem::path& dir,
                                                      const std::string& moduleFile)>;
std::filesystem::path docPagePath(const std::filesystem::path& dir, const std::string& name);
std::filesystem::path sourcePagePath(const std::filesystem::path& dir, const std::string& name);
// A.B.C gives A.B.C, A-B-C, A.B, A-B, A, A.
std::vector<std::string> moduleFileNames(const std::string& moduleName);
// The directories of the unit's haddock interface files, in order, then its
// HTML directories (Debian keeps the pages apart from the interfaces).
std::vector<std::filesystem::path> unitHaddockDirs(const ghc::UnitInfo& unit);
// A name as haddock writes it in anchors: a character other than an ASCII
// letter, digit, ':', '_' or '.' becomes '-', its decimal code point, '-'.
std::string haddockAnchor(std::string_view name);
// The first existing candidate page, made canonical.
std::optional<std::filesystem::path>
findHaddockPage(const PageMaker& page, const DocSession& session, const ghc::Module& module);

// The documentation of every name the module refers to (its own documented
// declarations without links, every other module's name looked up) and the
// thing of every type-level name it refers to. A module compiled without a
// documentation section has no documentation of its own declarations; the
// rest of the map is built as usual.
Core::DocAndKindMap mkDocMap(const DocSession& session, const Core::RefMap& refMap,
                             const TcGblEnv& env);

// An older entry point kept for plugins: always the empty list.
std::vector<SpanDoc> getDocumentation();

} // namespace Ruvudizaraz::ODU::Spans
