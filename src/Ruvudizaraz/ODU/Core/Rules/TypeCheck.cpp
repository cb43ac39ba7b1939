// The typecheck and compilation-need rules.
#include "Ruvudizaraz/ODU/Core/Rules/TypeCheck.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Atomic.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Typecheck.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/ImportFailures.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"
#include "Ruvudizaraz/ODU/Import/CriticalPath.hpp"

namespace Ruvudizaraz::ODU::Core {
namespace {

using Shake::Action;

bool endsWithBoot(const std::string& p) {
  return p.size() >= 4 && p.compare(p.size() - 4, 4, "boot") == 0;
}

// The compile's place on the critical path: the longest chain of importers
// above the file. The graph is read without a dependency on it (a change of
// the graph alone does not typecheck the module again); 0 without a graph.
double compilePriority(Action& a, const Types::NormalizedFilePath& file) {
  using Graph = Shake::RuleResultT<GetModuleGraph>;
  auto key = Types::toKey(GetModuleGraph{}, Types::emptyFilePath());
  if (!a.hasRule(key)) return 0;
  auto values = a.applyWithoutDependency({key});
  const auto* got = values.at(0).template get<Types::A<Graph>>();
  auto graph = got ? Types::currentValue(got->value) : std::nullopt;
  if (!graph || !*graph) return 0;
  return static_cast<double>(Import::dependentChainLength(**graph, file));
}

} // namespace

std::pair<std::vector<Types::FileDiagnostic>, std::optional<TcModuleResult>>
typeCheckRuleDefinition(Action& a, const GHC::Compat::HscEnv& session, const ParsedModule& parsed,
                        bool objectCode) {
  Types::IdeOptions options = Shake::getIdeOptions(a);
  Compile::CompileOptions helpers;
  // Their reads become dependencies of this typecheck.
  helpers.getLinkables = [&a](const std::vector<Types::NormalizedFilePath>& files) {
    return Shake::uses_(a, GetLinkable{}, files);
  };
  const auto& extras = Shake::getShakeExtras(a);
  helpers.nameCache = extras.ideNc;
  if (options.optGhcWorkers) helpers.workers = extras.ghcWorkers.get();
  if (helpers.workers) helpers.laterHies = extras.laterHies;
  helpers.stop = a.stopToken();
  helpers.slots = extras.compileSlots.get();
  if (helpers.slots && parsed.pm_mod_summary && parsed.pm_mod_summary->ms_location.hsFile)
    helpers.priority = compilePriority(
        a, Types::toNormalizedFilePathPrime(parsed.pm_mod_summary->ms_location.hsFile->string()));
  helpers.objectCode = objectCode;
  helpers.explain = [logger = extras.logger](const std::string& why) {
    logger(vesk::plugin::Priority::Debug, why);
  };
  // A published file replaced the cache's by rename, as an atomic write does.
  helpers.published = [ex = &Shake::getShakeExtras(a)](const std::filesystem::path& f) {
    Compile::detail::resetInterfaceStore(*ex, f);
  };
  auto answer = Compile::typecheckModule(options.optDefer, session, helpers, parsed);
  if (answer.second) {
    std::vector<Types::NormalizedFilePath> files;
    for (const auto& f : answer.second->tmrTypechecked.get()->dependentFiles)
      files.push_back(Types::toNormalizedFilePathPrime(f));
    Shake::uses_(a, GetModificationTime, files);
  }
  return answer;
}

vesk::graph::Rules typeCheckRule(RulesRecorder recorder) {
  return Shake::define<TypeCheck>(
      shakeRecorder(recorder),
      [recorder](Action& a, const TypeCheck&,
                 const Types::NormalizedFilePath& file) -> Shake::IdeResult<TcModuleResult> {
        auto parsed = Shake::use(a, GetParsedModule{}, file);
        if (!parsed) {
          // The imports that cannot be found are the module's errors too,
          // beside its syntax errors: their rule reports them once asked.
          (void)Shake::use(a, GetLocatedImports{}, file);
          return {{}, std::nullopt};
        }
        // Without its imports' interfaces the module is not checked: say
        // which import is to blame rather than look clean.
        auto deps = Shake::use(a, GhcSessionDeps, file);
        if (!deps || !*deps) return {importFailureDiagnostics(a, file), std::nullopt};
        auto foi = Shake::use_(a, IsFileOfInterest{}, file);
        if (std::holds_alternative<NotFOI>(foi))
          vesk::plugin::logWith(recorder, vesk::plugin::Priority::Warning,
                                Log{LogTypecheckedFOI{file}});
        // No code: whether an importer's splices need it is the interface
        // rule's question (a file that just joined the known targets is in
        // no module graph yet, and its check must not wait for one).
        auto [ds, r] = typeCheckRuleDefinition(a, (*deps)->hscEnv(), *parsed, false);
        return {std::move(ds), std::move(r)};
      });
}

std::pair<std::optional<std::string>, std::optional<std::optional<LinkableType>>>
needsCompilationRule(Action& a, const Types::NormalizedFilePath& file) {
  const std::optional<LinkableType> none;
  if (endsWithBoot(file.path)) return {encodeLinkableType(none), none};
  auto graph = Shake::useNoFile(a, GetModuleGraph{});
  if (!graph) return {encodeLinkableType(none), none};
  auto importers = Import::immediateReverseDependencies(file, **graph);
  if (!importers)
    throw std::runtime_error("Failed to get the immediate reverse dependencies of " +
                             lsp::show(file));
  // The module's own kind does not depend on its settings: the read only
  // has to succeed.
  Shake::useWithStale_(a, GetModSummaryWithoutTimestamps{}, file);
  auto summaries = Shake::usesWithStale(a, GetModSummaryWithoutTimestamps{}, *importers);
  auto needs = Shake::uses(a, NeedsCompilation{}, *importers);
  auto needed = [&](LinkableType t) {
    for (const auto& n : needs)
      if (n && *n == t) return true;
    return false;
  };
  std::optional<LinkableType> answer;
  if (needed(LinkableType::ObjectLinkable)) {
    answer = LinkableType::ObjectLinkable;
  } else if (needed(LinkableType::BCOLinkable)) {
    answer = computeLinkableTypeForDynFlags({});
  } else {
    for (const auto& s : summaries)
      if (s && usesTemplateHaskell(*s->first.msrModSummary)) {
        answer = computeLinkableTypeForDynFlags(s->first.msrModSummary->ms_hspp_opts);
        break;
      }
  }
  return {encodeLinkableType(answer), answer};
}

vesk::graph::Rules needsCompilationRules(bool enableTemplateHaskell, RulesRecorder recorder) {
  Shake::Recorder shake = shakeRecorder(std::move(recorder));
  if (!enableTemplateHaskell)
    return Shake::defineNoDiagnostics<NeedsCompilation>(
        shake, [](Action&, const NeedsCompilation&, const Types::NormalizedFilePath&) {
          return std::optional<std::optional<LinkableType>>(std::optional<LinkableType>{});
        });
  return Shake::defineEarlyCutoff<NeedsCompilation>(
      shake, Shake::RuleWithCustomNewnessCheck<NeedsCompilation>{
                 [](const std::string& now, const std::string& old) { return now <= old; },
                 [](Action& a, const NeedsCompilation&, const Types::NormalizedFilePath& f) {
                   return needsCompilationRule(a, f);
                 }});
}

} // namespace Ruvudizaraz::ODU::Core
