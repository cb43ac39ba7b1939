// Costs of the compiler-driving layer that sit on hot paths: span conversion
// per line, decoding a compile's JSON messages, fingerprinting settings,
// building the unit state and looking modules up, and starting a process.
#include "ghc/Diagnostics.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Positions.hpp"
#include "ghc/Probe.hpp"
#include "ghc/Process.hpp"

#include <benchmark/benchmark.h>

namespace {

// The static is filled on the first call and shared by the benchmarks that need it. The value is
// taken without a check, so they require an installed ghc. Callers fetch it before their loop to
// keep the probe out of the timing.
const ghc::GhcProbe& probe() {
  static auto p = ghc::probeGhc("ghc");
  return *p.value();
}

void BM_ColumnToUtf16(benchmark::State& state) {
  std::string line;
  for (int i = 0; i < 100; ++i)
    line += "\tab \xF0\x9F\x98\x80 c\xC3\xA9";
  // Each repetition is 12 bytes but 9 UTF-16 units, so the line has 1,200 bytes and 900 units.
  // Half the byte count is unit 600, which is 66 whole repetitions and 6 units more: just past an
  // emoji, about two thirds along the line.
  int col = ghc::utf16ToGhcColumn(line, static_cast<std::uint32_t>(line.size() / 2));
  for (auto _ : state)
    benchmark::DoNotOptimize(ghc::ghcColumnToUtf16(line, col));
}
BENCHMARK(BM_ColumnToUtf16);

void BM_DecodeJsonMessage(benchmark::State& state) {
  std::string line =
      R"({"span": {"file": "/w/src/A.hs","startLine": 4,"startCol": 10,"endLine": 4,"endCol": 21},)"
      R"("doc": "\u2022 Couldn't match type \u2018[Char]\u2019 with \u2018Int\u2019\n  Expected: Int\n)"
      R"(    Actual: String\n\u2022 In the expression: \"\u1f600\"","severity": "SevError","reason": null})";
  // The text is built once, so the loop pays only for decoding it and for making and dropping the
  // result.
  for (auto _ : state)
    benchmark::DoNotOptimize(ghc::decodeJsonMessage(line));
}
BENCHMARK(BM_DecodeJsonMessage);

void BM_DynFlagsParseAndFingerprint(benchmark::State& state) {
  std::vector<std::string> argv = {"-XHaskell2010",
                                   "-XCPP",
                                   "-XOverloadedStrings",
                                   "-Wall",
                                   "-Wno-name-shadowing",
                                   "-fdefer-type-errors",
                                   "-O0",
                                   "-isrc",
                                   "-itest",
                                   "-package-db",
                                   "/db",
                                   "-hide-all-packages"};
  // A flag and its value are separate elements, as in a real argument vector. With these twelve
  // and the seven added below, argv has 31 elements.
  for (const char* p : {"base", "containers", "text", "bytestring", "mtl", "transformers"}) {
    argv.push_back("-package");
    argv.push_back(p);
  }
  argv.insert(argv.end(), {"-this-unit-id", "main", "-hidir", "/c/hi", "-hiedir", "/c/hie", "-DX"});
  const auto& g = probe();
  // Parsing is repeated for each fingerprint, so the figure is the sum of the two.
  for (auto _ : state)
    benchmark::DoNotOptimize(ghc::DynFlags::parse(argv, g).fingerprint());
}
BENCHMARK(BM_DynFlagsParseAndFingerprint);

void BM_GlobalUnitStateAndLookup(benchmark::State& state) {
  const auto& g = probe();
  // Read before the loop, so the disk is not part of the figure.
  auto db = ghc::readPackageDatabase(g.globalPackageDb(), g.libdir);
  ghc::DynFlags none = ghc::DynFlags::parse({}, g);
  for (auto _ : state) {
    // A new state each time, so the lookup below never meets one that has already answered a
    // query.
    auto s = ghc::UnitState::build({db.value()}, none);
    benchmark::DoNotOptimize(s.lookupModule("Data.Map"));
  }
}
BENCHMARK(BM_GlobalUnitStateAndLookup)->Unit(benchmark::kMicrosecond);

void BM_ReadGlobalDatabase(benchmark::State& state) {
  const auto& g = probe();
  for (auto _ : state)
    benchmark::DoNotOptimize(ghc::readPackageDatabase(g.globalPackageDb()));
}
BENCHMARK(BM_ReadGlobalDatabase)->Unit(benchmark::kMicrosecond);

void BM_NotFoundSuggestions(benchmark::State& state) {
  const auto& g = probe();
  auto db = ghc::readPackageDatabase(g.globalPackageDb(), g.libdir);
  // Built once, unlike in the benchmark above: only the failing lookup is timed. The name asked
  // for is misspelt on purpose, close to Data.Maybe.
  auto s = ghc::UnitState::build({db.value()}, ghc::DynFlags::parse({}, g));
  for (auto _ : state)
    benchmark::DoNotOptimize(s.lookupModule("Data.Mabye"));
}
BENCHMARK(BM_NotFoundSuggestions)->Unit(benchmark::kMicrosecond);

void BM_RunTrue(benchmark::State& state) {
  ghc::ProcessSpec spec;
  // The program does nothing and exits, so what remains is the cost of runProcess itself.
  spec.argv = {"/bin/true"};
  for (auto _ : state)
    benchmark::DoNotOptimize(ghc::runProcess(spec, {}));
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond);

} // namespace
