// Queries at a point of a module's AST; see AtPoint.hpp.
#include "Ruvudizaraz/ODU/Spans/AtPoint.hpp"

#include "Ruvudizaraz/ODU/GHC/Compat/Units.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "Ruvudizaraz/ODU/Spans/HieText.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/HieQuery.hpp"
#include "ghc/Positions.hpp"
#include "ghc/PprHie.hpp"
#include "ghc/PprType.hpp"
#include "hiedb/Index.hpp"
#include "hiedb/Query.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>

namespace Ruvudizaraz::ODU::Spans {

namespace {

// A table's entries form a graph that is expanded as a tree here; sharing
// makes the tree larger than the table, and a corrupt table may loop. No real
// type comes near this many steps.
constexpr std::size_t kExpansionBudget = 1 << 20;

// Also true for an identifier with no context at all, since all_of holds on an empty set;
// computeTypeReferences then skips it.
bool occurrenceOnly(const ghc::IdentifierDetails& d) {
  return std::all_of(d.identInfo.begin(), d.identInfo.end(), [](const ghc::ContextInfo& c) {
    return std::holds_alternative<ghc::Use>(c) || std::holds_alternative<ghc::EvidenceVarUse>(c);
  });
}

// One evidence context among several is enough. Evidence variables are the compiler's own and have
// no spelling in the source, so hover and highlights pass over them.
bool isEvidence(const ghc::IdentifierDetails& d) {
  return std::any_of(d.identInfo.begin(), d.identInfo.end(), ghc::isEvidenceContext);
}

// A context that carries a scope introduces the name. documentHighlight turns this into Write, and
// the lack of it into Read.
bool binds(const ghc::IdentifierDetails& d) {
  return std::any_of(d.identInfo.begin(), d.identInfo.end(), [](const ghc::ContextInfo& c) {
    return ghc::getScopeFromContext(c).has_value();
  });
}

// The object is static because rowRange keeps a pointer to it past this call.
const ghc::SourceLines& noLines() {
  static const ghc::SourceLines empty{std::string_view{}};
  return empty;
}

// Negative values become 0 and large ones stop at 2147483647, the highest value LSP allows for a
// position, so the cast can neither wrap nor lose bits.
std::uint32_t lspValue(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, INT32_MAX));
}

// Constructor and type must match in the same annotation pair; a match in the info of one origin
// is enough.
bool annotated(const ghc::HieAST& node, std::string_view constructor, std::string_view type) {
  for (const auto& [origin, info] : node.sourcedNodeInfo.getSourcedNodeInfo)
    for (const auto& [c, t] : info.nodeAnnotations)
      if (c.view() == constructor && t.view() == type) return true;
  return false;
}

// The innermost node at the point, unless the point is in a splice whose
// code the tree does not hold. GHC puts what a splice produced at the
// splice's span and leaves the splice's own code out; the compile workers
// write that code in, each splice as a binding (a VarBind node) at its
// place. Without it, the nodes there are the expansion's, whose names are
// not what is written there (`$(mkExp)` is no `+`): nothing is answered.
const ghc::HieAST* writtenNodeAt(const ghc::RealSrcSpan& point, const ghc::HieAST& root) {
  // The search gives the node but not the way to it, so the loop below walks down from the root
  // again to see which annotations lie above it.
  const ghc::HieAST* node = ghc::selectSmallestContaining(point, root);
  if (!node) return nullptr;
  bool inSplice = false;
  bool spliceCode = false;
  // Both flags build up over the whole path, the found node included. At each level the first
  // child that contains the point is taken; if none does, cur becomes null and the walk ends with
  // what it has seen.
  for (const ghc::HieAST* cur = &root; cur;) {
    inSplice = inSplice || annotated(*cur, "HsSpliced", "HsSplice") ||
               annotated(*cur, "HsTypedSplice", "HsSplice");
    spliceCode = spliceCode || annotated(*cur, "VarBind", "HsBindLR");
    if (cur == node) break;
    const ghc::HieAST* next = nullptr;
    for (const ghc::HieAST& c : cur->nodeChildren)
      if (ghc::containsSpan(c.nodeSpan, point)) {
        next = &c;
        break;
      }
    cur = next;
  }
  // A path through a splice with no VarBind on it gives null. With a VarBind on the path, or with
  // no splice at all, the node is returned.
  return inSplice && !spliceCode ? nullptr : node;
}

} // namespace

// ---- The node at a point ----------------------------------------------------

