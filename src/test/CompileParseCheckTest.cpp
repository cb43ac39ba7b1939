// GHC's parse of a module before its imports are known, on a real worker and
// as a plain run, against what `ghc -c` itself reports for the same file.
#include "CompileTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/ParseCheck.hpp"
#include "ghc/ProcessGhc.hpp"
#include "ghc/Worker.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

namespace fs = std::filesystem;

// GHC's own errors for the file: (line, column, text), its spans 1-based.
std::vector<std::tuple<int, int, std::string>> ghcSays(const fs::path& file,
                                                       const std::vector<std::string>& flags = {}) {
  ghc::ProcessSpec spec;
  spec.argv = {"ghc", "-c", "-fno-code", "-ddump-json"};
  spec.argv.insert(spec.argv.end(), flags.begin(), flags.end());
  spec.argv.push_back(file.filename().string());
  spec.workingDirectory = file.parent_path();
  std::vector<std::tuple<int, int, std::string>> out;
  for (const auto& m : ghc::runGhc(spec, {}).messages)
    if (m.isError() && m.span) out.emplace_back(m.span->startLine, m.span->startCol, m.text);
  return out;
}

std::vector<std::tuple<int, int, std::string>> weSay(const std::vector<Types::FileDiagnostic>& ds,
                                                     const fs::path& file) {
  std::vector<std::tuple<int, int, std::string>> out;
  for (const auto& d : ds) {
    EXPECT_EQ(d.file.path, file.string());
    EXPECT_EQ(d.diagnostic.source, "parser");
    EXPECT_EQ(d.diagnostic.severity, lsp::DiagnosticSeverity::Error);
    out.emplace_back(d.diagnostic.range.start.line + 1, d.diagnostic.range.start.character + 1,
                     d.diagnostic.message);
  }
  return out;
}

TEST(CompileParseCheck, SyntaxErrorsAsGhcReportsThemWithoutTheImports) {
  test::ScratchDir dir;
  struct Case {
    std::string name, text;
    bool errors;
  };
  // None of the imports exists: only the parse may speak.
  const std::vector<Case> cases = {
      {"Body", "module Body where\nimport No.Such.Module\nx = let in in 3\n", true},
      {"Header", "module Header where\nimport No.Such (\nx = 3\n", true},
      {"Lexical", "module Lexical where\nimport No.Such\nx = '\n", true},
      {"Cpp", "{-# LANGUAGE CPP #-}\nmodule Cpp where\nimport No.Such\n#if 1\nx = )\n#endif\n",
       true},
      {"Clean", "module Clean where\nimport No.Such.Module\nx = 3\n", false},
      {"Unbound", "{-# LANGUAGE NoImplicitPrelude #-}\nmodule Unbound where\nx = y\n", false},
  };
  test::Project p;
  ghc::WorkerPoolOptions options;
  options.programDir = fs::path(TESSEL_BINARY_DIR) / "exe";
  ghc::WorkerPool pool(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / (c.name + ".hs");
    std::ofstream(file) << c.text;
    // GHC goes on to the imports after a clean parse: its errors there are
    // not the parse's.
    auto expected = c.errors ? ghcSays(file) : decltype(ghcSays(file)){};
    EXPECT_EQ(!expected.empty(), c.errors);
    ModSummaryResult s = p.summary(file);
    // A cold start parses before any compile made the cache's folder.
    const fs::path hiFile = s.msrModSummary->ms_location.hiFile;
    ASSERT_EQ(hiFile.parent_path(), p.cache / "hi");
    fs::remove_all(hiFile.parent_path());
    // On the worker first: a clean parse is remembered, and a remembered
    // one is not parsed again by either.
    CompileOptions warm;
    warm.workers = &pool;
    const auto before = pool.stats().workerCompiles;
    EXPECT_EQ(weSay(ghcParseDiagnostics(s.msrHscEnv->hscEnv(), *s.msrModSummary, warm), file),
              expected);
    EXPECT_EQ(pool.stats().workerCompiles, before + 1) << "the worker parsed it";
    EXPECT_EQ(fs::exists(fs::path(hiFile.string() + ".parsed")), !c.errors);
    CompileOptions plain;
    EXPECT_EQ(weSay(ghcParseDiagnostics(s.msrHscEnv->hscEnv(), *s.msrModSummary, plain), file),
              expected);
  }
  EXPECT_EQ(pool.stats().plainRuns, 0u);

  // The editor's text is parsed, its errors placed in the real file.
  fs::path file = dir / "Clean.hs";
  ModSummaryResult edited = p.summary(file, std::string("module Clean where\nx = (\n"));
  std::ofstream(dir / "Edited.hs") << "module Clean where\nx = (\n";
  auto expected = ghcSays(dir / "Edited.hs");
  ASSERT_EQ(expected.size(), 1u);
  for (ghc::WorkerPool* workers : {static_cast<ghc::WorkerPool*>(nullptr), &pool}) {
    CompileOptions o;
    o.workers = workers;
    EXPECT_EQ(
        weSay(ghcParseDiagnostics(edited.msrHscEnv->hscEnv(), *edited.msrModSummary, o), file),
        expected);
  }
}

