// The compile workers: the same diagnostics and interfaces as plain `ghc -c`
// runs of the same command lines, fresh home interfaces on every compile,
// and every failure of a worker turned into a plain run with no process
// left behind.
#include "ghc/Worker.hpp"

#include "HieDumpText.hpp"
#include "HieTestSupport.hpp"
#include "WorkerTestSupport.hpp"
#include "ghc/Cpp.hpp"
#include "ghc/HieQuery.hpp"
#include "ghc/PprHie.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace ghc::test {
namespace {

namespace fs = std::filesystem;

bool processGone(int pid) {
  return !fs::exists("/proc/" + std::to_string(pid)) && ::kill(-pid, 0) != 0;
}

// The process table's entries whose parent is this test, zombies included
// (the runner makes us the subreaper, so orphans of a worker count too).
std::vector<int> ourChildren() {
  std::vector<int> kids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    if (rest >> state >> ppid && ppid == ::getpid()) kids.push_back(std::stoi(name));
  }
  return kids;
}

// The source files under `dir`, sorted.
std::vector<fs::path> sourcesUnder(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".hs" || ext == ".lhs" || ext == ".hs-boot"))
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Splices run their imports' object code, which this table does not build:
// SplicesRunTheHomeCodeOfEachCompile covers them.
bool splices(const fs::path& file) {
  const std::string text = readFile(file);
  return text.find("TemplateHaskell") != std::string::npos ||
         text.find("QuasiQuotes") != std::string::npos;
}

// One project of the table: its source root and the modules to compare.
struct Project {
  fs::path root;
  std::vector<fs::path> modules;
};

// The fixture corpus: each outermost directory of test/data holding sources
// is a project.
std::vector<Project> fixtureProjects() {
  std::vector<Project> projects;
  std::function<void(const fs::path&)> visit = [&](const fs::path& dir) {
    bool hasSources = false;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && (e.path().extension() == ".hs" || e.path().extension() == ".lhs"))
        hasSources = true;
    if (hasSources) {
      Project p{dir, {}};
      for (auto& f : sourcesUnder(dir))
        if (!splices(f)) p.modules.push_back(f);
      projects.push_back(std::move(p));
      return;
    }
    std::vector<fs::path> subdirs;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_directory()) subdirs.push_back(e.path());
    std::sort(subdirs.begin(), subdirs.end());
    for (const auto& d : subdirs)
      visit(d);
  };
  visit(fs::path(TESSEL_SOURCE_DIR) / "test/data");
  return projects;
}

// The home interfaces of `modules` (under `root`) by `ghc --make` into
// `hidir`, whatever fails to compile left out.
void makeInterfaces(const fs::path& root, const fs::path& outputdir, const fs::path& hidir,
                    const std::vector<fs::path>& modules) {
  ProcessSpec make;
  make.argv = {installedGhc()->executable.string(),
               "--make",
               "-fno-code",
               "-fwrite-interface",
               "-fkeep-going",
               "-i" + root.string(),
               "-outputdir", // before -hidir, which it would override
               outputdir.string(),
               "-hidir",
               hidir.string()};
  for (const auto& m : modules)
    if (m.extension() != ".hs-boot") make.argv.push_back(m.string());
  make.workingDirectory = root;
  runProcess(make, {});
}

