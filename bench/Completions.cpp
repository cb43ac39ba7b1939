// Completion building blocks against their budgets: the fuzzy filter over
// 10,000 and 100,000 labels (chunk 1000, 40 results), de-duplication with
// rendering and ordering of 10,000 candidates, and the local candidates of a
// 5,000-line module. Each case repeats single runs and reports p99.
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"
#include "ghc/Parse.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>

namespace {

using namespace Ruvudizaraz::ODU::Plugin::Completions;
using Text::Fuzzy::Parallel::Scored;

double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s.empty() ? 0 : s[std::min(s.size() - 1, static_cast<std::size_t>(s.size() * 0.99))];
}

std::vector<Types::CompItem> candidates(std::size_t n) {
  std::mt19937 rng(7);
  const char* parts[] = {"map", "Fold", "get", "Set", "insert", "with", "Key", "lookup", "M", "_"};
  std::vector<Types::CompItem> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string label;
    for (int k = 0, len = 1 + rng() % 4; k < len; ++k)
      label += parts[rng() % 10];
    auto& c = out[i];
    c.label = label;
    c.insertText = label;
    c.compKind =
        rng() % 2 ? lsp::CompletionItemKind::Function : lsp::CompletionItemKind::Constructor;
    c.provenance = Types::ImportedFrom{rng() % 2 ? "Data.Map" : "Data.List"};
    if (rng() % 2) c.typeText = "Int -> Int";
  }
  return out;
}

void BM_FilterPrime(benchmark::State& state) {
  auto items = candidates(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = Text::Fuzzy::Parallel::filter(
        1000, 40, "mapK", items,
        [](const Types::CompItem& c) -> const std::string& { return c.label; });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FilterPrime)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(200)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

void BM_DedupRenderOrder(benchmark::State& state) {
  auto items = candidates(10000);
  std::vector<Scored<Logic::Candidate>> scored;
  std::mt19937 rng(3);
  for (auto& c : items)
    scored.push_back({static_cast<long>(rng() % 50), {false, c}});
  std::sort(scored.begin(), scored.end(),
            [](const auto& a, const auto& b) { return a.score > b.score; });
  lsp::Uri doc{"file:///p/A.hs"};
  for (auto _ : state) {
    auto kept = Logic::dedupCandidates(scored);
    std::vector<Logic::RenderedPair> rendered;
    rendered.reserve(kept.size());
    for (auto& k : kept)
      rendered.push_back(
          {k.score,
           {k.original.first, Logic::renderCompletionItem(std::nullopt, doc, k.original.second)}});
    auto merged = Logic::mergeByScore<std::pair<bool, lsp::CompletionItem>>({std::move(rendered)});
    Logic::sortCompletions(merged);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_DedupRenderOrder)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

void BM_LocalCompletions(benchmark::State& state) {
  std::string text = "module Big where\n";
  for (int i = 0; text.size() < 5000 * 20 && i < 1000; ++i) {
    text += "data R" + std::to_string(i) + " a = R" + std::to_string(i) + " { f" +
            std::to_string(i) + " :: Maybe a, g" + std::to_string(i) + " :: Int }\n";
    text += "fun" + std::to_string(i) + " :: Int -> {- n -} Int\n";
    text += "fun" + std::to_string(i) + " x = x + " + std::to_string(i) + "\n";
    text += "(p" + std::to_string(i) + ", q" + std::to_string(i) + ") = (1, 2)\n";
    text += "\n";
  }
  ghc::Interner in;
  auto summary = std::make_shared<Ruvudizaraz::ODU::GHC::ModSummary>();
  summary->ms_mod.moduleUnit.unitId = ghc::UnitId{in.intern("main")};
  summary->ms_mod.moduleName = ghc::ModuleName{in.intern("Big")};
  summary->ms_location.hsFile = "/p/Big.hs";
  Ruvudizaraz::ODU::Core::ParsedModule pm{
      summary, std::make_shared<const ghc::ParsedModule>(ghc::parseModuleText(text))};
  lsp::Uri doc{"file:///p/Big.hs"};
  for (auto _ : state) {
    auto cc = Logic::localCompletionsForParsedModule(in, doc, pm);
    benchmark::DoNotOptimize(cc);
  }
  state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}
BENCHMARK(BM_LocalCompletions)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

} // namespace
