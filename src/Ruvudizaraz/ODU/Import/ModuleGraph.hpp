// The module graph of the workspace and its import-cycle report. The walk
// starts from the known files and follows the located imports into every
// workspace file they reach, numbering files in depth-first pre-order; boot
// files are paired with their source files; the compiler's module graph and
// the graph's cutoff fingerprint are built from the summaries; processing
// gives the `DependencyInformation`. The cycle report gives every member of a
// cycle one "Import cycle detection" error at its own import.
//
// The rules that run these read the summaries and located imports from the
// build graph and hand them in as functions.
//
// Thread-safety: pure functions apart from the callbacks, which are called on
// the caller's thread.
#pragma once

#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Import/DependencyInformation.hpp"
#include "Ruvudizaraz/ODU/Import/FindImports.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Import {

// A file's summary with its fingerprint.
struct WalkedSummary {
  std::shared_ptr<const GHC::ModSummary> summary;
  GHC::Fingerprint fingerprint;
};

struct ModuleGraphInputs {
  // The summaries of a list of files, read at once: one answer per file, in
  // order (none: the file has no summary).
  std::function<std::vector<std::optional<WalkedSummary>>(const std::vector<NormalizedFilePath>&)>
      getModSummaries;
  // A file's located imports; none when the rule has no value.
  std::function<std::optional<LocatedImports>(const NormalizedFilePath&)> getLocatedImports;
  // The same for a list of files, asked at once; may be empty.
  std::function<std::vector<std::optional<LocatedImports>>(const std::vector<NormalizedFilePath>&)>
      getLocatedImportsOf;
};

std::pair<RawDependencyInformation, BootIdMap>
collectRawDependencies(const std::vector<NormalizedFilePath>& files, const ModuleGraphInputs& in);

struct ModuleGraphResult {
  std::string fingerprint; // 16 bytes
  DependencyInformation info;
};

// The whole body over the known files.
ModuleGraphResult buildModuleGraph(const std::vector<NormalizedFilePath>& knownFiles,
                                   const ModuleGraphInputs& in);

// The cycle report of one file: with no cycle, the fingerprint "1", no
// diagnostics and a value; otherwise one diagnostic per cycle and no value.
struct ImportCycleReport {
  std::optional<std::string> fingerprint;
  std::vector<Types::FileDiagnostic> diagnostics;
  bool hasValue = false;
};

// A member of a reported cycle without a module summary: the rule has no
// value then, as a failed dependency.
struct MissingModuleSummary {
  NormalizedFilePath file;
};

// The module name of a file's summary; none when it has no summary.
using ModuleNameOfFile = std::function<std::optional<std::string>(const NormalizedFilePath&)>;

std::variant<ImportCycleReport, MissingModuleSummary>
reportImportCycles(const NormalizedFilePath& file, const DependencyInformation& graph,
                   const ModuleNameOfFile& moduleNameOf, const SourceTextOf& texts = {});

} // namespace Ruvudizaraz::ODU::Import
