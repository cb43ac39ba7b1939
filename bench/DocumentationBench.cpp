// Documentation on real data: every declaration comment of base's installed
// interfaces parsed and rendered as hover markdown on one thread (the whole
// corpus per run, and each comment's own time), and the documentation map
// of a generated module that uses 300 imported names of 20 base modules,
// with the interfaces already read (the first map is built before timing).
#include "Ruvudizaraz/ODU/GHC/Compat/Units.hpp"
#include "Ruvudizaraz/ODU/Spans/Common.hpp"
#include "Ruvudizaraz/ODU/Spans/Documentation.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Probe.hpp"
#include "test/NavigationCompile.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using namespace Ruvudizaraz::ODU;
namespace fs = std::filesystem;

// Measures documentation rendering and map building on the base package of the GHC found on the
// path. Both benchmarks begin with baseUnit and stop if it finds nothing. The first gathers the
// comments from the .hi files and renders them one by one, with a timer around the whole pass and
// another around a single comment. The second collects exported names, writes and compiles a
// module that uses them through qualified imports, and builds its map from the .hie and .hi that
// come out. An untimed map comes first, so that the timed ones find the interfaces loaded.
template <class F> double timeMs(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The installed base unit (copied out of the global database), or none
// with the benchmark marked skipped.
std::optional<ghc::UnitInfo> baseUnit(benchmark::State& state) {
  auto probe = ghc::probeGhc("ghc");
  if (probe.ok())
    if (auto db = ghc::readPackageDatabase(probe.value()->globalPackageDb()); db.ok())
      for (const auto& u : db.value().units)
        if (u.name == "base") return u;
  state.SkipWithError("no base unit");
  return std::nullopt;
}

void BM_BaseCorpusToMarkdown(benchmark::State& state) {
  auto base = baseUnit(state);
  if (!base) return;
  ghc::NameCache names;
  // Collected before timing, so reading files stays out of the figures; an unreadable interface
  // adds nothing.
  std::vector<std::string> corpus;
  for (const auto& dir : base->importDirs)
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().extension() == ".hi")
        if (auto iface = ghc::readModIface(e.path().string(), names); iface.ok())
          for (auto& [n, doc] : iface.value().mi_decl_docs)
            corpus.push_back(std::move(doc));
  std::vector<double> each;
  double totalMs = 0;
  for (auto _ : state) {
    // The samples and the total are replaced on each run, so the counters describe the last one.
    each.clear();
    totalMs = timeMs([&] {
      for (const auto& doc : corpus)
        each.push_back(timeMs([&] {
          benchmark::DoNotOptimize(
              Spans::spanDocToMarkdown(Spans::SpanDoc{Spans::SpanDocString{{doc}, {}}}));
        }));
    });
  }
  std::sort(each.begin(), each.end());
  state.counters["comments"] = static_cast<double>(corpus.size());
  state.counters["corpus_s"] = totalMs / 1000;
  if (!each.empty()) {
    state.counters["p99_ms"] = each[each.size() * 99 / 100];
    state.counters["max_ms"] = each.back();
  }
}
BENCHMARK(BM_BaseCorpusToMarkdown)->Iterations(3)->Unit(benchmark::kMillisecond);

// Lower-case value names a module of `unit` exports, each original name
// (module and occurrence) once across calls.
std::vector<std::string> exportedValues(const ghc::UnitInfo& unit, const std::string& module,
                                        ghc::NameCache& names,
                                        std::set<std::pair<std::string, std::string>>& seen) {
  // Data.List becomes Data/List, looked up as Data/List.hi under the import directories in turn;
  // the first readable file settles the answer, even if it yields no names.
  std::string rel = module;
  std::replace(rel.begin(), rel.end(), '.', '/');
  for (const auto& dir : unit.importDirs) {
    auto iface = ghc::readModIface(dir + "/" + rel + ".hi", names);
    if (!iface.ok()) continue;
    std::vector<std::string> out;
    for (const auto& a : iface.value().mi_exports) {
      const ghc::Name& n = ghc::availName(a);
      std::string occ = n.nameOccName.occNameFS.str();
      // The name's own module, not the one being read, goes into the key: mapM_, exported by both
      // Control.Monad and Data.Foldable, is kept for whichever of them is read first.
      std::string from = n.nameModule ? n.nameModule->moduleName.moduleNameFS.str() : "";
      // insert stands last so that a name turned away by the earlier tests isn't recorded as seen.
      // The empty test guards occ[0], and the cast keeps islower defined for bytes above 127.
      if (n.nameOccName.occNameSpace == ghc::NameSpace::VarName && !occ.empty() &&
          std::islower(static_cast<unsigned char>(occ[0])) && seen.insert({from, occ}).second)
        out.push_back(occ);
    }
    return out;
  }
  return {};
}

