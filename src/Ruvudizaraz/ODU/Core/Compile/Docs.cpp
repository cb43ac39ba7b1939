// Documentation batches, package dependencies, `.hie` loading, relative imports.
#include "Ruvudizaraz/ODU/Core/Compile/Docs.hpp"

#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/ModLocation.hpp"

#include <cctype>
#include <set>

namespace Ruvudizaraz::ODU::Core::Compile {

// Answers questions about modules, names and units from what the session holds and from interface
// files on disk. A documentation batch goes name by name: the defining module is resolved to an
// interface path, the interface is fetched through the caller's cache, and the name is looked up
// in it. This name check comes before a module name is turned into a path. The package, extended
// interface and import path functions stand apart from that chain and from each other.
bool isModuleName(std::string_view name) {
  // conid(.conid)*: an upper-case ASCII letter or a non-ASCII byte starts
  // each component; letters, digits, '_', '\'' and non-ASCII bytes follow.
  bool atStart = true;
  for (unsigned char c : name) {
    if (atStart) {
      if (!((c >= 'A' && c <= 'Z') || c >= 0x80)) return false;
      atStart = false;
    } else if (c == '.') {
      atStart = true;
    } else if (!(std::isalnum(c) || c == '_' || c == '\'' || c >= 0x80)) {
      return false;
    }
  }
  // Still waiting for a component means that the name was empty or ended in a dot, so "" and
  // "Data." are refused here; "A..B" already failed at its second dot.
  return !atStart;
}

std::optional<std::filesystem::path> moduleInterfacePath(const GHC::Compat::HscEnv& env,
                                                         const ghc::Module& module) {
  const std::string unit = module.moduleUnit.unitId.unitIdFS.str();
  const std::string name = module.moduleName.moduleNameFS.str();
  if (!isModuleName(name)) return std::nullopt;
  // A path recorded in the home table wins and is returned without looking at the disk. An entry
  // whose path is empty falls through to the directory search.
  if (auto u = env.hsc_HUG.find(unit); u != env.hsc_HUG.end())
    if (auto m = u->second.find(name);
        m != u->second.end() && !m->second->hm_location.hiFile.empty())
      return std::filesystem::path(m->second->hm_location.hiFile);
  const std::filesystem::path rel = ghc::moduleNameSlashes(name);
  const auto& flags = env.hsc_dflags;
  const std::string hisuf = flags.hiSuffix.value_or("hi");
  auto exists = [](const std::filesystem::path& p) {
    // The error_code overload makes a failing file check count as not found instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
  };
  if (unit == GHC::Compat::homeUnitId_(flags)) {
    std::vector<std::string> dirs;
    // The interface directory is searched before the import paths, and the first existing file is
    // taken.
    if (flags.hiDir) dirs.push_back(*flags.hiDir);
    for (const auto& d : flags.effectiveImportPaths())
      dirs.push_back(d);
    for (const auto& d : dirs) {
      auto p = std::filesystem::path(d) / rel;
      // Appends to the last component without a separator: "Data.Map" gives "Data/Map", then
      // "Data/Map.hi".
      p += "." + hisuf;
      if (exists(p)) return p;
    }
    // A home module stops here and is never looked for among the packages.
    return std::nullopt;
  }
  if (!env.hsc_unit_env || !env.hsc_unit_env->ue_units) return std::nullopt;
  // Interfaces name a wired-in unit by its short name ("base").
  const ghc::UnitInfo* info = env.hsc_unit_env->ue_units->lookupUnitAsNamed(unit);
  if (!info) return std::nullopt;
  for (const auto& d : info->importDirs)
    for (const std::string& suffix : {hisuf, std::string("dyn_hi")}) {
      auto p = std::filesystem::path(d) / rel;
      p += "." + suffix;
      if (exists(p)) return p;
    }
  return std::nullopt;
}

// Each name adds exactly one entry, failure or documentation, so entry i answers name i; callers
// can pair them by index. An early return with an error drops the entries gathered so far.
ghc::Outcome<DocsBatch> getDocsBatch(const GHC::Compat::HscEnv& env, ghc::IfaceCache& ifaces,
                                     const std::vector<ghc::Name>& batch) {
  DocsBatch out;
  for (const auto& n : batch) {
    if (!n.nameModule) {
      out.emplace_back(ghc::getDocsFailureText(ghc::NameHasNoModule{n}));
      continue;
    }
    auto path = moduleInterfacePath(env, *n.nameModule);
    if (!path)
      return ghc::DriverError{
          "Could not find the interface of " + n.nameModule->moduleName.moduleNameFS.str() + " (" +
              n.nameModule->moduleUnit.unitId.unitIdFS.str() + ") for getModuleInterface",
          n.nameModule->moduleName.moduleNameFS.str()};
    // The cache reads each interface once for the batch and after it.
    auto iface = ifaces.get(*path);
    if (!iface) return ghc::DriverError{iface.error().text(), path->string()};
    // The cache can succeed and still hand back a null interface, so this is checked apart from
    // its error, before the dereference below.
    if (!iface.value()) return ghc::DriverError{"unreadable interface", path->string()};
    const ghc::ModIface& mi = *iface.value();
    // A module compiled without documentation, or whose documentation is
    // empty, fails for its names only (not for the whole batch).
    if (!mi.hasDocs || (!mi.mi_doc_hdr && mi.mi_decl_docs.empty() && mi.mi_arg_docs.empty())) {
      bool noRealSpan = !ghc::isGoodSrcSpan(n.nameSrcSpan);
      out.emplace_back(
          ghc::getDocsFailureText(ghc::NoDocsInIface{*n.nameModule, noRealSpan, mi.version}));
      continue;
    }
    auto docs = ghc::getNameDocs(mi, n);
    if (auto* f = std::get_if<ghc::GetDocsFailure>(&docs))
      out.emplace_back(ghc::getDocsFailureText(*f));
    else
      out.emplace_back(std::get<ghc::NameDocs>(std::move(docs)));
  }
  return out;
}

std::variant<std::vector<Types::FileDiagnostic>, std::vector<std::string>>
computePackageDeps(const GHC::Compat::HscEnv& env, const std::string& unitId) {
  // A session without unit tables and a unit missing from them both end as a null pointer, and so
  // give the same diagnostic.
  const ghc::UnitInfo* info = env.hsc_unit_env && env.hsc_unit_env->ue_units
                                  ? env.hsc_unit_env->ue_units->lookupUnit(unitId)
                                  : nullptr;
  if (!info)
    return std::vector<Types::FileDiagnostic>{Types::ideErrorText(
        Types::toNormalizedFilePathPrime(Types::noFilePath), "unknown package: " + unitId)};
  return info->depends;
}

ghc::ReadResult<ghc::HieFile> loadHieFile(ghc::NameCache& names,
                                          const std::filesystem::path& path) {
  auto r = ghc::readHieFile(path.string(), names);
  if (!r) return r.error();
  return std::move(r).value().hie_file_result;
}

ghc::DynFlags addRelativeImport(const Types::NormalizedFilePath& file,
                                const std::string& moduleName, ghc::DynFlags flags) {
  std::vector<std::string> paths;
  // Without a root the existing paths keep their order and only lose duplicates. With root "src"
  // and paths "lib", "src", the list becomes "src", "lib", "src" and then "src", "lib".
  if (auto root = GHC::moduleImportPath(file, moduleName)) paths.push_back(*root);
  for (auto& p : flags.importPaths)
    paths.push_back(std::move(p));
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (auto& p : paths)
    if (seen.insert(p).second) unique.push_back(std::move(p));
  flags.importPaths = std::move(unique);
  return flags;
}

} // namespace Ruvudizaraz::ODU::Core::Compile
