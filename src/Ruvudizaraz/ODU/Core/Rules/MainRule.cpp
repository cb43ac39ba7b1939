// The core rule set, registered in one fixed order; the three constant
// bodies (no Template Haskell, empty documentation and import maps for
// stale-but-fast reads) live here.
#include "Ruvudizaraz/ODU/Core/Rules/MainRule.hpp"

#include "Ruvudizaraz/ODU/Core/Rules/ClientSettings.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Docs.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Iface.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/IfaceStep.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Imports.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/KnownFiles.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Parse.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Session.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/TypeCheck.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"

namespace Ruvudizaraz::ODU::Core {

namespace {

// Registers a fallback for key `K` that answers each file with a copy of the same captured empty
// value, without computing anything.
template <class K, class V> vesk::graph::Rules emptyPersistent(V empty) {
  return Shake::addPersistentRule<K>(
      K{}, [empty](Shake::ShakeExtras&, const lsp::NormalizedFilePath&) {
        // An empty map holds no positions to shift, so the delta is the identity, and the missing
        // version says the value belongs to no particular text of the file.
        return std::optional{std::tuple{empty, idDelta(), std::optional<std::int32_t>{}}};
      });
}

} // namespace

// Adds up the registrations into one set, with the globals placed ahead of the rules whose bodies
// read them. The configuration reaches just three of the rules: session loading, module summaries
// and the compilation needs.
vesk::graph::Rules mainRule(vesk::plugin::Recorder<Core::Log> recorder, const RulesConfig& config) {
  vesk::graph::Rules rules;
  rules += Rules::compiledLinkablesGlobal();
  rules += Rules::rebuildCounterGlobal();
  // Installing the compile as a global lets the interface rules call the typecheck step without
  // naming it; the two are joined only here.
  rules += Rules::addIfaceCompileStep(ifaceCompileStep());
  rules += getParsedModuleRule(recorder);
  rules += getParsedModuleWithCommentsRule(recorder);
  rules += getLocatedImportsRule(recorder);
  rules += reportImportCyclesRule(recorder);
  rules += typeCheckRule(recorder);
  rules += getDocMapRule(recorder);
  rules += loadGhcSession(recorder, GhcSessionDepsConfig{config.fullModuleGraph});
  rules += Rules::getModIfaceFromDiskRule(recorder);
  rules += Rules::getModIfaceFromDiskAndIndexRule(recorder);
  rules += Rules::getModIfaceRule(recorder);
  rules += getModSummaryRule(config.templateHaskellWarning, recorder);
  rules += getModuleGraphRule(recorder);
  rules += knownFilesRule(recorder);
  rules += getClientSettingsRule(recorder);
  rules += Rules::getHieAstsRule(recorder);
  rules += getBindingsRule(recorder);
  rules += needsCompilationRules(config.enableTemplateHaskell, recorder);
  rules += Rules::generateCoreRule(recorder);
  rules += Rules::getImportMapRule(recorder);
  rules += Rules::hieAstPersistentRule(recorder);
  // These add fallbacks to the keys `getDocMapRule` and `getImportMapRule` already define; they do
  // not replace those rules. A stale read made before the real map exists gets an empty one at
  // once and need not wait.
  rules += emptyPersistent<GetDocMap>(DocAndKindMap{});
  rules += emptyPersistent<GetImportMap>(ImportMap{});
  rules += Rules::getLinkableRule(recorder);
  return rules;
}

} // namespace Ruvudizaraz::ODU::Core