// The C preprocessor's version macros are those of the packages the
// compile's own databases hold, on a worker (which keeps the databases it
// read between requests) as in a plain run.
TEST(CompileParseCheck, VersionMacrosAreThoseOfTheCompilesDatabases) {
  test::ScratchDir dir;
  const fs::path db = dir / "db";
  auto run = [](std::vector<std::string> argv) {
    ghc::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto r = ghc::runProcess(spec, {});
    EXPECT_TRUE(r.exitedWith(0)) << spec.argv[1] << ": " << r.stderrBytes;
  };
  run({"ghc-pkg", "init", db.string()});
  std::ofstream(dir / "alpha.conf")
      << "name: alpha\nversion: 1.2\nid: alpha-1.2\nkey: alpha-1.2\nexposed: True\n";
  run({"ghc-pkg", "register", "--force", "--package-db", db.string(),
       (dir / "alpha.conf").string()});
  // Only alpha's macro makes the text fail to parse; CPP is turned on by
  // the module's pragma, or by the command line alone (the text never
  // names it).
  const std::string body = "module V where\n"
                           "#if MIN_VERSION_alpha(1,2,0)\nx = )\n#else\nx = 1\n#endif\n";
  const std::vector<std::string> flags = {"-package-db", db.string(), "-package", "alpha"};
  ghc::WorkerPoolOptions options;
  options.programDir = fs::path(TESSEL_BINARY_DIR) / "exe";
  ghc::WorkerPool pool(options);
  for (bool pragma : {true, false}) {
    const fs::path file = dir / (pragma ? "pragma" : "flag") / "V.hs";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << (pragma ? "{-# LANGUAGE CPP #-}\n" : "") << body;
    std::vector<std::string> moduleFlags = flags;
    if (!pragma) moduleFlags.push_back("-XCPP");
    auto expected = ghcSays(file, moduleFlags);
    ASSERT_EQ(expected.size(), 1u) << file;
    test::Project p(moduleFlags);
    ModSummaryResult s = p.summary(file);
    for (ghc::WorkerPool* workers : {&pool, static_cast<ghc::WorkerPool*>(nullptr)}) {
      CompileOptions o;
      o.workers = workers;
      EXPECT_EQ(weSay(ghcParseDiagnostics(s.msrHscEnv->hscEnv(), *s.msrModSummary, o), file),
                expected)
          << (workers ? "on a worker" : "plain") << ", CPP by " << (pragma ? "pragma" : "flag");
    }
  }
  EXPECT_EQ(pool.stats().workerCompiles, 2u);
  EXPECT_EQ(pool.stats().plainRuns, 0u);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
