// Path ids, processing of the raw imports into the module graph, and its
// queries. Searches are iterative so that a long import chain cannot exhaust
// the stack.
#include "Ruvudizaraz/ODU/Import/DependencyInformation.hpp"

#include "pretty/Show.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Ruvudizaraz::ODU::Import {

namespace {

// Numbers module files, turns their raw imports into a graph and answers queries on it. getPathId
// hands out the ids, insertImport and insertBootId fill the tables, and
// processDependencyInformation finds cycles, passes errors on to importers and files each node
// under either depErrorNodes or depModuleDeps. Queries that start from a path look up its id, walk
// the id tables and turn the ids found back into paths, so the path map must know each id in those
// tables. The show functions render these values in the style of Haskell's derived Show.
std::string showPath(const NormalizedFilePath& p) {
  return "NormalizedFilePath " + pretty::showString(p.path);
}

template <class T, class F> std::string showIdMap(const IdMap<T>& m, F showValue) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : m)
    pairs.push_back(pretty::showTuple({std::to_string(k), showValue(v)}));
  return "fromList " + pretty::showList(pairs);
}

std::string showIdSet(const IdSet& s) {
  std::vector<std::string> xs;
  for (auto k : s)
    xs.push_back(std::to_string(k));
  return "fromList " + pretty::showList(xs);
}

std::string showRawImport(const RawImport& r) {
  if (std::holds_alternative<ModuleParseError>(r)) return "Left ModuleParseError";
  std::vector<std::string> items;
  for (const auto& [name, id] : std::get<ModuleImports>(r).moduleImports)
    items.push_back(pretty::showTuple(
        {GHC::showLocatedModuleName(name),
         pretty::showMaybe(id ? std::optional<std::string>(showFilePathId(*id, 11))
                              : std::nullopt)}));
  // Precedence 11 says that the record stands as an argument of Right, where it needs parentheses.
  return "Right " +
         pretty::showRecord("ModuleImports", {{"moduleImports", pretty::showList(items)}}, 11);
}

std::vector<NormalizedFilePath> pathsOf(const PathIdMap& map, const IdSet& ids) {
  std::vector<NormalizedFilePath> out;
  out.reserve(ids.size());
  for (auto id : ids)
    out.push_back(idToPath(map, FilePathId{id}));
  return out;
}

// Strongly connected components (Tarjan), vertices and successors in the
// given order; each component's members in depth-first pre-order.
std::vector<std::vector<std::int64_t>>
components(const std::vector<std::int64_t>& vertices,
           const std::unordered_map<std::int64_t, std::vector<std::int64_t>>& successors) {
  // index is a vertex's discovery number, and low the smallest discovery number found so far that
  // it leads back to. A vertex stays on the stack, and marked in onStack, until its component is
  // complete.
  std::unordered_map<std::int64_t, std::int64_t> index, low;
  std::unordered_map<std::int64_t, bool> onStack;
  std::vector<std::int64_t> stack;
  std::vector<std::vector<std::int64_t>> out;
  std::int64_t counter = 0;
  // Stands in for a recursive call: the vertex and the position of the successor to look at next.
  struct Frame {
    std::int64_t v;
    std::size_t next;
  };
  for (auto root : vertices) {
    if (index.count(root)) continue;
    std::vector<Frame> work{{root, 0}};
    index[root] = low[root] = counter++;
    stack.push_back(root);
    onStack[root] = true;
    while (!work.empty()) {
      auto& f = work.back();
      const auto& succ = successors.at(f.v);
      if (f.next < succ.size()) {
        auto w = succ[f.next++];
        // A successor that is no vertex has no entry to expand, and the at() above would throw for
        // it.
        if (!successors.count(w)) continue;
        if (!index.count(w)) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          onStack[w] = true;
          // This may move the frames, so f must not be used after it.
          work.push_back({w, 0});
        } else if (onStack[w]) {
          // A successor still on the stack leads back to f.v, so both share a component. One
          // already taken off belongs to a finished component and must not lower low, or separate
          // components would merge.
          low[f.v] = std::min(low[f.v], index[w]);
        }
        continue;
      }
      auto v = f.v;
      work.pop_back();
      // Hands the finished vertex's low on to the one it was reached from, which is now on top, as
      // the return of a recursive call would.
      if (!work.empty()) low[work.back().v] = std::min(low[work.back().v], low[v]);
      // A vertex that leads back to nothing older closes its component, which is everything from
      // it to the top of the stack. With edges 1 to 2, 2 to 3 and 3 to 2, vertex 3 gets the low of
      // 2, so 2 closes {2, 3} and 1 then closes {1}.
      if (low[v] == index[v]) {
        std::vector<std::int64_t> comp;
        std::int64_t w;
        do {
          w = stack.back();
          stack.pop_back();
          onStack[w] = false;
          comp.push_back(w);
        } while (w != v);
        // Popped in reverse discovery order.
        std::reverse(comp.begin(), comp.end());
        out.push_back(std::move(comp));
      }
    }
  }
  return out;
}

} // namespace

