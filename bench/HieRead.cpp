// Benchmarks of the .hie reader: the fixture corpus, a generated 50-module
// project, and one typical 500-line module (target: read in under 5 ms).
// The .hie files are produced by the installed ghc when the program starts.
#include "ghc/HieRead.hpp"

#include "ghc/HieQuery.hpp"
#include "ghc/KnownKey.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Not declared by the standard headers in every setup, so declared here; runGhc hands it to the
// child.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// argv is taken by value so that data() gives the writable pointers posix_spawnp expects, without
// a cast. The result is true only for a normal exit with code 0.
bool runGhc(std::vector<std::string> argv, const fs::path& cwd) {
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added. Descriptor 1 is already /dev/null here, so
  // standard error goes there too; the other way round it would go to our own standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Retries when a signal interrupts the wait, so that status is really filled in before it is
  // read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One module of about `blocks * 25` lines: records, a class with an
// instance, functions with where-bound helpers, guards and case.
std::string generatedModule(const std::string& name, int blocks,
                            const std::vector<std::string>& imports) {
  // The Map import is needed by the summary functions in the blocks. All imports have to come
  // before the first declaration.
  std::string s = fmt::format("module {} where\n\nimport qualified Data.Map as Map\n", name);
  for (const auto& i : imports)
    s += "import " + i + "\n";
  s += "\n";
  for (int i = 0; i < blocks; ++i) {
    // Block 2 of Mod3 gets the suffix Mod3x2, as in stepMod3x2. With the module name in it, names
    // do not clash between modules that import each other unqualified.
    const std::string b = fmt::format("{}x{}", name, i);
    // In the format string {0} is the suffix and {1} the block number; doubled braces come out as
    // single ones, for the Haskell record syntax.
    s += fmt::format(
        R"(data Rec{0} = Rec{0} {{ field{0}A :: Int, field{0}B :: String, field{0}C :: [Double] }}
  deriving (Show, Eq)

class Describe{0} a where
  describe{0} :: a -> String
  describe{0} _ = "thing {0}"

instance Describe{0} Rec{0} where
  describe{0} r = field{0}B r ++ show (field{0}A r)

step{0} :: Int -> Rec{0} -> Rec{0}
step{0} n r
  | n < 0 = r {{ field{0}A = 0 }}
  | otherwise = r {{ field{0}A = total, field{0}C = scaled }}
  where
    total = field{0}A r + n * {1}
    scaled = map (* fromIntegral n) (field{0}C r)

summary{0} :: [Rec{0}] -> Map.Map String Int
summary{0} rs = foldr insert Map.empty rs
  where
    insert r m = case field{0}B r of
      "" -> m
      k -> Map.insertWith (+) k (field{0}A r) m

)",
        b, i);
  }
  return s;
}

// The compiled fixtures in a temporary directory, removed with the object.
struct Fixtures {
  // Empty until the directory has been made; the destructor checks this before it removes
  // anything.
  fs::path root;
  std::vector<std::string> corpus, project;
  std::string typical;
  std::size_t typicalLines = 0;
  bool ok = false;

  // The default member values are set before this body runs, so build() starts with an empty root
  // and ok false, and can fill the members directly.
  Fixtures() { ok = build(); }
  ~Fixtures() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  // A copy would share root, and the first of the two to be destroyed would delete the other's
  // files.
  Fixtures(const Fixtures&) = delete;
  Fixtures& operator=(const Fixtures&) = delete;

  bool build();
};

