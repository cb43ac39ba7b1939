// Views over export items and small settings edits.
#include "Ruvudizaraz/ODU/GHC/Compat/Core.hpp"

namespace Ruvudizaraz::ODU::GHC::Compat {

std::optional<AvailTCView> matchAvailTC(const ghc::AvailInfo& a) {
  auto* tc = std::get_if<ghc::AvailTC>(&a);
  if (!tc) return std::nullopt;
  return AvailTCView{tc->name, tc->pieces, tc->fields};
}

std::optional<ghc::Name> matchAvailName(const ghc::AvailInfo& a) {
  if (auto* n = std::get_if<ghc::Avail>(&a)) return n->name;
  return std::nullopt;
}

std::optional<ghc::FieldLabel> matchAvailFL(const ghc::AvailInfo&) {
  return std::nullopt;
}

ghc::DynFlags setImportPaths(std::vector<std::string> dirs, ghc::DynFlags flags) {
  flags.setImportPaths(std::move(dirs));
  return flags;
}

ghc::ModLocation mkHomeModLocation(const ghc::DynFlags& flags, const std::string& moduleName,
                                   const std::filesystem::path& source) {
  return ghc::mkHomeModLocation(flags, moduleName, source);
}

} // namespace Ruvudizaraz::ODU::GHC::Compat
