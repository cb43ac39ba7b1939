// The interface rules' compile through the typecheck rule's definition.
#include "Ruvudizaraz/ODU/Core/Rules/IfaceStep.hpp"

#include "Ruvudizaraz/ODU/Core/Rules/TypeCheck.hpp"

namespace Ruvudizaraz::ODU::Core {

// Runs the typecheck rule's own compile for the interface rules, over the parsed module the build
// graph already holds for the file.
Rules::IfaceCompileStep ifaceCompileStep() {
  return {[](vesk::graph::Action& a, const GHC::HscEnvEq& session, const GHC::ModSummary& summary,
             const lsp::NormalizedFilePath& file, std::optional<LinkableType> linkable,
             const std::vector<std::string>& extraArgs) {
    ParsedModule parsed = Shake::use_(a, GetParsedModule{}, file);
    // The caller's summary replaces the parsed module's own, in a local copy, so the compile
    // follows the settings and locations the interface rule chose.
    parsed.pm_mod_summary = std::make_shared<const GHC::ModSummary>(summary);
    GHC::Compat::HscEnv env = session.hscEnv();
    // `env` is a copy, so a flag such as -fforce-recomp reaches this one compile and not the
    // session.
    env.hsc_hooks.extraArgs.insert(env.hsc_hooks.extraArgs.end(), extraArgs.begin(),
                                   extraArgs.end());
    return typeCheckRuleDefinition(a, env, parsed, linkable.has_value());
  }};
}

} // namespace Ruvudizaraz::ODU::Core