std::vector<const ghc::HieAST*> nodesAtPoint(const ghc::HieASTs& asts, const GHC::TextOf& texts,
                                             lsp::Position p) {
  // At most one node per tree is returned, in the order of the map of trees. The pointers lead
  // into asts, which must outlive the result.
  std::vector<const ghc::HieAST*> out;
  const int line = static_cast<int>(std::min<std::uint32_t>(p.line, INT32_MAX - 1)) + 1;
  for (const auto& [path, root] : asts.getAsts) {
    // This column is the fallback for a file or line without text. It is exact only while each
    // character before the point takes one UTF-16 unit: after one emoji, which takes two, it is
    // one too high. With the text at hand the column is converted properly.
    int col = static_cast<int>(std::min<std::uint32_t>(p.character, INT32_MAX - 1)) + 1;
    if (const ghc::SourceLines* lines = texts(path.view()))
      if (auto text = lines->line(p.line)) col = ghc::utf16ToGhcColumn(*text, p.character);
    // Start and end are equal, so the span has no width and any node that contains this one spot
    // qualifies.
    ghc::RealSrcSpan point{path, line, col, line, col};
    if (const ghc::HieAST* node = writtenNodeAt(point, root)) out.push_back(node);
  }
  return out;
}

std::vector<ghc::Name> getNamesAtPoint(const ghc::HieASTs& asts, const GHC::TextOf& texts,
                                       lsp::Position p, const Core::PositionMapping& mapping) {
  // The AST may belong to an older text than the editor shows, so the position is first taken back
  // to that text. If the mapping has no answer, the position is used unchanged. Module names are
  // left out of the result, and a name found in two trees appears twice.
  lsp::Position q = Core::fromCurrentPosition(mapping, p).value_or(p);
  std::vector<ghc::Name> out;
  for (const ghc::HieAST* node : nodesAtPoint(asts, texts, q))
    for (auto& [ident, details] : ghc::getNodeIds(*node))
      if (const auto* n = std::get_if<ghc::Name>(&ident)) out.push_back(*n);
  return out;
}

// ---- Index rows -------------------------------------------------------------

lsp::Range rowRange(const GHC::TextOf& texts, const std::string& file, const hiedb::Span& span) {
  const ghc::SourceLines* lines = texts(file);
  if (!lines) lines = &noLines();
  // The helper counts values below 1 as 1: 0 on the editor's side.
  ghc::LspRange r = ghc::spanToRange(
      *lines, ghc::GhcSpan{file, span.startLine, span.startCol, span.endLine, span.endCol});
  return {{lspValue(r.start.line), lspValue(r.start.character)},
          {lspValue(r.end.line), lspValue(r.end.character)}};
}

namespace {

lsp::Uri fileUri(const std::string& path) {
  return lsp::fromNormalizedUri(Types::filePathToUriPrime(Types::toNormalizedFilePathPrime(path)));
}

// Serves any row type with a span. A module without a known source file gives nothing, and the
// callers drop such rows.
template <class Row>
std::optional<lsp::Location> sourceRowLoc(const hiedb::WithModule<Row>& row,
                                          const GHC::TextOf& texts) {
  if (!row.module.srcFile) return std::nullopt;
  return lsp::Location{fileUri(*row.module.srcFile),
                       rowRange(texts, *row.module.srcFile, row.row.span)};
}

// The switch has no default, so a compiler can warn when a name space is added. TcClsName leaves
// through the break to the final return, which also covers a value outside the enumeration.
lsp::SymbolKind symbolKind(ghc::NameSpace ns) {
  switch (ns) {
  case ghc::NameSpace::VarName:
    return lsp::SymbolKind::Variable;
  case ghc::NameSpace::DataName:
    return lsp::SymbolKind::Constructor;
  case ghc::NameSpace::TvName:
    return lsp::SymbolKind::File;
  case ghc::NameSpace::TcClsName:
    break;
  }
  return lsp::SymbolKind::Struct;
}

} // namespace

std::optional<lsp::SymbolInformation>
defRowToSymbolInfo(const hiedb::WithModule<hiedb::DefRow>& row, const GHC::TextOf& texts) {
  auto loc = sourceRowLoc(row, texts);
  if (!loc) return std::nullopt;
  lsp::SymbolInformation info;
  info.name = row.row.occ.name;
  info.kind = symbolKind(row.row.occ.space);
  info.location = std::move(*loc);
  return info;
}

std::optional<lsp::Location> rowToLoc(const hiedb::WithModule<hiedb::RefRow>& row,
                                      const GHC::TextOf& texts) {
  return sourceRowLoc(row, texts);
}

std::optional<lsp::Location> typeRefRowToLoc(const hiedb::WithModule<hiedb::TypeRefRow>& row,
                                             const GHC::TextOf& texts) {
  return sourceRowLoc(row, texts);
}

std::optional<lsp::Location> toCurrentLocation(const Core::PositionMapping& m,
                                               const lsp::Location& l) {
  // A range that the edits since the AST was made have removed cannot be carried forward, and then
  // the whole location is dropped rather than reported at an old place.
  auto r = Core::toCurrentRange(m, l.range);
  if (!r) return std::nullopt;
  return lsp::Location{l.uri, *r};
}

