// A small project for the compilation pipeline's tests: fixtures under
// test/data/compile, a session of the installed GHC whose cache directories
// (interfaces, extended interfaces, objects) are a scratch directory, and
// the summary-then-parse-then-typecheck road through it.
#pragma once

#include "GHCTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Core::Compile::test {

using GHC::test::ScratchDir;

// Gives the tests a real session and runs fixture files through the pipeline's stages. The Project
// constructor builds the session once, and the methods then share it without changing it.
// Typechecking calls parsing, which calls the summary, and no stage is cached, so each call starts
// again from the file or from the editor text passed down. A missing summary or parsed module
// throws, while the typechecker's diagnostics are returned to the caller.
inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TESSEL_SOURCE_DIR) / "test/data/compile" / name;
}

struct Project {
  // Declared before the session, so it is destroyed after it.
  ScratchDir cache;
  std::shared_ptr<const GHC::HscEnvEq> session;

  explicit Project(std::vector<std::string> flags = {}) {
    GHC::Compat::HscEnv env;
    env.hsc_ghc = GHC::test::installedGhc();
    std::vector<std::string> argv = {"-hidir",
                                     (cache / "hi").string(),
                                     "-hiedir",
                                     (cache / "hie").string(),
                                     "-odir",
                                     (cache / "o").string(),
                                     "-i" + fixture("").string()};
    // The caller's flags go last, so they win where GHC lets the later switch decide.
    argv.insert(argv.end(), flags.begin(), flags.end());
    env.hsc_dflags = ghc::DynFlags::parse(argv, *env.hsc_ghc);
    // The package databases, as every real session has them.
    auto units = GHC::Compat::initUnitEnv(env.hsc_dflags, *env.hsc_ghc);
    // A failure is recorded but construction goes on, leaving hsc_unit_env unset.
    EXPECT_TRUE(units);
    if (units) env.hsc_unit_env = units.value();
    session = GHC::newHscEnvEqPreserveImportPaths(std::move(env), {});
  }

  ModSummaryResult summary(const std::filesystem::path& file,
                           const std::optional<std::string>& text = std::nullopt) const {
    auto r = getModSummaryFromImports(*session, file.string(), text);
    // Alternative 0 holds the diagnostics of a failure, alternative 1 the summary.
    if (auto* ds = std::get_if<0>(&r)) {
      ADD_FAILURE() << "no summary of " << file << ": "
                    << (ds->empty() ? "" : ds->front().diagnostic.message);
      throw std::runtime_error("no summary");
    }
    return std::get<1>(std::move(r));
  }

  ParsedModule parsed(const std::filesystem::path& file,
                      const std::optional<std::string>& text = std::nullopt) const {
    ModSummaryResult s = summary(file, text);
    // Parses in the summary's environment, not the project's. Diagnostics from this stage are
    // dropped; syntax errors reach a test through typecheckModule.
    auto [ds, pm] =
        parseModule(Types::IdeOptions{}, s.msrHscEnv->hscEnv(), file.string(), s.msrModSummary);
    if (!pm) throw std::runtime_error("no parsed module");
    return *pm;
  }

  std::pair<std::vector<Types::FileDiagnostic>, std::optional<TcModuleResult>>
  typecheck(const std::filesystem::path& file, bool defer,
            const std::optional<std::string>& text = std::nullopt,
            const CompileOptions& helpers = {}, const GHC::Compat::HscEnv* deps = nullptr) const {
    ParsedModule pm = parsed(file, text);
    // A given dependency session replaces the project's own; the two are not merged here.
    return typecheckModule(Types::IdeDefer{defer}, deps ? *deps : session->hscEnv(), helpers, pm);
  }
};

inline std::vector<Types::FileDiagnostic> shown(const std::vector<Types::FileDiagnostic>& ds) {
  std::vector<Types::FileDiagnostic> out;
  for (const auto& d : ds)
    if (d.visibility == Types::ShowDiagnostic::ShowDiag) out.push_back(d);
  return out;
}

} // namespace Ruvudizaraz::ODU::Core::Compile::test
