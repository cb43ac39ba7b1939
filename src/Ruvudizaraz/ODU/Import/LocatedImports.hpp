// Where each import of one file comes from, as the located-imports rule
// answers it: the import directories of the file's session (the saved paths
// of an explicit project setup, or the file's own source root in front for an
// implicit one), the extensions of the IDE options, and a file-exists test
// that, with an explicit setup, admits only known targets as workspace
// modules. The rule reads its inputs from the build graph and hands them
// here; the existence test is the build graph's, passed in.
//
// Thread-safety: a pure function apart from the caller's existence test.
#pragma once

#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "Ruvudizaraz/ODU/Import/FindImports.hpp"
#include "Ruvudizaraz/ODU/Types/KnownTargets.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Import {

using GHC::moduleImportPath;

struct LocatedImportsInputs {
  NormalizedFilePath file;
  const GHC::ModSummary* summary = nullptr;
  const Types::KnownTargets* knownTargets = nullptr;
  LocateSession session; // the file's session, its own import directories
  // The session's saved import paths: present for an explicit project setup.
  std::optional<std::set<std::string>> envImportPaths;
  // An explicit setup whose component names no targets: every existing file
  // under its import directories is a workspace module.
  bool modulesOnDisk = false;
  UnitSettings deps; // the session's units with their settings
  std::vector<std::string> extensions;
  std::function<bool(const NormalizedFilePath&)> fileExists;
  SourceTextOf texts;
};

struct LocatedImportsResult {
  std::vector<Types::FileDiagnostic> diagnostics;
  LocatedImports imports; // normal imports first, then source imports
};

LocatedImportsResult locatedImports(const LocatedImportsInputs& in);

} // namespace Ruvudizaraz::ODU::Import