// Every module of the table through a worker and as a plain process, the
// imported home interfaces from a `ghc --make` of its project.
TEST(Worker, SameDiagnosticsAndInterfacesAsPlainRuns) {
  ScratchDir dir;
  std::vector<Project> projects = fixtureProjects();
  const fs::path generated = dir / "generated";
  ASSERT_EQ(
      std::system(("'" TESSEL_SOURCE_DIR "/bench/gen-project.sh' '" + generated.string() + "' 100")
                      .c_str()),
      0);
  projects.push_back({generated / "src", sourcesUnder(generated / "src")});
  ASSERT_EQ(projects.back().modules.size(), 100u);

  // Some modules also to object code, in both ways the compile step asks
  // for (the second as its run of the dynamic way).
  enum class Code { None, Static, Dynamic };
  struct Job {
    fs::path src, hidir, out;
    Code code = Code::None;
    // The module's own boot interface, which one-shot GHC reads beside the
    // -ohi output, as the compile step puts it there.
    std::optional<fs::path> ownBoot;
  };
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const fs::path hidir = dir / ("hi" + std::to_string(i));
    fs::create_directories(hidir);
    // What fails to compile here fails in both runs below.
    makeInterfaces(projects[i].root, dir / "make", hidir, projects[i].modules);
    for (const auto& m : projects[i].modules) {
      Job job{m, hidir, dir / ("out" + std::to_string(jobs.size())), Code::None, std::nullopt};
      fs::path boot = m;
      boot += "-boot";
      if (m.extension() == ".hs" && fs::exists(boot))
        job.ownBoot = hidir / m.lexically_relative(projects[i].root).replace_extension(".hi-boot");
      jobs.push_back(std::move(job));
    }
  }
  for (int k = 0; k < 10; ++k)
    jobs.push_back({generated / "src/Gen" / ("M" + std::to_string(k) + ".hs"), dir / "none",
                    dir / ("out" + std::to_string(jobs.size())),
                    k < 5 ? Code::Static : Code::Dynamic, std::nullopt});

  auto options = poolOptions();
  std::mutex logMutex;
  std::string log;
  options.log = [&](const std::string& text) {
    std::lock_guard lock(logMutex);
    log += text + "\n";
  };
  WorkerPool pool(options);
  std::vector<std::pair<Observed, Observed>> seen(jobs.size());
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (std::size_t j; (j = next++) < jobs.size();) {
          const Job& job = jobs[j];
          const fs::path plainOut = job.out / "plain", workerOut = job.out / "worker";
          fs::create_directories(plainOut);
          fs::create_directories(workerOut);
          if (job.ownBoot)
            for (const auto& out : {plainOut, workerOut}) {
              std::error_code ec;
              fs::copy_file(*job.ownBoot, out / "M.hi-boot", ec);
            }
          auto plainSpec = compileSpec(job.src, job.hidir, plainOut, "M");
          auto workerSpec = compileSpec(job.src, job.hidir, workerOut, "M");
          plainSpec.workingDirectory = workerSpec.workingDirectory = job.src.parent_path();
          for (auto* spec : {&plainSpec, &workerSpec}) {
            if (job.code == Code::None) continue;
            const fs::path out = spec == &plainSpec ? plainOut : workerOut;
            std::erase(spec->argv, "-fno-code");
            if (job.code == Code::Dynamic)
              spec->argv.insert(spec->argv.end() - 1, {"-dynamic", "-hisuf", "dyn_hi", "-osuf",
                                                       "dyn_o", "-o", (out / "M.dyn_o").string()});
            else
              spec->argv.insert(spec->argv.end() - 1, {"-o", (out / "M.o").string()});
          }
          seen[j].first = observe(plainSpec, runProcess(plainSpec, {}), plainOut / "M.hi");
          seen[j].second = observe(workerSpec, viaPool(pool, workerSpec), workerOut / "M.hi");
        }
      });
  }
  // The table is not all failures: every generated module compiles, and
  // many modules have something to say.
  std::size_t withMessages = 0;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    EXPECT_EQ(seen[j].first, seen[j].second) << jobs[j].src;
    if (seen[j].first.said()) ++withMessages;
    if (jobs[j].src.string().starts_with(generated.string())) {
      EXPECT_FALSE(seen[j].first.abiHash.empty()) << jobs[j].src;
    }
    if (jobs[j].code != Code::None) {
      auto obj = jobs[j].out / "worker" / (jobs[j].code == Code::Static ? "M.o" : "M.dyn_o");
      EXPECT_TRUE(fs::exists(obj)) << obj;
    }
  }
  EXPECT_GT(withMessages, 20u);
  auto stats = pool.stats();
  EXPECT_EQ(stats.workersFailed, 0u) << log;
  EXPECT_GE(stats.workerCompiles, jobs.size() * 9 / 10) << log;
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

// The flag parser's warnings about the command line itself go out as the
// ghc program prints them: under the command line's own -ddump-json, and
// as an error under -Werror.
TEST(Worker, CommandLineFlagWarningsAsTheGhcProgramPrintsThem) {
  ScratchDir dir;
  writeFile(dir / "T.hs", "module T where\nt :: Int\nt = 1\n");
  WorkerPool pool(poolOptions());
  const std::vector<std::vector<std::string>> cases = {
      {"-XNullaryTypeClasses"}, {"-Wno-such-warning"}, {"-Werror", "-XNullaryTypeClasses"}};
  for (const auto& flags : cases) {
    const fs::path out = dir / std::to_string(&flags - cases.data());
    fs::create_directories(out);
    auto spec = compileSpec(dir / "T.hs", dir.path(), out, "T", flags);
    auto expected = observe(spec, runProcess(spec, {}), out / "T.hi");
    EXPECT_TRUE(expected.said()) << flags.back();
    EXPECT_EQ(observe(spec, viaPool(pool, spec), out / "T.hi"), expected) << flags.back();
  }
  EXPECT_EQ(pool.stats().workerCompiles, cases.size());
}

// A module to object code in both ways, its outputs in `hidir`, as the
// compile step builds a module for the splices of its importers.
bool compileBothWays(const fs::path& src, const fs::path& hidir) {
  for (std::vector<std::string> way :
       {std::vector<std::string>{}, {"-dynamic", "-hisuf", "dyn_hi", "-osuf", "dyn_o"}}) {
    ProcessSpec lib;
    lib.argv = {installedGhc()->executable.string(),
                "-c",
                "-odir",
                hidir.string(),
                "-hidir",
                hidir.string()};
    lib.argv.insert(lib.argv.end(), way.begin(), way.end());
    lib.argv.push_back(src.string());
    if (!runProcess(lib, {}).exitedWith(0)) return false;
  }
  return true;
}

// A module Use whose splice runs code of Lib, built to object code in both
// ways as the compile step builds it for the splices of its importers.
struct SpliceProject {
  ScratchDir dir;
  fs::path hidir = dir / "hi";
  fs::path out = dir / "out";

  explicit SpliceProject(const std::string& splice) {
    fs::create_directories(hidir);
    fs::create_directories(out);
    writeFile(dir / "Use.hs", "{-# LANGUAGE TemplateHaskell #-}\nmodule Use where\nimport Lib\n"
                              "answer :: Int\nanswer = $(" +
                                  splice + ")\n");
  }
  bool lib(const std::string& body) {
    writeFile(dir / "Lib.hs", "{-# LANGUAGE TemplateHaskell #-}\nmodule Lib where\n"
                              "import Language.Haskell.TH\nimport System.IO\n" +
                                  body);
    return compileBothWays(dir / "Lib.hs", hidir);
  }
  ProcessSpec use() const { return compileSpec(dir / "Use.hs", hidir, out, "Use"); }
};