// ---- Hover ------------------------------------------------------------------

std::vector<std::string> hoverDocLines(const SpanDoc& doc, lsp::MarkupKind kind) {
  return kind == lsp::MarkupKind::PlainText ? spanDocToPlainText(doc) : spanDocToMarkdown(doc);
}

namespace {

constexpr std::string_view kOpen = "\n```haskell\n";
constexpr std::string_view kClose = "\n```\n";

// The opening fence starts with a newline, so it stands on a line of its own even after other
// text.
std::string codeBlock(std::string_view body) {
  std::string out(kOpen);
  out += body;
  out += kClose;
  return out;
}

// "name-version", the package of a unit the session knows. GHC 9.0 names
// its wired-in units by their bare package name ("base"), which only the
// by-name lookup finds.
std::optional<std::string> packageText(const GHC::Compat::HscEnv& env, const std::string& unit) {
  const ghc::UnitInfo* info = GHC::Compat::unitState(env).lookupUnitAsNamed(unit);
  if (!info) return std::nullopt;
  return info->name + "-" + info->version;
}

// Turns AST nodes into hover sections. It keeps references to the docs, session, name cache and
// texts it is given, so it must not outlive them; atPoint keeps it on the stack for one request.
class Describer {
public:
  Describer(const Core::HieAstResult& har, const Core::DocAndKindMap& docs,
            const GHC::Compat::HscEnv& env, ghc::NameCache& names, const GHC::TextOf& texts,
            lsp::MarkupKind kind, std::function<bool(std::string_view)> typeInScope)
      : docs_(docs), env_(env), names_(names), texts_(texts),
        plain_(kind == lsp::MarkupKind::PlainText),
        foralls_(env.hsc_dflags.generalFlagOn("print-explicit-foralls")
                     ? ghc::ShowForAllFlag::ShowForAllMust
                     : ghc::ShowForAllFlag::ShowForAllWhen) {
    // GHCi shows the kind of lifted types as `*` while StarIsType is on.
    ppr_.starIsType = env.hsc_dflags.extensionOn("StarIsType");
    ppr_.typeInScope = std::move(typeInScope);
    // Without a HIE file there is no type table to expand indices with, so convert_ stays empty
    // and the methods below must test it before use.
    if (const auto& file = hieAstFile(har)) convert_.emplace(file->hie_types, names.interner());
  }

  // Identifier sections come first, in the order of the node's identifier map, followed by those
  // node types that the identifiers do not already account for.
  Hover describe(const ghc::HieAST& node) {
    ghc::NodeInfo info = ghc::nodeInfoPrime(node);
    Hover out;
    out.range = GHC::realSrcSpanToRange(texts_, node.nodeSpan);
    for (const auto& [ident, details] : info.nodeIdentifiers) {
      if (const auto* m = std::get_if<ghc::ModuleName>(&ident))
        out.sections.push_back(moduleSection(*m));
      else if (!isEvidence(details))
        out.sections.push_back(nameSection(std::get<ghc::Name>(ident), details));
    }
    std::vector<std::string> types;
    // A node type has no name of its own and is shown under an underscore. Without a converter a
    // null type is passed, which signature accepts.
    for (ghc::TypeIndex t : info.nodeType)
      types.push_back(code(signature("_", convert_ ? (*convert_)(t) : nullptr)));
    // With exactly one identifier, its own section normally shows the type already, so the last
    // node type is dropped: one identifier with types A and B keeps A, and with A alone keeps
    // none. Two identifiers keep both types. The count includes evidence, although evidence gets
    // no section.
    if (info.nodeIdentifiers.size() == 1 && !types.empty()) types.pop_back();
    for (auto& t : types)
      out.sections.push_back(std::move(t));
    return out;
  }

private:
  // "name :: type" laid out as GHCi's :type lays it out: on one line when
  // it fits, else the name alone and the type nested under its "::". As in
  // GHCi, a forall is shown only where it says something (a kind that names
  // a variable, a visible binder) unless the session asks for every one.
  std::string signature(const std::string& name, const ghc::IfaceTypePtr& ty) const {
    namespace ppr = ghc::ppr;
    // A missing type still yields the name and the double colon, so the section is not lost.
    if (!ty) return name + " :: ";
    return GHC::printOutputable(ppr::sep(
        {ppr::text(name), ppr::nest(2, ppr::besideSp(ppr::text("::"), ghc::pprIfaceSigmaType(
                                                                          foralls_, ty, ppr_)))}));
  }

  // Plain text gets a newline on both sides in place of the fences, so callers can join sections
  // the same way for both kinds.
  std::string code(const std::string& body) const {
    return plain_ ? "\n" + body + "\n" : codeBlock(body);
  }
  std::string emphasis(const std::string& text) const { return plain_ ? text : "*" + text + "*"; }

