// Parser benchmarks: a full parse of a 5,000-line module into the parsed
// model, the grammar alone on the same text, and an incremental reparse
// after a one-line edit.
#include "ghc/Parse.hpp"
#include "ghc/ParseSession.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

// About 5,000 lines of ordinary declarations, each block with its own names.
std::string largeModule() {
  std::string text = "module Large where\n\nimport qualified Data.Map as M\n\n";
  // Only whole blocks are added, so the text ends a little past the limit: 4 header lines and 312
  // blocks of 16 lines make 4,996, so block 312 is added as the 313th and the result has 5,012
  // lines.
  for (int i = 0; std::count(text.begin(), text.end(), '\n') < 5000; ++i) {
    text += fmt::format(
        "-- | Block {0}.\n"
        "data T{0} = A{0} Int | B{0} {{ f{0} :: Int, g{0} :: Bool }} deriving (Eq, Show)\n"
        "\n"
        "class C{0} a where\n"
        "  m{0} :: a -> Int\n"
        "\n"
        "instance C{0} Int where\n"
        "  m{0} x = x + {0}\n"
        "\n"
        "fun{0} :: Int -> Int -> Int\n"
        "fun{0} x y\n"
        "  | x > y = go x\n"
        "  | otherwise = go y\n"
        "  where\n"
        "    go n = n * 2 + length (show (n :: Int))\n"
        "\n",
        i);
  }
  return text;
}

// Built on the first call and kept until the process exits, so the benchmarks share one text and
// may hold the reference.
const std::string& text() {
  static const std::string t = largeModule();
  return t;
}

void BM_FullParseWithModel(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(ghc::parseModuleText(text()));
  state.counters["lines"] = static_cast<double>(std::count(text().begin(), text().end(), '\n'));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_FullParseWithModel)->Unit(benchmark::kMillisecond);

void BM_GrammarOnly(benchmark::State& state) {
  // One parser serves all runs. No old tree is passed to it, so each parse starts from nothing.
  ghc::TsParser parser;
  for (auto _ : state)
    benchmark::DoNotOptimize(parser.parse(text()));
}
BENCHMARK(BM_GrammarOnly)->Unit(benchmark::kMillisecond);

// Alternates between two versions that differ in one line in the middle.
void BM_IncrementalReparseOneLine(benchmark::State& state) {
  std::string a = text();
  std::string b = a;
  // Both strings are 16 characters, so the edit moves no later offset. The search depends on the
  // wording in largeModule: if that line is gone, find gives npos and replace throws
  // std::out_of_range.
  auto at = b.find("m100 x = x + 100");
  b.replace(at, 16, "m100 x = x - 999");
  ghc::ParseSession session;
  // The session starts from a and the first timed parse gets b, so each parse sees a text that
  // differs from the one before.
  session.parse("Large.hs", a);
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.parse("Large.hs", flip ? a : b));
    flip = !flip;
  }
}
BENCHMARK(BM_IncrementalReparseOneLine)->Unit(benchmark::kMillisecond);

void BM_IncrementalGrammarOnly(benchmark::State& state) {
  std::string a = text();
  std::string b = a;
  auto at = b.find("m100 x = x + 100");
  b.replace(at, 16, "m100 x = x - 999");
  ghc::TsParser parser;
  ghc::TsTree tree = parser.parse(a);
  bool flip = false;
  for (auto _ : state) {
    // The tree must describe from: it starts as the parse of a, and flip starts false, so the
    // first edit goes from a to b and the next one back.
    const std::string& from = flip ? b : a;
    const std::string& to = flip ? a : b;
    TSInputEdit edit = ghc::textEdit(from, to);
    // Tree-sitter needs the old tree's positions moved to the new text before it can reuse the
    // tree's nodes.
    ts_tree_edit(tree.get(), &edit);
    tree = parser.parse(to, tree.get());
    flip = !flip;
  }
}
BENCHMARK(BM_IncrementalGrammarOnly)->Unit(benchmark::kMillisecond);

} // namespace
