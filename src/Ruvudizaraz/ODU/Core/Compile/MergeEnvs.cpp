// Merging dependency sessions.
#include "Ruvudizaraz/ODU/Core/Compile/MergeEnvs.hpp"

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

using namespace GHC::Compat;

bool endsWithBoot(const std::filesystem::path& p) {
  std::string s = p.string();
  return s.size() >= 4 && s.compare(s.size() - 4, 4, "boot") == 0;
}

// A found source module's location is never given up for another; a boot
// location, a missing source or a failed search gives way.
bool keepFirst(const InstalledFindResult& first) {
  auto* f = std::get_if<InstalledFound>(&first);
  return f && f->location.hsFile && !endsWithBoot(*f->location.hsFile);
}

std::string moduleKey(const std::string& unit, const std::string& name) {
  return unit + ":" + name;
}

} // namespace

HscEnv mergeEnvs(const HscEnv& base, std::shared_ptr<const GHC::ModuleGraph> graph,
                 const GHC::ModSummary& summary, const std::vector<HomeModInfo>& extra,
                 const std::vector<HscEnv>& dependencies) {
  // Entries are shared with the dependencies' sessions, never copied: each
  // session holds every module below it.
  const std::string unit = summary.ms_mod.moduleUnit.unitId.unitIdFS.str();
  const std::string name = summary.ms_mod.moduleName.moduleNameFS.str();
  FinderCache::ModuleMap modules;
  modules.emplace(moduleKey(unit, name), std::make_shared<const InstalledFindResult>(
                                             InstalledFound{summary.ms_location, unit, name}));
  FinderCache::FileMap files;
  for (const auto& d : dependencies) {
    if (!d.hsc_FC) continue;
    for (auto& [key, found] : d.hsc_FC->modules()) {
      auto it = modules.find(key);
      if (it == modules.end())
        modules.emplace(key, std::move(found));
      else if (!keepFirst(*it->second))
        it->second = std::move(found);
    }
    for (auto& [path, fp] : d.hsc_FC->files())
      files.emplace(path, fp); // the earliest session's entry stays
  }

  auto hug = base.hsc_HUG;
  for (const auto& d : dependencies)
    for (const auto& [unitId, hpt] : d.hsc_HUG) {
      auto& into = hug[unitId];
      for (const auto& [mod, info] : hpt) {
        auto it = into.find(mod);
        if (it == into.end())
          into.emplace(mod, info);
        else if (it->second->hm_src != ghc::HscSource::HsSrcFile)
          it->second = info; // an ordinary module beats a boot interface
      }
    }

  HscEnv out = base;
  out.hsc_mod_graph = std::move(graph);
  out.hsc_FC = std::make_shared<FinderCache>(std::move(modules), std::move(files));
  out.hsc_HUG = std::move(hug);
  return GHC::Compat::loadModulesHome(extra, std::move(out));
}

} // namespace Ruvudizaraz::ODU::Core::Compile
