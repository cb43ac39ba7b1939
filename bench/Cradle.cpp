// Cradle lookups and configuration work that runs once per file or per
// consultation: finding hie.yaml from a deep file, parsing a multi cradle,
// guessing the implicit cradle of a project and making cabal-sized flag lists
// absolute.
#include "hie-bios/Cradle.hpp"

#include "hie-bios/Absolute.hpp"
#include "hie-bios/Config.hpp"
#include "implicit-hie/Implicit.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;

// A scratch project tree, removed when the benchmark ends. Not thread-safe.
struct Tree {
  fs::path root;
  Tree() {
    // mkdtemp overwrites the six X's in place, so the pattern is a mutable string and root is set
    // after the call.
    std::string pattern = (fs::temp_directory_path() / "tessel-bench-cradle-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
  }
  ~Tree() {
    // The error_code overload keeps remove_all from reporting failure by exception, which a
    // destructor must not let out; a failed removal is ignored.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write(const std::string& rel, const std::string& text) const {
    // rel must be relative: joining an absolute path would drop root and write outside the tree.
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  }
};

void FindCradleFromDeepFile(benchmark::State& state) {
  Tree t;
  t.write("hie.yaml", "cradle:\n  cabal:\n");
  // Eight directories lie between the module and the hie.yaml at the root.
  std::string rel = "a/b/c/d/e/f/g/h/Mod.hs";
  t.write(rel, "module Mod where\n");
  auto file = (t.root / rel).string();
  for (auto _ : state)
    benchmark::DoNotOptimize(hiebios::findCradle(file));
}
BENCHMARK(FindCradleFromDeepFile);

void ParseMultiCradle(benchmark::State& state) {
  std::string text = "cradle:\n  multi:\n";
  // Round 3 adds the path ./pkg3 with a nested cabal cradle for component lib:p3.
  for (int i = 0; i < 20; ++i)
    text += "    - path: ./pkg" + std::to_string(i) +
            "\n      config:\n        cradle:\n          cabal:\n            component: \"lib:p" +
            std::to_string(i) + "\"\n";
  for (auto _ : state)
    benchmark::DoNotOptimize(hiebios::parseCradleConfig(text, "hie.yaml"));
}
BENCHMARK(ParseMultiCradle);

void ImplicitConfigOfProject(benchmark::State& state) {
  Tree t;
  // The glob takes in the five package directories written below, each with a library, an
  // executable and a test suite: 15 components in all.
  t.write("cabal.project", "packages: libs/*/\n");
  for (int i = 0; i < 5; ++i) {
    auto n = std::to_string(i);
    t.write("libs/p" + n + "/p" + n + ".cabal",
            "name: p" + n + "\nlibrary\n  hs-source-dirs: src\nexecutable e" + n +
                "\n  main-is: Main.hs\n  hs-source-dirs: app\ntest-suite t" + n +
                "\n  main-is: Unit.hs\n  hs-source-dirs: test\n");
  }
  auto root = t.root.string();
  for (auto _ : state)
    benchmark::DoNotOptimize(implicithie::implicitConfig(root));
}
BENCHMARK(ImplicitConfigOfProject);

void MakeCabalFlagsAbsolute(benchmark::State& state) {
  std::vector<std::string> flags;
  // Ten rounds of ten arguments make 100, mixing paths given as their own argument, paths joined
  // to a flag, and arguments that are no paths, such as the package id.
  for (int i = 0; i < 10; ++i) {
    flags.insert(flags.end(),
                 {"-odir", "dist/build", "-isrc", "-Idist/autogen", "-package-id", "base-4.15.1.0",
                  "-optP-include", "-optPdist/cabal_macros.h", "-XHaskell2010", "src/Mod.hs"});
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(hiebios::makeFlagsAbsolute("/project", flags));
}
BENCHMARK(MakeCabalFlagsAbsolute);

} // namespace
