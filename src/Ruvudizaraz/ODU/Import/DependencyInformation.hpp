// The module dependency graph of the workspace over dense file ids: the path
// map that hands the ids out, the raw imports the module-graph walk collects,
// the processed graph (cycles found, broken files and their importers marked
// as error nodes, forward, reverse and module-to-file maps) and the queries
// over it (importers, transitive importers, transitive dependencies).
//
// Problems of the graph are data: an unknown file gives an absent answer and
// a broken file is an error node, never a failure.
//
// Thread-safety: immutable values and pure functions; share freely.
#pragma once

#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Import/FindImports.hpp"
#include "lsp/Types.hpp"
#include "lsp/Uri.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Import {

struct FilePathId {
  std::int64_t getFilePathId = 0;
  friend bool operator==(const FilePathId&, const FilePathId&) = default;
  friend auto operator<=>(const FilePathId&, const FilePathId&) = default;
};

std::string showFilePathId(FilePathId id, int precedence = 0);

// Maps and sets keyed by file id, in ascending id order.
template <class T> using IdMap = std::map<std::int64_t, T>;
using IdSet = std::set<std::int64_t>;

struct PathIdMap {
  IdMap<ArtifactsLocation> idToPathMap;
  std::unordered_map<NormalizedFilePath, FilePathId> pathToIdMap;
  std::int64_t nextFreshId = 0;
};

PathIdMap emptyPathIdMap();

// The id of the location's path, handing out the next id when the path is
// new. A path met again keeps its first location and its id. Fails only when
// the id counter would overflow (an error value, not an exception).
struct PathIdOverflow {};
std::variant<std::pair<FilePathId, PathIdMap>, PathIdOverflow> getPathId(const ArtifactsLocation& l,
                                                                         PathIdMap map);

std::optional<FilePathId> lookupPathToId(const PathIdMap& map, const NormalizedFilePath& path);
inline std::optional<FilePathId> pathToId(const PathIdMap& map, const NormalizedFilePath& path) {
  return lookupPathToId(map, path);
}
// The path of an id handed out by this map. Any other id is a programming
// error: std::out_of_range.
const NormalizedFilePath& idToPath(const PathIdMap& map, FilePathId id);

std::string showPathIdMap(const PathIdMap& m, int precedence = 0);

// A file whose located imports have no value (above all: it does not parse).
struct ModuleParseError {
  friend bool operator==(const ModuleParseError&, const ModuleParseError&) = default;
};

// A file's imports, each with the id of the workspace file it resolved to
// (none: it could not be located).
struct ModuleImports {
  std::vector<std::pair<GHC::LocatedModuleName, std::optional<FilePathId>>> moduleImports;
  friend bool operator==(const ModuleImports&, const ModuleImports&) = default;
};

using RawImport = std::variant<ModuleParseError, ModuleImports>;

struct ShowableModule {
  ghc::Module showableModule;
  friend bool operator==(const ShowableModule&, const ShowableModule&) = default;
};

// The module's name alone.
std::string showShowableModule(const ShowableModule& m);

// The compiler's order of modules: by unit, then by name.
struct ModuleOrder {
  bool operator()(const ghc::Module& a, const ghc::Module& b) const;
};

template <class T> struct ShowableModuleEnv {
  std::map<ghc::Module, T, ModuleOrder> showableModuleEnv;
};

struct RawDependencyInformation {
  IdMap<RawImport> rawImports;
  PathIdMap rawPathIdMap;
  IdMap<ShowableModule> rawModuleMap;
};

std::string showRawDependencyInformation(const RawDependencyInformation& r, int precedence = 0);

// Source file id -> its boot file's id.
using BootIdMap = IdMap<FilePathId>;

RawDependencyInformation insertImport(FilePathId id, RawImport imports,
                                      RawDependencyInformation raw);
BootIdMap insertBootId(FilePathId source, FilePathId boot, BootIdMap map);