// A splice runs the home code its compile finds, loaded afresh each time:
// a worker that kept the first version's object code loaded would splice
// it again after the module changed.
TEST(Worker, SplicesRunTheHomeCodeOfEachCompile) {
  SpliceProject p("mkExp");
  WorkerPool pool(poolOptions());
  for (const std::string expression : {"'a'", "\"b\"", "(1 :: Int)"}) {
    ASSERT_TRUE(p.lib("mkExp :: Q Exp\nmkExp = [| " + expression + " |]\n")) << expression;
    auto spec = p.use();
    auto expected = observe(spec, runProcess(spec, {}), p.out / "Use.hi");
    EXPECT_EQ(expected.abiHash.empty(), expression != "(1 :: Int)") << expected;
    EXPECT_EQ(observe(spec, viaPool(pool, spec), p.out / "Use.hi"), expected) << expression;
  }
  EXPECT_EQ(pool.stats().workersStarted, 1u);
  EXPECT_EQ(pool.stats().workerCompiles, 3u);
}

// What a splice writes (no final newline, megabytes, GHC's message forms) or
// reads runs in the worker's process: none of it reaches the answer, whose
// messages are GHC's on the same module with a silent splice, and the
// worker's protocol stays whole for the next compile.
TEST(Worker, SpliceOutputNeverReachesTheAnswer) {
  SpliceProject p("noisy >> [| 'c' |]");
  auto spec = p.use();
  ASSERT_TRUE(p.lib("noisy :: Q ()\nnoisy = pure ()\n"));
  auto expected = observe(spec, runProcess(spec, {}), p.out / "Use.hi");
  // One message: the type error, a line of -ddump-json.
  ASSERT_EQ(expected.exit, 1) << expected;
  ASSERT_EQ(std::count(expected.out.begin(), expected.out.end(), '\n'), 1) << expected;
  const std::string forged =
      R"({\"span\": null,\"doc\": \"forged\",\"severity\": \"SevError\",\"reason\": null})";
  ASSERT_TRUE(
      p.lib("noisy :: Q ()\nnoisy = runIO (putStr \"hello\" >> putStr (replicate 20000000 'a') "
            ">> putStrLn \"" +
            forged +
            "\" >> hPutStr stderr \"Use.hs:1:1: error: forged\\n\" >> getContents >>= putStr)\n"));
  WorkerPool pool(poolOptions());
  auto answered = viaPool(pool, spec);
  EXPECT_EQ(answered.stdoutBytes.find("hello"), std::string::npos);
  EXPECT_EQ(answered.stderrBytes, "");
  EXPECT_EQ(observe(spec, std::move(answered), p.out / "Use.hi"), expected);
  writeFile(p.dir / "T.hs", "module T where\nt :: Int\nt = 1\n");
  auto plain = compileSpec(p.dir / "T.hs", p.hidir, p.out, "T");
  EXPECT_EQ(observe(plain, viaPool(pool, plain), p.out / "T.hi"),
            observe(plain, runProcess(plain, {}), p.out / "T.hi"));
  EXPECT_EQ(pool.stats().workersStarted, 1u);
  EXPECT_EQ(pool.stats().workerCompiles, 2u);
}