  // Builds up to three parts: the signature, a line with the defining place and package, and the
  // documentation. Only the signature is always there; the others depend on what is known of the
  // name.
  std::string nameSection(const ghc::Name& n, const ghc::IdentifierDetails& d) {
    std::string sig = GHC::printOutputable(n);
    // The type recorded at this occurrence wins. The kind map is asked only when the node has no
    // type or there is no converter; if that gives nothing either, the bare name remains.
    if (d.identType && convert_) {
      sig = signature(sig, (*convert_)(*d.identType));
    } else if (auto it = docs_.getKindMap.find(n); it != docs_.getKindMap.end() && it->second) {
      if (auto t = safeTyThingType(*it->second, names_)) sig = signature(sig, *t);
    }
    std::optional<std::string> site, package;
    // A name without a good span is still given a place if it is external, since its module can
    // then be named. An internal name without a good span gets no place.
    if (ghc::isGoodSrcSpan(n.nameSrcSpan) || n.isExternalName())
      site = emphasis("Defined " + ghc::pprNameDefnLoc(n));
    // The package needs both a module on the name and a unit the session knows; either may be
    // missing without harm to the rest.
    if (n.nameModule)
      if (auto p = packageText(env_, n.nameModule->moduleUnit.unitId.unitIdFS.str()))
        package = emphasis("(" + *p + ")");
    std::vector<std::string> parts{code(sig)};
    if (site && package)
      parts.push_back(*site + " " + *package + "\n");
    else if (site || package)
      parts.push_back((site ? *site : *package) + "\n");
    // The map can hold an entry with no documentation in it, so the value is tested as well as the
    // key.
    if (auto it = docs_.getDocMap.find(n); it != docs_.getDocMap.end() && it->second) {
      std::string doc;
      for (const auto& line : hoverDocLines(*it->second, plain_ ? lsp::MarkupKind::PlainText
                                                                : lsp::MarkupKind::Markdown))
        doc += line + "\n";
      parts.push_back(std::move(doc));
    }
    // The parts already end in a newline, so the one added here leaves a blank line after each,
    // which Markdown needs to keep them as separate paragraphs.
    std::string out;
    for (const auto& part : parts)
      out += part + "\n";
    return out;
  }

  // Falls back to the module name alone when the module is not found or its unit is unknown.
  std::string moduleSection(const ghc::ModuleName& m) {
    std::string text = m.moduleNameFS.str();
    if (auto found = GHC::Compat::findImportedModule(env_, text))
      if (auto p = packageText(env_, found->unitId)) return text + "\n\n" + *p;
    return text;
  }

  const Core::DocAndKindMap& docs_;
  const GHC::Compat::HscEnv& env_;
  ghc::NameCache& names_;
  const GHC::TextOf& texts_;
  bool plain_ = false;
  ghc::ShowForAllFlag foralls_;
  ghc::PprOptions ppr_;
  // Empty when the AST result came without a HIE file.
  std::optional<ghc::HieTypeConverter> convert_;
};

} // namespace

