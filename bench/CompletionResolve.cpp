// Completion resolve on a warm server state: every value that base's
// Data.List, Data.Char and Data.Maybe export, resolved with its type asked
// for, through the handler (stale session read, name-cache lookup,
// documentation and type from the interfaces), its data decoded as the
// resolve entry decodes it. The first round reads the interfaces and is
// not timed; each later resolve is timed on its own, and the run reports
// the median, p99 and worst.
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Units.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Resolve.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Probe.hpp"
#include "lsp/Uri.hpp"
#include "test/NavigationCompile.hpp"
#include "test/RuleTestIde.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>

namespace {

using namespace Ruvudizaraz::ODU;
namespace Completions = Plugin::Completions;

// Starts an IDE state inside the process with two stand-alone rules, so that the
// completion-resolve handler can be called without a real project session. setUp finds GHC, loads
// its unit state, registers the rules and starts the service, then turns the export lists of three
// base interfaces into resolve requests. When a step fails, skip marks the run and returns null,
// on which the benchmark leaves at once. Otherwise one untimed pass over the requests warms the
// interfaces, the timed rounds repeat the same closure, and the service is shut down while Warm
// still owns the state.
struct Warm {
  tessel_test::ScratchDir dir{"tessel-resolve-bench"};
  // Members are initialised in declaration order, so dir must stay ahead of file, whose
  // initialiser uses it; destruction runs in reverse, so the IDE state goes before the directory.
  std::filesystem::path file = dir / "M.hs";
  std::unique_ptr<Core::Shake::IdeState> ide;
  std::vector<nlohmann::json> data; // resolve data, one per exported name
};

std::unique_ptr<Warm> skip(benchmark::State& state, const char* why) {
  state.SkipWithError(why);
  return nullptr;
}

std::unique_ptr<Warm> setUp(benchmark::State& state) {
  auto w = std::make_unique<Warm>();
  std::ofstream(w->file) << "module M where\n";
  auto probe = ghc::probeGhc("ghc");
  if (!probe.ok()) return skip(state, "no ghc");
  GHC::Compat::HscEnv env;
  env.hsc_ghc = probe.value();
  env.hsc_dflags = ghc::DynFlags::parse({"-hidir", w->dir.path().string()}, *env.hsc_ghc);
  auto units = GHC::Compat::initUnitEnv(env.hsc_dflags, *env.hsc_ghc);
  if (!units.ok()) return skip(state, "no unit state");
  env.hsc_unit_env = units.value();
  const ghc::UnitInfo* base = env.hsc_unit_env->ue_units->lookupUnitAsNamed("base");
  if (!base || base->importDirs.empty()) return skip(state, "no base");
  auto session = GHC::newHscEnvEqPreserveImportPaths(env, {});

  vesk::plugin::Recorder<Core::Log> recorder([](const auto&) {});
  auto shake = Core::shakeRecorder(recorder);
  vesk::graph::Rules rules;
  // The rule hands the one prebuilt session to whichever file asks, so this key needs no cradle
  // and no compiled imports.
  rules += Core::Shake::define<Core::GhcSessionDeps_>(
      shake,
      [session](vesk::graph::Action&, const Core::GhcSessionDeps_&, const lsp::NormalizedFilePath&)
          -> Core::Shake::IdeResult<std::shared_ptr<const GHC::HscEnvEq>> {
        return {{}, session};
      });
  rules += Core::Shake::define<Core::GetDocMap>(
      shake,
      [](vesk::graph::Action&, const Core::GetDocMap&,
         const lsp::NormalizedFilePath&) -> Core::Shake::IdeResult<Core::DocAndKindMap> {
        return {{}, {}};
      });
  auto ide = Core::test::startServiceIde(rules);
  if (!ide) return skip(state, "no IDE state");
  w->ide = std::move(ide).value();

  const std::string uri = lsp::filePathToUri(w->file.string()).getUri;
  ghc::NameCache names;
  for (const char* m : {"Data/List.hi", "Data/Char.hi", "Data/Maybe.hi"}) {
    auto iface =
        ghc::readModIface((std::filesystem::path(base->importDirs[0]) / m).string(), names);
    if (!iface.ok()) continue;
    for (const auto& a : iface.value().mi_exports) {
      const ghc::Name& n = ghc::availName(a);
      // Types and constructors live in other name spaces and drop out, as do names without a
      // module, since nameModule is dereferenced below.
      if (!n.nameModule || n.nameOccName.occNameSpace != ghc::NameSpace::VarName) continue;
      // The module and unit are those the name itself carries, which for a re-export differ from
      // the module whose list is being read. nlohmann turns the four strings into an array, and
      // the benchmark takes element 3, the occurrence name, as the label.
      w->data.push_back(
          {{"itemFile", uri},
           {"itemNeedsType", true},
           {"itemName",
            {n.nameModule->moduleName.moduleNameFS.str(),
             n.nameModule->moduleUnit.unitId.unitIdFS.str(), "v", n.nameOccName.occNameFS.str()}}});
    }
  }
  if (w->data.empty()) return skip(state, "no exported names");
  return w;
}

void BM_ResolveExportedNames(benchmark::State& state) {
  auto w = setUp(state);
  if (!w) return;
  const lsp::Uri uri = lsp::filePathToUri(w->file.string());
  const vesk::plugin::PluginId id{"tessel-completions"};
  // Shared by the untimed and the timed calls: the interfaces gathered in the first round are what
  // makes the later ones warm.
  Spans::DocInterfaces interfaces;
  // As the resolve entry does: the data decoded into strings of its own.
  auto once = [&](const nlohmann::json& d) {
    ghc::Interner texts;
    auto decoded = Completions::Types::parseCompletionResolveData(texts, d);
    if (!decoded) return false;
    nlohmann::json item = {{"label", d["itemName"][3]}};
    auto out = Completions::Resolve::completionResolveHandler(*w->ide, id, item, uri,
                                                              decoded.value(), interfaces);
    benchmark::DoNotOptimize(out);
    return std::holds_alternative<nlohmann::json>(out);
  };
  // Failures are counted in this warming pass alone; the timed rounds drop the result of the call.
  std::size_t failed = 0;
  for (const auto& d : w->data)
    failed += once(d) ? 0 : 1;
  // Samples pile up across the iterations, so the percentiles cover the five rounds together.
  std::vector<double> each;
  for (auto _ : state) {
    for (const auto& d : w->data) {
      auto t0 = std::chrono::steady_clock::now();
      once(d);
      each.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(each.begin(), each.end());
  // setUp refuses an empty request list, so there are samples to index here. The index rounds
  // down: 1,000 samples give 499 for 0.5 and 989 for 0.99.
  auto at = [&](double q) { return each[static_cast<std::size_t>(q * (each.size() - 1))]; };
  state.counters["names"] = static_cast<double>(w->data.size());
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = each.back();
  Core::Service::shutdown(*w->ide);
}
BENCHMARK(BM_ResolveExportedNames)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
