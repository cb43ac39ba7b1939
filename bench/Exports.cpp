// Benchmarks of the exports index over base's interfaces (build, update of
// one module) and of span-to-range conversion through the line's text.
#include "Ruvudizaraz/ODU/Types/Exports.hpp"

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "ghc/IfaceBinary.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace Ruvudizaraz::ODU;

// Times building and updating the exports index on interfaces loaded from the installed GHC, and,
// apart from those, the conversion of one span on a long line. BaseIfaces reads the interfaces of
// base's exposed modules in its constructor, and base() keeps one instance, with its name cache,
// for both index benchmarks. A module that can't be found or read is left out of the list.
struct BaseIfaces {
  ghc::NameCache names;
  std::vector<ghc::ModIface> ifaces;
  BaseIfaces() {
    ghc::ProbeCache cache;
    auto probe = cache.probe("ghc");
    if (!probe) return;
    auto units = GHC::Compat::initUnitEnv({}, *probe.value());
    if (!units) return;
    const auto& state = *units.value()->ue_units;
    for (const auto* u : state.visibleUnits()) {
      if (u->name != "base") continue;
      for (const auto& m : u->exposedModules) {
        auto found = state.lookupModule(m);
        if (auto* f = std::get_if<ghc::lookup::Found>(&found); f && f->hiFile)
          if (auto i = ghc::readModIface(f->hiFile->string(), names)) ifaces.push_back(i.value());
      }
    }
  }
};

// The first caller pays for the loading, before its timed loop starts; later callers get the same
// object.
BaseIfaces& base() {
  static BaseIfaces b;
  return b;
}

void BM_CreateExportsMapOfBase(benchmark::State& state) {
  auto& b = base();
  for (auto _ : state)
    benchmark::DoNotOptimize(Types::createExportsMap(b.ifaces));
  state.counters["modules"] = static_cast<double>(b.ifaces.size());
  state.counters["records"] = static_cast<double>(Types::size(Types::createExportsMap(b.ifaces)));
}
BENCHMARK(BM_CreateExportsMapOfBase)->Unit(benchmark::kMillisecond);

void BM_UpdateOneModule(benchmark::State& state) {
  auto& b = base();
  Types::ExportsMap em = Types::createExportsMap(b.ifaces);
  const auto& prelude = b.ifaces.front();
  Types::ModGuts g{prelude.mi_module, prelude.mi_exports};
  // As the shared state does it: the old index is moved in and replaced.
  for (auto _ : state) {
    em = Types::updateExportsMapMg({g}, std::move(em), b.names.interner());
    benchmark::DoNotOptimize(em);
  }
}
BENCHMARK(BM_UpdateOneModule)->Unit(benchmark::kMillisecond);

void BM_SpanToRangeOnALongLine(benchmark::State& state) {
  std::string line;
  // A round adds eight characters, so 200 give 1,600 and the span's columns up to 1500 lie inside
  // the line. The tab and the four-byte character make column, byte and UTF-16 offsets differ, so
  // the conversion has to look at the text.
  for (int i = 0; i < 200; ++i)
    line += "x\t\xf0\x9d\x84\x9e = y ";
  ghc::SourceLines lines(line);
  ghc::Interner in;
  ghc::RealSrcSpan s{in.intern("F.hs"), 1, 1000, 1, 1500};
  auto texts = GHC::textOf("F.hs", lines);
  for (auto _ : state)
    benchmark::DoNotOptimize(GHC::realSrcSpanToRange(texts, s));
}
BENCHMARK(BM_SpanToRangeOnALongLine);

} // namespace