std::optional<Hover> atPoint(const Types::IdeOptions&, const Core::HieAstResult& har,
                             const Core::DocAndKindMap& docs, const GHC::Compat::HscEnv& env,
                             ghc::NameCache& names, lsp::Position p, lsp::MarkupKind kind,
                             std::function<bool(std::string_view)> typeInScope) {
  if (!har.hieAst) return std::nullopt;
  // Declared before the describer, which holds a reference to it, so that it is destroyed after
  // it.
  GHC::TextOf texts = hieSourceTexts(hieAstFile(har));
  Describer describer(har, docs, env, names, texts, kind, std::move(typeInScope));
  // Every tree's node is described (each may ask the module finder); the
  // first answers.
  std::vector<Hover> all = pointCommand(
      *har.hieAst, texts, p, [&](const ghc::HieAST& node) { return describer.describe(node); });
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

// ---- Definitions ------------------------------------------------------------

Locations dedupLocations(Locations ls) {
  // Keeps the first of equal locations and the order of the rest: A, B, A becomes A, B. insert
  // copies the location into the set before the original is moved out, so the two steps must stay
  // in this order.
  std::set<lsp::Location> seen;
  Locations out;
  for (auto& l : ls)
    if (seen.insert(l).second) out.push_back(std::move(l));
  return out;
}

std::optional<lsp::Location> locateDefinitionRow(const ModuleUriLookup& lookup,
                                                 const hiedb::WithModule<hiedb::DefRow>& row,
                                                 const GHC::TextOf& texts) {
  // A recorded source file is used directly. Only a row without one needs the lookup, which finds
  // a URI from the HIE file and the module's identity.
  if (row.module.srcFile) return sourceRowLoc(row, texts);
  if (!lookup) return std::nullopt;
  auto uri = lookup(row.row.hieFile, row.module.moduleName, row.module.unit, row.module.isBoot);
  if (!uri) return std::nullopt;
  // With no source path in the row, the text for the columns is asked for under the path of the
  // HIE file.
  return lsp::Location{*uri, rowRange(texts, row.row.hieFile, row.row.span)};
}

// Finds where a module's own references bind a name. Only names with a module are searched, as two
// locals with the same spelling could not be told apart.
std::optional<ghc::RealSrcSpan> bindingSpan(const Core::RefMap& refs, const ghc::Name& name) {
  if (!name.nameModule) return std::nullopt;
  for (const auto& [ident, occurrences] : refs) {
    const auto* n = std::get_if<ghc::Name>(&ident);
    // Compares module and occurrence name instead of the whole Name, so a Name made elsewhere for
    // the same entity still matches.
    if (!n || n->nameModule != name.nameModule || n->nameOccName != name.nameOccName) continue;
    // The first binding occurrence in the map's order is the answer; further ones are not looked
    // at.
    for (const auto& [span, details] : occurrences)
      if (std::any_of(details.identInfo.begin(), details.identInfo.end(), hiedb::isBinding))
        return span;
  }
  return std::nullopt;
}

hiedb::Result<std::optional<Locations>>
nameToLocation(const HieDbRunner& runner, const ModuleUriLookup& lookup, const GHC::TextOf& texts,
               const ghc::Name& name, const HomeDefinition& home) {
  // The name's own span is tried first, then the index. The result is an error if an index query
  // fails, nullopt if no place is known, and otherwise a list, which can be empty when rows were
  // found but none could be located.
  if (const auto* s = std::get_if<ghc::RealSrcSpan>(&name.nameSrcSpan)) {
    // A boot file only declares the name, so a span in one, such as in Foo.hs-boot, is passed over
    // and the index is asked for the definition.
    if (!s->srcSpanFile.view().ends_with("boot")) {
      std::error_code ec;
      // The span may name a file that does not exist on this machine, as for a package built
      // elsewhere; then the search goes on. The error code overload keeps a failed file check from
      // throwing.
      if (std::filesystem::is_regular_file(std::filesystem::path(s->srcSpanFile.str()), ec))
        return std::optional<Locations>{Locations{GHC::realSrcSpanToLocation(texts, *s)}};
    }
  } else if (std::get<ghc::UnhelpfulSpan>(name.nameSrcSpan).reason ==
             ghc::UnhelpfulSpanReason::UnhelpfulWiredIn) {
    // Wired-in names are built into the compiler and end the search here. Names with another
    // unhelpful span go on to the index.
    return std::optional<Locations>{};
  }
  if (!name.nameModule) return std::optional<Locations>{};
  // Without an index the home callback decides, and it may itself be empty.
  if (!runner) return home ? home(name) : std::optional<Locations>{};
  const hiedb::Occ occ = hiedb::occOf(name.nameOccName);
  const std::string mod = name.nameModule->moduleName.moduleNameFS.str();
  const std::string unit = name.nameModule->moduleUnit.unitId.unitIdFS.str();
  std::vector<hiedb::WithModule<hiedb::DefRow>> rows;
  // The runner hands back only a status, so the rows leave through the captured variable. A query
  // that succeeds replaces what an earlier one left there.
  auto find = [&](std::optional<std::string> u) -> hiedb::Status {
    return runner([&](hiedb::HieDb& db) -> hiedb::Status {
      auto r = hiedb::findDef(db, occ, mod, u);
      if (!r) return r.error();
      rows = std::move(r).value();
      return hiedb::success();
    });
  };
  // The first query asks for the exact unit. Only if that finds nothing is the unit dropped, which
  // also reaches a module indexed under another unit id but can match modules of the same name in
  // several packages. A failed query ends the search and is not treated as empty.
  if (auto st = find(unit); !st) return st.error();
  if (rows.empty())
    if (auto st = find(std::nullopt); !st) return st.error();
  if (rows.empty()) return std::optional<Locations>{};
  Locations out;
  // Rows without a findable file are skipped and do not spoil the others.
  for (const auto& row : rows)
    if (auto l = locateDefinitionRow(lookup, row, texts)) out.push_back(std::move(*l));
  return std::optional<Locations>{std::move(out)};
}

hiedb::Result<Locations>
gotoDefinition(const HieDbRunner& runner, const ModuleUriLookup& lookup, const Types::IdeOptions&,
               const std::map<ghc::ModuleName, lsp::NormalizedFilePath>& imports,
               const ghc::HieASTs& asts, const GHC::TextOf& texts, lsp::Position p,
               const HomeDefinition& home) {
  // Collects the answers for every identifier of every node at the point, then removes duplicates.
  // One failed index query discards what was collected and returns the error.
  Locations out;
  for (const ghc::HieAST* node : nodesAtPoint(asts, texts, p)) {
    for (const auto& [ident, details] : ghc::getNodeIds(*node)) {
      // Module names are answered from the import map with an empty range, the start of the file;
      // one that is not in the map adds nothing. The continue is needed because the std::get below
      // would throw on a module name.
      if (const auto* m = std::get_if<ghc::ModuleName>(&ident)) {
        if (auto it = imports.find(*m); it != imports.end())
          out.push_back({lsp::fromNormalizedUri(Types::filePathToUriPrime(it->second)), {}});
        continue;
      }
      auto found = nameToLocation(runner, lookup, texts, std::get<ghc::Name>(ident), home);
      if (!found) return found.error();
      if (found.value())
        for (auto& l : *found.value())
          out.push_back(std::move(l));
    }
  }
  return dedupLocations(std::move(out));
}

namespace {

// The two ways a type's names are read off a `.hie` table: as the
// compiler's types give them (a forall's bound variable included, a function
// arrow's multiplicity not), or as the table stores them (binders out,
// multiplicities in). A bad index or a table that loops either fails the
// walk or ends it with the names reached so far.
struct TypeWalk {
  // True adds the variable a forall binds and leaves out the multiplicity of function arrows;
  // false does the opposite.
  bool compilerView;
  // Covers an exceeded step budget as well as an index outside the table: true makes the walk
  // return nullopt, false keeps the names found so far.
  bool failOnBadIndex;
};

std::optional<std::vector<ghc::Name>> walkTypeNames(const std::vector<ghc::HieTypeFlat>& table,
                                                    const std::vector<ghc::TypeIndex>& indices,
                                                    TypeWalk how) {
  // Walks the types depth first with an explicit stack, so deep nesting cannot exhaust the call
  // stack. Names come out in the order met, repeats included.
  std::vector<ghc::Name> out;
  // A stack of indices still to visit, the next on top: left-to-right order
  // means pushing children in reverse.
  std::vector<ghc::TypeIndex> todo(indices.rbegin(), indices.rend());
  // The budget of 1048576 steps is shared by all the indices of one call, and bad indices count
  // too.
  std::size_t steps = 0;
  while (!todo.empty()) {
    // A looping table would never end: stop where no real type reaches.
    if (++steps > kExpansionBudget) {
      if (how.failOnBadIndex) return std::nullopt;
      break;
    }
    ghc::TypeIndex i = todo.back();
    todo.pop_back();
    // The test for a negative index must come first, because the cast would turn it into a huge
    // unsigned value.
    if (i < 0 || static_cast<std::size_t>(i) >= table.size()) {
      if (how.failOnBadIndex) return std::nullopt;
      continue;
    }
    auto pushArgs = [&](const ghc::HieArgs& a) {
      // Pushed from last to first: for arguments a and b, b goes in first, so a is on top and is
      // visited first.
      for (auto it = a.args.rbegin(); it != a.args.rend(); ++it)
        todo.push_back(it->second);
    };
    // An alternative without a branch below adds no name and pushes nothing.
    std::visit(
        [&](const auto& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, ghc::HTyVarTy>) {
            out.push_back(t.var);
          } else if constexpr (std::is_same_v<T, ghc::HAppTy>) {
            // The function is pushed after its arguments and so is visited before them: f applied
            // to a and b gives f, a, b.
            pushArgs(t.args);
            todo.push_back(t.fun);
          } else if constexpr (std::is_same_v<T, ghc::HTyConApp>) {
            out.push_back(t.tyCon.ifaceTyConName);
            pushArgs(t.args);
          } else if constexpr (std::is_same_v<T, ghc::HForAllTy>) {
            if (how.compilerView) out.push_back(t.var);
            todo.push_back(t.body);
          } else if constexpr (std::is_same_v<T, ghc::HFunTy>) {
            // Pushed in reverse again: the multiplicity, if wanted, is visited first, then the
            // argument, then the result.
            todo.push_back(t.res);
            todo.push_back(t.arg);
            if (!how.compilerView) todo.push_back(t.mult);
          } else if constexpr (std::is_same_v<T, ghc::HQualTy>) {
            // A constraint arrow is a function type with an invisible argument.
            todo.push_back(t.body);
            todo.push_back(t.pred);
          } else if constexpr (std::is_same_v<T, ghc::HCastTy>) {
            todo.push_back(t.ty);
          }
        },
        table[static_cast<std::size_t>(i)]);
  }
  return out;
}

} // namespace

