// Navigation queries over stale-but-fast build results; see Actions.hpp.
#include "Ruvudizaraz/ODU/Core/Actions.hpp"

#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Spans/HieText.hpp"
#include "Ruvudizaraz/ODU/Spans/TypeScope.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "hiedb/Query.hpp"

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

namespace Ruvudizaraz::ODU::Core::Actions {

namespace {

using Shake::ShakeExtras;
using Shake::StaleAnswer;

// Answers editor queries from the last build results, which may be older than the text on screen.
// The point-based queries that read a file's AST first turn the cursor position into one of that
// AST's version, ask the tree or the index there, and move the ranges found forward to the current
// text; what no longer maps is left out. QueryFiles keeps what one definition query learns about
// other files, so that each is asked for once. References run directly inside a build action,
// while the other queries return a function that does its work when given the ShakeExtras.
Types::IdeOptions ideOptions(const ShakeExtras& extras) {
  auto r = Shake::getIdeOptionsIO(extras);
  // Installed at start; a state without them is broken.
  if (!r) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

Spans::HieDbRunner runnerOf(const ShakeExtras& extras) {
  return [withHieDb = extras.withHieDb](const std::function<hiedb::Status(hiedb::HieDb&)>& act) {
    return withHieDb(act);
  };
}

Spans::ModuleUriLookup moduleLookupOf(const ShakeExtras& extras) {
  // Holds a reference to the writer inside `extras`, so the lookup must not outlive it; the runner
  // above captures its own copy of `withHieDb`.
  return [&writer = extras.hiedbWriter](const std::string& hie, const std::string& mod,
                                        const std::string& unit, bool isBoot) {
    return lookupMod(writer, hie, mod, unit, isBoot);
  };
}

// The other files one query touches: each one's last AST read once (the read
// queues its build), and the texts their spans counted: the requesting
// file's AST source first, then each other file's AST source (the version
// its mapping starts from), then the disk. Lives for one query on one thread.
class QueryFiles {
public:
  QueryFiles(ShakeExtras& extras, GHC::TextOf own) : extras_(extras), own_(std::move(own)) {}
  QueryFiles(const QueryFiles&) = delete;
  QueryFiles& operator=(const QueryFiles&) = delete;

  // A missing answer is remembered too, so a file without an AST is not asked for again. The
  // reference stays valid while other files are added, since a `std::map` does not move its
  // elements.
  const StaleAnswer<HieAstResult>& ast(const lsp::NormalizedFilePath& file) {
    auto it = asts_.find(file.path);
    if (it == asts_.end())
      it = asts_.emplace(file.path, Shake::useWithStaleFast(extras_, GetHieAst{}, file)).first;
    return it->second;
  }

  // Only a file open in the editor can have text that the index's spans do
  // not count: another file's locations stand as they are, and reading its
  // AST would typecheck a file nobody looks at.
  bool isOpen(const lsp::NormalizedFilePath& file) {
    // Read once, at first need, so the whole query sees the same set of open files. If the set
    // cannot be had, no file counts as open, and locations in other files pass through unmapped.
    if (!open_) {
      auto var = Shake::getIdeGlobalExtras<OfInterest::OfInterestVar>(extras_);
      open_ = var ? var.value().var->read() : OfInterest::FilesOfInterest{};
    }
    return open_->count(file) > 0;
  }

  // The function returned holds this object's address, so the object must outlive it; this is also
  // why copying is disabled.
  GHC::TextOf texts() {
    return [this](std::string_view f) -> const ghc::SourceLines* {
      if (const auto* l = own_(f)) return l;
      auto it = astTexts_.find(std::string(f));
      if (it == astTexts_.end()) {
        // For a closed file this empty source is what gets remembered, so its lookups go on to the
        // disk and no AST is read for it.
        GHC::TextOf t = GHC::noTexts();
        auto path = Types::toNormalizedFilePathPrime(f);
        if (isOpen(path))
          if (const auto& a = ast(path)) t = Spans::hieSourceTexts(Spans::hieAstFile(a->first));
        it = astTexts_.emplace(std::string(f), std::move(t)).first;
      }
      // An open file's AST may be missing or may not cover this name; the disk then answers for it
      // as well.
      if (const auto* l = it->second(f)) return l;
      return disk_.get(f);
    };
  }

private:
  ShakeExtras& extras_;
  GHC::TextOf own_;
  std::map<std::string, StaleAnswer<HieAstResult>> asts_;
  // Keyed by the path as the caller wrote it, unlike `asts_`, which uses the normalized one.
  std::map<std::string, GHC::TextOf> astTexts_;
  // Unset means not read yet, which differs from a set that was read and is empty.
  std::optional<OfInterest::FilesOfInterest> open_;
  GHC::DiskTexts disk_;
};

Locations mapLocations(QueryFiles& files, const PositionMapping& mapping,
                       const lsp::NormalizedFilePath& file, const Locations& locations) {
  Locations out;
  for (const auto& loc : locations) {
    // Only the comparison uses the normalized form; the answer keeps the URI it came with.
    lsp::NormalizedUri uri = lsp::toNormalizedUri(loc.uri);
    std::optional<lsp::Range> range;
    if (uri == lsp::normalizedFilePathToUri(file)) {
      range = toCurrentRange(mapping, loc.range);
    } else if (auto other = lsp::uriToNormalizedFilePath(uri)) {
      // A closed file's range stands as it is. An open one has to go through the mapping of its
      // own AST, not that of the requesting file, and without an AST its location is dropped,
      // because its place in the edited text is unknown.
      if (!files.isOpen(*other))
        range = loc.range;
      else if (const auto& a = files.ast(*other))
        range = toCurrentRange(a->second, loc.range);
    }
    // A location that is no file path, or whose range has no counterpart in the current text, ends
    // up without a range and is left out. The others keep their order.
    if (range) out.push_back({loc.uri, *range});
  }
  return out;
}

// Where a workspace module binds a name, from that module's last tree: the
// module's file from the file's imports, else from the known targets. What
// definitions answer for another module's names when the index fails.
Spans::HomeDefinition homeDefinition(ShakeExtras& extras, QueryFiles& files,
                                     const ImportMap& imports) {
  // All three are captured by reference, so the function may be used only while the query that
  // made it is running.
  return [&extras, &files, &imports](const ghc::Name& name) -> std::optional<Locations> {
    // Requires a name that belongs to a module.
    const ghc::ModuleName& mod = name.nameModule->moduleName;
    std::vector<lsp::NormalizedFilePath> candidates;
    if (auto it = imports.importMap.find(mod); it != imports.importMap.end())
      candidates.push_back(it->second);
    else
      extras.knownTargetsVar.with([&](const Shake::HashedKnownTargets& k) {
        if (auto t = k.targets.find(Types::TargetModule{mod}); t != k.targets.end())
          candidates.assign(t->second.begin(), t->second.end());
      });
    for (const auto& file : candidates) {
      const auto& a = files.ast(file);
      // The candidates were chosen by module name alone, which files of different units can share,
      // so the whole module is compared before the file's bindings are used.
      if (!a || !a->first.hieAst || *a->first.hieModule != *name.nameModule) continue;
      // The first candidate that binds the name wins. Its span counts in that AST's version;
      // `mapLocations` moves it to the current text later.
      if (auto span = Spans::bindingSpan(*a->first.refMap, name))
        return Locations{GHC::realSrcSpanToLocation(files.texts(), *span)};
    }
    return std::nullopt;
  };
}

template <class Query>
IdeAction<NavAnswer<Locations>> definitionQuery(lsp::NormalizedFilePath file, lsp::Position pos,
                                                bool withImports, Query query) {
  return [file = std::move(file), pos, withImports,
          query = std::move(query)](ShakeExtras& extras) -> NavAnswer<Locations> {
    Spans::HieDbRunner runner = runnerOf(extras);
    Types::IdeOptions options = ideOptions(extras);
    auto hie = Shake::useWithStaleFast(extras, GetHieAst{}, file);
    // A tree that is not there means no answer, not an error.
    if (!hie || !hie->first.hieAst) return std::optional<Locations>{};
    const auto& [har, mapping] = *hie;
    ImportMap imports;
    // Without imports the map stays empty, and the fallback then finds modules through the known
    // targets alone. When imports are wanted, a missing map ends the query.
    if (withImports) {
      auto im = Shake::useWithStaleFast(extras, GetImportMap{}, file);
      if (!im) return std::optional<Locations>{};
      imports = std::move(im->first);
    }
    auto stored = fromCurrentPosition(mapping, pos);
    if (!stored) return std::optional<Locations>{};
    QueryFiles files(extras, Spans::hieSourceTexts(Spans::hieAstFile(har)));
    // The first attempt gets an empty home lookup, so the workspace's trees are searched for
    // bindings only after the index has failed.
    hiedb::Result<Locations> found =
        query(runner, moduleLookupOf(extras), options, imports, har, files.texts(), *stored, {});
    // A failing index is logged, and the answer is what the file's own tree
    // and the trees of the workspace's modules give without it: definitions
    // never answer an error.
    if (!found) {
      extras.logger(vesk::plugin::Priority::Warning,
                    "The index database failed, answering without it: " + found.error().text());
      // The same query again, with an empty runner in place of the failing index and the workspace
      // lookup filled in.
      found = query(Spans::HieDbRunner{}, moduleLookupOf(extras), options, imports, har,
                    files.texts(), *stored, homeDefinition(extras, files, imports));
      if (!found) return std::optional<Locations>{};
    }
    return std::optional<Locations>{mapLocations(files, mapping, file, found.value())};
  };
}

} // namespace

IdeAction<std::optional<Spans::Hover>> getAtPoint(lsp::NormalizedFilePath file, lsp::Position pos,
                                                  lsp::MarkupKind kind) {
  return [file = std::move(file), pos, kind](ShakeExtras& extras) -> std::optional<Spans::Hover> {
    Types::IdeOptions options = ideOptions(extras);
    auto hie = Shake::useWithStaleFast(extras, GetHieAst{}, file);
    // Only the result itself is required here, not its tree, which the definition and highlight
    // queries also insist on.
    if (!hie) return std::nullopt;
    auto session = Shake::useWithStaleFast(extras, GhcSession{}, file);
    // The session can be present as a result and still be null, so both levels are checked before
    // it is dereferenced.
    if (!session || !session->first) return std::nullopt;
    // Without a documentation map (its build failed) the hover still shows
    // the types.
    auto docs = Shake::useWithStaleFastShared(extras, GetDocMap{}, file).first;
    // A named local, because `kinds` may refer to it until the hover has been built.
    const DocAndKindMap noDocs;
    const PositionMapping& mapping = hie->second;
    auto stored = fromCurrentPosition(mapping, pos);
    if (!stored) return std::nullopt;
    const GHC::Compat::HscEnv& env = session->first->hscEnv();
    const DocAndKindMap& kinds = docs ? *docs->first : noDocs;
    // GHC 9.6 ticks a promoted constructor only where a type of its name is
    // in scope: the module's own and its imports' type names.
    std::function<bool(std::string_view)> typeInScope;
    // The predicate stays empty for other compiler versions and when the module summary is
    // missing; `atPoint` is called either way.
    if (Spans::promotionTicksFollowScope(env.hsc_dflags.compilerVersion))
      if (auto summary = Shake::useWithStaleFast(extras, GetModSummaryWithoutTimestamps{}, file))
        typeInScope =
            Spans::typeNamesInScope(env, *extras.ideNc, summary->first.msrImports.get(),
                                    Spans::ownTypeNames(kinds, hie->first.hieModule.get()));
    auto hover = Spans::atPoint(options, hie->first, kinds, env, *extras.ideNc, *stored, kind,
                                std::move(typeInScope));
    if (!hover) return std::nullopt;
    // If the range no longer maps, only the range is lost and the hover text is still shown.
    if (hover->range) hover->range = toCurrentRange(mapping, *hover->range);
    return hover;
  };
}

// Asks for the import map, so that the fallback can find a name's file through this file's own
// imports before it turns to the known targets.
IdeAction<NavAnswer<Locations>> getDefinition(lsp::NormalizedFilePath file, lsp::Position pos) {
  return definitionQuery(std::move(file), pos, true,
                         [](const Spans::HieDbRunner& runner, const Spans::ModuleUriLookup& lookup,
                            const Types::IdeOptions& options, const ImportMap& imports,
                            const HieAstResult& har, const GHC::TextOf& texts, lsp::Position p,
                            const Spans::HomeDefinition& home) {
                           return Spans::gotoDefinition(runner, lookup, options, imports.importMap,
                                                        *har.hieAst, texts, p, home);
                         });
}

// Takes no import map, so a missing one cannot hold up the answer. The query gets the whole AST
// result instead of only its tree.
IdeAction<NavAnswer<Locations>> getTypeDefinition(lsp::NormalizedFilePath file, lsp::Position pos) {
  return definitionQuery(
      std::move(file), pos, false,
      [](const Spans::HieDbRunner& runner, const Spans::ModuleUriLookup& lookup,
         const Types::IdeOptions& options, const ImportMap&, const HieAstResult& har,
         const GHC::TextOf& texts, lsp::Position p, const Spans::HomeDefinition& home) {
        return Spans::gotoTypeDefinition(runner, lookup, options, har, texts, p, home);
      });
}

IdeAction<std::optional<std::vector<lsp::DocumentHighlight>>>
highlightAtPoint(lsp::NormalizedFilePath file, lsp::Position pos) {
  return [file = std::move(file),
          pos](ShakeExtras& extras) -> std::optional<std::vector<lsp::DocumentHighlight>> {
    auto hie = Shake::useWithStaleFast(extras, GetHieAst{}, file);
    if (!hie || !hie->first.hieAst) return std::nullopt;
    const auto& [har, mapping] = *hie;
    auto stored = fromCurrentPosition(mapping, pos);
    if (!stored) return std::nullopt;
    GHC::TextOf texts = Spans::hieSourceTexts(Spans::hieAstFile(har));
    std::vector<lsp::DocumentHighlight> out;
    // Highlights lie in this one file, so a single mapping serves them all, and those that no
    // longer map are dropped. The list can therefore be empty, while nullopt means that there was
    // no tree or no stored position to ask about.
    for (auto& h : Spans::documentHighlight(*har.hieAst, har.refMap.get(), texts, file, *stored))
      if (auto r = toCurrentRange(mapping, h.range)) out.push_back({*r, h.kind});
    return out;
  };
}

hiedb::Result<Locations> refsAtPoint(vesk::graph::Action& a, const lsp::NormalizedFilePath& file,
                                     lsp::Position pos) {
  ShakeExtras& extras = Shake::getShakeExtras(a);
  std::vector<lsp::NormalizedFilePath> open;
  for (const auto& [f, status] : OfInterest::getFilesOfInterestUntracked(a))
    open.push_back(f);
  auto asts = Shake::usesWithStale(a, GetHieAst{}, open);
  Spans::FOIReferences foi;
  // Results stand at the same index as their files. A file without one is left out of `foi`.
  for (std::size_t i = 0; i < open.size(); ++i)
    if (asts[i]) foi.files.emplace(open[i], std::move(*asts[i]));
  // Index rows are of closed files: their text is the disk's.
  GHC::DiskTexts disk;
  // The position is passed on as the editor gave it, without the `fromCurrentPosition` step that
  // the other point queries take first.
  return Spans::referencesAtPoint(runnerOf(extras), file, pos, foi, disk.asTextOf());
}

IdeAction<hiedb::Result<std::vector<lsp::SymbolInformation>>> workspaceSymbols(std::string query) {
  return [query = std::move(query)](
             ShakeExtras& extras) -> hiedb::Result<std::vector<lsp::SymbolInformation>> {
    // Filled inside the callback, which can return only a status, and turned into symbols after
    // it, so files are not read from disk during database access. The rows are assigned, not
    // appended, so running the callback again would not duplicate them.
    std::vector<hiedb::WithModule<hiedb::DefRow>> rows;
    hiedb::Status st = extras.withHieDb([&](hiedb::HieDb& db) -> hiedb::Status {
      auto r = hiedb::searchDef(db, query);
      if (!r) return r.error();
      rows = std::move(r).value();
      return hiedb::success();
    });
    // Unlike the definition queries, a failing index is reported to the caller, since there is no
    // tree to fall back on.
    if (!st) return st.error();
    GHC::DiskTexts disk;
    GHC::TextOf texts = disk.asTextOf();
    std::vector<lsp::SymbolInformation> out;
    for (const auto& row : rows)
      if (auto s = Spans::defRowToSymbolInfo(row, texts)) out.push_back(std::move(*s));
    return out;
  };
}

std::optional<lsp::Uri> lookupMod(const Shake::HieDbWriter&, const std::string&, const std::string&,
                                  const std::string&, bool) {
  return std::nullopt;
}

Locations mapLocationsToCurrent(ShakeExtras& extras, const PositionMapping& mapping,
                                const lsp::NormalizedFilePath& file, const Locations& locations) {
  // Mapping asks only for open files and their ASTs, never for source texts, so no text of the
  // requesting file is needed.
  QueryFiles files(extras, GHC::noTexts());
  return mapLocations(files, mapping, file, locations);
}

} // namespace Ruvudizaraz::ODU::Core::Actions
