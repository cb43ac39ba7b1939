// The compile workers: the same diagnostics and interfaces as plain `ghc -c`
// runs of the same command lines, fresh home interfaces on every compile,
// and every failure of a worker turned into a plain run with no process
// left behind.
#include "ghc/Worker.hpp"

#include "DriverTestSupport.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/Name.hpp"

#include <csignal>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace ghc::test {
namespace {

namespace fs = std::filesystem;

const fs::path kWorker = fs::path(TESSEL_BINARY_DIR) / "exe/tessel-ghc-worker";

WorkerPoolOptions poolOptions(fs::path program = kWorker) {
  WorkerPoolOptions o;
  o.program = std::move(program);
  o.version = installedGhc()->version;
  return o;
}

// The compile step's command line shape: home interfaces from `hidir`, the
// module's own outputs into `out`.
ProcessSpec compileSpec(const fs::path& src, const fs::path& hidir, const fs::path& out,
                        const std::string& module, std::vector<std::string> extra = {}) {
  ProcessSpec spec;
  spec.argv = {installedGhc()->executable.string(),
               "-c",
               "-ddump-json",
               "-fno-code",
               "-fwrite-interface",
               "-fwrite-ide-info",
               "-Wall",
               "-i" + hidir.string(),
               "-hidir",
               hidir.string(),
               "-ohi",
               (out / (module + ".hi")).string(),
               "-hiedir",
               out.string()};
  spec.argv.insert(spec.argv.end(), extra.begin(), extra.end());
  spec.argv.push_back(src.string());
  return spec;
}

struct Observed {
  std::vector<std::tuple<std::string, std::string, int, std::string>> messages;
  std::string abiHash; // empty: no interface written
  bool operator==(const Observed&) const = default;
};

Observed observe(const ProcessSpec& spec, ProcessResult r, const fs::path& hi) {
  GhcRun run = decodeGhcRun(spec, std::move(r));
  Observed o;
  for (const auto& m : run.messages) {
    std::string span;
    if (m.span)
      span = m.span->file + ":" + std::to_string(m.span->startLine) + ":" +
             std::to_string(m.span->startCol) + "-" + std::to_string(m.span->endLine) + ":" +
             std::to_string(m.span->endCol);
    o.messages.emplace_back(m.text, span, static_cast<int>(m.severity), m.reason.value_or(""));
  }
  NameCache names;
  if (fs::exists(hi))
    if (auto iface = readModIface(hi.string(), names)) o.abiHash = iface.value().mi_mod_hash.text();
  return o;
}

ProcessResult viaPool(WorkerPool& pool, const ProcessSpec& spec) {
  auto probe = installedGhc();
  return pool.run(spec, probe->libdir, probe->globalPackageDb(), {});
}

bool processGone(int pid) {
  return !fs::exists("/proc/" + std::to_string(pid)) && ::kill(-pid, 0) != 0;
}

// A layered project: module L<i>_<j> imports every module of the layer
// below; some modules warn, one has a type error, one imports a package.
std::vector<std::pair<std::string, std::string>> generatedProject(int layers, int width) {
  std::vector<std::pair<std::string, std::string>> mods;
  for (int i = 0; i < layers; ++i)
    for (int j = 0; j < width; ++j) {
      std::string name = "L" + std::to_string(i) + "_" + std::to_string(j);
      std::string text = "module " + name + " where\n";
      if (i > 0)
        for (int k = 0; k < width; ++k)
          text += "import L" + std::to_string(i - 1) + "_" + std::to_string(k) + "\n";
      text += "import qualified Data.Map as M\n";
      text += "v" + name + " :: Int\nv" + name + " = M.size (M.fromList [(1 :: Int, 'x')])";
      if (i > 0) text += " + vL" + std::to_string(i - 1) + "_0";
      text += "\n";
      if (j == 1) text += "unused" + name + " x = 1 :: Int\n"; // -Wall warnings
      if (i == layers - 1 && j == 0) text += "bad" + name + " :: Int\nbad" + name + " = 'c'\n";
      mods.emplace_back(name, text);
    }
  return mods;
}

TEST(Worker, SameDiagnosticsAndInterfacesAsPlainRuns) {
  ScratchDir dir;
  WorkerPool pool(poolOptions());
  auto mods = generatedProject(5, 4);
  // The fixtures of the driver tests too, each on its own.
  std::vector<fs::path> fixtures;
  for (const auto& e : fs::directory_iterator(fs::path(TESSEL_SOURCE_DIR) / "test/data/ghc-driver"))
    if (e.path().extension() == ".hs") fixtures.push_back(e.path());
  std::sort(fixtures.begin(), fixtures.end());

  const fs::path hidir = dir / "hi";
  fs::create_directories(hidir);
  std::size_t compared = 0;
  auto compare = [&](const fs::path& src, const std::string& module) {
    const fs::path plainOut = dir / "plain" / module, workerOut = dir / "worker" / module;
    fs::create_directories(plainOut);
    fs::create_directories(workerOut);
    auto plainSpec = compileSpec(src, hidir, plainOut, module);
    auto workerSpec = compileSpec(src, hidir, workerOut, module);
    auto plain = observe(plainSpec, runProcess(plainSpec, {}), plainOut / (module + ".hi"));
    auto warm = observe(workerSpec, viaPool(pool, workerSpec), workerOut / (module + ".hi"));
    EXPECT_EQ(plain, warm) << src;
    ++compared;
    // Importers read the home interface where the compile step publishes it.
    std::error_code ec;
    fs::copy_file(plainOut / (module + ".hi"), hidir / (module + ".hi"),
                  fs::copy_options::overwrite_existing, ec);
  };
  for (const auto& [name, text] : mods) {
    writeFile(dir / "src" / (name + ".hs"), text);
    compare(dir / "src" / (name + ".hs"), name);
  }
  for (const auto& f : fixtures)
    compare(f, "Fixture" + f.stem().string());
  EXPECT_EQ(compared, mods.size() + fixtures.size());
  auto stats = pool.stats();
  EXPECT_EQ(stats.workersFailed, 0u);
  EXPECT_GE(stats.workerCompiles, mods.size());
}

TEST(Worker, HomeInterfacesAreReadAfreshOnEveryCompile) {
  ScratchDir dir;
  WorkerPool pool(poolOptions());
  const fs::path hidir = dir / "hi", out = dir / "out";
  fs::create_directories(hidir);
  fs::create_directories(out);
  int compiles = 0;
  auto compile = [&](const std::string& module) {
    // As the compile step does: a unit of its own, a scratch place per
    // compile that is gone afterwards, the interface published to `hidir`.
    const fs::path scratch = out / std::to_string(++compiles);
    fs::create_directories(scratch);
    auto spec =
        compileSpec(dir / (module + ".hs"), hidir, scratch, module, {"-this-unit-id", "main-0123"});
    auto run = decodeGhcRun(spec, viaPool(pool, spec));
    std::error_code ec;
    fs::copy_file(scratch / (module + ".hi"), hidir / (module + ".hi"),
                  fs::copy_options::overwrite_existing, ec);
    fs::remove_all(scratch, ec);
    std::string texts;
    for (const auto& m : run.messages)
      if (m.isError()) texts += m.text + "\n";
    return texts;
  };
  writeFile(dir / "A.hs", "module A (a, b) where\na, b :: Int\na = 1\nb = 2\n");
  writeFile(dir / "B.hs", "module B (c) where\nimport A\nc :: Int\nc = a + b\n");
  EXPECT_EQ(compile("A"), "");
  EXPECT_EQ(compile("B"), "");
  // A no longer exports b: B's error appears...
  writeFile(dir / "A.hs", "module A (a) where\na :: Int\na = 1\n");
  EXPECT_EQ(compile("A"), "");
  EXPECT_NE(compile("B").find("Variable not in scope: b"), std::string::npos);
  // ...and goes away when it exports it again.
  writeFile(dir / "A.hs", "module A (a, b) where\na, b :: Int\na = 1\nb = 2\n");
  EXPECT_EQ(compile("A"), "");
  EXPECT_EQ(compile("B"), "");
  EXPECT_EQ(pool.stats().workersStarted, 1u);
}

// Stand-in workers that fail in each way a real one can.
fs::path fakeWorker(const ScratchDir& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  writeFile(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(Worker, FailedWorkersFallBackToPlainRunsAndLeaveNoProcess) {
  ScratchDir dir;
  writeFile(dir / "T.hs", "module T where\nt :: Int\nt = 'x'\n");
  const fs::path hidir = dir / "hi";
  fs::create_directories(hidir);
  auto spec = compileSpec(dir / "T.hs", hidir, dir / "out", "T");
  fs::create_directories(dir / "out");
  auto expected = observe(spec, runProcess(spec, {}), dir / "out/T.hi");
  ASSERT_FALSE(expected.messages.empty());

  const std::string version = installedGhc()->version;
  struct Case {
    std::string name;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"exits-at-start", "exit 3\n"},
      {"wrong-version", "echo 'ready 0.0.0'\nexec cat\n"},
      {"killed-mid-compile", "echo 'ready " + version + "'\nread line\nkill -9 $$\n"},
      {"hangs", "echo 'ready " + version + "'\nexec sleep 600\n"},
      {"answers-another-request",
       "echo 'ready " + version + "'\nread line\necho '99 0 0 0'\nexec sleep 600\n"},
      {"garbage", "echo 'ready " + version + "'\nread line\necho 'what is this'\nexec sleep 600\n"},
  };
  for (const auto& c : cases) {
    auto o = poolOptions(fakeWorker(dir, c.name, c.script));
    o.compileTimeout = std::chrono::milliseconds(1500);
    o.startTimeout = std::chrono::milliseconds(1500);
    std::vector<int> seen;
    {
      WorkerPool pool(o);
      std::jthread watcher([&](std::stop_token st) {
        while (!st.stop_requested()) {
          for (int pid : pool.workerPids())
            if (std::find(seen.begin(), seen.end(), pid) == seen.end()) seen.push_back(pid);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      auto got = observe(spec, viaPool(pool, spec), dir / "out/T.hi");
      EXPECT_EQ(got, expected) << c.name;
      EXPECT_EQ(pool.stats().plainRuns, 1u) << c.name;
      EXPECT_EQ(pool.stats().workerCompiles, 0u) << c.name;
    }
    for (int pid : seen)
      EXPECT_TRUE(processGone(pid)) << c.name << ": worker " << pid << " is still there";
  }
}

TEST(Worker, CancelledCompileKillsItsWorker) {
  ScratchDir dir;
  writeFile(dir / "T.hs", "module T where\n");
  auto o = poolOptions(fakeWorker(
      dir, "slow", "echo 'ready " + installedGhc()->version + "'\nread line\nexec sleep 600\n"));
  WorkerPool pool(o);
  auto spec = compileSpec(dir / "T.hs", dir.path(), dir.path(), "T");
  std::stop_source stop;
  auto probe = installedGhc();
  auto started = std::chrono::steady_clock::now();
  auto result = std::async(std::launch::async, [&] {
    return pool.run(spec, probe->libdir, probe->globalPackageDb(), stop.get_token());
  });
  int pid = -1;
  while (pid < 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    auto pids = pool.workerPids();
    if (!pids.empty()) pid = pids.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(pid, 0);
  stop.request_stop();
  auto r = result.get();
  EXPECT_TRUE(std::holds_alternative<termination::Cancelled>(r.termination));
  EXPECT_TRUE(processGone(pid));
  EXPECT_EQ(pool.stats().plainRuns, 0u);
}

} // namespace
} // namespace ghc::test