std::optional<std::vector<ghc::Name>> namesInHieTypes(const std::vector<ghc::HieTypeFlat>& table,
                                                      const std::vector<ghc::TypeIndex>& indices) {
  return walkTypeNames(table, indices, {.compilerView = false, .failOnBadIndex = true});
}

std::vector<ghc::Name> namesInType(const std::vector<ghc::HieTypeFlat>& table,
                                   ghc::TypeIndex index) {
  // The dereference relies on failOnBadIndex being false: both places that return nullopt are
  // guarded by it.
  return *walkTypeNames(table, {index}, {.compilerView = true, .failOnBadIndex = false});
}

hiedb::Result<Locations> gotoTypeDefinition(const HieDbRunner& runner,
                                            const ModuleUriLookup& lookup, const Types::IdeOptions&,
                                            const Core::HieAstResult& har, const GHC::TextOf& texts,
                                            lsp::Position p, const HomeDefinition& home) {
  const auto& file = hieAstFile(har);
  // A module without an AST or a type table has no type to go to; this is an empty answer and not
  // an error.
  if (!har.hieAst || !file) return Locations{};
  std::vector<ghc::TypeIndex> types;
  for (const ghc::HieAST* node : nodesAtPoint(*har.hieAst, texts, p)) {
    ghc::NodeInfo info = ghc::nodeInfoPrime(*node);
    // The node's own types come first, then those of its identifiers, and this order carries
    // through to the locations.
    types.insert(types.end(), info.nodeType.begin(), info.nodeType.end());
    for (const auto& [ident, details] : info.nodeIdentifiers)
      if (details.identType) types.push_back(*details.identType);
  }
  std::vector<ghc::Name> names;
  // A table read from disk is walked strictly, in one call for all types, and a bad index is
  // reported as an error. Otherwise each type has its own walk and budget, and a bad entry costs
  // only the names behind it.
  if (std::holds_alternative<Core::HieFromDisk>(har.hieKind)) {
    auto found = namesInHieTypes(file->hie_types, types);
    if (!found)
      return hiedb::Error{hiedb::ErrorKind::HieRead, 0, "a type index outside the type table"};
    names = std::move(*found);
  } else {
    for (ghc::TypeIndex t : types)
      for (auto& n : namesInType(file->hie_types, t))
        names.push_back(std::move(n));
  }
  Locations out;
  // A name that occurs twice in the types is looked up twice; the final pass removes the repeated
  // locations.
  for (const auto& n : names) {
    auto found = nameToLocation(runner, lookup, texts, n, home);
    if (!found) return found.error();
    if (found.value())
      for (auto& l : *found.value())
        out.push_back(std::move(l));
  }
  return dedupLocations(std::move(out));
}

