// Position queries on real ASTs: hover (`atPoint`) at 1,000 random points of
// a generated 3,000-line module with its documentation map, and
// go-to-definition at 1,000 random uses across a generated 100-module
// project whose definitions come from the index. Both are compiled by the
// installed GHC first (that time is not measured). Each run reports the
// 50th and 99th percentiles of one query, in milliseconds.
#include "Ruvudizaraz/ODU/GHC/Compat/Units.hpp"
#include "Ruvudizaraz/ODU/Spans/AtPoint.hpp"
#include "Ruvudizaraz/ODU/Spans/Documentation.hpp"
#include "Ruvudizaraz/ODU/Spans/HieText.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/Probe.hpp"
#include "hiedb/Index.hpp"
#include "test/NavigationCompile.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace Ruvudizaraz::ODU;
namespace fs = std::filesystem;

// Generates Haskell sources in a scratch directory, has GHC compile them, and feeds the resulting
// .hie and .hi files to the position queries. The helpers hold the steps the two benchmarks share,
// from writing a source to turning single timings into percentiles. The order matters: a source is
// compiled before its outputs are read, and the documentation map or the index is filled before
// the timed loop starts. Within a benchmark one NameCache serves the readers of its files. A
// failed compile or read marks the run as skipped and ends it before measuring.
bool compile(const fs::path& dir, const std::string& module) {
  return Spans::test::compileForNavigation(dir, dir / (module + ".hs")).succeeded();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
}

// The reference map is computed here and stored as a ready value, so its cost falls outside the
// timed hovers; the hover benchmark then dereferences it to build the documentation map.
Core::HieAstResult fresh(std::shared_ptr<const ghc::HieFile> hie) {
  Core::HieAstResult r;
  r.hieAst = Core::HieAstHandle(hie);
  r.refMap = Core::Lazy<Core::RefMap>::ready(Core::generateReferencesMap(hie->hie_asts));
  r.hieKind = Core::HieFresh{};
  return r;
}

// Sorts the caller's samples in place, so their order in time is lost. With 1,000 samples the
// counters take the elements at 500 and 990; size * 99 / 100 stays below size, and the empty case
// leaves before indexing.
void report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

