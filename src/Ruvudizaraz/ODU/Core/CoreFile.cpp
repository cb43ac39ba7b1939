// Object files standing for core files and linkables.
#include "Ruvudizaraz/ODU/Core/CoreFile.hpp"

#include "Ruvudizaraz/ODU/GHC/Util.hpp"

#include <fstream>
#include <sstream>

namespace Ruvudizaraz::ODU::Core {

// Lets a module's object file play the part of its core file: it is fingerprinted, wrapped as a
// linkable with its modification time, and put into a home-module record. Missing objects come
// back as empty results, not exceptions. Prefix matching depends on list order, so "$tc'Foo" gives
// "$tc'" rather than "$tc".
std::optional<std::string_view> matchOccNamePrefix(std::string_view occ) {
  for (auto p : occNamePrefixes)
    if (occ.substr(0, p.size()) == p) return p;
  return std::nullopt;
}

std::optional<std::pair<CoreFile, std::string>>
readCoreFile(const std::filesystem::path& objectFile, const GHC::Fingerprint& ifaceHash) {
  std::ifstream in(objectFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty object sets the fail bit on bytes only, so it still gets a fingerprint.
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::pair{CoreFile{ifaceHash, objectFile},
                   GHC::fingerprintToBS(GHC::fingerprintFromByteString(bytes.str()))};
}

std::optional<ObjectLinkable> coreFileToLinkable(const ghc::Module& module, const CoreFile& core) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(core.cf_object_file, ec)) return std::nullopt;
  auto time = std::filesystem::last_write_time(core.cf_object_file, ec);
  // Also covers a file removed after the check above.
  if (ec) return std::nullopt;
  return ObjectLinkable{time, module, core.cf_object_file};
}

HomeModInfo coreFileToHomeModInfo(std::shared_ptr<const ghc::ModIface> iface,
                                  const CoreFile& core) {
  HomeModInfo hm;
  hm.hm_module = iface->mi_module;
  hm.hm_iface = iface;
  // The details are ready but null, so users must test the pointer.
  hm.hm_details = Core::Lazy<std::shared_ptr<const ghc::ModDetails>>::ready(nullptr);
  if (auto l = coreFileToLinkable(iface->mi_module, core)) hm.hm_linkable = l->linkableObject;
  return hm;
}

ModuleEnv<std::string> spliceRuntimeModules(
    const ghc::ModIface& iface, ghc::NameCache& names,
    const std::function<std::optional<std::string>(const std::string&)>& objectHash) {
  ModuleEnv<std::string> out;
  if (!iface.mi_used_th || !objectHash) return out;
  for (const auto& u : iface.mi_usages) {
    const auto* h = std::get_if<ghc::UsageHomeModule>(&u);
    if (!h) continue;
    auto hash = objectHash(h->usg_mod_name.moduleNameFS.str());
    if (!hash) continue;
    // Copying the compiled module keeps its unit; only the name is replaced. A module without an
    // object hash is left out.
    ghc::Module m = iface.mi_module;
    m.moduleName = ghc::ModuleName{names.intern(h->usg_mod_name.moduleNameFS.str())};
    out[m] = *hash;
  }
  return out;
}

} // namespace Ruvudizaraz::ODU::Core
