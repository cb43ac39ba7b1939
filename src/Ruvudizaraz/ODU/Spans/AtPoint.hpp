// Queries over a module's extended-interface AST at and around a point: the
// innermost node at a position, hover, definitions and type definitions,
// highlights and references, and the symbol rows of the index. They work on
// the document version the AST was made from; callers translate positions
// in and ranges out with the AST's position mapping.
//
// Positions cross between the editor and the compiler through the texts the
// spans counted (GHC: code points, tabs to multiples of 8; LSP: UTF-16): the
// AST's own file through its `.hie` source, other files through the texts
// the caller gives (the editor's buffer, else the disk).
//
// Thread-safety: pure functions over immutable values, apart from the index
// runs and the session's module finder that callers hand in.
#pragma once

#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "Ruvudizaraz/ODU/Spans/Common.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/Name.hpp"
#include "hiedb/HieDb.hpp"
#include "hiedb/Rows.hpp"
#include "lsp/ProtocolLanguage.hpp"
#include "lsp/Uri.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Spans {

// ---- The node at a point ----------------------------------------------------

// For each tree, in path order, the innermost node whose span holds the
// position (in the AST's document version; its character converted to the
// compiler's column through that tree's text in `texts`).
std::vector<const ghc::HieAST*> nodesAtPoint(const ghc::HieASTs& asts, const GHC::TextOf& texts,
                                             lsp::Position p);

// `k` of each node `nodesAtPoint` finds, in order.
template <class F>
auto pointCommand(const ghc::HieASTs& asts, const GHC::TextOf& texts, lsp::Position p, F&& k) {
  using R = std::decay_t<decltype(k(std::declval<const ghc::HieAST&>()))>;
  std::vector<R> out;
  for (const ghc::HieAST* node : nodesAtPoint(asts, texts, p))
    out.push_back(k(*node));
  return out;
}

// The names at a position of the current document: the position taken back
// to the AST's version (unchanged when that is not exact), then every tree's
// node's names, evidence included, module names left out.
std::vector<ghc::Name> getNamesAtPoint(const ghc::HieASTs& asts, const GHC::TextOf& texts,
                                       lsp::Position p, const Core::PositionMapping& mapping);

// ---- Index rows -------------------------------------------------------------

// A row's 1-based span in `file` as an editor range; its columns convert
// through the file's text in `texts` (one unit a column without one). Values
// below 1, which the index never writes, give 0.
lsp::Range rowRange(const GHC::TextOf& texts, const std::string& file, const hiedb::Span& span);

// A workspace symbol of a definition row: none without a source file.
std::optional<lsp::SymbolInformation>
defRowToSymbolInfo(const hiedb::WithModule<hiedb::DefRow>& row, const GHC::TextOf& texts);

// The location of a reference row; none without a source file.
std::optional<lsp::Location> rowToLoc(const hiedb::WithModule<hiedb::RefRow>& row,
                                      const GHC::TextOf& texts);
std::optional<lsp::Location> typeRefRowToLoc(const hiedb::WithModule<hiedb::TypeRefRow>& row,
                                             const GHC::TextOf& texts);

// Both ends through the mapping's `toDelta`; none unless both are exact.
std::optional<lsp::Location> toCurrentLocation(const Core::PositionMapping& m,
                                               const lsp::Location& l);

// ---- Hover ------------------------------------------------------------------

// The documentation lines of a hover section, one markdown text each: the
// comments rendered as markdown, then the links.
std::vector<std::string> hoverDocLines(const SpanDoc& doc,
                                       lsp::MarkupKind kind = lsp::MarkupKind::Markdown);

struct Hover {
  std::optional<lsp::Range> range; // always present from `atPoint`
  std::vector<std::string> sections;
};

// The innermost node's range and its markdown sections: one per identifier
// (a name with its type or kind, its definition site and package, its
// documentation; a module with its package), evidence left out, then one per
// node type ("_ :: T"), the last dropped when the node has exactly one
// identifier. None when no tree holds the position; the first tree's answer
// otherwise. `names` gives the names of the kinds the kind map's things
// mention. A client that reads no markdown gets the same sections as plain
// text (`kind`). `typeInScope`, the module's scope of type names
// (`typeNamesInScope`), decides the promotion ticks as GHC 9.6 does; unset,
// every promoted name is ticked, as GHC 9.0 prints them.
std::optional<Hover> atPoint(const Types::IdeOptions& options, const Core::HieAstResult& har,
                             const Core::DocAndKindMap& docs, const GHC::Compat::HscEnv& env,
                             ghc::NameCache& names, lsp::Position p,
                             lsp::MarkupKind kind = lsp::MarkupKind::Markdown,
                             std::function<bool(std::string_view)> typeInScope = {});

// ---- Definitions ------------------------------------------------------------

// Runs one action against the open index database.
using HieDbRunner =
    std::function<hiedb::Status(const std::function<hiedb::Status(hiedb::HieDb&)>&)>;
// The URI of an indexed module without a source file: (`.hie` path, module
// name, unit, is-boot), none to drop its rows.
using ModuleUriLookup =
    std::function<std::optional<lsp::Uri>(const std::string& hieFile, const std::string& moduleName,
                                          const std::string& unit, bool isBoot)>;

