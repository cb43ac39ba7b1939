// The located imports of one file: session directories, existence test and
// one location per import.
#include "Ruvudizaraz/ODU/Import/LocatedImports.hpp"

#include <algorithm>
#include <filesystem>

namespace Ruvudizaraz::ODU::Import {

// Works on a copy of the session: its import directories are settled first, then an existence test
// is built over the known targets, and each import goes through locateModule with both. The
// summary must not be null, since it is dereferenced unchecked.
LocatedImportsResult locatedImports(const LocatedImportsInputs& in) {
  LocateSession session = in.session;
  const bool implicitSetup = !in.envImportPaths.has_value();
  if (!implicitSetup) {
    // A set orders its paths ascending already.
    session.flags.setImportPaths({in.envImportPaths->begin(), in.envImportPaths->end()});
  } else {
    std::vector<std::string> dirs;
    // The file's own root goes first because locateModuleFile stops at the first directory that
    // answers, so a module there wins over a namesake further on.
    if (auto root = moduleImportPath(in.file.path, ms_mod_name(*in.summary).moduleNameFS.view()))
      dirs.push_back(*root);
    // Skips repeats but keeps the order: root "src" with paths "lib", "src" gives "src", "lib".
    for (const auto& d : session.flags.effectiveImportPaths())
      if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
    session.flags.setImportPaths(std::move(dirs));
  }

  // Stands in for null targets; it is a named local because the reference below and the lambda's
  // captures must outlive this statement.
  const Types::KnownTargets empty;
  const auto& targets = in.knownTargets ? *in.knownTargets : empty;
  FileExistsAction exists =
      [&](const ghc::ModuleName& moduleName,
          const NormalizedFilePath& candidate) -> std::optional<NormalizedFilePath> {
    if (implicitSetup || in.modulesOnDisk)
      return in.fileExists(candidate) ? std::optional(candidate) : std::nullopt;
    // A target listed by path is settled here, and its module name is not looked up even when the
    // file does not exist.
    if (auto it = targets.find(Types::TargetFile{candidate}); it != targets.end())
      return in.fileExists(candidate) ? std::optional(candidate) : std::nullopt;
    if (auto it = targets.find(Types::TargetModule{moduleName}); it != targets.end()) {
      auto own = it->second.find(candidate);
      NormalizedFilePath path = own != it->second.end() ? *own : candidate;
      return in.fileExists(path) ? std::optional(path) : std::nullopt;
    }
    // A component that names its targets has no other workspace modules.
    return std::nullopt;
  };

  LocatedImportsResult out;
  auto locate = [&](const GHC::ImportOf& imp, bool isBoot) {
    auto r = locateModule(session, in.deps, in.extensions, exists, imp.name,
                          resolvePkgQual(imp.package, session.homeUnitId), isBoot, in.texts);
    if (auto* ds = std::get_if<std::vector<Types::FileDiagnostic>>(&r)) {
      out.diagnostics.insert(out.diagnostics.end(), ds->begin(), ds->end());
      // A failed import keeps an entry without a location, whereas a package import adds neither
      // an entry nor a diagnostic.
      out.imports.emplace_back(imp.name, std::nullopt);
    } else if (auto* f = std::get_if<FileImport>(&std::get<Import>(r))) {
      out.imports.emplace_back(imp.name, f->location);
    }
  };
  for (const auto& imp : in.summary->ms_textual_imps)
    locate(imp, false);
  for (const auto& imp : in.summary->ms_srcimps)
    locate(imp, true);
  return out;
}

} // namespace Ruvudizaraz::ODU::Import
