// The import walk, boot pairing, module graph and cutoff fingerprint, and the
// import-cycle report.
#include "Ruvudizaraz/ODU/Import/ModuleGraph.hpp"

#include "Ruvudizaraz/ODU/Types/Location.hpp"

#include <algorithm>
#include <unordered_set>

namespace Ruvudizaraz::ODU::Import {

namespace {

constexpr std::string_view kBootSuffix = "-boot";

struct Walk {
  const ModuleGraphInputs& in;
  RawDependencyInformation raw;
  IdMap<ArtifactsLocation> bootCandidates;
};

// A list of files being visited: the known files, or the located imports of
// one file. The walk keeps these on its own stack, not the call stack, so a
// long import chain cannot overflow it.
struct Frame {
  std::optional<FilePathId> owner; // none for the known files
  ModuleImports imports;           // the owner's unlocated imports
  std::vector<GHC::LocatedModuleName> names;
  std::vector<NormalizedFilePath> paths;
  std::vector<std::optional<WalkedSummary>> summaries;
  std::vector<FilePathId> ids;
  std::size_t next = 0;
};

// The located imports of every file the walk reaches, asked a level at a
// time, so that a level's files (their summaries, their sessions) are
// worked on at once; the walk then meets only answers that are there. One
// file after another, a warm start spent most of its first check here.
void askLevelByLevel(const ModuleGraphInputs& in, const std::vector<NormalizedFilePath>& roots) {
  if (!in.getLocatedImportsOf) return;
  std::unordered_set<NormalizedFilePath> seen(roots.begin(), roots.end());
  std::vector<NormalizedFilePath> level = roots;
  while (!level.empty()) {
    std::vector<NormalizedFilePath> next;
    for (const auto& located : in.getLocatedImportsOf(level))
      if (located)
        for (const auto& [name, where] : *located)
          if (where && seen.insert(where->artifactFilePath).second)
            next.push_back(where->artifactFilePath);
    level = std::move(next);
  }
}

void walk(Walk& w, const std::vector<NormalizedFilePath>& roots) {
  askLevelByLevel(w.in, roots);
  std::vector<Frame> stack;
  Frame root;
  root.paths = roots;
  root.summaries = w.in.getModSummaries(roots);
  stack.push_back(std::move(root));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.paths.size()) {
      const std::size_t i = f.next++;
      const NormalizedFilePath file = f.paths[i];
      std::shared_ptr<const GHC::ModSummary> summary;
      if (i < f.summaries.size() && f.summaries[i]) summary = f.summaries[i]->summary;
      // A file met again, or still being visited further up (a cycle).
      if (auto known = lookupPathToId(w.raw.rawPathIdMap, file)) {
        f.ids.push_back(*known);
        continue;
      }
      auto loc = modSummaryToArtifactsLocation(file, summary.get());
      // Ids are dense from 0: the counter cannot reach its limit.
      auto [id, map] = std::get<0>(getPathId(loc, std::move(w.raw.rawPathIdMap)));
      w.raw.rawPathIdMap = std::move(map);
      f.ids.push_back(id);
      if (summary)
        w.raw.rawModuleMap.insert_or_assign(id.getFilePathId, ShowableModule{summary->ms_mod});
      if (isBootLocation(loc)) w.bootCandidates.insert_or_assign(id.getFilePathId, loc);

      auto located = w.in.getLocatedImports(file);
      if (!located) {
        w.raw = insertImport(id, ModuleParseError{}, std::move(w.raw));
        continue;
      }
      Frame child;
      child.owner = id;
      for (const auto& [name, where] : *located) {
        if (!where) {
          child.imports.moduleImports.emplace_back(name, std::nullopt);
        } else {
          child.names.push_back(name);
          child.paths.push_back(where->artifactFilePath);
        }
      }
      child.summaries = w.in.getModSummaries(child.paths);
      stack.push_back(std::move(child)); // f is not used past this point
      continue;
    }
    Frame done = std::move(stack.back());
    stack.pop_back();
    if (!done.owner) continue;
    for (std::size_t i = 0; i < done.ids.size(); ++i)
      done.imports.moduleImports.emplace_back(done.names[i], done.ids[i]);
    w.raw = insertImport(*done.owner, std::move(done.imports), std::move(w.raw));
  }
}

} // namespace

std::pair<RawDependencyInformation, BootIdMap>
collectRawDependencies(const std::vector<NormalizedFilePath>& files, const ModuleGraphInputs& in) {
  Walk w{in, {}, {}};
  walk(w, files);
  BootIdMap boot;
  for (const auto& [b, loc] : w.bootCandidates) {
    const auto& path = loc.artifactFilePath.path;
    // Only a boot file pairs with a source file: a signature is no boot file.
    if (loc.artifactIsSource || !path.ends_with(kBootSuffix)) continue;
    auto source =
        Types::toNormalizedFilePathPrime(path.substr(0, path.size() - kBootSuffix.size()));
    if (auto s = lookupPathToId(w.raw.rawPathIdMap, source))
      boot = insertBootId(*s, FilePathId{b}, std::move(boot));
  }
  return {std::move(w.raw), std::move(boot)};
}