using Locations = std::vector<lsp::Location>;

// Where a name of another workspace module is bound, read off that module's
// own tree: how definitions place such names when the index cannot answer.
// None when the name's module is not one the workspace has a tree of.
using HomeDefinition = std::function<std::optional<Locations>(const ghc::Name&)>;

// The span of the first binding occurrence of `name` (its module and
// occurrence name) in a module's occurrences: the index's definition row of
// it, taken from the tree itself.
std::optional<ghc::RealSrcSpan> bindingSpan(const Core::RefMap& refs, const ghc::Name& name);

// Where a name is defined: its own span when that names an existing file
// that is not a boot file, else the index's definitions of its occurrence in
// its module and unit, else in its module under any unit. Without an index
// (no `runner`) the second and third ways are `home`'s. A wired-in name, and
// a name without a module that the first way does not place, have none.
hiedb::Result<std::optional<Locations>>
nameToLocation(const HieDbRunner& runner, const ModuleUriLookup& lookup, const GHC::TextOf& texts,
               const ghc::Name& name, const HomeDefinition& home = {});

// The location of a definition row; none without a source file and without
// an answer from `lookup`.
std::optional<lsp::Location> locateDefinitionRow(const ModuleUriLookup& lookup,
                                                 const hiedb::WithModule<hiedb::DefRow>& row,
                                                 const GHC::TextOf& texts);

// Locations in first-occurrence order, each (URI, range) once.
Locations dedupLocations(Locations ls);

// The definitions of the identifiers at the point: a module of the import
// map gives its file at 0:0; names go through `nameToLocation`. `texts`
// converts every file's spans (the AST's own through its source).
hiedb::Result<Locations> gotoDefinition(
    const HieDbRunner& runner, const ModuleUriLookup& lookup, const Types::IdeOptions& options,
    const std::map<ghc::ModuleName, lsp::NormalizedFilePath>& imports, const ghc::HieASTs& asts,
    const GHC::TextOf& texts, lsp::Position p, const HomeDefinition& home = {});

// The definitions of the names in the types at the point (the node's types,
// then its identifiers'). A fresh AST's types are walked as the compiler's
// types (forall binders in, multiplicities out), a disk AST's as the `.hie`
// table (binders out, multiplicities in); a type index outside a disk AST's
// table fails the query.
hiedb::Result<Locations> gotoTypeDefinition(const HieDbRunner& runner,
                                            const ModuleUriLookup& lookup,
                                            const Types::IdeOptions& options,
                                            const Core::HieAstResult& har, const GHC::TextOf& texts,
                                            lsp::Position p, const HomeDefinition& home = {});

// The names of a type of a `.hie` table as read from disk: depth first, left
// to right, forall binders left out, function multiplicities included. None
// when an index falls outside the table.
std::optional<std::vector<ghc::Name>> namesInHieTypes(const std::vector<ghc::HieTypeFlat>& table,
                                                      const std::vector<ghc::TypeIndex>& indices);

// The names of the type at `index` of `table`, depth first, left to right,
// as the compiler's types give them: a forall's bound variable is included,
// a function arrow's multiplicity is not. Indices outside the table, and a
// table whose references loop, contribute nothing beyond what was reached.
std::vector<ghc::Name> namesInType(const std::vector<ghc::HieTypeFlat>& table,
                                   ghc::TypeIndex index);

// ---- Highlights and references ----------------------------------------------

// Every occurrence in the document `file` of the names at the point,
// evidence left out: Write where the occurrence binds (its context gives a
// scope), Read elsewhere. Spans of other files (CPP includes) are left out.
std::vector<lsp::DocumentHighlight>
documentHighlight(const ghc::HieASTs& asts, const Core::RefMap& refs, const GHC::TextOf& texts,
                  const lsp::NormalizedFilePath& file, lsp::Position p);

// The ASTs of the files of interest with their mappings to the current text.
struct FOIReferences {
  std::unordered_map<lsp::NormalizedFilePath, std::pair<Core::HieAstResult, Core::PositionMapping>>
      files;
};

// The references of the names at a position of `file`'s current text: the
// open files' from their ASTs (files in path order, moved to their current
// text), then the index's of every other file (type references too for
// types and classes), each location once. A file that is not of interest
// answers nothing. `texts` converts the index rows' columns.
hiedb::Result<Locations> referencesAtPoint(const HieDbRunner& runner,
                                           const lsp::NormalizedFilePath& file, lsp::Position p,
                                           const FOIReferences& foi, const GHC::TextOf& texts);

using TypeReferences = std::map<ghc::Name, std::vector<ghc::RealSrcSpan>>;

// Each type or class name to the spans of the nodes whose declared or bound
// identifiers have a type mentioning it: over every tree, in order; per tree
// in pre-order (a node's own spans before its descendants'); a name
// mentioned k times in a node's types gets that node's span k times.
// Occurrences that are only uses contribute nothing.
TypeReferences computeTypeReferences(const ghc::HieASTs& asts,
                                     const std::vector<ghc::HieTypeFlat>& table);

} // namespace Ruvudizaraz::ODU::Spans