// What a worker's extended interface names where splice code is written:
// GHC's own file has only the expansions there (the `+` that `mkExp`
// produced, a declaration splice's bindings), a worker's has the splice
// code, and stays a file GHC's own reader reads as ours does.
TEST(Worker, SpliceCodeIsInTheExtendedInterface) {
  ScratchDir dir;
  const fs::path hidir = dir / "hi";
  fs::create_directories(hidir);
  writeFile(dir / "Lib.hs",
            "{-# LANGUAGE TemplateHaskell #-}\nmodule Lib where\nimport Language.Haskell.TH\n"
            "import Language.Haskell.TH.Quote\nhelper :: Int -> Int\nhelper x = x * 2\n"
            "mkExp :: Q Exp\nmkExp = [| (41 :: Int) + 1 |]\nmkDecls :: Q [Dec]\n"
            "mkDecls = [d| generated :: Int\n              generated = 7 |]\n"
            "q :: QuasiQuoter\nq = QuasiQuoter { quoteExp = litE . stringL, quotePat = undefined,"
            " quoteType = undefined, quoteDec = undefined }\n");
  // Lines 5 to 12 of the importer, columns 1-based as GHC counts them.
  writeFile(dir / "Use.hs", "{-# LANGUAGE TemplateHaskell, QuasiQuotes #-}\nmodule Use where\n"
                            "import Lib\nimport Language.Haskell.TH (Q, Exp)\n"
                            "answer = $(mkExp) :: Int\n"
                            "bare = $mkExp :: Int\n"
                            "quoted :: Q Exp\nquoted = [| helper 3 |]\n"
                            "text :: String\ntext = [q|hello|]\n"
                            "$(mkDecls)\n"
                            "typed = $$([|| helper 4 ||]) :: Int\n");
  ASSERT_TRUE(compileBothWays(dir / "Lib.hs", hidir));
  WorkerPool pool(poolOptions());
  const fs::path plainOut = dir / "plain", workerOut = dir / "worker";
  fs::create_directories(plainOut);
  fs::create_directories(workerOut);
  auto plainSpec = compileSpec(dir / "Use.hs", hidir, plainOut, "Use");
  auto workerSpec = compileSpec(dir / "Use.hs", hidir, workerOut, "Use");
  plainSpec.workingDirectory = workerSpec.workingDirectory = dir.path();
  // The interface is the plain run's: the recording changes no hash.
  auto plain = observe(plainSpec, runProcess(plainSpec, {}), plainOut / "Use.hi");
  ASSERT_FALSE(plain.abiHash.empty()) << plain;
  EXPECT_EQ(observe(workerSpec, viaPool(pool, workerSpec), workerOut / "Use.hi"), plain);
  ASSERT_EQ(pool.stats().workerCompiles, 1u);

  NameCache names;
  auto namesAt = [&](const fs::path& hie, int line, int col) {
    auto file = readHieFile(hie.string(), names);
    EXPECT_TRUE(file.ok());
    std::vector<std::string> out;
    if (!file.ok()) return out;
    for (const auto& id : identifiersAtPoint(file.value().hie_file_result.hie_asts, line, col)) {
      std::string text = hietest::identText(id);
      if (!text.starts_with("int:v:$d")) out.push_back(text.substr(0, text.find('@')));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  const fs::path ours = workerOut / "Use.hie", ghcs = plainOut / "Use.hie";
  // GHC's own file: 9.0's has only the expansion at a splice and nothing
  // inside a quote; 9.6's has the renamed code of both beside it (names
  // without types, no quoter). The worker's is the same for both.
  struct Case {
    int line, col;
    V worker, plain90, plain96;
  };
  const V plus{"ext:base:GHC.Num:v:+"}, mkExp{"ext:main:Lib:v:mkExp"},
      helper{"ext:main:Lib:v:helper"}, generated{"ext:main:Use:v:generated"},
      intType{"wired:ghc-prim:GHC.Types:tc:Int"};
  const bool ghc90 = installedGhc()->version.starts_with("9.0.");
  for (const auto& c : std::vector<Case>{
           {5, 12, mkExp, plus, mkExp},                          // $(mkExp)
           {6, 9, mkExp, plus, {plus[0], mkExp[0], intType[0]}}, // $mkExp
           {8, 13, helper, {}, helper},                          // [| helper 3 |]
           {10, 9, {"ext:main:Lib:v:q"}, {}, {}},                // [q|hello|]
           {10, 12, {}, {}, {}},                                 // its text
           {11, 3, {"ext:main:Lib:v:mkDecls"}, generated, {generated[0], intType[0]}},
           {12, 16, helper, {}, helper}, // [|| helper 4 ||]
       }) {
    EXPECT_EQ(namesAt(ours, c.line, c.col), c.worker) << c.line << ":" << c.col;
    EXPECT_EQ(namesAt(ghcs, c.line, c.col), ghc90 ? c.plain90 : c.plain96)
        << c.line << ":" << c.col;
  }
  // GHC's own reader reads the file as ours does.
  ASSERT_FALSE(hietest::oracleDumper().empty());
  auto expected = hietest::run({hietest::oracleDumper().string(), ours.string()}, dir.path());
  ASSERT_EQ(expected.status, 0) << expected.output;
  auto read = readHieFile(ours.string(), names);
  ASSERT_TRUE(read.ok());
  const std::string dump = hietest::dumpHieFile(read.value());
  EXPECT_EQ(dump, expected.output) << hietest::firstDifference(dump, expected.output);

  // Written after the answer, it is the same file.
  const fs::path laterOut = dir / "later";
  fs::create_directories(laterOut);
  auto laterSpec = compileSpec(dir / "Use.hs", hidir, laterOut, "Use", {"-haddock"});
  laterSpec.workingDirectory = dir.path();
  ProcessSpec asked = laterSpec;
  asked.argv.insert(asked.argv.begin() + 1, std::string(kHieLaterArgument));
  auto later = std::make_shared<LaterOutputs>();
  auto answer = pool.run(asked, *installedGhc(), {}, nullptr, &laterSpec, later);
  EXPECT_EQ(observe(laterSpec, std::move(answer), laterOut / "Use.hi"), plain);
  ASSERT_TRUE(later->wait());
  auto again = readHieFile((laterOut / "Use.hie").string(), names);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(hietest::dumpHieFile(again.value()), dump)
      << hietest::firstDifference(hietest::dumpHieFile(again.value()), dump);
}

// A compile whose extended interface is written after the answer: the
// answer (exit, output, messages, interface) is the plain run's, and once
// the pool settles the promise the .hie reads as the plain run's (the
// bytes may differ: a warm session numbers its names otherwise), for the
// .hie corpus (splices aside: SpliceCodeIsInTheExtendedInterface), a boot
// pair (the boot file's written with its compile) and a failing module
// (none written, settled all the same).
TEST(Worker, ExtendedInterfacesWrittenAfterTheAnswerAreTheCompilesOwn) {
  ScratchDir dir;
  const fs::path src = dir / "src", hidir = dir / "hi";
  fs::create_directories(src);
  fs::create_directories(hidir);
  std::vector<fs::path> modules;
  for (const auto& e :
       fs::directory_iterator(fs::path(TESSEL_SOURCE_DIR) / "test/data/hie/corpus")) {
    fs::copy_file(e.path(), src / e.path().filename());
    const auto ext = e.path().extension();
    if ((ext == ".hs" || ext == ".lhs") && !splices(e.path()))
      modules.push_back(src / e.path().filename());
  }
  writeFile(src / "Cycle.hs-boot", "module Cycle where\ndata T\n");
  writeFile(src / "Uses.hs", "module Uses where\nimport {-# SOURCE #-} Cycle (T)\n"
                             "-- | Documented.\nname :: T -> String\nname _ = \"t\"\n");
  writeFile(src / "Cycle.hs", "module Cycle where\nimport Uses\ndata T = T\nshown = name T\n");
  writeFile(src / "Broken.hs", "module Broken where\nbroken :: Int\nbroken = 'x'\n");
  std::sort(modules.begin(), modules.end());
  for (const char* m : {"Cycle.hs-boot", "Uses.hs", "Cycle.hs", "Broken.hs"})
    modules.push_back(src / m);
  makeInterfaces(src, dir / "make", hidir, modules);

  WorkerPool pool(poolOptions());
  NameCache names;
  // The text form with each type written out in place of its index: a warm
  // session orders the type table otherwise (by the names' numbering).
  auto dump = [&](const fs::path& hie) {
    auto read = readHieFile(hie.string(), names);
    if (!read.ok()) return std::string("unreadable");
    const auto& table = read.value().hie_file_result.hie_types;
    auto typeAt = [&](const std::string& i) {
      return "<" + printHieType(table, static_cast<TypeIndex>(std::stoul(i))) + ">";
    };
    static const std::regex identType(R"(^(\s*ident .* : )(\d+)( \|.*)$)"),
        types(R"(^(\s*types)(( \d+)*)$)");
    std::istringstream lines(hietest::dumpHieFile(read.value()));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (line.starts_with("type ")) continue;
      if (std::regex_match(line, m, identType)) {
        line = m[1].str() + typeAt(m[2].str()) + m[3].str();
      } else if (std::regex_match(line, m, types)) {
        std::istringstream is(m[2].str());
        line = m[1].str();
        for (std::string i; is >> i;)
          line += " " + typeAt(i);
      }
      out += line + "\n";
    }
    return out;
  };
  std::size_t written = 0;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const fs::path& m = modules[i];
    const bool boot = m.extension() == ".hs-boot";
    const fs::path plainOut = dir / ("plain" + std::to_string(i)),
                   workerOut = dir / ("worker" + std::to_string(i));
    const std::string hiName = boot ? "M.hi-boot" : "M.hi";
    std::vector<std::string> extra = {"-haddock"};
    auto plainSpec = compileSpec(m, hidir, plainOut, "M", extra);
    auto workerSpec = compileSpec(m, hidir, workerOut, "M", extra);
    for (auto* spec : {&plainSpec, &workerSpec}) {
      spec->workingDirectory = src;
      // A boot file's interface is named with its suffix.
      if (boot) *(std::find(spec->argv.begin(), spec->argv.end(), "-ohi") + 1) += "-boot";
    }
    fs::create_directories(plainOut);
    fs::create_directories(workerOut);
    auto plain = observe(plainSpec, runProcess(plainSpec, {}), plainOut / hiName);
    ProcessSpec asked = workerSpec;
    asked.argv.insert(asked.argv.begin() + 1, std::string(kHieLaterArgument));
    auto later = std::make_shared<LaterOutputs>();
    auto answer = pool.run(asked, *installedGhc(), {}, nullptr, &workerSpec, later);
    auto worker = observe(workerSpec, std::move(answer), workerOut / hiName);
    EXPECT_EQ(worker, plain) << m;
    EXPECT_TRUE(later->wait()) << m;
    const std::string hie = m.stem().string() + (boot ? ".hie-boot" : ".hie");
    ASSERT_EQ(fs::exists(workerOut / hie), fs::exists(plainOut / hie)) << m;
    if (!fs::exists(plainOut / hie)) continue;
    ++written;
    const std::string ours = dump(workerOut / hie), ghcs = dump(plainOut / hie);
    EXPECT_EQ(ours, ghcs) << m << ": " << hietest::firstDifference(ours, ghcs);
  }
  EXPECT_EQ(written, modules.size() - 1) << "all but the failing module write one";
  auto stats = pool.stats();
  EXPECT_EQ(stats.workersFailed, 0u);
  EXPECT_EQ(stats.workerCompiles, modules.size());
}

