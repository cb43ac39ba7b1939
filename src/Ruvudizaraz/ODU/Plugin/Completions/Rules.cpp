// The completion data rules.
#include "Ruvudizaraz/ODU/Plugin/Completions/Rules.hpp"

#include "Control/Concurrent/Concurrently.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/ImportEnv.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/LSP/Outline.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/CacheData.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"

namespace Ruvudizaraz::ODU::Plugin::Completions {
namespace {

using Core::Shake::IdeResult;
using Types::CachedCompletions;
using vesk::graph::Action;

lsp::Uri uriOf(const lsp::NormalizedFilePath& file) {
  return lsp::Uri{lsp::normalizedFilePathToUri(file).text};
}

// What the rules share: the interfaces read for import environments, and
// each file's last parse without problems (the parser always gives a model,
// so a broken text would otherwise replace the candidates).
struct Shared {
  explicit Shared(std::shared_ptr<ghc::NameCache> n) : names(std::move(n)), ifaces(*names) {}
  std::shared_ptr<ghc::NameCache> names;
  ghc::IfaceCache ifaces;
  LSP::Outline::LastGoodParses parses;
};

} // namespace

vesk::graph::Rules completionRules(Core::Shake::Recorder recorder) {
  // Made on first use: the name cache is the service's.
  auto shared = std::make_shared<std::once_flag>();
  auto state = std::make_shared<std::shared_ptr<Shared>>();
  auto sharedOf = [shared, state](Action& a) -> Shared& {
    std::call_once(
        *shared, [&] { *state = std::make_shared<Shared>(Core::Shake::getShakeExtras(a).ideNc); });
    return **state;
  };

  vesk::graph::Rules rules;
  rules += Core::Shake::define<Types::LocalCompletions>(
      recorder,
      [sharedOf](Action& a, const Types::LocalCompletions&,
                 const lsp::NormalizedFilePath& file) -> IdeResult<CachedCompletions> {
        Shared& s = sharedOf(a);
        auto pm = Core::Shake::useWithStale(a, Core::GetParsedModule{}, file);
        auto clean = s.parses.choose(file, pm ? std::optional(std::move(pm->first)) : std::nullopt);
        if (!clean) return {{}, std::nullopt};
        return {{},
                Logic::localCompletionsForParsedModule(s.names->interner(), uriOf(file), *clean)};
      });
  rules += Core::Shake::define<Types::NonLocalCompletions>(
      recorder,
      [sharedOf](Action& a, const Types::NonLocalCompletions&,
                 const lsp::NormalizedFilePath& file) -> IdeResult<CachedCompletions> {
        Shared& s = sharedOf(a);
        auto ms = Core::Shake::useWithStale(a, Core::GetModSummaryWithoutTimestamps{}, file);
        auto session = Core::Shake::useWithStale(a, Core::GhcSessionDeps, file);
        if (!ms || !session || !session->first || !ms->first.msrModSummary)
          return {{}, std::nullopt};
        const auto& env = session->first->hscEnv();
        const std::vector<ghc::ImportDecl> imports = ms->first.msrImports.get();
        std::vector<ghc::ImportDecl> global;
        for (const auto& d : imports)
          global.push_back(Core::Compile::dropExplicitImportList(d));
        // The two environments are worked out side by side. A restart does
        // not wait for the work on a large import: it stops; nor does a
        // failure of one run wait for the other.
        const std::stop_token stop = a.stopToken();
        {
          auto [w, g] = Control::Concurrent::concurrently(
              stop,
              [&](std::stop_token st) {
                return Core::Compile::importEnvironment(env, s.ifaces, imports, st);
              },
              [&](std::stop_token st) {
                return Core::Compile::importEnvironment(env, s.ifaces, global, st);
              });
          a.checkCancelled();
          if (!w || !g) return {{}, std::nullopt};
          auto visible = session->first->envVisibleModuleNames();
          auto cached = cacheDataProducer(uriOf(file), visible.value_or(std::vector<std::string>{}),
                                          ms->first.msrModSummary->ms_mod, g.value(), w.value(),
                                          imports, stop);
          a.checkCancelled();
          return {{}, std::move(cached)};
        }
      });
  return rules;
}

} // namespace Ruvudizaraz::ODU::Plugin::Completions