// ---- Highlights and references ----------------------------------------------

std::vector<lsp::DocumentHighlight>
documentHighlight(const ghc::HieASTs& asts, const Core::RefMap& refs, const GHC::TextOf& texts,
                  const lsp::NormalizedFilePath& file, lsp::Position p) {
  std::vector<lsp::DocumentHighlight> out;
  // Files compare by identity, not spelling: a module compiled under another
  // spelling of its path (a symlinked checkout) still names this file.
  std::map<std::string, bool, std::less<>> sameFile;
  // The comparison of normalized paths comes first because it needs no disk access. Only a
  // differing spelling asks the file system, and the answer is cached per spelling, since many
  // spans share one file.
  auto inFile = [&](std::string_view spanFile) {
    if (Types::toNormalizedFilePathPrime(spanFile) == file) return true;
    auto it = sameFile.find(spanFile);
    if (it == sameFile.end()) {
      std::error_code ec;
      bool same = std::filesystem::equivalent(std::filesystem::path(spanFile),
                                              std::filesystem::path(file.path), ec);
      // A failed check, for instance because a file no longer exists, counts as a different file,
      // and that answer is cached too.
      it = sameFile.emplace(std::string(spanFile), same && !ec).first;
    }
    return it->second;
  };
  for (const ghc::HieAST* node : nodesAtPoint(asts, texts, p)) {
    for (const auto& [ident, details] : ghc::getNodeIds(*node)) {
      const auto* n = std::get_if<ghc::Name>(&ident);
      // Only names written at the point are followed; module names and evidence are skipped.
      if (!n || isEvidence(details)) continue;
      auto it = refs.find(ident);
      if (it == refs.end()) continue;
      for (const auto& [span, occ] : it->second) {
        if (!inFile(span.srcSpanFile.view())) continue;
        out.push_back(
            {GHC::realSrcSpanToRange(texts, span),
             binds(occ) ? lsp::DocumentHighlightKind::Write : lsp::DocumentHighlightKind::Read});
      }
    }
  }
  return out;
}

