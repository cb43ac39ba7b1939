// Where an imported module comes from: a file of the workspace (with where
// its outputs go), a package of the session's databases, or nowhere, with the
// compiler's explanation and its suggestions as a "not found" diagnostic.
// The located-imports rule calls `locateModule` once per import; the module
// graph describes the files it walks with `modSummaryToArtifactsLocation`.
//
// The build graph is reached only through the file-exists action the caller
// passes in, so that only the candidates actually tested become dependencies.
//
// Thread-safety: pure functions over immutable values; the file-exists action
// is called on the caller's thread.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/ModLocation.hpp"
#include "ghc/Name.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Positions.hpp"
#include "lsp/Uri.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Import {

using lsp::NormalizedFilePath;

struct ArtifactsLocation {
  NormalizedFilePath artifactFilePath; // the source file, or its boot file
  std::optional<ghc::ModLocation> artifactModLocation;
  bool artifactIsSource = true; // false for a boot file (and a signature)
  std::optional<ghc::Module> artifactModule;
  friend bool operator==(const ArtifactsLocation&, const ArtifactsLocation&) = default;
};

// The derived record form, parenthesised at precedence 11.
std::string showArtifactsLocation(const ArtifactsLocation& l, int precedence = 0);

inline bool isBootLocation(const ArtifactsLocation& l) {
  return !l.artifactIsSource;
}

struct FileImport {
  ArtifactsLocation location;
  friend bool operator==(const FileImport&, const FileImport&) = default;
};
struct PackageImport {
  friend bool operator==(const PackageImport&, const PackageImport&) = default;
};
using Import = std::variant<FileImport, PackageImport>;

// The imports of a file that do not come from a package, each with the
// workspace file it resolved to (none: it could not be located).
using LocatedImports =
    std::vector<std::pair<GHC::LocatedModuleName, std::optional<ArtifactsLocation>>>;

// "FileImport (ArtifactsLocation {...})" or "PackageImport".
std::string showImport(const Import& i, int precedence = 0);

// An import's package qualifier, resolved against the importing unit.
struct NoPkgQual {};
struct ThisPkg {
  std::string unitId;
};
struct OtherPkg {
  std::string unitId; // a unit id or a package name
};
using PkgQual = std::variant<NoPkgQual, ThisPkg, OtherPkg>;

// "this", the home unit's id or the home unit's package name name the current
// package; anything else another unit.
PkgQual resolvePkgQual(const std::optional<std::string>& package, std::string_view homeUnitId);

// Every unit of the project with its settings, as the session loader lists
// them.
using UnitSettings = std::vector<std::pair<std::string, ghc::DynFlags>>;

// A unit id with directories to search.
using ImportDirs = std::pair<std::string, std::vector<std::string>>;

// The importing module's session as import location needs it.
struct LocateSession {
  ghc::DynFlags flags; // the importing module's settings
  std::string homeUnitId;
  // The other home units the home unit depends on, in the compiler's order,
  // with their import directories. Always empty with one home unit per
  // session, as GHC 9.0 has it.
  std::vector<ImportDirs> homeUnitDependencies;
  std::shared_ptr<const ghc::UnitState> unitState; // the visible package view
  ghc::Interner* interner = nullptr; // names the unit of a file import; outlives the session
};

// (module name, candidate) -> the path to use for the candidate when it is a
// source file of the project, else nothing.
using FileExistsAction = std::function<std::optional<NormalizedFilePath>(
    const ghc::ModuleName& moduleName, const NormalizedFilePath& candidate)>;

// The text of a file, for turning compiler spans into editor ranges; null
// when it is not at hand (columns then count one unit each).
using SourceTextOf = GHC::TextOf;

// The first candidate, over the lists, their directories and the extensions
// in that order, that the action answers; candidates after it are not tested.
std::optional<std::pair<std::string, NormalizedFilePath>>
locateModuleFile(const std::vector<ImportDirs>& dirs, const std::vector<std::string>& extensions,
                 const FileExistsAction& exists, bool isBoot, const ghc::ModuleName& moduleName);

// Always present: the unit id with its settings' import directories.
std::optional<ImportDirs> mkImportDirs(const LocateSession& session,
                                       const std::pair<std::string, ghc::DynFlags>& unit);

using LocateResult = std::variant<std::vector<Types::FileDiagnostic>, Import>;

LocateResult locateModule(const LocateSession& session, const UnitSettings& units,
                          const std::vector<std::string>& extensions,
                          const FileExistsAction& exists, const GHC::LocatedModuleName& moduleName,
                          const PkgQual& qualifier, bool isBoot, const SourceTextOf& texts = {});

// The module name that a source file's place under an import directory
// (one of importDirs) gives it, when none gives it the name its header declares:
// an import of that name finds this file, which GHC's make mode refuses
// ("File name does not match module name"). None when the file lies under
// no import directory as a module, or under one as `declared`.
std::optional<std::string> mismatchedModuleName(const std::vector<std::string>& importDirs,
                                                const std::string& path, std::string_view declared);
// The text of that refusal as GHC of `compilerVersion` gives it.
std::string fileNameMismatchText(std::string_view saw, std::string_view expected,
                                 std::string_view compilerVersion);

// What the compiler's explanation of a missing module is given.
namespace findresult {
struct FoundMultiple {
  std::vector<std::string> unitIds;
};
struct NotFound {
  std::vector<std::string> pkgsHidden;
  std::vector<std::string> modsHidden;
  std::vector<ghc::lookup::Suggestion> suggestions;
  std::vector<ghc::UnusableUnit> unusables;
};
} // namespace findresult
using FindResult = std::variant<findresult::FoundMultiple, findresult::NotFound>;

// The compiler's text for an import it cannot load, as GHC 9.0 words it
// ("Could not find module ‘X’", "Perhaps you meant", hidden packages...).
std::string cannotFindModule(const LocateSession& session, const ghc::ModuleName& moduleName,
                             const FindResult& result);

// The location of a file the module graph walks: from its summary when there
// is one, else from its path alone.
ArtifactsLocation modSummaryToArtifactsLocation(const NormalizedFilePath& file,
                                                const GHC::ModSummary* summary);

// A compiler span's editor range, through the file's text when at hand.
using GHC::srcSpanToFilename;
using GHC::srcSpanToRange;

} // namespace Ruvudizaraz::ODU::Import
