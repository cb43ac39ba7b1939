// Benchmarks of the shared value types on hot paths: URI normalisation (every
// request names a document), span reading, diagnostic rendering for logs, and
// uncontended guarded-cell updates.
#include "Control/Concurrent/Strict.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "lsp/Uri.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace Ruvudizaraz::ODU::Types;

void BM_ToNormalizedUri(benchmark::State& state) {
  // The %20 puts a percent escape in the input. The file path benchmark below has the same
  // directory with a plain space.
  lsp::Uri uri{"file:///home/user/projects/my%20project/src/Data/Map/Internal.hs"};
  for (auto _ : state)
    benchmark::DoNotOptimize(lsp::toNormalizedUri(uri));
}
BENCHMARK(BM_ToNormalizedUri);

void BM_ToNormalizedFilePath(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        lsp::toNormalizedFilePath("/home/user/projects/my project/src/Data/Map/Internal.hs"));
}
BENCHMARK(BM_ToNormalizedFilePath);

void BM_ReadSrcSpan(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(readSrcSpan("/home/user/src/Data/Map/Internal.hs:(120,5)-(131,40)"));
}
BENCHMARK(BM_ReadSrcSpan);

void BM_ShowDiagnostics(benchmark::State& state) {
  // The list is filled before the timed loop, with a three-line message and a file of its own for
  // each diagnostic, so only the rendering is measured.
  std::vector<FileDiagnostic> ds;
  for (int i = 0; i < state.range(0); ++i)
    ds.push_back(
        ideErrorText(lsp::toNormalizedFilePath("/src/M" + std::to_string(i) + ".hs"),
                     "Couldn't match expected type 'Int' with actual type 'Bool'\n"
                     "In the first argument of 'f', namely 'x'\nIn the expression: f x y z"));
  for (auto _ : state)
    benchmark::DoNotOptimize(showDiagnostics(ds));
  // Counts single diagnostics, so the rates for 1 and for 100 can be compared directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShowDiagnostics)->Arg(1)->Arg(100);

void BM_ModifyVarUncontended(benchmark::State& state) {
  // The L suffix makes the cell hold a long, matching the update's parameter. No other thread
  // touches it, so the time is that of an update without waiting.
  auto var = Control::Concurrent::Strict::newVar(0L);
  for (auto _ : state)
    Control::Concurrent::Strict::modifyVar_(var, [](const long& v) { return v + 1; });
  // Reads the final count so that the updates have a visible result.
  benchmark::DoNotOptimize(Control::Concurrent::Strict::readVar(var));
}
BENCHMARK(BM_ModifyVarUncontended);

} // namespace
