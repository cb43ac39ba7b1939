// Documentation batches, package dependencies, `.hie` loading, relative imports.
#include "Ruvudizaraz/ODU/Core/Compile/Docs.hpp"

#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/ModLocation.hpp"

#include <map>
#include <set>

namespace Ruvudizaraz::ODU::Core::Compile {

std::optional<std::filesystem::path> moduleInterfacePath(const GHC::Compat::HscEnv& env,
                                                         const ghc::Module& module) {
  const std::string unit = module.moduleUnit.unitId.unitIdFS.str();
  const std::filesystem::path rel = ghc::moduleNameSlashes(module.moduleName.moduleNameFS.str());
  const auto& flags = env.hsc_dflags;
  const std::string hisuf = flags.hiSuffix.value_or("hi");
  auto withSuffix = [&](std::filesystem::path p) { return p += "." + hisuf; };
  if (unit == GHC::Compat::homeUnitId_(flags)) {
    std::vector<std::string> dirs;
    if (flags.hiDir) dirs.push_back(*flags.hiDir);
    for (const auto& d : flags.effectiveImportPaths())
      dirs.push_back(d);
    for (const auto& d : dirs)
      if (auto p = withSuffix(std::filesystem::path(d) / rel); std::filesystem::exists(p)) return p;
    return std::nullopt;
  }
  if (!env.hsc_unit_env || !env.hsc_unit_env->ue_units) return std::nullopt;
  const ghc::UnitInfo* info = env.hsc_unit_env->ue_units->lookupUnit(unit);
  if (!info) return std::nullopt;
  for (const auto& d : info->importDirs)
    for (const std::string& suffix : {hisuf, std::string("dyn_hi")}) {
      auto p = std::filesystem::path(d) / rel;
      p += "." + suffix;
      if (std::filesystem::exists(p)) return p;
    }
  return std::nullopt;
}

ghc::Outcome<DocsBatch> getDocsBatch(const GHC::Compat::HscEnv& env, ghc::NameCache& names,
                                     const std::vector<ghc::Name>& batch) {
  DocsBatch out;
  // One loading context for the batch: each module's interface read once.
  struct ModuleKey {
    std::string unit, name;
    auto operator<=>(const ModuleKey&) const = default;
  };
  std::map<ModuleKey, std::shared_ptr<const ghc::ModIface>> loaded;
  for (const auto& n : batch) {
    if (!n.nameModule) {
      out.emplace_back(ghc::getDocsFailureText(ghc::NameHasNoModule{n}));
      continue;
    }
    ModuleKey key{n.nameModule->moduleUnit.unitId.unitIdFS.str(),
                  n.nameModule->moduleName.moduleNameFS.str()};
    auto it = loaded.find(key);
    if (it == loaded.end()) {
      auto path = moduleInterfacePath(env, *n.nameModule);
      if (!path)
        return ghc::DriverError{"Could not find the interface of " + key.name + " (" + key.unit +
                                    ") for getModuleInterface",
                                key.name};
      auto iface = ghc::readModIface(path->string(), names);
      if (!iface) return ghc::DriverError{iface.error().text(), path->string()};
      it = loaded.emplace(key, std::make_shared<const ghc::ModIface>(std::move(iface).value()))
               .first;
    }
    const ghc::ModIface& iface = *it->second;
    // A module compiled without documentation, or whose documentation is
    // empty, fails for its names only (not for the whole batch).
    if (!iface.hasDocs ||
        (!iface.mi_doc_hdr && iface.mi_decl_docs.empty() && iface.mi_arg_docs.empty())) {
      bool noRealSpan = !ghc::isGoodSrcSpan(n.nameSrcSpan);
      out.emplace_back(ghc::getDocsFailureText(ghc::NoDocsInIface{*n.nameModule, noRealSpan}));
      continue;
    }
    auto docs = ghc::getNameDocs(iface, n);
    if (auto* f = std::get_if<ghc::GetDocsFailure>(&docs))
      out.emplace_back(ghc::getDocsFailureText(*f));
    else
      out.emplace_back(std::get<ghc::NameDocs>(std::move(docs)));
  }
  return out;
}

std::variant<std::vector<Types::FileDiagnostic>, std::vector<std::string>>
computePackageDeps(const GHC::Compat::HscEnv& env, const std::string& unitId) {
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
