// One compile of a module of the generated project (bench/gen-project.sh's
// Gen/M0, the compile step's -fno-code command line) as a plain `ghc -c`
// and on a warm worker of the installed ghc's version, to compare the two.
// The worker is the build's (exe/tessel-ghc-worker-<version>).
#include "ghc/Probe.hpp"
#include "ghc/Process.hpp"
#include "ghc/Worker.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const ghc::GhcProbe& probe() {
  static auto p = ghc::probeGhc("ghc");
  return *p.value();
}

struct Project {
  fs::path dir;
  Project() {
    std::string templ = (fs::temp_directory_path() / "tessel-worker-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("no scratch directory");
    dir = templ;
    const std::string gen =
        "'" TESSEL_SOURCE_DIR "/bench/gen-project.sh' '" + dir.string() + "' 10";
    if (std::system(gen.c_str()) != 0) throw std::runtime_error("gen-project.sh failed");
    fs::create_directories(dir / "out");
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  ghc::ProcessSpec spec() const {
    ghc::ProcessSpec s;
    s.argv = {probe().executable.string(),
              "-c",
              "-ddump-json",
              "-fno-code",
              "-fwrite-interface",
              "-fwrite-ide-info",
              "-Wall",
              "-isrc",
              "-hidir",
              (dir / "out").string(),
              "-hiedir",
              (dir / "out").string(),
              "src/Gen/M0.hs"};
    s.workingDirectory = dir;
    return s;
  }
};

const Project& project() {
  static Project p;
  return p;
}

void BM_PlainCompile(benchmark::State& state) {
  auto spec = project().spec();
  for (auto _ : state)
    if (!ghc::runProcess(spec, {}).exitedWith(0)) state.SkipWithError("the compile failed");
}
BENCHMARK(BM_PlainCompile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorkerCompile(benchmark::State& state) {
  std::error_code ec;
  ghc::WorkerPoolOptions options;
  options.programDir = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "exe";
  ghc::WorkerPool pool(options);
  auto spec = project().spec();
  // The first compile starts the worker: not what is measured.
  if (!pool.run(spec, probe(), {}).exitedWith(0) || pool.stats().workerCompiles != 1) {
    state.SkipWithError("no worker compiled the module");
    return;
  }
  for (auto _ : state)
    if (!pool.run(spec, probe(), {}).exitedWith(0)) state.SkipWithError("the compile failed");
  state.counters["plainRuns"] = static_cast<double>(pool.stats().plainRuns);
}
BENCHMARK(BM_WorkerCompile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
