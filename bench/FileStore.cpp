// What files cost the build in every session: the modification times and
// existence answers of N unwatched files on disk, recomputed after a restart
// (each a stat, cut off when the time is unchanged); the watched-glob match
// that every existence question of a watched client makes; path sharing.
#include "Ruvudizaraz/ODU/Core/FileStore.hpp"

#include "Ruvudizaraz/ODU/Core/FileExists.hpp"
#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Core;
namespace fs = std::filesystem;
using vesk::graph::Action;

namespace {

// Owns a real directory holding n one-line modules. The destructor deletes the whole tree, so a
// Project has to outlive any state opened on its root.
struct Project {
  fs::path root;
  std::vector<lsp::NormalizedFilePath> files;
  explicit Project(int n) {
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer of our own. The
    // pointer it returns points into t, and root takes its own copy.
    std::string t = (fs::temp_directory_path() / "tessel-bench-files-XXXXXX").string();
    root = ::mkdtemp(t.data());
    for (int i = 0; i < n; ++i) {
      fs::path p = root / ("M" + std::to_string(i) + ".hs");
      // The stream is a temporary: it is flushed and closed at the end of this statement, so the
      // file is complete before anything stats it.
      std::ofstream(p) << "module M" << i << " where\n";
      files.push_back(lsp::toNormalizedFilePath(p.string()));
    }
  }
  ~Project() { fs::remove_all(root); }
};

std::unique_ptr<Shake::IdeState> openState(const fs::path& root) {
  auto ide = Service::initialise(
      vesk::plugin::Recorder<Service::Log>(), vesk::plugin::Config{}, Shake::IdePlugins{},
      vesk::graph::Rules{}, nullptr, vesk::plugin::noLogging(),
      Core::noopDebouncer<lsp::NormalizedUri>(), Types::defaultIdeOptions(nullptr), nullptr,
      std::make_shared<Shake::IndexQueue>(), Types::emptyMonitoring());
  auto state = std::move(ide).value();
  IdeConfiguration::IdeConfiguration c;
  // The folder is registered before shakeSessionInit, so the configuration is already in place
  // when the session begins.
  c.workspaceFolders.insert(lsp::toNormalizedUri(lsp::filePathToUri(root.string())));
  (void)IdeConfiguration::registerIdeConfiguration(*state->shakeExtras, c);
  Shake::shakeSessionInit(*state);
  return state;
}

void askAll(Shake::IdeState& ide, const std::vector<lsp::NormalizedFilePath>& files) {
  // Both rules are asked for in one action. The summed sizes are only something to return.
  auto r = Service::runAction<int>("bench", ide, [&](Action& a) {
    auto times = Shake::uses(a, GetModificationTime, files);
    auto exists = Shake::uses(a, GetFileExists{}, files);
    return static_cast<int>(times.size() + exists.size());
  });
  benchmark::DoNotOptimize(r.ok());
}

void BM_RebuildAfterRestart(benchmark::State& state) {
  Project project(static_cast<int>(state.range(0)));
  auto ide = openState(project.root);
  // The first, untimed pass computes everything once, so each timed pass follows a restart and is
  // not the first computation.
  askAll(*ide, project.files);
  for (auto _ : state) {
    ide->shakeExtras->restartShakeSession(Shake::VFSUnmodified{}, "bench", {});
    askAll(*ide, project.files);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // Shut down while the files still exist. ide is declared after project, so it is also destroyed
  // first.
  Shake::shakeShut(*ide);
}
BENCHMARK(BM_RebuildAfterRestart)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_WatchedGlobMatch(benchmark::State& state) {
  Types::IdeOptions o = Types::defaultIdeOptions(nullptr);
  // The globs are built outside the loop, so only matching is timed.
  std::vector<FileExists::Glob> globs;
  for (const auto& g : FileExists::watchedGlobs(o))
    globs.emplace_back(g);
  std::string path = "/home/user/projects/some-package/src/Data/Structure/Deep/Module.hs-boot";
  for (auto _ : state) {
    // The || stops calling match after the first hit, so the cost depends on where the matching
    // glob stands in the list.
    bool any = false;
    for (const auto& g : globs)
      any = any || g.match(path);
    benchmark::DoNotOptimize(any);
  }
}
BENCHMARK(BM_WatchedGlobMatch);

void BM_ShareFilePath(benchmark::State& state) {
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i)
    paths.push_back("/home/user/project/src/Module" + std::to_string(i) + ".hs");
  // Wraps around the 1,000 paths: call 1,000 asks for paths[0] again, so from then on every path
  // is a repeat.
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(&FileStore::shareFilePath(paths[i++ % paths.size()]));
}
BENCHMARK(BM_ShareFilePath);

} // namespace
