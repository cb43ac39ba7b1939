// Completion building blocks against their budgets: the fuzzy filter over
// 10,000 and 100,000 labels (chunk 1000, 40 results), de-duplication with
// rendering and ordering of 10,000 candidates, and the local candidates of a
// 5,000-line module. Each case repeats single runs and reports p99.
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"
#include "ghc/Parse.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <malloc.h>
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
  // The thread pool starts on the first parallel call of the process, once:
  // a server pays that before its first completion, not on every one.
  static const bool poolStarted = [&] {
    Text::Fuzzy::Parallel::filter(
        1000, 40, "m", items,
        [](const Types::CompItem& c) -> const std::string& { return c.label; });
    return true;
  }();
  // A copy: newer Google Benchmark deprecates the const-reference overload.
  bool started = poolStarted;
  benchmark::DoNotOptimize(started);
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

// The scored candidates of the answer, made once: the runs measure the
// steps alone, not the making of their input.
const std::vector<Scored<Logic::Candidate>>& scoredCandidates() {
  static const std::vector<Scored<Logic::Candidate>> scored = [] {
    std::vector<Scored<Logic::Candidate>> out;
    std::mt19937 rng(3);
    for (auto& c : candidates(10000))
      out.push_back({static_cast<long>(rng() % 50), {false, c}});
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    return out;
  }();
  return scored;
}

const lsp::Uri doc{"file:///p/A.hs"};

void BM_DedupRenderOrder(benchmark::State& state) {
  const auto& scored = scoredCandidates();
  // As for the filter: the thread pool, and the allocator's arenas of its
  // threads, start on the first parallel call of the process, once; in a
  // server the fuzzy filter has made that call before any answer is built.
  static const bool poolStarted = [&] {
    benchmark::DoNotOptimize(Logic::completionAnswer(std::nullopt, doc, {}, scored, true));
    return true;
  }();
  // A copy: newer Google Benchmark deprecates the const-reference overload.
  bool started = poolStarted;
  benchmark::DoNotOptimize(started);
  for (auto _ : state) {
    auto answer = Logic::completionAnswer(std::nullopt, doc, {}, scored, true);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_DedupRenderOrder)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

// The three steps alone, in warm loops, to see where the time goes.
void BM_StepDedup(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Logic::keptCandidates(scoredCandidates()));
}
BENCHMARK(BM_StepDedup)->Unit(benchmark::kMillisecond);

void BM_StepOrder(benchmark::State& state) {
  const auto& scored = scoredCandidates();
  const auto kept = Logic::keptCandidates(scored);
  for (auto _ : state)
    benchmark::DoNotOptimize(Logic::answerOrder({}, scored, kept));
}
BENCHMARK(BM_StepOrder)->Unit(benchmark::kMillisecond);

void BM_StepRender(benchmark::State& state) {
  const auto& scored = scoredCandidates();
  const auto order = Logic::answerOrder({}, scored, Logic::keptCandidates(scored));
  for (auto _ : state)
    benchmark::DoNotOptimize(Logic::renderAnswer(std::nullopt, doc, {}, scored, order, true));
}
BENCHMARK(BM_StepRender)->Unit(benchmark::kMillisecond);

void BM_LocalCompletions(benchmark::State& state) {
  // The module is parsed once; a server's interner already holds its names
  // after the first run.
  static ghc::Interner in;
  static const std::string text = [] {
    std::string t = "module Big where\n";
    for (int i = 0; std::count(t.begin(), t.end(), '\n') < 5000; ++i) {
      t += "data R" + std::to_string(i) + " a = R" + std::to_string(i) + " { f" +
           std::to_string(i) + " :: Maybe a, g" + std::to_string(i) + " :: Int }\n";
      t += "fun" + std::to_string(i) + " :: Int -> {- n -} Int\n";
      t += "fun" + std::to_string(i) + " x = x + " + std::to_string(i) + "\n";
      t += "(p" + std::to_string(i) + ", q" + std::to_string(i) + ") = (1, 2)\n";
      t += "\n";
    }
    return t;
  }();
  static const Ruvudizaraz::ODU::Core::ParsedModule pm = [] {
    auto summary = std::make_shared<Ruvudizaraz::ODU::GHC::ModSummary>();
    summary->ms_mod.moduleUnit.unitId = ghc::UnitId{in.intern("main")};
    summary->ms_mod.moduleName = ghc::ModuleName{in.intern("Big")};
    summary->ms_location.hsFile = "/p/Big.hs";
    Ruvudizaraz::ODU::Core::ParsedModule parsed{
        summary, std::make_shared<const ghc::ParsedModule>(ghc::parseModuleText(text))};
    // The parse frees a great many small blocks, which glibc coalesces only
    // at the next request of a kilobyte or more: about 10 ms here, charged
    // to whatever allocates next. That belongs to the parse; it is done now,
    // and the freed pages go back to the system, so the first run still
    // touches fresh memory as a cold server does.
    ::malloc_trim(0);
    return parsed;
  }();
  lsp::Uri big{"file:///p/Big.hs"};
  for (auto _ : state) {
    auto cc = Logic::localCompletionsForParsedModule(in, big, pm);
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
