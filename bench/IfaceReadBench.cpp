// Reading every interface of the installed base package, cold: a fresh name
// cache per iteration, every file read from disk and decoded.
// Run: build/bench/bench-IfaceReadBench [TESSEL_GHC_LIBDIR=/usr/lib/ghc]
#include "ghc/IfaceBinary.hpp"
#include "ghc/IfaceCache.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {
namespace fs = std::filesystem;

std::vector<fs::path> baseInterfaces() {
  const char* env = std::getenv("TESSEL_GHC_LIBDIR");
  fs::path libdir = env ? env : "/usr/lib/ghc";
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(libdir, ec))
    if (e.is_directory() && e.path().filename().string().starts_with("base-"))
      for (const auto& f : fs::recursive_directory_iterator(e.path()))
        if (f.path().extension() == ".hi") out.push_back(f.path());
  return out;
}

void BM_ReadAllOfBase(benchmark::State& state) {
  const auto files = baseInterfaces();
  if (files.empty()) {
    state.SkipWithError("no base interfaces found (set TESSEL_GHC_LIBDIR)");
    return;
  }
  std::size_t decls = 0;
  for (auto _ : state) {
    ghc::NameCache names;
    for (const auto& f : files) {
      auto r = ghc::readModIface(f.string(), names);
      if (!r) {
        state.SkipWithError(r.error().text().c_str());
        return;
      }
      decls += r.value().mi_decls.size();
    }
  }
  benchmark::DoNotOptimize(decls);
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ReadAllOfBase)->Unit(benchmark::kMillisecond);

// The same through the cache once warm: the cost of a hit.
void BM_CacheHitsOnBase(benchmark::State& state) {
  const auto files = baseInterfaces();
  ghc::NameCache names;
  ghc::IfaceCache cache(names);
  for (const auto& f : files)
    (void)cache.get(f);
  for (auto _ : state)
    for (const auto& f : files)
      benchmark::DoNotOptimize(cache.get(f));
}
BENCHMARK(BM_CacheHitsOnBase)->Unit(benchmark::kMicrosecond);

} // namespace