template <class F> double timeMs(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The probe comes first because flag parsing and unit loading both dereference hsc_ghc. The import
// and interface paths name the scratch directory, where the compiled modules' interfaces lie.
GHC::Compat::HscEnv session(const fs::path& dir) {
  GHC::Compat::HscEnv env;
  auto probe = ghc::probeGhc("ghc");
  if (!probe.ok()) return env;
  env.hsc_ghc = probe.value();
  env.hsc_dflags =
      ghc::DynFlags::parse({"-i" + dir.string(), "-hidir", dir.string()}, *env.hsc_ghc);
  auto units = GHC::Compat::initUnitEnv(env.hsc_dflags, *env.hsc_ghc);
  if (units.ok()) env.hsc_unit_env = units.value();
  return env;
}

void BM_HoverLargeModule(benchmark::State& state) {
  Spans::test::ScratchDir dir("tessel-atpoint-bench");
  std::string text =
      "module Big where\n\nimport Data.List (sortOn)\nimport Data.Maybe (fromMaybe)\n";
  // A round adds four lines (a blank, a comment, a signature and a body), so 750 rounds give 3,000
  // lines after the four of the header. Round 7 defines f7 with the body sortOn negate (fromMaybe
  // [7] m).
  for (int i = 0; i < 750; ++i)
    text += "\n-- | Function " + std::to_string(i) + ".\nf" + std::to_string(i) +
            " :: Maybe [Int] -> [Int]\nf" + std::to_string(i) + " m = sortOn negate (fromMaybe [" +
            std::to_string(i) + "] m)\n";
  write(dir.path() / "Big.hs", text);
  if (!compile(dir.path(), "Big")) {
    state.SkipWithError("ghc failed");
    return;
  }
  ghc::NameCache names;
  auto hie = Spans::test::readHieShared(names, dir.path() / "Big.hie");
  auto iface = ghc::readModIface((dir.path() / "Big.hi").string(), names);
  if (!hie || !iface.ok()) {
    state.SkipWithError("unreadable outputs");
    return;
  }
  GHC::Compat::HscEnv env = session(dir.path());
  Spans::DocSession docs = Spans::sessionDocSession(env, std::make_shared<ghc::IfaceCache>(names));
  Core::HieAstResult har = fresh(hie);
  auto map = Spans::mkDocMap(docs, *har.refMap, Spans::tcGblEnvFromIface(iface.value()));
  ghc::SourceLines lines(hie->hie_hs_src);
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> line(0, lines.size() - 1);
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < 1000; ++i) {
      std::size_t l = line(rng);
      // A blank line has width 0 and takes column 0, which also avoids a modulo by zero; otherwise
      // the column falls below the width.
      auto width = static_cast<std::uint32_t>(lines.line(l)->size());
      lsp::Position p{static_cast<std::uint32_t>(l),
                      width ? static_cast<std::uint32_t>(rng() % width) : 0};
      ms.push_back(
          timeMs([&] { benchmark::DoNotOptimize(Spans::atPoint({}, har, map, env, names, p)); }));
    }
  }
  report(state, ms);
}
BENCHMARK(BM_HoverLargeModule)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DefinitionAcrossProject(benchmark::State& state) {
  Spans::test::ScratchDir dir("tessel-atpoint-bench");
  const int modules = 100;
  // Modules are compiled in ascending order because a module imports its two predecessors, whose
  // outputs must exist by then. M5 imports M4 and M3 and defines g5 x = g4 (g3 x); M0 and M1 have
  // the body x + 1.
  for (int i = 0; i < modules; ++i) {
    std::string m = "M" + std::to_string(i);
    std::string text = "module " + m + " where\n\n";
    if (i > 0) text += "import M" + std::to_string(i - 1) + "\n";
    if (i > 1) text += "import M" + std::to_string(i - 2) + "\n";
    text += "\ng" + std::to_string(i) + " :: Int -> Int\ng" + std::to_string(i) + " x = ";
    if (i > 1)
      text += "g" + std::to_string(i - 1) + " (g" + std::to_string(i - 2) + " x)\n";
    else
      text += "x + 1\n";
    write(dir.path() / (m + ".hs"), text);
    if (!compile(dir.path(), m)) {
      state.SkipWithError("ghc failed");
      return;
    }
  }
  ghc::NameCache names;
  auto db = hiedb::HieDb::open((dir.path() / "index.hiedb").string());
  if (!db.ok()) {
    state.SkipWithError("no index");
    return;
  }
  std::vector<std::shared_ptr<const ghc::HieFile>> hies;
  for (int i = 0; i < modules; ++i) {
    std::string m = "M" + std::to_string(i);
    fs::path hiePath = dir.path() / (m + ".hie");
    auto hie = Spans::test::readHieShared(names, hiePath);
    auto hash = hiedb::fileHash(hiePath.string());
    if (!hie || !hash.ok()) {
      state.SkipWithError("unreadable outputs");
      return;
    }
    (void)hiedb::addRefsFromLoaded(db.value(), hiePath.string(),
                                   hiedb::RealFile{(dir.path() / (m + ".hs")).string()},
                                   hash.value(), *hie);
    // A failed read returns early, so position i in hies stays the file of module i, which the
    // query loop relies on. The move comes after the index has used *hie.
    hies.push_back(std::move(hie));
  }
  int indexRuns = 0;
  Spans::HieDbRunner runner = [&](const std::function<hiedb::Status(hiedb::HieDb&)>& act) {
    ++indexRuns;
    return act(db.value());
  };
  std::mt19937 rng(11);
  std::vector<double> ms;
  int found = 0; // answers that place the name: the query did its work
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < 1000; ++i) {
      // A use of the previous module's function, whose name the index places.
      std::size_t k = 2 + rng() % (modules - 2);
      // k runs from 2 to 99, since M0 and M1 hold no call to an earlier function.
      const auto& hie = hies[k];
      std::string needle = "g" + std::to_string(k - 1) + " (";
      std::size_t at = hie->hie_hs_src.find(needle);
      auto lineNo = static_cast<std::uint32_t>(std::count(
          hie->hie_hs_src.begin(), hie->hie_hs_src.begin() + static_cast<long>(at), '\n'));
      auto col = static_cast<std::uint32_t>(at - hie->hie_hs_src.rfind('\n', at) - 1);
      GHC::TextOf texts = Spans::hieSourceTexts(hie);
      ms.push_back(timeMs([&] {
        auto r = Spans::gotoDefinition(runner, {}, {}, {}, hie->hie_asts, texts, {lineNo, col});
        found += r.ok() && !r.value().empty();
        benchmark::DoNotOptimize(r);
      }));
    }
  }
  state.counters["found"] = found;
  state.counters["index_runs"] = indexRuns;
  report(state, ms);
}
BENCHMARK(BM_DefinitionAcrossProject)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
