// The workspace index's costs: indexing the `.hie` files of a generated
// 50-module project (ghc compiles it once, before the runs) into a fresh
// database, and 1,000 reference queries against the indexed project.
#include "hiedb/Index.hpp"
#include "hiedb/Query.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that ghc inherits
// our environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kModules = 50;

struct Project {
  fs::path dir;
  std::vector<std::string> hieFiles;
  // Stays false unless ghc succeeded. The benchmarks check it before they use hieFiles.
  bool ok = false;
  ~Project() {
    // The error_code overload reports a failed removal instead of throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Runs argv[0], found through PATH, and waits for it. A failed spawn, a death by signal and a
// nonzero exit code all give false.
bool runGhc(const std::vector<std::string>& argv, const fs::path& cwd) {
  // These pointers borrow the strings in argv, and the list must end in a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the directory in the child only, so the relative output directories land under cwd
  // while this process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Only standard output is dropped; compile errors still reach the terminal through standard
  // error.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // A signal can interrupt the wait. Without the retry, status would still be 0, which reads as a
  // successful exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Module i imports the two before it and defines a record, a value and a
// function over them.
const Project& project() {
  static const Project p = [] {
    Project p;
    // The process id keeps runs at the same time in separate directories.
    p.dir = fs::temp_directory_path() / ("hiedb-bench-" + std::to_string(::getpid()));
    fs::create_directories(p.dir);
    std::vector<std::string> argv{"ghc",     "--make", "-fno-code", "-fwrite-ide-info",
                                  "-hiedir", "hie",    "-hidir",    "hi",
                                  "-odir",   "o"};
    for (int i = 0; i < kModules; ++i) {
      const std::string n = std::to_string(i);
      std::ofstream out(p.dir / ("Gen" + n + ".hs"));
      out << "module Gen" << n << " where\n\n";
      // Gen0 imports nothing, Gen1 imports Gen0, and Gen5 imports Gen3 and Gen4.
      for (int j = std::max(0, i - 2); j < i; ++j)
        out << "import Gen" << j << "\n";
      out << "\ndata Rec" << n << " = Rec" << n << " { field" << n << " :: Int, label" << n
          << " :: String }\n\n";
      // Chains the modules by use as well as by import: value5 is used in Gen5 by make5 and in
      // Gen6 by value6.
      out << "value" << n << " :: Int\nvalue" << n << " = "
          << (i > 0 ? "value" + std::to_string(i - 1) : std::string("0"))
          << " + length (show [1 :: Int .. 10])\n\n";
      out << "make" << n << " :: Int -> Rec" << n << "\nmake" << n << " k = Rec" << n
          << " (k + value" << n << ") (show k)\n\n";
      out << "use" << n << " :: [Rec" << n << "] -> Int\nuse" << n << " = sum . map field" << n
          << "\n";
      argv.push_back((p.dir / ("Gen" + n + ".hs")).string());
      p.hieFiles.push_back((p.dir / "hie" / ("Gen" + n + ".hie")).string());
    }
    p.ok = runGhc(argv, p.dir);
    return p;
  }();
  return p;
}

void IndexProject(benchmark::State& state) {
  const Project& p = project();
  if (!p.ok) {
    state.SkipWithError("ghc could not compile the generated project");
    return;
  }
  int run = 0;
  for (auto _ : state) {
    // A new file name for each iteration, so indexing starts from an empty database.
    const auto path = (p.dir / ("index-" + std::to_string(run++) + ".hiedb")).string();
    auto db = hiedb::HieDb::open(path);
    ghc::NameCache cache;
    for (const auto& hie : p.hieFiles)
      if (!hiedb::addRefsFrom(db.value(), hie, cache)) state.SkipWithError("indexing failed");
    // Deletion is kept off the clock. Closing db and freeing the cache happen at the end of the
    // scope, after timing resumes, so they count.
    state.PauseTiming();
    (void)hiedb::removeDatabaseFiles(path);
    state.ResumeTiming();
  }
  state.counters["files"] = kModules;
}
BENCHMARK(IndexProject)->Unit(benchmark::kMillisecond);

void ThousandReferenceQueries(benchmark::State& state) {
  const Project& p = project();
  if (!p.ok) {
    state.SkipWithError("ghc could not compile the generated project");
    return;
  }
  const auto path = (p.dir / "queries.hiedb").string();
  auto db = hiedb::HieDb::open(path);
  ghc::NameCache cache;
  // The database is filled before the loop, so only queries are timed.
  for (const auto& hie : p.hieFiles)
    (void)hiedb::addRefsFrom(db.value(), hie, cache);
  std::size_t rows = 0;
  for (auto _ : state) {
    for (int q = 0; q < 1000; ++q) {
      const int i = q % kModules;
      // Query 7 asks for value7 in Gen7, query 8 for field8 in Gen8. As kModules is even, a module
      // is always asked for the same name, 20 times per iteration.
      const std::string name = (q % 2 ? "value" : "field") + std::to_string(i);
      auto r = hiedb::findReferences(db.value(), true, {ghc::NameSpace::VarName, name},
                                     "Gen" + std::to_string(i), std::string("main"), {});
      rows += r.value().size();
    }
  }
  state.counters["rows/query"] =
      static_cast<double>(rows) / (1000.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(ThousandReferenceQueries)->Unit(benchmark::kMillisecond);

} // namespace
