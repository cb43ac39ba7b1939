// deltaFromDiff on a large file with scattered edits, and queries through a
// long chain of composed deltas.
#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace Ruvudizaraz::ODU::Core;

static void DeltaFromDiff10kLines100Changes(benchmark::State& state) {
  std::string oldText, newText;
  for (int i = 0; i < 10000; ++i) {
    std::string line = "line " + std::to_string(i) + " = someFunction arg" + std::to_string(i % 17);
    oldText += line + "\n";
    newText += (i % 100 == 50 ? line + " -- edited" : line) + "\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(deltaFromDiff(oldText, newText));
}
BENCHMARK(DeltaFromDiff10kLines100Changes)->Unit(benchmark::kMillisecond);

static void Compose1000Deltas(benchmark::State& state) {
  PartialContentChange ins{{{0, 0}, {0, 0}}, std::nullopt, "x"};
  for (auto _ : state) {
    // The chain starts afresh in each run, so building it is timed along with the query.
    PositionMapping m = zeroMapping();
    for (int i = 0; i < 1000; ++i) m = addDelta(mkDelta({ins}, ""), m);
    benchmark::DoNotOptimize(toCurrentPosition(m, {3, 4}));
  }
}
BENCHMARK(Compose1000Deltas)->Unit(benchmark::kMicrosecond);