std::string showFilePathId(FilePathId id, int precedence) {
  return pretty::showRecord("FilePathId", {{"getFilePathId", std::to_string(id.getFilePathId)}},
                            precedence);
}

PathIdMap emptyPathIdMap() {
  return {};
}

std::variant<std::pair<FilePathId, PathIdMap>, PathIdOverflow> getPathId(const ArtifactsLocation& l,
                                                                         PathIdMap map) {
  // A known path keeps its first id and the location stored with it; the new location is dropped.
  if (auto it = map.pathToIdMap.find(l.artifactFilePath); it != map.pathToIdMap.end())
    return std::make_pair(it->second, std::move(map));
  // Stopping here means that the largest value is never handed out, since the increment after it
  // would overflow. Only PathIdOverflow comes back, so a caller that moved its map in no longer
  // has it.
  if (map.nextFreshId == std::numeric_limits<std::int64_t>::max()) return PathIdOverflow{};
  FilePathId id{map.nextFreshId};
  map.idToPathMap.emplace(id.getFilePathId, l);
  map.pathToIdMap.emplace(l.artifactFilePath, id);
  ++map.nextFreshId;
  return std::make_pair(id, std::move(map));
}

std::optional<FilePathId> lookupPathToId(const PathIdMap& map, const NormalizedFilePath& path) {
  if (auto it = map.pathToIdMap.find(path); it != map.pathToIdMap.end()) return it->second;
  return std::nullopt;
}

// Throws std::out_of_range for an id the map does not hold. The reference points into the map and
// lives no longer than its entry.
const NormalizedFilePath& idToPath(const PathIdMap& map, FilePathId id) {
  return map.idToPathMap.at(id.getFilePathId).artifactFilePath;
}

std::string showPathIdMap(const PathIdMap& m, int precedence) {
  std::vector<std::string> paths;
  for (const auto& [p, id] : m.pathToIdMap)
    paths.push_back(pretty::showTuple({showPath(p), showFilePathId(id)}));
  return pretty::showRecord("PathIdMap",
                            {{"idToPathMap", showIdMap(m.idToPathMap,
                                                       [](const ArtifactsLocation& l) {
                                                         return showArtifactsLocation(l);
                                                       })},
                             {"pathToIdMap", "fromList " + pretty::showList(paths)},
                             {"nextFreshId", std::to_string(m.nextFreshId)}},
                            precedence);
}

std::string showShowableModule(const ShowableModule& m) {
  return m.showableModule.moduleName.moduleNameFS.str();
}

// Compares the units by their text first, so modules of the same name in two units stay distinct.
bool ModuleOrder::operator()(const ghc::Module& a, const ghc::Module& b) const {
  auto ua = ghc::unitString(a.moduleUnit), ub = ghc::unitString(b.moduleUnit);
  if (ua != ub) return ua < ub;
  return a.moduleName < b.moduleName;
}

std::string showRawDependencyInformation(const RawDependencyInformation& r, int precedence) {
  return pretty::showRecord("RawDependencyInformation",
                            {{"rawImports", showIdMap(r.rawImports, showRawImport)},
                             {"rawPathIdMap", showPathIdMap(r.rawPathIdMap)},
                             {"rawModuleMap", showIdMap(r.rawModuleMap, showShowableModule)}},
                            precedence);
}

// The table goes in and comes out by value, so callers can move it through without a copy. A
// second entry for an id replaces the first.
RawDependencyInformation insertImport(FilePathId id, RawImport imports,
                                      RawDependencyInformation raw) {
  raw.rawImports.insert_or_assign(id.getFilePathId, std::move(imports));
  return raw;
}

