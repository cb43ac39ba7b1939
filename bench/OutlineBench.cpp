// Outline and pragma-scan benchmarks: the answer of a warm, already parsed
// 5,000-line module as the server makes it (symbols, their JSON, the
// plugins' combination, the response message and its text), and the
// next-pragma scan of a module with a 100-line header. Each case repeats
// single runs and reports p99.
#include "Ruvudizaraz/ODU/LSP/Outline.hpp"
#include "Ruvudizaraz/ODU/Spans/Pragmas.hpp"
#include "ghc/Parse.hpp"
#include "lsp/JsonRpc.hpp"
#include "lsp/ProtocolLanguage.hpp"
#include "vesk-plugin-api/Methods.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

using namespace Ruvudizaraz::ODU;

namespace {

double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s.empty() ? 0 : s[std::min(s.size() - 1, static_cast<std::size_t>(s.size() * 0.99))];
}

std::string largeModule() {
  std::string text = "module Large where\n\nimport qualified Data.Map as M\n\n";
  for (int i = 0; std::count(text.begin(), text.end(), '\n') < 5000; ++i)
    text += fmt::format("-- | Block {0}.\n"
                        "data T{0} = A{0} Int | B{0} {{ f{0} :: Int, g{0} :: Bool }}\n"
                        "class C{0} a where\n"
                        "  m{0}, n{0} :: a -> Int\n"
                        "instance C{0} Int where\n"
                        "  m{0} x = x + {0}\n"
                        "fun{0} :: Int -> Int\n"
                        "fun{0} x = x * {0}\n\n",
                        i);
  return text;
}

// The server's path: the symbols written straight to text, joined with the
// other plugins' lists as text and placed in the response as it stands.
void BM_OutlineOf5000Lines(benchmark::State& state) {
  // Warm: the stored parse is there already, made once for all runs.
  static const auto buffer = std::make_shared<const std::string>(largeModule());
  static const ghc::ParsedModule module = ghc::parseModuleText(*buffer);
  for (auto _ : state) {
    GHC::SourceRanges ranges(buffer, buffer, ghc::LineMap());
    lsp::DocumentSymbolResult r = LSP::Outline::moduleSymbols({module, ranges});
    std::vector<vesk::plugin::Result> results;
    results.push_back(lsp::documentSymbolsText(std::get<std::vector<lsp::DocumentSymbol>>(r)));
    auto combined =
        vesk::plugin::combineResults("textDocument/documentSymbol", {}, {}, {}, std::move(results));
    std::string text = lsp::encodeResponseText(lsp::RequestId(1), std::get<lsp::RawJson>(combined));
    benchmark::DoNotOptimize(text);
  }
}

// The same answer built as a JSON tree first, for comparison.
void BM_OutlineOf5000LinesAsTree(benchmark::State& state) {
  static const auto buffer = std::make_shared<const std::string>(largeModule());
  static const ghc::ParsedModule module = ghc::parseModuleText(*buffer);
  for (auto _ : state) {
    GHC::SourceRanges ranges(buffer, buffer, ghc::LineMap());
    lsp::DocumentSymbolResult r = LSP::Outline::moduleSymbols({module, ranges});
    nlohmann::json j;
    lsp::to_json(j, r);
    std::vector<nlohmann::json> results;
    results.push_back(std::move(j));
    nlohmann::json combined = vesk::plugin::combineResponses("textDocument/documentSymbol", {}, {},
                                                             {}, std::move(results));
    // The client has its answer once the text is written: the tree is freed
    // after that, outside the time.
    nlohmann::json message = lsp::encodeResponse(lsp::RequestId(1), std::move(combined));
    std::string text = message.dump();
    benchmark::DoNotOptimize(text);
    state.PauseTiming();
    message = nullptr;
    state.ResumeTiming();
  }
}
// The symbols without their JSON form, to tell the two costs apart.
void BM_OutlineSymbolsOnly(benchmark::State& state) {
  static const auto buffer = std::make_shared<const std::string>(largeModule());
  static const ghc::ParsedModule module = ghc::parseModuleText(*buffer);
  for (auto _ : state) {
    GHC::SourceRanges ranges(buffer, buffer, ghc::LineMap());
    benchmark::DoNotOptimize(LSP::Outline::moduleSymbols({module, ranges}));
  }
}
BENCHMARK(BM_OutlineSymbolsOnly)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_OutlineOf5000Lines)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OutlineOf5000LinesAsTree)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

void BM_NextPragmaOf100LineHeader(benchmark::State& state) {
  std::string text = "#!/usr/bin/env runghc\n";
  for (int i = 0; i < 33; ++i)
    text += fmt::format("{{-# LANGUAGE Ext{0} #-}}\n-- comment {0}\n{{- block {0} -}}\n", i);
  text += "-- | Docs.\nmodule M where\n";
  for (int i = 0; i < 2000; ++i)
    text += fmt::format("f{0} = {0}\n", i);
  std::optional<std::string> t = text;
  for (auto _ : state)
    benchmark::DoNotOptimize(Spans::Pragmas::getNextPragmaInfo(ghc::DynFlags{}, t));
}
BENCHMARK(BM_NextPragmaOf100LineHeader)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100)
    ->Repetitions(50)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

} // namespace
