// Local-scope queries on a large module: the fuzzy scope at a position (what
// every completion request asks) and building the interval map, for modules
// of 1,000 to 100,000 scope entries shaped like nested local bindings.
#include "Ruvudizaraz/ODU/Spans/LocalBindings.hpp"

#include <benchmark/benchmark.h>
#include <random>

namespace {

using namespace Ruvudizaraz::ODU;

// Each function spans ten lines and holds `depth` nested scopes, one name
// each, so a point lies inside about `depth` entries.
std::vector<Spans::BindingMap::Entry> entries(ghc::NameCache& names, int count, int depth) {
  std::vector<Spans::BindingMap::Entry> out;
  ghc::FastString occ = names.intern("v");
  for (int i = 0; static_cast<int>(out.size()) < count; ++i)
    for (int d = 0; d < depth; ++d) {
      auto line = static_cast<lsp::UInt>(i * 10);
      Types::Position lo{line + static_cast<lsp::UInt>(d), 2};
      Types::Position hi{line + 9, static_cast<lsp::UInt>(40 - d)};
      ghc::Name n = names.internalName({ghc::NameSpace::VarName, occ}, ghc::UnhelpfulSpan{});
      out.push_back({{lo, hi}, Spans::NameEnv{{n.nameUnique, {n, std::nullopt}}}});
    }
  return out;
}

void BM_FuzzyScope(benchmark::State& state) {
  ghc::NameCache names;
  int count = static_cast<int>(state.range(0));
  auto b = Spans::mkBindings(Spans::BindingMap(entries(names, count, 5)), {});
  std::mt19937 rng(1);
  std::uniform_int_distribution<lsp::UInt> line(0, static_cast<lsp::UInt>(count / 5 * 10));
  for (auto _ : state) {
    Types::Position p{line(rng), 10};
    benchmark::DoNotOptimize(Spans::getFuzzyScope(b, p, p));
  }
}
BENCHMARK(BM_FuzzyScope)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_BuildMap(benchmark::State& state) {
  ghc::NameCache names;
  auto es = entries(names, static_cast<int>(state.range(0)), 5);
  for (auto _ : state)
    benchmark::DoNotOptimize(Spans::BindingMap(es));
}
BENCHMARK(BM_BuildMap)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