bool Fixtures::build() {
  Fixtures& f = *this;
  {
    // A char array, because mkdtemp writes the final name into it. root is set straight
    // afterwards, so the destructor also cleans up after the early returns below.
    char tmpl[] = "/tmp/tessel-bench-hie-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    f.root = tmpl;
    // Corpus.
    auto corpusDir = f.root / "corpus";
    fs::create_directories(corpusDir);
    // The output directories and "-i." are relative, so they depend on runGhc changing to the
    // corpus directory first.
    std::vector<std::string> sources{"ghc",     "--make", "-fno-code", "-fwrite-ide-info",
                                     "-hiedir", "hie",    "-hidir",    "hi",
                                     "-odir",   "o",      "-i."};
    for (const auto& e :
         fs::directory_iterator(fs::path(TESSEL_SOURCE_DIR) / "test/data/hie/corpus")) {
      // Each entry is copied, but only .hs and .lhs files are passed to ghc as sources.
      fs::copy_file(e.path(), corpusDir / e.path().filename());
      if (e.path().extension() == ".hs" || e.path().extension() == ".lhs") {
        sources.push_back(e.path().filename().string());
        // Foo.hs is expected to yield hie/Foo.hie, so the stem of a fixture has to equal its
        // module name.
        f.corpus.push_back((corpusDir / "hie" / (e.path().stem().string() + ".hie")).string());
      }
    }
    // A corpus that fails to compile ends the build here: ok stays false and no benchmark that
    // needs fixtures runs.
    if (!runGhc(sources, corpusDir)) return false;
    // A 50-module project: a chain of imports, 4 blocks each.
    auto projDir = f.root / "project";
    fs::create_directories(projDir);
    std::vector<std::string> proj{"ghc",     "--make", "-fno-code", "-fwrite-ide-info",
                                  "-hiedir", "hie",    "-hidir",    "hi",
                                  "-odir",   "o",      "-i."};
    for (int m = 0; m < 50; ++m) {
      std::vector<std::string> imports;
      // Mod0 imports nothing, Mod1 imports Mod0, and Mod10 imports Mod9 and Mod5. Mod2 names Mod1
      // twice, which Haskell permits.
      if (m > 0) imports.push_back(fmt::format("Mod{}", m - 1));
      if (m > 1) imports.push_back(fmt::format("Mod{}", m / 2));
      // The temporary stream closes at the end of the statement, so the source is on disk before
      // ghc starts.
      std::ofstream(projDir / fmt::format("Mod{}.hs", m))
          << generatedModule(fmt::format("Mod{}", m), 4, imports);
      proj.push_back(fmt::format("Mod{}.hs", m));
      f.project.push_back((projDir / "hie" / fmt::format("Mod{}.hie", m)).string());
    }
    // The typical module: 20 blocks, about 500 lines.
    const std::string typical = generatedModule("Typical", 20, {});
    // Each comparison adds 0 or 1. A block is 25 lines and the header 4, so 20 blocks give 504.
    for (char c : typical)
      f.typicalLines += c == '\n';
    std::ofstream(projDir / "Typical.hs") << typical;
    proj.push_back("Typical.hs");
    f.typical = (projDir / "hie" / "Typical.hie").string();
    return runGhc(proj, projDir);
  }
}

const Fixtures& fixtures() {
  // Compiled on the first call, whichever benchmark makes it, then shared. The directory is
  // removed when the program exits.
  static const Fixtures f;
  return f;
}

void readAll(benchmark::State& state, const std::vector<std::string>& files) {
  if (!fixtures().ok) {
    state.SkipWithError("fixtures did not compile");
    return;
  }
  // One cache for the whole run: from the second iteration on, the names in these files have been
  // met before.
  ghc::NameCache cache;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& f : files) {
      auto r = ghc::readHieFile(f, cache);
      if (!r.ok()) {
        state.SkipWithError(r.error().text().c_str());
        return;
      }
      benchmark::DoNotOptimize(r.value().hie_file_result.hie_types.size());
    }
  }
  // Sizes are summed once, after the timing, and multiplied by the iterations to give the
  // throughput.
  for (const auto& f : files)
    bytes += fs::file_size(f);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(files.size());
}

void BM_ReadCorpus(benchmark::State& state) {
  readAll(state, fixtures().corpus);
}
void BM_ReadProject50(benchmark::State& state) {
  readAll(state, fixtures().project);
}
void BM_ReadTypical500Lines(benchmark::State& state) {
  readAll(state, {fixtures().typical});
  state.counters["lines"] = static_cast<double>(fixtures().typicalLines);
}

// Eight threads reading the project into one shared cache.
void BM_ReadProject50Parallel(benchmark::State& state) {
  if (!fixtures().ok) {
    state.SkipWithError("fixtures did not compile");
    return;
  }
  ghc::NameCache cache;
  for (auto _ : state) {
    // The jthreads join when this vector is destroyed at the end of the iteration, so an iteration
    // lasts until the slowest thread is done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        // Thread t takes files t, t + 8, t + 16 and so on. Of 50 files, threads 0 and 1 read seven
        // each and the other six read six, with no file read twice.
        for (std::size_t i = t; i < fixtures().project.size(); i += 8)
          benchmark::DoNotOptimize(ghc::readHieFile(fixtures().project[i], cache).ok());
      });
  }
}

void BM_ReferencesMapTypical(benchmark::State& state) {
  if (!fixtures().ok) {
    state.SkipWithError("fixtures did not compile");
    return;
  }
  ghc::NameCache cache;
  // Read once outside the loop, so only the building of the map is timed.
  auto r = ghc::readHieFile(fixtures().typical, cache);
  if (!r.ok()) {
    state.SkipWithError(r.error().text().c_str());
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(ghc::generateReferencesMap(r.value().hie_file_result.hie_asts).size());
}

void BM_NameCacheWithKnownKeys(benchmark::State& state) {
  for (auto _ : state) {
    ghc::NameCache cache(ghc::KnownKeyVersion::Ghc9002);
    benchmark::DoNotOptimize(cache.externalCount());
  }
}

BENCHMARK(BM_ReadCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProject50)->Unit(benchmark::kMillisecond);
// The main thread mostly waits for the others, so its CPU time would hide the work; wall time
// shows it.
BENCHMARK(BM_ReadProject50Parallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTypical500Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencesMapTypical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameCacheWithKnownKeys)->Unit(benchmark::kMillisecond);

} // namespace