// Keyed by the source file's id with the boot file's as the value, the direction in which
// transitiveDeps follows it.
BootIdMap insertBootId(FilePathId source, FilePathId boot, BootIdMap map) {
  map.insert_or_assign(source.getFilePathId, boot);
  return map;
}

std::string showNodeError(const NodeError& e, int precedence) {
  using pretty::showConstructor;
  if (auto* c = std::get_if<PartOfCycle>(&e)) {
    std::vector<std::string> ids;
    for (auto id : c->cycle)
      ids.push_back(showFilePathId(id));
    return showConstructor("PartOfCycle",
                           {GHC::showLocatedModuleName(c->import, 11), pretty::showList(ids)},
                           precedence);
  }
  if (auto* f = std::get_if<FailedToLocateImport>(&e))
    return showConstructor("FailedToLocateImport", {GHC::showLocatedModuleName(f->import, 11)},
                           precedence);
  if (std::holds_alternative<ParseError>(e))
    return showConstructor("ParseError", {"ModuleParseError"}, precedence);
  // Reached when no test above matched; a further kind of NodeError needs its own branch before
  // this, or std::get throws.
  return showConstructor("ParentOfErrorNode",
                         {GHC::showLocatedModuleName(std::get<ParentOfErrorNode>(e).import, 11)},
                         precedence);
}

std::string showNodeResult(const NodeResult& r, int precedence) {
  if (auto* e = std::get_if<ErrorNode>(&r)) {
    std::vector<std::string> xs;
    // The list must hold at least one error, since front() and begin() + 1 below rely on it. Each
    // ErrorNode that processDependencyInformation builds does.
    for (const auto& err : e->errors)
      xs.push_back(showNodeError(err));
    // A non-empty list shows as its head :| its tail.
    std::string ne =
        xs.front() + " :| " + pretty::showList(std::vector<std::string>(xs.begin() + 1, xs.end()));
    return pretty::showConstructor("ErrorNode", {"(" + ne + ")"}, precedence);
  }
  std::vector<std::string> xs;
  for (const auto& [n, id] : std::get<SuccessNode>(r).imports)
    xs.push_back(pretty::showTuple({GHC::showLocatedModuleName(n), showFilePathId(id)}));
  return pretty::showConstructor("SuccessNode", {pretty::showList(xs)}, precedence);
}

// An error outweighs a success, and two errors are joined with the left one's first. Two successes
// are not merged: the left one is returned and the right one's imports are dropped.
NodeResult combineNodeResults(const NodeResult& left, const NodeResult& right) {
  auto* l = std::get_if<ErrorNode>(&left);
  auto* r = std::get_if<ErrorNode>(&right);
  if (l && r) {
    ErrorNode both = *l;
    both.errors.insert(both.errors.end(), r->errors.begin(), r->errors.end());
    return both;
  }
  if (r) return right;
  return left;
}

// Folds from the right and needs at least one result, because it starts from back(). Errors keep
// the order of the list; without any, the first result is the answer.
NodeResult combineNodeResults(const std::vector<NodeResult>& results) {
  NodeResult acc = results.back();
  for (auto it = results.rbegin() + 1; it != results.rend(); ++it)
    acc = combineNodeResults(*it, acc);
  return acc;
}

std::string showDependencyInformation(const DependencyInformation& d, int precedence) {
  // Like showNodeResult, this needs a non-empty list.
  auto errors = [](const std::vector<NodeError>& es) {
    std::vector<std::string> xs;
    for (const auto& e : es)
      xs.push_back(showNodeError(e));
    return xs.front() + " :| " +
           pretty::showList(std::vector<std::string>(xs.begin() + 1, xs.end()));
  };
  std::string files = "[";
  bool first = true;
  for (const auto& [m, id] : d.depModuleFiles.showableModuleEnv) {
    files +=
        (first ? "(" : ",(") + m.moduleName.moduleNameFS.str() + "," + showFilePathId(id) + ")";
    first = false;
  }
  files += "]";
  std::string s = "DependencyInformation {depErrorNodes = " + showIdMap(d.depErrorNodes, errors) +
                  ", depModules = " + showIdMap(d.depModules, showShowableModule) +
                  ", depModuleDeps = " + showIdMap(d.depModuleDeps, showIdSet) +
                  ", depReverseModuleDeps = " + showIdMap(d.depReverseModuleDeps, showIdSet) +
                  ", depPathIdMap = " + showPathIdMap(d.depPathIdMap) + ", depBootMap = " +
                  showIdMap(d.depBootMap, [](FilePathId id) { return showFilePathId(id); }) +
                  ", depModuleFiles = " + files + ", depModuleGraph = ModuleGraph {..}}";
  return pretty::showParen(precedence >= 11, s);
}

