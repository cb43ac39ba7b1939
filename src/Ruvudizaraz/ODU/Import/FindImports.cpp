// Import location: candidate files per directory list, the package lookup,
// and the compiler's wording of why a module cannot be found.
#include "Ruvudizaraz/ODU/Import/FindImports.hpp"

#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/Compilers.hpp"
#include "pretty/Show.hpp"

#include <cctype>
#include <filesystem>
#include <fmt/format.h>

namespace Ruvudizaraz::ODU::Import {

namespace {

// Renders each path as a quoted string before building the record, because the record fields take
// finished text. Only ml_hs_file is wrapped in a Maybe, since the other paths are plain values.
// The record is built without a precedence, so a caller that nests it must add the parentheses, as
// showArtifactsLocation does.
std::string showModLocation(const ghc::ModLocation& l) {
  auto path = [](const std::filesystem::path& p) { return pretty::showString(p.string()); };
  return pretty::showRecord(
      "ModLocation",
      {{"ml_hs_file",
        pretty::showMaybe(l.hsFile ? std::optional<std::string>(path(*l.hsFile)) : std::nullopt)},
       {"ml_hi_file", path(l.hiFile)},
       {"ml_dyn_hi_file", path(l.dynHiFile)},
       {"ml_obj_file", path(l.objFile)},
       {"ml_dyn_obj_file", path(l.dynObjFile)},
       {"ml_hie_file", path(l.hieFile)}});
}

std::string ghcQuotes(std::string_view s) {
  return fmt::format("\u2018{}\u2019", s);
}

// How GHC names a unit in its messages: the package's name and version when
// the unit is known, else its id.
std::string unitText(const LocateSession& session, const std::string& unitId) {
  // Both a session without unit state and an id the state does not know fall through to the raw
  // id, so a message has a unit text in either case.
  if (session.unitState)
    if (const auto* u = session.unitState->lookupUnit(unitId)) return u->nameVersion();
  return unitId;
}

// Turns a failed lookup into a list of exactly one diagnostic, which callers return directly as
// the error side of a LocateResult. The wording comes from cannotFindModule, so the result passed
// in must already say why the lookup failed.
std::vector<Types::FileDiagnostic> notFoundDiagnostics(const LocateSession& session,
                                                       const GHC::LocatedModuleName& name,
                                                       const FindResult& result,
                                                       const SourceTextOf& texts) {
  lsp::Diagnostic d;
  d.range = srcSpanToRange(texts, name.span).value_or(Types::noRange);
  d.severity = lsp::DiagnosticSeverity::Error;
  d.source = "not found";
  d.message = cannotFindModule(session, name.unLoc, result);
  auto file = srcSpanToFilename(name.span).value_or(std::string(Types::noFilePath));
  return {Types::FileDiagnostic{Types::toNormalizedFilePathPrime(file),
                                Types::ShowDiagnostic::ShowDiag, std::move(d)}};
}

// Translates the package lookup's answer into the shape cannotFindModule reads. NotFound is filled
// by position: hidden packages, hidden modules, suggestions, unusable units. Each lookup answer
// fills at most one of these slots, so reordering the struct's fields would silently change which
// message is printed.
FindResult toFindResult(const ghc::ModuleLookup& lookup) {
  if (auto* a = std::get_if<ghc::lookup::Ambiguous>(&lookup))
    return findresult::FoundMultiple{a->unitIds};
  if (auto* h = std::get_if<ghc::lookup::HiddenPackage>(&lookup))
    return findresult::NotFound{h->unitIds, {}, {}, {}};
  if (auto* h = std::get_if<ghc::lookup::HiddenModule>(&lookup))
    return findresult::NotFound{{}, h->unitIds, {}, {}};
  if (auto* u = std::get_if<ghc::lookup::Unusable>(&lookup))
    return findresult::NotFound{{}, {}, {}, u->units};
  if (auto* n = std::get_if<ghc::lookup::NotFound>(&lookup))
    return findresult::NotFound{{}, {}, n->suggestions, {}};
  // A found module never reaches the not-found path.
  return findresult::NotFound{};
}

// Packs a located file into an import result. The unit id must be the one whose directories
// contained the file, since it becomes part of the module's identity; the callers pass on the id
// that locateModuleFile returned with the path.
LocateResult fileImport(const LocateSession& session, const GHC::LocatedModuleName& name,
                        bool isBoot, const std::string& unitId, const NormalizedFilePath& path) {
  ArtifactsLocation loc;
  loc.artifactFilePath = path;
  loc.artifactModLocation =
      ghc::homeModLocation(session.flags, name.unLoc.moduleNameFS.view(), path.path);
  // Must agree with the isBoot used in the search: a path found with the "-boot" ending is
  // recorded as not being source.
  loc.artifactIsSource = !isBoot;
  ghc::Module mod;
  mod.moduleUnit.kind = ghc::UnitKind::RealUnit;
  // Without an interner the unit id is a default FastString, and the unitId argument is not used.
  mod.moduleUnit.unitId =
      ghc::UnitId{session.interner ? session.interner->intern(unitId) : ghc::FastString{}};
  mod.moduleName = name.unLoc;
  loc.artifactModule = std::move(mod);
  return Import{FileImport{std::move(loc)}};
}

// A search of one directory list; no file gives the not-found answer with no
// suggestions, and the package databases are not asked.
LocateResult searchOnly(const LocateSession& session, const ImportDirs& dirs,
                        const std::vector<std::string>& extensions, const FileExistsAction& exists,
                        const GHC::LocatedModuleName& name, bool isBoot,
                        const SourceTextOf& texts) {
  // Wraps the single directory list in a one-element vector, so the search order and the boot rule
  // are the same as in the unqualified search.
  if (auto found = locateModuleFile({dirs}, extensions, exists, isBoot, name.unLoc))
    return fileImport(session, name, isBoot, found->first, found->second);
  return notFoundDiagnostics(session, name, findresult::NotFound{}, texts);
}

// The last resort after the directory searches. A hit yields a PackageImport, which carries no
// file; every other answer becomes a diagnostic. With no unit state there is nothing to ask, so
// the plain not-found answer is given.
LocateResult lookupInPackages(const LocateSession& session, const GHC::LocatedModuleName& name,
                              std::optional<std::string_view> package, const SourceTextOf& texts) {
  if (!session.unitState) return notFoundDiagnostics(session, name, findresult::NotFound{}, texts);
  auto lookup = session.unitState->lookupModule(name.unLoc.moduleNameFS.view(), package,
                                                session.flags.hiSuffix.value_or("hi"));
  // Has to be tested before toFindResult, which would turn a found module into an empty not-found
  // answer.
  if (std::holds_alternative<ghc::lookup::Found>(lookup)) return Import{PackageImport{}};
  return notFoundDiagnostics(session, name, toFindResult(lookup), texts);
}

} // namespace

// The module is shown by name alone, without its unit, so two locations that differ only in unit
// print the same. The nested location gets its parentheses here because it stands as the argument
// of a Maybe.
std::string showArtifactsLocation(const ArtifactsLocation& l, int precedence) {
  return pretty::showRecord(
      "ArtifactsLocation",
      {{"artifactFilePath", "NormalizedFilePath " + pretty::showString(l.artifactFilePath.path)},
       {"artifactModLocation",
        pretty::showMaybe(l.artifactModLocation
                              ? std::optional<std::string>(pretty::showParen(
                                    true, showModLocation(*l.artifactModLocation)))
                              : std::nullopt)},
       {"artifactIsSource", pretty::showBool(l.artifactIsSource)},
       {"artifactModule",
        pretty::showMaybe(l.artifactModule ? std::optional<std::string>(
                                                 l.artifactModule->moduleName.moduleNameFS.str())
                                           : std::nullopt)}},
      precedence);
}

// Precedence 11 is the Haskell level of a constructor's argument, which asks for parentheses
// around the nested record.
std::string showImport(const Import& i, int precedence) {
  if (auto* f = std::get_if<FileImport>(&i))
    return pretty::showConstructor("FileImport", {showArtifactsLocation(f->location, 11)},
                                   precedence);
  return "PackageImport";
}

// Sorts the package qualifier of an import into the three cases locateModule branches on. With
// home unit "main", both "this" and "main" give ThisPkg{"main"}, while "containers" gives
// OtherPkg{"containers"}. No check is made here that the other package exists.
PkgQual resolvePkgQual(const std::optional<std::string>& package, std::string_view homeUnitId) {
  if (!package) return NoPkgQual{};
  if (*package == "this" || *package == homeUnitId) return ThisPkg{std::string(homeUnitId)};
  return OtherPkg{*package};
}

// Tries unit lists, then directories, then extensions, each in the given order, and stops at the
// first hit, so earlier entries shadow later ones. An empty list at any level gives no result. The
// returned path is the one the exists action answered with, which may differ from the candidate.
std::optional<std::pair<std::string, NormalizedFilePath>>
locateModuleFile(const std::vector<ImportDirs>& dirs, const std::vector<std::string>& extensions,
                 const FileExistsAction& exists, bool isBoot, const ghc::ModuleName& moduleName) {
  const std::string rel = ghc::moduleNameSlashes(moduleName.moduleNameFS.view()).string();
  for (const auto& [unitId, directories] : dirs)
    for (const auto& dir : directories)
      for (const auto& ext0 : extensions) {
        // For Data.List in "src" with extension "hs" the candidate is src/Data/List.hs, or
        // src/Data/List.hs-boot for a boot import. Extensions may be given with or without the
        // leading dot.
        std::string ext = isBoot ? ext0 + "-boot" : ext0;
        std::string file = (std::filesystem::path(dir) / rel).string();
        file += ext.starts_with('.') ? ext : "." + ext;
        auto candidate = Types::toNormalizedFilePathPrime(file);
        if (auto answer = exists(moduleName, candidate))
          return std::make_pair(unitId, std::move(*answer));
      }
  return std::nullopt;
}

namespace {

// "A/B" as the module name "A.B", when each part is a module name's part.
std::optional<std::string> dottedModuleName(std::string_view rel) {
  std::string out;
  std::size_t start = 0;
  // The bound includes rel.size() so that an empty text or a trailing slash produces an empty last
  // part, which is then rejected: "A/" gives no name.
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    std::string_view part =
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // The cast matters: passing a negative char to the cctype functions is undefined behaviour.
    if (part.empty() || !std::isupper(static_cast<unsigned char>(part[0]))) return std::nullopt;
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '\'')
        return std::nullopt;
    if (!out.empty()) out += '.';
    out += part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

} // namespace

// Derives the module name the path implies under each import directory and compares it with the
// declared one. For /w/src/A/B.hs and root /w/src/ the implied name is "A.B": declared "A.B" gives
// no result, declared "A.C" gives "A.B". An absent result also covers an unrecognised extension
// and a path under no import directory. The path must be absolute, because it is compared as text
// with absolute roots.
std::optional<std::string> mismatchedModuleName(const std::vector<std::string>& importDirs,
                                                const std::string& path,
                                                std::string_view declared) {
  namespace fs = std::filesystem;
  std::string stem = path;
  // Drops the five characters of "-boot", so a boot file is judged by the same name as its source
  // file.
  if (stem.ends_with("-boot")) stem.resize(stem.size() - 5);
  std::optional<std::string> other;
  for (const char* ext : {".hs", ".lhs", ".hsig", ".lhsig"}) {
    if (!stem.ends_with(ext)) continue;
    stem.resize(stem.size() - std::string_view(ext).size());
    for (const auto& dir : importDirs) {
      std::error_code ec;
      std::string root = fs::absolute(fs::path(dir), ec).lexically_normal().string();
      if (ec) continue;
      // The trailing slash keeps /w/src from matching /w/src2/A.hs and makes the remainder start
      // at the first module part.
      if (!root.ends_with('/')) root += '/';
      if (!stem.starts_with(root)) continue;
      auto name = dottedModuleName(std::string_view(stem).substr(root.size()));
      // With nested roots the outer one often gives no valid name: /w/src/A.hs under /w leaves
      // "src/A", whose lower-case part is refused, and the search goes on.
      if (!name) continue;
      if (*name == declared) return std::nullopt;
      // Only remembered, not returned, because a later directory may still match the declared name
      // and clear the mismatch. The first differing name is the one reported.
      if (!other) other = std::move(name);
    }
    // The stem has already lost its extension, so testing further extensions would strip a second
    // one.
    break;
  }
  return other;
}

std::string fileNameMismatchText(std::string_view saw, std::string_view expected,
                                 std::string_view compilerVersion) {
  // GHC 9.6 lines the two names up.
  std::string_view sawLabel = ghc::isGhc90(compilerVersion) ? "Saw:" : "Saw     :";
  return fmt::format("File name does not match module name:\n{} {}\nExpected: {}", sawLabel,
                     ghcQuotes(saw), ghcQuotes(expected));
}

// Pairs the unit's id with its own flags' import paths, so a file found there is attributed to
// that unit and not to the home unit.
std::optional<ImportDirs> mkImportDirs(const LocateSession&,
                                       const std::pair<std::string, ghc::DynFlags>& unit) {
  return ImportDirs{unit.first, unit.second.effectiveImportPaths()};
}

// Chooses where to search by the qualifier. An unqualified import tries the home unit, then its
// dependencies in order, and only then the packages, so a workspace file wins over a package
// module of the same name.
LocateResult locateModule(const LocateSession& session, const UnitSettings& units,
                          const std::vector<std::string>& extensions,
                          const FileExistsAction& exists, const GHC::LocatedModuleName& moduleName,
                          const PkgQual& qualifier, bool isBoot, const SourceTextOf& texts) {
  const ImportDirs home{session.homeUnitId, session.flags.effectiveImportPaths()};
  if (std::holds_alternative<NoPkgQual>(qualifier)) {
    std::vector<ImportDirs> dirs{home};
    dirs.insert(dirs.end(), session.homeUnitDependencies.begin(),
                session.homeUnitDependencies.end());
    if (auto found = locateModuleFile(dirs, extensions, exists, isBoot, moduleName.unLoc))
      return fileImport(session, moduleName, isBoot, found->first, found->second);
    return lookupInPackages(session, moduleName, std::nullopt, texts);
  }
  if (std::holds_alternative<ThisPkg>(qualifier))
    return searchOnly(session, home, extensions, exists, moduleName, isBoot, texts);
  const auto& unitId = std::get<OtherPkg>(qualifier).unitId;
  // A unit whose id equals the qualifier settles the answer, even when the file is missing there.
  // The packages are asked only when no unit in the list has that id.
  for (const auto& unit : units) {
    auto dirs = mkImportDirs(session, unit);
    if (dirs && dirs->first == unitId)
      return searchOnly(session, *dirs, extensions, exists, moduleName, isBoot, texts);
  }
  return lookupInPackages(session, moduleName, unitId, texts);
}

std::string cannotFindModule(const LocateSession& session, const ghc::ModuleName& moduleName,
                             const FindResult& result) {
  const std::string name = moduleName.moduleNameFS.str();
  if (auto* multiple = std::get_if<findresult::FoundMultiple>(&result)) {
    std::string units;
    for (const auto& u : multiple->unitIds)
      units += (units.empty() ? "" : " ") + unitText(session, u);
    return fmt::format("Ambiguous module name {}:\n  it was found in multiple packages: {}",
                       ghcQuotes(name), units);
  }
  const auto& nf = std::get<findresult::NotFound>(result);
  // Suggestions do not count as hidden: a result holding only suggestions still opens with "Could
  // not find module".
  const bool hidden = !nf.pkgsHidden.empty() || !nf.modsHidden.empty() || !nf.unusables.empty();
  std::string out = fmt::format("{} {}", hidden ? "Could not load module" : "Could not find module",
                                ghcQuotes(name));
  if (!nf.suggestions.empty()) {
    out += "\nPerhaps you meant";
    for (const auto& s : nf.suggestions)
      out +=
          fmt::format("\n  {} ({} {})", s.moduleName, s.visible ? "from" : "needs flag -package-id",
                      unitText(session, s.unitId));
    // Suggestions end the message, so hidden or unusable entries in the same result would not be
    // listed. Results from toFindResult never mix the two.
    return out;
  }
  if (!hidden) return out + "\nIt is not a module in the current program, or in any known package.";
  for (const auto& u : nf.pkgsHidden) {
    out +=
        fmt::format("\nIt is a member of the hidden package {}.", ghcQuotes(unitText(session, u)));
    // The command hint needs the package's name, so it is added only when the unit state can
    // supply one; the line above it works with the bare id too.
    if (session.unitState)
      if (auto pkg = session.unitState->unitName(u))
        out += fmt::format("\nYou can run {} to expose it.\n(Note: this unloads all the modules "
                           "in the current scope.)",
                           ghcQuotes(":set -package " + *pkg));
  }
  for (const auto& u : nf.modsHidden)
    out +=
        fmt::format("\nit is a hidden module in the package {}", ghcQuotes(unitText(session, u)));
  for (const auto& u : nf.unusables)
    out += "\n" + ghc::unusableUnitText(u);
  return out;
}

// The summary may be null. The location and module then stay empty, and the file name alone
// decides whether this is a source or a boot file. With a summary, its own kind decides and the
// file name is not consulted.
ArtifactsLocation modSummaryToArtifactsLocation(const NormalizedFilePath& file,
                                                const GHC::ModSummary* summary) {
  ArtifactsLocation loc;
  loc.artifactFilePath = file;
  if (summary) {
    loc.artifactModLocation = summary->ms_location;
    loc.artifactIsSource = summary->ms_hsc_src == GHC::HscSource::HsSrcFile;
    loc.artifactModule = summary->ms_mod;
  } else {
    loc.artifactIsSource = !file.path.ends_with("-boot");
  }
  return loc;
}

} // namespace Ruvudizaraz::ODU::Import