void BM_DocMapOf300ImportedNames(benchmark::State& state) {
  auto base = baseUnit(state);
  if (!base) return;
  const std::vector<std::string> modules = {
      "Data.List",         "Data.Maybe",    "Data.Char",          "Control.Monad",
      "Data.Either",       "Data.Foldable", "Data.Traversable",   "Data.Function",
      "Data.Ord",          "Data.Bits",     "Data.IORef",         "System.IO",
      "Text.Read",         "Numeric",       "Data.Ratio",         "Data.Complex",
      "Control.Exception", "Data.String",   "System.Environment", "Control.Concurrent"};
  ghc::NameCache names;
  // The bindings carry no signatures; with the monomorphism restriction on, a class-constrained
  // name could leave an ambiguous type and fail to compile.
  std::string text =
      "{-# LANGUAGE NoMonomorphismRestriction, RankNTypes #-}\nmodule Uses where\n\n";
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<std::vector<std::string>> values;
  for (std::size_t m = 0; m < modules.size(); ++m) {
    text += "import qualified " + modules[m] + " as M" + std::to_string(m) + "\n";
    // A module without names still gets an empty entry, so index m means the same module in
    // values, in modules and in the alias made from the number.
    values.push_back(exportedValues(*base, modules[m], names, seen));
  }
  // 300 names, taken from the modules in turn.
  std::string body;
  int used = 0;
  // Round k takes the name at index k from the modules that still have one. If the 20 lists are
  // long enough, round 0 makes u0 to u19 and 300 is reached after 15 rounds; if the lists run out
  // first, any stays false and ends the loop.
  for (std::size_t k = 0; used < 300; ++k) {
    bool any = false;
    for (std::size_t m = 0; m < modules.size() && used < 300; ++m)
      if (k < values[m].size()) {
        body +=
            "u" + std::to_string(used++) + " = M" + std::to_string(m) + "." + values[m][k] + "\n";
        any = true;
      }
    if (!any) break;
  }
  Spans::test::ScratchDir dir("tessel-doc-bench");
  std::ofstream(dir.path() / "Uses.hs") << text << "\n" << body;
  auto run = Spans::test::compileForNavigation(dir.path(), dir / "Uses.hs");
  if (!run.succeeded()) {
    state.SkipWithError(("ghc failed: " + run.process.stderrBytes).c_str());
    return;
  }
  auto hie = Spans::test::readHieShared(names, dir.path() / "Uses.hie");
  auto iface = ghc::readModIface((dir.path() / "Uses.hi").string(), names);
  if (!hie || !iface.ok()) {
    state.SkipWithError("unreadable outputs");
    return;
  }
  GHC::Compat::HscEnv env;
  env.hsc_ghc = ghc::probeGhc("ghc").value();
  env.hsc_dflags = ghc::DynFlags::parse({"-i" + dir.path().string()}, *env.hsc_ghc);
  auto units = GHC::Compat::initUnitEnv(env.hsc_dflags, *env.hsc_ghc);
  if (!units.ok()) {
    state.SkipWithError("no unit state");
    return;
  }
  env.hsc_unit_env = units.value();
  Core::RefMap refs = Core::generateReferencesMap(hie->hie_asts);
  Spans::TcGblEnv gbl = Spans::tcGblEnvFromIface(iface.value());
  // Outlives the sessions made below, so what the first map reads stays available to the timed
  // ones.
  auto ifaces = std::make_shared<ghc::IfaceCache>(names);
  // Warm: the interfaces are read once, as a running server has them.
  (void)Spans::mkDocMap(Spans::sessionDocSession(env, ifaces), refs, gbl);
  std::size_t entries = 0;
  for (auto _ : state) {
    // A new session each time: the page searches are made again.
    auto map = Spans::mkDocMap(Spans::sessionDocSession(env, ifaces), refs, gbl);
    entries = map.getDocMap.size();
  }
  // Below 300 when the export lists ran out early.
  state.counters["names_used"] = used;
  state.counters["doc_entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_DocMapOf300ImportedNames)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