hiedb::Result<Locations> referencesAtPoint(const HieDbRunner& runner,
                                           const lsp::NormalizedFilePath& file, lsp::Position p,
                                           const FOIReferences& foi, const GHC::TextOf& texts) {
  // The request is answered from the files of interest and then from the index. A file that is not
  // among them has no AST to find the name in, so the answer is empty.
  auto self = foi.files.find(file);
  if (self == foi.files.end()) return Locations{};
  const auto& [har, mapping] = self->second;
  std::vector<ghc::Name> names;
  // The position is read against the asking file's own AST, text and mapping. Without an AST there
  // are no names, and both searches below find nothing.
  if (har.hieAst) names = getNamesAtPoint(*har.hieAst, hieSourceTexts(hieAstFile(har)), p, mapping);

  // The open files in path order, so that the answer is the same every run.
  std::vector<const std::pair<const lsp::NormalizedFilePath,
                              std::pair<Core::HieAstResult, Core::PositionMapping>>*>
      open;
  for (const auto& entry : foi.files)
    open.push_back(&entry);
  std::sort(open.begin(), open.end(), [](const auto* a, const auto* b) {
    return lsp::fromNormalizedFilePath(a->first) < lsp::fromNormalizedFilePath(b->first);
  });
  Locations out;
  std::vector<std::string> excluded;
  for (const auto* entry : open) {
    // Each open file is answered from its AST and named here, so the index queries below do not
    // also report its possibly older rows.
    excluded.push_back(lsp::fromNormalizedFilePath(entry->first));
    const auto& [h, m] = entry->second;
    GHC::TextOf own = hieSourceTexts(hieAstFile(h));
    // Spans refer to the text the AST was made from and are moved to the current text; one that
    // cannot be moved is dropped.
    auto add = [&](const ghc::RealSrcSpan& span) {
      if (auto l = toCurrentLocation(m, GHC::realSrcSpanToLocation(own, span)))
        out.push_back(std::move(*l));
    };
    const Core::RefMap& refs = h.refMap.get();
    for (const auto& n : names)
      if (auto it = refs.find(ghc::Identifier{n}); it != refs.end())
        for (const auto& [span, details] : it->second)
          add(span);
    const auto& typeRefs = h.typeRefs.get();
    for (const auto& n : names)
      if (auto it = typeRefs.find(n); it != typeRefs.end())
        for (const auto& span : it->second)
          add(span);
  }

  Locations typeLocs;
  // Pass 0 asks the index for references to every name, pass 1 for uses in types. Two passes put
  // all plain references ahead of all type references in the answer.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& n : names) {
      // A local name has no module and cannot be looked up in the index; the open files have
      // already answered for it.
      if (!n.nameModule || !runner) continue;
      // Only type constructors and classes can be mentioned in a type by this kind of name, so
      // other name spaces skip the second pass.
      if (pass == 1 && n.nameOccName.occNameSpace != ghc::NameSpace::TcClsName) continue;
      const hiedb::Occ occ = hiedb::occOf(n.nameOccName);
      const std::string mod = n.nameModule->moduleName.moduleNameFS.str();
      const std::string unit = n.nameModule->moduleUnit.unitId.unitIdFS.str();
      hiedb::Status st = runner([&](hiedb::HieDb& db) -> hiedb::Status {
        if (pass == 0) {
          auto rows = hiedb::findReferences(db, true, occ, mod, unit, excluded);
          if (!rows) return rows.error();
          for (const auto& row : rows.value())
            if (auto l = rowToLoc(row, texts)) out.push_back(std::move(*l));
        } else {
          auto rows = hiedb::findTypeRefs(db, true, occ, mod, unit, excluded);
          if (!rows) return rows.error();
          for (const auto& row : rows.value())
            if (auto l = typeRefRowToLoc(row, texts)) typeLocs.push_back(std::move(*l));
        }
        return hiedb::success();
      });
      // A failed query also discards the references already gathered from the open files.
      if (!st) return st.error();
    }
  }
  for (auto& l : typeLocs)
    out.push_back(std::move(l));
  // The same place can be found as a reference and as a type reference, or through a name listed
  // twice, so duplicates go last.
  return dedupLocations(std::move(out));
}

TypeReferences computeTypeReferences(const ghc::HieASTs& asts,
                                     const std::vector<ghc::HieTypeFlat>& table) {
  // Maps each name in a type to the spans of the identifiers that have this type. The same span
  // can be listed twice under one name: an f of type Int -> Int adds its span to Int two times.
  // referencesAtPoint removes such repeats.
  TypeReferences out;
  for (const auto& [path, root] : asts.getAsts) {
    std::vector<const ghc::HieAST*> todo{&root};
    while (!todo.empty()) {
      const ghc::HieAST* node = todo.back();
      todo.pop_back();
      for (const auto& [ident, details] : ghc::getNodeIds(*node)) {
        // Mere uses are left out, so a variable counts where it is bound or declared and not again
        // at each mention. Identifiers without a type have nothing to add.
        if (occurrenceOnly(details) || !details.identType) continue;
        for (ghc::Name& n : namesInType(table, *details.identType))
          out[std::move(n)].push_back(node->nodeSpan);
      }
      // Children are pushed from last to first, so they are visited in tree order and each name's
      // spans are listed in that order.
      for (auto it = node->nodeChildren.rbegin(); it != node->nodeChildren.rend(); ++it)
        todo.push_back(&*it);
    }
  }
  return out;
}

} // namespace Ruvudizaraz::ODU::Spans