std::string showTransitiveDependencies(const TransitiveDependencies& t, int precedence) {
  std::vector<std::string> xs;
  for (const auto& p : t.transitiveModuleDeps)
    xs.push_back(showPath(p));
  return pretty::showRecord("TransitiveDependencies",
                            {{"transitiveModuleDeps", pretty::showList(xs)}}, precedence);
}

// The order of the steps matters. Cycle errors must be part of the nodes' own results before
// errors spread to importers, and only the spread results decide which table a node enters.
DependencyInformation processDependencyInformation(const RawDependencyInformation& raw,
                                                   BootIdMap bootMap,
                                                   std::shared_ptr<const GHC::ModuleGraph> graph) {
  // 1. The graph over the nodes, edges in import order, duplicates kept.
  std::vector<std::int64_t> vertices;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> edges;
  for (const auto& [id, entry] : raw.rawImports) {
    vertices.push_back(id);
    // Creates the entry for a module that failed to parse too, because components() looks up each
    // vertex with at() and takes an id without an entry to be outside the graph.
    auto& out = edges[id];
    if (auto* mi = std::get_if<ModuleImports>(&entry))
      for (const auto& [name, target] : mi->moduleImports)
        if (target) out.push_back(target->getFilePathId);
  }

  // 2, 3. Cycles and their errors; each file's newest error first.
  std::unordered_map<std::int64_t, std::vector<NodeError>> cycleErrors;
  for (auto& comp : components(vertices, edges)) {
    bool isCycle = comp.size() > 1;
    if (!isCycle) {
      const auto& e = edges.at(comp.front());
      // A component of one module is a cycle only when the module imports itself.
      isCycle = std::find(e.begin(), e.end(), comp.front()) != e.end();
    }
    if (!isCycle) continue;
    std::vector<FilePathId> cycle;
    for (auto m : comp)
      cycle.push_back(FilePathId{m});
    for (auto f : comp) {
      // The get cannot fail: each member of a cycle has an outgoing edge, and only ModuleImports
      // entries produce edges.
      const auto& imports = std::get<ModuleImports>(raw.rawImports.at(f)).moduleImports;
      auto& errs = cycleErrors[f];
      for (auto g : comp) {
        // Finds the first import that leads to g, so a module imported twice still yields one
        // error.
        auto it = std::find_if(imports.begin(), imports.end(), [&](const auto& p) {
          return p.second && p.second->getFilePathId == g;
        });
        // Inserting at the front reverses the order of the members: if 1 imports both itself and 2
        // in the cycle {1, 2}, its error for 2 comes before the one for itself.
        if (it != imports.end()) errs.insert(errs.begin(), PartOfCycle{it->first, cycle});
      }
    }
  }

  // 4, 5. Each node's own result, after its cycle errors.
  std::unordered_map<std::int64_t, NodeResult> start;
  for (const auto& [id, entry] : raw.rawImports) {
    NodeResult own = SuccessNode{};
    if (std::holds_alternative<ModuleParseError>(entry)) {
      own = ErrorNode{{ParseError{}}};
    } else {
      const auto& imports = std::get<ModuleImports>(entry).moduleImports;
      std::vector<NodeError> unresolved;
      SuccessNode ok;
      for (const auto& [name, target] : imports) {
        if (!target)
          unresolved.push_back(FailedToLocateImport{name});
        else
          ok.imports.emplace_back(name, *target);
      }
      // One unresolved import makes the whole node an error, and the imports that did resolve are
      // dropped with ok.
      if (!unresolved.empty())
        own = ErrorNode{std::move(unresolved)};
      else
        own = std::move(ok);
    }
    // Cycle errors go on the left and so come first. If the node's own result was a success, its
    // imports are lost here, which leaves no cycle among the success nodes and lets the walk below
    // end.
    if (auto it = cycleErrors.find(id); it != cycleErrors.end() && !it->second.empty())
      own = combineNodeResults(ErrorNode{it->second}, own);
    start.emplace(id, std::move(own));
  }

  // 6. Propagation to importers of error nodes, each node once, in post-order.
  std::unordered_map<std::int64_t, NodeResult> final;
  for (auto root : vertices) {
    if (final.count(root)) continue;
    std::vector<std::pair<std::int64_t, std::size_t>> work{{root, 0}};
    while (!work.empty()) {
      auto& [v, next] = work.back();
      const auto& s = start.at(v);
      if (auto* ok = std::get_if<SuccessNode>(&s); ok && next < ok->imports.size()) {
        auto target = ok->imports[next++].second.getFilePathId;
        // The push may move the frames that v and next refer to, so the loop starts over at once.
        // A target without a result of its own is not walked.
        if (!final.count(target) && start.count(target)) work.push_back({target, 0});
        continue;
      }
      if (!final.count(v)) {
        // Only a success can change here; an error node keeps its own errors and gains none from
        // its imports.
        if (auto* ok = std::get_if<SuccessNode>(&s)) {
          std::vector<NodeError> parents;
          for (const auto& [name, target] : ok->imports) {
            // The walk has settled the imported nodes by now. If A imports B, B imports C and C
            // does not parse, C keeps its ParseError, B gets ParentOfErrorNode for C and A gets
            // one for B. A target with no result is not held against the importer.
            auto it = final.find(target.getFilePathId);
            if (it != final.end() && std::holds_alternative<ErrorNode>(it->second))
              parents.push_back(ParentOfErrorNode{name});
          }
          final.emplace(v, parents.empty() ? s : NodeResult{ErrorNode{std::move(parents)}});
        } else {
          final.emplace(v, s);
        }
      }
      work.pop_back();
    }
  }

  // 7-12.
  DependencyInformation info;
  for (auto id : vertices) {
    const auto& r = final.at(id);
    if (auto* e = std::get_if<ErrorNode>(&r)) {
      info.depErrorNodes.emplace(id, e->errors);
      // An error node adds no edges in either direction, so its imports are not recorded.
      continue;
    }
    // Makes an entry even for a module without imports, since transitiveDeps takes presence in
    // this table as the sign of a node without errors.
    auto& deps = info.depModuleDeps[id];
    for (const auto& [name, target] : std::get<SuccessNode>(r).imports) {
      deps.insert(target.getFilePathId);
      // An entry arises only once something imports the target; the reverse queries therefore read
      // a missing one as having no importers.
      info.depReverseModuleDeps[target.getFilePathId].insert(id);
    }
  }
  info.depModules = raw.rawModuleMap;
  info.depPathIdMap = raw.rawPathIdMap;
  info.depBootMap = std::move(bootMap);
  // If two ids carry the same module, the one later in the map's order wins.
  for (const auto& [id, m] : raw.rawModuleMap)
    info.depModuleFiles.showableModuleEnv.insert_or_assign(m.showableModule, FilePathId{id});
  // An absent graph becomes an empty one, so depModuleGraph is never null.
  info.depModuleGraph = graph ? std::move(graph) : std::make_shared<const GHC::ModuleGraph>();
  return info;
}

