// Build-graph benchmarks: a no-op rebuild of a 100,000-key graph (nothing
// dirty, and every key checked again), and the rebuild of a 10,000-key chain
// after its root changed.
#include "vesk-graph/Database.hpp"

#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vesk::graph;

struct BenchNode {
  int id;
  bool operator==(const BenchNode&) const = default;
  std::string show() const { return "n" + std::to_string(id); }
};

} // namespace

template <> struct std::hash<BenchNode> {
  std::size_t operator()(const BenchNode& n) const { return std::hash<int>{}(n.id); }
};

namespace {

// Node i has its key in keys[i] and its dependencies, as indices, in deps[i]. The rule in db reads
// this object through a raw pointer, so it must stay at one address; db is declared last and is
// therefore destroyed before the vectors.
struct Graph {
  std::vector<std::vector<int>> deps;
  std::vector<Key> keys;
  int root = 0; // the input every value is computed from
  std::unique_ptr<ShakeDatabase> db;
};

std::unique_ptr<Graph> makeGraph(int n, bool chain) {
  auto g = std::make_unique<Graph>();
  // The fixed seed gives the same graph in each run, so timings can be compared.
  std::mt19937 rng(7);
  g->deps.resize(n);
  for (int i = 0; i < n; ++i) {
    g->keys.push_back(newKey(BenchNode{i}));
    // Node 0 is the input and has no dependencies. Skipping it also avoids a remainder by zero
    // below.
    if (i == 0) continue;
    if (chain) {
      g->deps[i] = {i - 1};
      continue;
    }
    // One to three dependencies, each with a smaller index, so there can be no cycle; the same one
    // may be drawn twice. For node 5, a draw of 7 gives k = 2, and the indices lie in 0 to 4.
    int k = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < k; ++j)
      g->deps[i].push_back(static_cast<int>(rng() % i));
  }
  Graph* raw = g.get();
  Rules rules;
  rules.addRule<BenchNode>(
      [raw](Action& a, const Key& key, const std::optional<std::string>& old, RunMode mode) {
        // With unchanged dependencies the old value is read back from its stored text, and no
        // dependency is asked for.
        if (mode == RunMode::RunDependenciesSame && old)
          return RunResult{RunChanged::ChangedNothing, *old, Dynamic::of(std::stoi(*old))};
        int i = key.valueAs<BenchNode>()->id;
        // The graph does not track root, so after changing it the caller has to name key 0 as
        // dirty.
        long v = i == 0 ? raw->root : 0;
        std::vector<Key> ks;
        for (int d : raw->deps[i])
          ks.push_back(raw->keys[d]);
        for (const auto& x : a.apply(ks))
          v += *x.get<int>();
        // The remainder keeps the value within an int, however many sums are chained.
        int value = static_cast<int>(v % 1000003);
        std::string bytes = std::to_string(value);
        // Equal bytes are reported as the same result, which tells the graph that this
        // recomputation changed nothing for its dependents.
        return RunResult{old && *old == bytes ? RunChanged::ChangedRecomputeSame
                                              : RunChanged::ChangedRecomputeDiff,
                         bytes, Dynamic::of(value)};
      });
  g->db = std::move(shakeNewDatabase(shakeOptions(), rules)).value();
  return g;
}

// A dirty list names what changed, and an empty one means nothing did; nullopt gives no such
// knowledge, so the keys are checked again. A failed build throws, so it is not timed as a
// success.
void buildAll(Graph& g, std::optional<std::vector<Key>> dirty, const std::vector<Key>& want) {
  auto failure =
      shakeRunDatabaseForKeys(std::move(dirty), *g.db, {[&](Action& a) { a.apply(want); }});
  if (failure) throw std::runtime_error(toText(*failure));
}

void BM_NoOpRebuild100k(benchmark::State& state) {
  auto g = makeGraph(100000, false);
  buildAll(*g, std::nullopt, g->keys);
  for (auto _ : state)
    buildAll(*g, std::vector<Key>{}, g->keys);
}
BENCHMARK(BM_NoOpRebuild100k)->Unit(benchmark::kMillisecond);

void BM_FullCheck100k(benchmark::State& state) {
  auto g = makeGraph(100000, false);
  buildAll(*g, std::nullopt, g->keys);
  for (auto _ : state)
    buildAll(*g, std::nullopt, g->keys);
}
BENCHMARK(BM_FullCheck100k)->Unit(benchmark::kMillisecond);

void BM_ChainRebuild10k(benchmark::State& state) {
  auto g = makeGraph(10000, true);
  // Only the last key is asked for; it reaches the other 9,999 through its dependencies.
  std::vector<Key> top{g->keys.back()};
  buildAll(*g, std::nullopt, top);
  for (auto _ : state) {
    // Each node in the chain takes over its predecessor's value, so raising root from 0 to 1 turns
    // all 10,000 values from 0 to 1 and no node can stop the rebuild early.
    ++g->root;
    buildAll(*g, std::vector<Key>{g->keys.front()}, top);
  }
}
BENCHMARK(BM_ChainRebuild10k)->Unit(benchmark::kMillisecond);

} // namespace
