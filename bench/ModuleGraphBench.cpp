// The module graph on synthetic projects: the whole walk with processing over
// N modules that each import up to five earlier ones, processing alone, the
// transitive importers of the bottom module, and a single import chain as
// deep as the project is large.
#include "Ruvudizaraz/ODU/Import/ModuleGraph.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"

#include <benchmark/benchmark.h>
#include <unordered_map>

namespace {

using namespace Ruvudizaraz::ODU;

// A project that exists only in memory, so the benchmarks measure the graph code without files or
// parsing. A module imports only lower numbers, which keeps the graph free of cycles.
struct Synthetic {
  explicit Synthetic(int n, int fanOut) {
    for (int i = 0; i < n; ++i) {
      auto path = Types::toNormalizedFilePathPrime("/proj/M" + std::to_string(i) + ".hs");
      files.push_back(path);
      auto s = std::make_shared<GHC::ModSummary>();
      s->ms_mod = ghc::Module{{ghc::UnitKind::RealUnit, {interner.intern("main")}, nullptr},
                              {interner.intern("M" + std::to_string(i))}};
      summaries[path.path] = s;
    }
    for (int i = 0; i < n; ++i) {
      Import::LocatedImports li;
      // With a fan-out of 5, M7 imports M6 down to M2, M2 imports M1 and M0, and M0 imports
      // nothing.
      for (int k = 1; k <= fanOut && i - k >= 0; ++k) {
        Import::ArtifactsLocation l;
        l.artifactFilePath = files[i - k];
        li.emplace_back(GHC::LocatedModuleName{{interner.intern("M" + std::to_string(i - k))},
                                               ghc::UnhelpfulSpan{}},
                        l);
      }
      imports[files[i].path] = std::move(li);
    }
  }
  // The callbacks keep a pointer to this object, so the inputs may be used only while it is alive
  // and in place. A path outside the project makes at() throw.
  Import::ModuleGraphInputs inputs() const {
    Import::ModuleGraphInputs in;
    in.getModSummaries = [this](const std::vector<lsp::NormalizedFilePath>& fs) {
      std::vector<std::optional<Import::WalkedSummary>> out;
      for (const auto& f : fs)
        out.push_back(Import::WalkedSummary{summaries.at(f.path), {1, 2}});
      return out;
    };
    in.getLocatedImports =
        [this](const lsp::NormalizedFilePath& f) -> std::optional<Import::LocatedImports> {
      return imports.at(f.path);
    };
    return in;
  }
  // Declared before the maps, and so destroyed after them: their contents hold names interned
  // here.
  ghc::Interner interner;
  std::vector<lsp::NormalizedFilePath> files;
  std::unordered_map<std::string, std::shared_ptr<const GHC::ModSummary>> summaries;
  std::unordered_map<std::string, Import::LocatedImports> imports;
};

void BM_BuildModuleGraph(benchmark::State& state) {
  Synthetic p(static_cast<int>(state.range(0)), 5);
  auto in = p.inputs();
  for (auto _ : state)
    benchmark::DoNotOptimize(Import::buildModuleGraph(p.files, in));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildModuleGraph)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ProcessDependencyInformation(benchmark::State& state) {
  Synthetic p(static_cast<int>(state.range(0)), 5);
  // The walk is done once up front, so the loop times the processing alone.
  auto [raw, boot] = Import::collectRawDependencies(p.files, p.inputs());
  for (auto _ : state)
    benchmark::DoNotOptimize(Import::processDependencyInformation(raw, boot, nullptr));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProcessDependencyInformation)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TransitiveReverseDependencies(benchmark::State& state) {
  Synthetic p(static_cast<int>(state.range(0)), 5);
  // M0 is the worst case. Each other module reaches it directly or through others, so with 1,000
  // modules the answer covers 999.
  auto g = Import::buildModuleGraph(p.files, p.inputs()).info;
  for (auto _ : state)
    benchmark::DoNotOptimize(Import::transitiveReverseDependencies(p.files[0], g));
}
BENCHMARK(BM_TransitiveReverseDependencies)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DeepChain(benchmark::State& state) {
  // A fan-out of 1 makes a single chain in which each module imports just the one before it.
  Synthetic p(static_cast<int>(state.range(0)), 1);
  // Only the top of the chain is known: the walk goes the whole way down.
  std::vector<lsp::NormalizedFilePath> top{p.files.back()};
  auto in = p.inputs();
  for (auto _ : state) {
    // Both the walk and the query for the top module's dependencies are timed, and each covers the
    // whole chain.
    auto g = Import::buildModuleGraph(top, in);
    benchmark::DoNotOptimize(Import::transitiveDeps(g.info, p.files.back()));
  }
}
// At this size, a walk that recursed once per import would be 100,000 calls deep, so the case also
// exercises stack use.
BENCHMARK(BM_DeepChain)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