std::optional<TransitiveDependencies> transitiveDeps(const DependencyInformation& info,
                                                     const NormalizedFilePath& file) {
  auto fileId = lookupPathToId(info.depPathIdMap, file);
  if (!fileId) return std::nullopt;
  auto successors = [&](std::int64_t k) {
    std::vector<std::int64_t> out;
    for (auto c : info.depModuleDeps.at(k))
      if (info.depModuleDeps.count(c)) out.push_back(c);
    // The boot file of a module counts as one more dependency, as if the module imported it.
    if (auto b = info.depBootMap.find(k); b != info.depBootMap.end())
      if (info.depModuleDeps.count(b->second.getFilePathId)) out.push_back(b->second.getFilePathId);
    return out;
  };
  // A file with errors has no entry here and gives no answer, the same as an unknown path; a
  // module without imports gives an empty list.
  if (!info.depModuleDeps.count(fileId->getFilePathId)) return std::nullopt;

  // Post-order over the whole graph, roots by ascending id.
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> succ;
  for (const auto& [k, _] : info.depModuleDeps)
    succ.emplace(k, successors(k));
  auto dfs = [&](std::int64_t root, std::unordered_map<std::int64_t, bool>& seen,
                 std::vector<std::int64_t>& post) {
    if (seen[root]) return;
    seen[root] = true;
    std::vector<std::pair<std::int64_t, std::size_t>> work{{root, 0}};
    while (!work.empty()) {
      auto& [v, next] = work.back();
      const auto& s = succ.at(v);
      if (next < s.size()) {
        auto w = s[next++];
        if (!seen[w]) {
          // Marked when pushed rather than when finished, so that each vertex enters the work list
          // once and a cycle cannot keep the walk going.
          seen[w] = true;
          work.push_back({w, 0});
        }
        continue;
      }
      post.push_back(v);
      work.pop_back();
    }
  };
  std::unordered_map<std::int64_t, bool> reachSeen;
  std::vector<std::int64_t> reached;
  dfs(fileId->getFilePathId, reachSeen, reached);
  IdSet reachable(reached.begin(), reached.end());
  // The walk starts at the file itself, which is not one of its own dependencies.
  reachable.erase(fileId->getFilePathId);

  std::unordered_map<std::int64_t, bool> seen;
  std::vector<std::int64_t> post;
  // The order comes from a walk over all modules and is only filtered by what the file reaches, so
  // two files list the dependencies they share in the same relative order.
  for (const auto& [k, _] : info.depModuleDeps)
    dfs(k, seen, post);
  TransitiveDependencies out;
  // Reversing the post-order puts importers before what they import in an acyclic graph. If 1
  // imports 2 and 2 imports 3, the post-order is 3, 2, 1, and file 1 gets 2 and then 3.
  for (auto it = post.rbegin(); it != post.rend(); ++it)
    if (reachable.count(*it))
      out.transitiveModuleDeps.push_back(idToPath(info.depPathIdMap, FilePathId{*it}));
  return out;
}

