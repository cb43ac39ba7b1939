// The completion data of 20 imports of base and containers: both import
// environments (with and without the explicit lists) and the candidates
// made from them, with a cold interface cache (every interface read) and a
// warm one (kept from the run before). Each case repeats single runs and
// reports p99.
#include "Ruvudizaraz/ODU/Core/Compile/ImportEnv.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/CacheData.hpp"
#include "ghc/Parse.hpp"
#include "ghc/Probe.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

using namespace Ruvudizaraz::ODU;

// Sorts a copy, since the samples come in as const. The index is 99% of the count, rounded down:
// 30 samples give 29 and 50 give 49, so at both sizes used below the result is the slowest run. No
// samples give 0.
double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s.empty() ? 0 : s[std::min(s.size() - 1, static_cast<std::size_t>(s.size() * 0.99))];
}

// Only the import lines matter. They mix open, listed, hiding and qualified imports, so that the
// two environments differ.
const char* kModule = "module Probe where\n"
                      "import Data.List (sortOn, foldl')\n"
                      "import Data.Maybe\n"
                      "import Data.Char (toUpper, isDigit)\n"
                      "import Data.Either\n"
                      "import Data.Function ((&), on)\n"
                      "import Data.Foldable\n"
                      "import Data.Traversable\n"
                      "import Control.Monad hiding (forM)\n"
                      "import Data.IORef\n"
                      "import Data.Ord (comparing, Down(..))\n"
                      "import Data.Monoid\n"
                      "import Data.Functor ((<&>))\n"
                      "import Control.Applicative\n"
                      "import Data.Bits\n"
                      "import qualified Data.Map as M\n"
                      "import qualified Data.Set as S\n"
                      "import qualified Data.IntMap as IM\n"
                      "import Data.Sequence (Seq, pattern Empty)\n"
                      "import qualified Data.Map.Strict as MS\n"
                      "import Data.Tree (Tree(..))\n";

struct Setup {
  GHC::Compat::HscEnv env;
  std::vector<ghc::ImportDecl> imports, global;
  Setup() {
    ghc::ProbeCache probes;
    // The order matters: parsing the flags needs the probed ghc, and the unit environment needs
    // both.
    env.hsc_ghc = probes.probe("ghc").value();
    env.hsc_dflags = ghc::DynFlags::parse({}, *env.hsc_ghc);
    env.hsc_unit_env = GHC::Compat::initUnitEnv(env.hsc_dflags, *env.hsc_ghc).value();
    imports = ghc::parseModuleText(kModule).imports;
    // The source text does not name Prelude, so it is added by hand. This has to come before the
    // loop below so that global gets it too.
    ghc::ImportDecl prelude;
    prelude.moduleName.text = "Prelude";
    imports.push_back(prelude);
    for (const auto& d : imports)
      global.push_back(Core::Compile::dropExplicitImportList(d));
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

Plugin::Completions::Types::CachedCompletions run(ghc::IfaceCache& ifaces) {
  Setup& s = setup();
  // g is built from the imports without their lists, w from the imports as written. Both go
  // through the same cache, so interfaces read for g are there for w.
  auto g = Core::Compile::importEnvironment(s.env, ifaces, s.global);
  auto w = Core::Compile::importEnvironment(s.env, ifaces, s.imports);
  // If both failed, the error of g is the one thrown.
  if (!g || !w) throw std::runtime_error(g ? w.error() : g.error());
  return Plugin::Completions::cacheDataProducer(lsp::Uri{"file:///p/Probe.hs"}, {}, ghc::Module{},
                                                g.value(), w.value(), s.imports);
}

void BM_NonLocalCold(benchmark::State& state) {
  // Forces the one-time setup before the clock starts; otherwise the first sample would include
  // probing ghc.
  setup();
  for (auto _ : state) {
    // Fresh caches make the iteration cold. ifaces is built on names, so names has to be declared
    // first and destroyed last.
    ghc::NameCache names;
    ghc::IfaceCache ifaces(names);
    benchmark::DoNotOptimize(run(ifaces));
  }
}
// One iteration per repetition makes each sample a single run. With more, a sample would be an
// average and slow runs would vanish from the p99.
BENCHMARK(BM_NonLocalCold)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

void BM_NonLocalWarm(benchmark::State& state) {
  // Static, because the function is entered anew for every repetition and the cache has to survive
  // between them.
  static ghc::NameCache names;
  static ghc::IfaceCache ifaces(names);
  // Fills the cache on the first repetition, untimed; later it is just one more warm run.
  run(ifaces);
  for (auto _ : state)
    benchmark::DoNotOptimize(run(ifaces));
}
BENCHMARK(BM_NonLocalWarm)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(50)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

} // namespace