struct PartOfCycle {
  GHC::LocatedModuleName import; // the import that leads into the cycle
  std::vector<FilePathId> cycle;
  friend bool operator==(const PartOfCycle&, const PartOfCycle&) = default;
};
struct FailedToLocateImport {
  GHC::LocatedModuleName import;
  friend bool operator==(const FailedToLocateImport&, const FailedToLocateImport&) = default;
};
struct ParseError {
  ModuleParseError error;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};
struct ParentOfErrorNode {
  GHC::LocatedModuleName import;
  friend bool operator==(const ParentOfErrorNode&, const ParentOfErrorNode&) = default;
};
using NodeError = std::variant<PartOfCycle, FailedToLocateImport, ParseError, ParentOfErrorNode>;

std::string showNodeError(const NodeError& e, int precedence = 0);

struct ErrorNode {
  std::vector<NodeError> errors; // never empty
  friend bool operator==(const ErrorNode&, const ErrorNode&) = default;
};
struct SuccessNode {
  std::vector<std::pair<GHC::LocatedModuleName, FilePathId>> imports;
  friend bool operator==(const SuccessNode&, const SuccessNode&) = default;
};
using NodeResult = std::variant<ErrorNode, SuccessNode>;

std::string showNodeResult(const NodeResult& r, int precedence = 0);

// Errors dominate and accumulate left first; of two successes the left one.
NodeResult combineNodeResults(const NodeResult& left, const NodeResult& right);
// Right-to-left over a non-empty list.
NodeResult combineNodeResults(const std::vector<NodeResult>& results);

struct DependencyInformation {
  IdMap<std::vector<NodeError>> depErrorNodes;
  IdMap<ShowableModule> depModules;
  IdMap<IdSet> depModuleDeps;        // success nodes only
  IdMap<IdSet> depReverseModuleDeps; // importers that are success nodes
  PathIdMap depPathIdMap;
  BootIdMap depBootMap;
  ShowableModuleEnv<FilePathId> depModuleFiles;
  std::shared_ptr<const GHC::ModuleGraph> depModuleGraph;
};

// Ends with ", depModuleGraph = ModuleGraph {..}}": the graph is never shown.
std::string showDependencyInformation(const DependencyInformation& d, int precedence = 0);

struct NamedModuleDep {
  NormalizedFilePath nmdFilePath;
  ghc::ModuleName nmdModuleName;
  ghc::ModLocation nmdModLocation;
  // The path alone decides.
  friend bool operator==(const NamedModuleDep& a, const NamedModuleDep& b) {
    return a.nmdFilePath == b.nmdFilePath;
  }
};

struct TransitiveDependencies {
  std::vector<NormalizedFilePath> transitiveModuleDeps;
  friend bool operator==(const TransitiveDependencies&, const TransitiveDependencies&) = default;
};

std::string showTransitiveDependencies(const TransitiveDependencies& t, int precedence = 0);

struct LocateError {
  std::vector<lsp::Diagnostic> diagnostics;
  friend bool operator==(const LocateError&, const LocateError&) = default;
};

// Every file id that an import of rawImports resolves to must be a key of
// rawImports (the walk visits every file an import reaches).
DependencyInformation processDependencyInformation(const RawDependencyInformation& raw,
                                                   BootIdMap bootMap,
                                                   std::shared_ptr<const GHC::ModuleGraph> graph);

// What the file depends on, directly or not, a file before the files it
// imports and before its boot file; absent for an unknown file or an error
// node.
std::optional<TransitiveDependencies> transitiveDeps(const DependencyInformation& info,
                                                     const NormalizedFilePath& file);

// Every direct and indirect importer, by ascending id; absent for an unknown
// file.
std::optional<std::vector<NormalizedFilePath>>
transitiveReverseDependencies(const NormalizedFilePath& file, const DependencyInformation& info);

// The direct importers, by ascending id; absent for an unknown file.
std::optional<std::vector<NormalizedFilePath>>
immediateReverseDependencies(const NormalizedFilePath& file, const DependencyInformation& info);

// Every file of the graph, error nodes first.
std::vector<NormalizedFilePath> reachableModules(const DependencyInformation& info);

std::optional<NormalizedFilePath> lookupModuleFile(const ghc::Module& module,
                                                   const DependencyInformation& info);

} // namespace Ruvudizaraz::ODU::Import