std::optional<std::vector<NormalizedFilePath>>
transitiveReverseDependencies(const NormalizedFilePath& file, const DependencyInformation& info) {
  auto fileId = lookupPathToId(info.depPathIdMap, file);
  if (!fileId) return std::nullopt;
  // The starting file is not entered, so it appears in the answer only if some chain of importers
  // led back to it. A file with errors gets an empty list, because its importers are error nodes
  // too and left no edges.
  IdSet seen;
  std::vector<std::int64_t> work{fileId->getFilePathId};
  while (!work.empty()) {
    auto k = work.back();
    work.pop_back();
    auto it = info.depReverseModuleDeps.find(k);
    if (it == info.depReverseModuleDeps.end()) continue;
    for (auto importer : it->second)
      if (seen.insert(importer).second) work.push_back(importer);
  }
  return pathsOf(info.depPathIdMap, seen);
}

std::optional<std::vector<NormalizedFilePath>>
immediateReverseDependencies(const NormalizedFilePath& file, const DependencyInformation& info) {
  auto fileId = lookupPathToId(info.depPathIdMap, file);
  if (!fileId) return std::nullopt;
  auto it = info.depReverseModuleDeps.find(fileId->getFilePathId);
  // A known file that nothing imports gives an empty list, which callers can tell from the missing
  // answer for an unknown path.
  if (it == info.depReverseModuleDeps.end()) return std::vector<NormalizedFilePath>{};
  return pathsOf(info.depPathIdMap, it->second);
}

// Lists the files with errors first and then the others. No id comes twice, since a node is in
// only one of the two tables.
std::vector<NormalizedFilePath> reachableModules(const DependencyInformation& info) {
  std::vector<NormalizedFilePath> out;
  for (const auto& [id, _] : info.depErrorNodes)
    out.push_back(idToPath(info.depPathIdMap, FilePathId{id}));
  for (const auto& [id, _] : info.depModuleDeps)
    out.push_back(idToPath(info.depPathIdMap, FilePathId{id}));
  return out;
}

std::optional<NormalizedFilePath> lookupModuleFile(const ghc::Module& module,
                                                   const DependencyInformation& info) {
  // Modules with errors are found as well, because this table was filled from rawModuleMap without
  // regard to the nodes' results.
  auto it = info.depModuleFiles.showableModuleEnv.find(module);
  if (it == info.depModuleFiles.showableModuleEnv.end()) return std::nullopt;
  return idToPath(info.depPathIdMap, it->second);
}

} // namespace Ruvudizaraz::ODU::Import