// The C preprocessor on a worker gives what `ghc -E` gives: the text, line
// markers and all, or the same placed messages, for every fixture module
// that uses it, read from disk and as editor text (with a failing edit).
TEST(Worker, PreprocessingAsTheGhcProgramDoesIt) {
  struct Case {
    fs::path file;
    std::optional<std::string> text;
  };
  std::vector<Case> cases;
  for (const auto& p : fixtureProjects())
    for (const auto& m : p.modules) {
      const std::string text = readFile(m);
      if (text.find("CPP") == std::string::npos) continue;
      cases.push_back({m, std::nullopt});
      cases.push_back({m, text + "\n#if BROKEN\n"});
    }
  ASSERT_GE(cases.size(), 20u);
  auto probe = installedGhc();
  const DynFlags flags = DynFlags::parse({"-DFROM_FLAGS", "-fno-code"}, *probe);
  // GHC's header of version macros is a temporary file, named apart in
  // every run.
  const std::regex macros(R"("[^"\n]*/ghc_[0-9]+\.h")");
  auto summary = [&](const PreprocessOutcome& o) {
    if (o) return "text\n" + std::regex_replace(o.value(), macros, "<macros>");
    std::string out = "failed\n";
    for (const auto& m : o.error())
      out += (m.span ? m.span->file + ":" + std::to_string(m.span->startLine) + ":" +
                           std::to_string(m.span->startCol)
                     : std::string("-")) +
             " " + std::to_string(static_cast<int>(m.severity)) + " " + m.text + "\n";
    return out;
  };
  WorkerPool pool(poolOptions());
  std::size_t failures = 0;
  for (const auto& c : cases) {
    const PreprocessRequest req{c.file, c.text, c.file.parent_path(), std::nullopt};
    const auto plain = runCpp(*probe, flags, req);
    const auto warm = runCpp(*probe, flags, req, {}, nullptr, &pool);
    EXPECT_EQ(summary(plain), summary(warm)) << c.file << (c.text ? " (editor)" : "");
    if (!plain) ++failures;
  }
  // Both kinds of answer are compared, and every run was a worker's.
  EXPECT_GE(failures, cases.size() / 2);
  EXPECT_LT(failures, cases.size());
  EXPECT_EQ(pool.stats().workerCompiles, cases.size());
  EXPECT_EQ(pool.stats().workersFailed, 0u);
}

// A worker started for a build thread serves the next compile after that
// thread has ended (a child's parent-death signal follows the thread that
// forked it).
// A module compiled again goes to the worker that compiled it last (the
// one holding what it reads), whether that one is idle or still writing the
// last compile's extended interface; others take whichever is free.
TEST(Worker, AModuleCompiledAgainGoesToTheWorkerThatCompiledItLast) {
  ScratchDir dir;
  const fs::path hidir = dir / "hi";
  fs::create_directories(hidir);
  writeFile(dir / "A.hs",
            "module A where\nimport qualified Data.Map as M\na = M.fromList [(1 :: Int, 'a')]\n");
  writeFile(dir / "B.hs", "module B where\nb = \"b\"\n");
  // Holds its worker for half a second: another compile meanwhile starts a
  // second one.
  writeFile(dir / "Slow.hs", "{-# LANGUAGE TemplateHaskell #-}\nmodule Slow where\n"
                             "import Control.Concurrent (threadDelay)\n"
                             "import Language.Haskell.TH.Syntax (runIO)\n"
                             "slow = $(runIO (threadDelay 500000) >> [| () |])\n");
  WorkerPool pool(poolOptions());
  auto compile = [&](const std::string& m, bool later, const std::string& affinity) {
    const fs::path out = dir / ("out-" + m);
    fs::create_directories(out);
    auto spec = compileSpec(dir / (m + ".hs"), hidir, out, m, {"-haddock"});
    spec.workingDirectory = dir.path();
    ProcessSpec asked = spec;
    std::shared_ptr<LaterOutputs> promise;
    if (later) {
      asked.argv.insert(asked.argv.begin() + 1, std::string(kHieLaterArgument));
      promise = std::make_shared<LaterOutputs>();
    }
    auto r = pool.run(asked, *installedGhc(), {}, nullptr, &spec, promise, affinity);
    EXPECT_TRUE(r.exitedWith(0)) << r.stderrBytes;
    return r.pid;
  };
  // Two workers, each busy with one module at first (B's worker is the
  // slow module's).
  int a = 0, b = 0;
  {
    std::jthread other([&] { b = compile("Slow", false, "B.hs"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    a = compile("A", false, "A.hs");
  }
  ASSERT_NE(a, b);
  for (int round = 0; round < 3; ++round) {
    // Answered before its .hie is written: the next compile of A waits for
    // that worker, though the other one is idle.
    EXPECT_EQ(compile("A", true, "A.hs"), a) << round;
    EXPECT_EQ(compile("A", true, "A.hs"), a) << round;
    EXPECT_EQ(compile("B", false, "B.hs"), b) << round;
  }
  EXPECT_EQ(pool.stats().workersStarted, 2u);
}

TEST(Worker, AWorkerOutlivesTheThreadThatStartedIt) {
  ScratchDir dir;
  writeFile(dir / "T.hs", "module T where\nt :: Int\nt = 1\n");
  auto spec = compileSpec(dir / "T.hs", dir.path(), dir.path(), "T");
  WorkerPool pool(poolOptions());
  int first = -1;
  std::thread([&] { first = viaPool(pool, spec).pid; }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto second = viaPool(pool, spec);
  EXPECT_TRUE(second.exitedWith(0));
  EXPECT_EQ(second.pid, first);
  EXPECT_EQ(pool.stats().workersStarted, 1u);
  EXPECT_EQ(pool.stats().workersFailed, 0u);
}

// A worker is kept for the package databases as they read: one written
// again unchanged (cabal does so with a component's in-place database on
// every load) keeps its worker, one that changed gets another.
TEST(Worker, ADatabaseRewrittenUnchangedKeepsItsWorker) {
  ScratchDir dir;
  const fs::path db = dir / "package.conf.inplace";
  auto ghcPkg = [&](std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = {"ghc-pkg", "--package-db", db.string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    auto r = runProcess(spec, {});
    ASSERT_TRUE(r.exitedWith(0)) << r.stderrBytes;
  };
  {
    ProcessSpec init;
    init.argv = {"ghc-pkg", "init", db.string()};
    ASSERT_TRUE(runProcess(init, {}).exitedWith(0));
  }
  writeFile(dir / "T.hs", "module T where\nt :: Int\nt = 1\n");
  auto spec = compileSpec(dir / "T.hs", dir.path(), dir.path(), "T", {"-package-db", db.string()});
  WorkerPool pool(poolOptions());
  const int first = viaPool(pool, spec).pid;
  const std::string cache = readFile(db / "package.cache");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ghcPkg({"recache"});
  ASSERT_EQ(readFile(db / "package.cache"), cache);
  EXPECT_EQ(viaPool(pool, spec).pid, first);
  EXPECT_EQ(pool.stats().workersStarted, 1u);

  writeFile(dir / "alpha.conf",
            "name: alpha\nversion: 1.2\nid: alpha-1.2\nkey: alpha-1.2\nexposed: True\n");
  ghcPkg({"register", "--force", (dir / "alpha.conf").string()});
  auto changed = viaPool(pool, spec);
  EXPECT_TRUE(changed.exitedWith(0));
  EXPECT_NE(changed.pid, first);
  EXPECT_EQ(pool.stats().workersStarted, 2u);
  EXPECT_EQ(pool.stats().workersFailed, 0u);
}

// A worker past its memory limit is replaced after its answer; an idle one
// ends after the idle time or when the caller ends the idle ones; none
// leaves a process behind.
TEST(Worker, WorkersEndWhenTooBigOrIdle) {
  ScratchDir dir;
  writeFile(dir / "T.hs", "module T where\nt :: Int\nt = 'x'\n");
  auto spec = compileSpec(dir / "T.hs", dir.path(), dir.path(), "T");
  auto expected = observe(spec, runProcess(spec, {}), dir / "none.hi");
  ASSERT_FALSE(expected.messages.empty());
  auto tooBig = poolOptions();
  tooBig.memoryLimitBytes = 1;
  WorkerPool pool(tooBig);
  std::vector<int> pids;
  for (int i = 0; i < 2; ++i) {
    auto r = viaPool(pool, spec);
    pids.push_back(r.pid);
    EXPECT_EQ(observe(spec, std::move(r), dir / "none.hi"), expected);
    EXPECT_TRUE(processGone(pids.back()));
  }
  EXPECT_NE(pids[0], pids[1]);
  EXPECT_EQ(pool.stats().workersStarted, 2u);
  EXPECT_EQ(pool.stats().workerCompiles, 2u);

  auto brief = poolOptions();
  brief.idleTimeout = std::chrono::milliseconds(300);
  WorkerPool idle(brief);
  auto r = viaPool(idle, spec);
  EXPECT_EQ(idle.workerPids(), std::vector<int>{r.pid});
  for (int i = 0; i < 500 && !idle.workerPids().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(idle.workerPids().empty());
  EXPECT_TRUE(processGone(r.pid));

  // Ended on request: gone at once from the pool, reaped behind the caller,
  // and the next compile starts a fresh worker with the same answer.
  WorkerPool ended(poolOptions());
  auto before = viaPool(ended, spec);
  ended.endIdleWorkers();
  EXPECT_TRUE(ended.workerPids().empty());
  for (int i = 0; i < 500 && !processGone(before.pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(processGone(before.pid));
  auto after = viaPool(ended, spec);
  EXPECT_NE(after.pid, before.pid);
  EXPECT_EQ(observe(spec, std::move(after), dir / "none.hi"), expected);
  EXPECT_EQ(ended.stats().workersStarted, 2u);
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
    std::string logged; // a text the pool's log must hold
  };
  const std::string ready = "echo 'ready " + version + "'\n";
  const std::vector<Case> cases = {
      {"exits-at-start", "exit 3\n", "did not start"},
      {"wrong-version", "echo 'ready 0.0.0'\nexec cat\n", "not " + version},
      {"killed-mid-compile", ready + "read line\nkill -9 $$\n", "ended without an answer"},
      {"hangs", ready + "exec sleep 600\n", "time-out"},
      {"hangs-with-a-child", ready + "sleep 600 &\nwait\n", "time-out"},
      {"answers-another-request", ready + "read line\necho '99 0 0 0'\nexec sleep 600\n",
       "answer for request 99, not 1"},
      {"garbage", ready + "read line\necho 'what is this'\nexec sleep 600\n", "garbled"},
      // What a dying runtime says is logged, not taken for GHC's output.
      {"panics", ready + "read line\necho 'worker: internal error: evacuate' >&2\nexit 1\n",
       "internal error: evacuate"},
  };
  for (const auto& c : cases) {
    auto o = poolOptions(fakeWorker(dir, c.name, c.script));
    o.compileTimeout = std::chrono::milliseconds(1500);
    o.startTimeout = std::chrono::milliseconds(1500);
    std::mutex logMutex;
    std::string log;
    o.log = [&](const std::string& text) {
      std::lock_guard lock(logMutex);
      log += text + "\n";
    };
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
    EXPECT_EQ(ourChildren(), std::vector<int>{}) << c.name;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ":\n" << log;
  }
}

// A module with a type error, the compile step's command line for it and
// what a plain run of that gives.
struct IllTyped {
  ScratchDir dir;
  ProcessSpec spec = compileSpec(dir / "T.hs", dir.path(), dir / "out", "T");
  Observed expected;
  IllTyped() {
    writeFile(dir / "T.hs", "module T where\nt :: Int\nt = 'x'\n");
    fs::create_directories(dir / "out");
    expected = observe(spec, runProcess(spec, {}), dir / "out/T.hi");
  }
  Observed on(WorkerPool& pool, const GhcProbe& compiler) {
    return observe(spec, pool.run(spec, compiler, {}), dir / "out/T.hi");
  }
};

// A compiler of another version than the worker's library (a project on
// another GHC) never compiles on it: the first start learns which version
// the program serves, and later compiles start no worker at all.
TEST(Worker, ACompilerOfAnotherVersionRunsPlainAndStartsNoMoreWorkers) {
  IllTyped m;
  ASSERT_TRUE(m.expected.said());
  const fs::path starts = m.dir / "starts";
  WorkerPool pool(poolOptions(fakeWorker(m.dir, "served",
                                         "echo started >> '" + starts.string() + "'\necho 'ready " +
                                             installedGhc()->version + "'\nexec cat\n")));
  GhcProbe other = *installedGhc();
  other.version = other.version == "9.6.6" ? "9.0.2" : "9.6.6";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m.on(pool, other), m.expected) << i;
  EXPECT_EQ(readFile(starts), "started\n");
  auto stats = pool.stats();
  EXPECT_EQ(stats.plainRuns, 3u);
  EXPECT_EQ(stats.workerCompiles, 0u);
  EXPECT_EQ(stats.workersStarted, 0u);
  EXPECT_EQ(pool.workerPids(), std::vector<int>{});
}

// Each compiler compiles on the worker program named for its version: the
// built one for the installed ghc; one that turns out to serve another
// version is started once and never again; a version with no program runs
// plain without starting anything.
TEST(Worker, EachCompilerCompilesOnTheWorkerOfItsVersion) {
  IllTyped m;
  ASSERT_TRUE(m.expected.said());
  const fs::path programs = m.dir / "programs", starts = m.dir / "starts";
  fs::create_directories(programs);
  GhcProbe installed = *installedGhc();
  const fs::path built = kWorkerDir / workerProgramName(installed.version);
  ASSERT_TRUE(fs::exists(built)) << built;
  fs::create_symlink(built, programs / workerProgramName(installed.version));
  // A program under another version's name that was built with this one.
  writeFile(programs / workerProgramName("7.7.7"), "#!/bin/sh\necho started >> '" +
                                                       starts.string() + "'\nexec '" +
                                                       built.string() + "' \"$@\"\n");
  ::chmod((programs / workerProgramName("7.7.7")).c_str(), 0755);
  WorkerPoolOptions options;
  options.programDir = programs;
  WorkerPool pool(options);
  GhcProbe misbuilt = installed, none = installed;
  misbuilt.version = "7.7.7";
  none.version = "8.8.8";
  for (const GhcProbe* compiler : {&installed, &misbuilt, &none, &misbuilt, &installed})
    EXPECT_EQ(m.on(pool, *compiler), m.expected) << compiler->version;
  EXPECT_EQ(readFile(starts), "started\n");
  auto stats = pool.stats();
  EXPECT_EQ(stats.workerCompiles, 2u);
  EXPECT_EQ(stats.plainRuns, 3u);
  EXPECT_EQ(stats.workersStarted, 1u);
  EXPECT_EQ(stats.workersFailed, 1u); // the misbuilt one's start
}

// Cancelled while its worker compiles or while it still starts (a start
// takes a tenth of a second or more), the compile returns at once, runs
// nothing in its place, and the worker is killed and reaped behind it.
TEST(Worker, CancelledCompileKillsItsWorker) {
  ScratchDir dir;
  writeFile(dir / "T.hs", "module T where\n");
  const std::string ready = "echo 'ready " + installedGhc()->version + "'\n";
  struct Case {
    std::string name;
    std::string script; // after writing its pid where the test looks
  };
  const std::vector<Case> cases = {
      {"compiling", ready + "read line\nexec sleep 600\n"},
      {"starting", "exec sleep 600\n"},
  };
  for (const auto& c : cases) {
    const fs::path pidFile = dir / (c.name + ".pid");
    WorkerPool pool(
        poolOptions(fakeWorker(dir, c.name,
                               "echo $$ > '" + pidFile.string() + ".new'\nmv '" + pidFile.string() +
                                   ".new' '" + pidFile.string() + "'\n" + c.script)));
    auto spec = compileSpec(dir / "T.hs", dir.path(), dir.path(), "T");
    std::stop_source stop;
    auto probe = installedGhc();
    auto result =
        std::async(std::launch::async, [&] { return pool.run(spec, *probe, stop.get_token()); });
    int pid = -1;
    for (int i = 0; i < 500 && pid < 0; ++i) {
      std::ifstream in(pidFile);
      if (!(in >> pid)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(pid, 0) << c.name;
    // The compile has its worker's request in hand before it is cancelled.
    if (c.name == "compiling")
      for (int i = 0; i < 500 && pool.workerPids().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto cancelledAt = std::chrono::steady_clock::now();
    stop.request_stop();
    auto r = result.get();
    // Far below the start's time-out (a minute) and GHC's exit.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(5)) << c.name;
    EXPECT_TRUE(std::holds_alternative<termination::Cancelled>(r.termination)) << c.name;
    for (int i = 0; i < 250 && !processGone(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(processGone(pid)) << c.name;
    EXPECT_EQ(pool.stats().plainRuns, 0u) << c.name;
    EXPECT_EQ(pool.stats().workersFailed, 0u) << c.name;
  }
}

} // namespace
} // namespace ghc::test
