// The type names in scope in a module, for the printer's promotion ticks.
#include "Ruvudizaraz/ODU/Spans/TypeScope.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/ImportEnv.hpp"
#include "ghc/Compilers.hpp"
#include "ghc/IfaceCache.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

namespace Ruvudizaraz::ODU::Spans {

// An empty version answers false, and so does a 9.0 one; every other version text counts as one
// that ticks by scope.
bool promotionTicksFollowScope(std::string_view compilerVersion) {
  return !compilerVersion.empty() && !ghc::isGhc90(compilerVersion);
}

// Keeps a kind-map entry only when it is in the type namespace and carries this very module, so
// entries without a module are passed over.
std::vector<std::string> ownTypeNames(const Core::DocAndKindMap& docs, const ghc::Module& module) {
  std::vector<std::string> out;
  for (const auto& [name, thing] : docs.getKindMap)
    if (name.nameOccName.occNameSpace == ghc::NameSpace::TcClsName && name.nameModule &&
        *name.nameModule == module)
      out.push_back(name.nameOccName.occNameFS.str());
  return out;
}

std::function<bool(std::string_view occ)> typeNamesInScope(const GHC::Compat::HscEnv& session,
                                                           ghc::NameCache& names,
                                                           std::vector<ghc::ImportDecl> imports,
                                                           std::vector<std::string> ownTypeNames) {
  // None until asked; an empty optional inside once the imports failed.
  using Known = std::optional<std::unordered_set<std::string>>;
  // The state is shared because copies of the returned function must share one answer, and because
  // the lambda's call operator is const and could not change a member held by value.
  auto known = std::make_shared<std::optional<Known>>();
  return [&session, &names, imports = std::move(imports), own = std::move(ownTypeNames),
          known](std::string_view occ) -> bool {
    if (!*known) {
      // This cache lives for the first question only; the names kept below are copied out as
      // strings, so they do not depend on it.
      ghc::IfaceCache ifaces(names);
      auto env = Core::Compile::importEnvironment(session, ifaces, imports);
      if (!env) {
        // Fills the outer optional with an empty inner one. Assigning nullopt to the outer one
        // instead would mean "not asked yet" and repeat the failing import work on each question.
        known->emplace(std::nullopt);
      } else {
        std::unordered_set<std::string> in(own.begin(), own.end());
        // One unqualified import is enough: a name imported both qualified and plain counts as in
        // scope, one with only qualified imports does not.
        for (const auto& e : env.value().elts())
          if (e.name.nameOccName.occNameSpace == ghc::NameSpace::TcClsName &&
              std::any_of(e.specs.begin(), e.specs.end(),
                          [](const Core::Compile::ImportSpec& s) { return !s.qualified; }))
            in.insert(e.name.nameOccName.occNameFS.str());
        known->emplace(std::move(in));
      }
    }
    const Known& k = **known;
    return !k || k->count(std::string(occ)) > 0;
  };
}

} // namespace Ruvudizaraz::ODU::Spans
