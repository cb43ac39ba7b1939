// The cost of a traced call when tracing is off (the common case).
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"

#include <benchmark/benchmark.h>

using namespace Ruvudizaraz::ODU::Core::Tracing;

static void DisabledSpan(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    withTrace("rule", [&](auto setTag) {
      setTag("File", "/some/path.hs");
      benchmark::DoNotOptimize(++n);
    });
  }
}
BENCHMARK(DisabledSpan);