ModuleGraphResult buildModuleGraph(const std::vector<NormalizedFilePath>& knownFiles,
                                   const ModuleGraphInputs& in) {
  // A fixed start order keeps the ids, and so the cycle lists, stable.
  std::vector<NormalizedFilePath> roots = knownFiles;
  std::sort(roots.begin(), roots.end());
  auto [raw, boot] = collectRawDependencies(roots, in);

  // Every file in path order: an order that depends on the set of paths only.
  std::vector<std::pair<NormalizedFilePath, FilePathId>> all(raw.rawPathIdMap.pathToIdMap.begin(),
                                                             raw.rawPathIdMap.pathToIdMap.end());
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NormalizedFilePath> paths;
  for (const auto& [p, _] : all)
    paths.push_back(p);
  auto summaries = in.getModSummaries(paths);
  summaries.resize(paths.size());

  IdMap<GHC::NodeKey_Module> keys;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (const auto& s = summaries[i])
      keys.emplace(all[i].second.getFilePathId, GHC::mkNodeKey(*s->summary));
  std::vector<std::shared_ptr<const GHC::ModuleNode>> nodes;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& s = summaries[i];
    if (!s) continue;
    GHC::ModuleNode node{{}, s->summary};
    auto entry = raw.rawImports.find(all[i].second.getFilePathId);
    if (entry != raw.rawImports.end())
      if (auto* mi = std::get_if<ModuleImports>(&entry->second))
        for (const auto& [name, id] : mi->moduleImports)
          if (id)
            if (auto k = keys.find(id->getFilePathId); k != keys.end())
              node.dependencies.push_back(k->second);
    nodes.push_back(std::make_shared<const GHC::ModuleNode>(std::move(node)));
  }
  // Adding the nodes last first, each in front, leaves them in list order:
  // built in one go, as one-at-a-time insertion at the front is quadratic.
  GHC::ModuleGraph graph{std::move(nodes)};

  // The paths take part, so that one file replaced by another (same count,
  // same summaries) still changes the fingerprint.
  std::string material;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& p = all[i].first.path;
    material += std::to_string(p.size()) + ":" + p;
    material += GHC::fingerprintToBS(summaries[i] ? summaries[i]->fingerprint : GHC::fingerprint0);
  }
  ModuleGraphResult out;
  out.fingerprint = GHC::fingerprintToBS(GHC::fingerprintString(material));
  out.info = processDependencyInformation(
      raw, std::move(boot), std::make_shared<const GHC::ModuleGraph>(std::move(graph)));
  return out;
}

std::variant<ImportCycleReport, MissingModuleSummary>
reportImportCycles(const NormalizedFilePath& file, const DependencyInformation& graph,
                   const ModuleNameOfFile& moduleNameOf, const SourceTextOf& texts) {
  ImportCycleReport report;
  auto id = lookupPathToId(graph.depPathIdMap, file);
  const std::vector<NodeError>* errors = nullptr;
  if (id)
    if (auto it = graph.depErrorNodes.find(id->getFilePathId); it != graph.depErrorNodes.end())
      errors = &it->second;
  if (errors)
    for (const auto& e : *errors) {
      const auto* cycle = std::get_if<PartOfCycle>(&e);
      if (!cycle || std::find(cycle->cycle.begin(), cycle->cycle.end(), *id) == cycle->cycle.end())
        continue;
      std::vector<std::string> names;
      for (auto member : cycle->cycle) {
        const auto& path = idToPath(graph.depPathIdMap, member);
        auto name = moduleNameOf(path);
        if (!name) return MissingModuleSummary{path};
        names.push_back(*name);
      }
      std::sort(names.begin(), names.end());
      std::string joined;
      for (const auto& n : names)
        joined += (joined.empty() ? "" : ", ") + n;
      lsp::Diagnostic d;
      d.range = srcSpanToRange(texts, cycle->import.span).value_or(Types::noRange);
      d.severity = lsp::DiagnosticSeverity::Error;
      d.source = "Import cycle detection";
      d.message = "Cyclic module dependency between " + joined;
      auto where = srcSpanToFilename(cycle->import.span).value_or(std::string(Types::noFilePath));
      report.diagnostics.push_back(Types::FileDiagnostic{
          Types::toNormalizedFilePathPrime(where), Types::ShowDiagnostic::ShowDiag, std::move(d)});
    }
  if (report.diagnostics.empty()) {
    report.fingerprint = "1";
    report.hasValue = true;
  }
  return report;
}

} // namespace Ruvudizaraz::ODU::Import
