// Warning capture over real compiles of three-line modules by the installed
// GHC: codes, severities, reasons and order.
#include "GHCTestSupport.hpp"
#include "Ruvudizaraz/ODU/GHC/Warnings.hpp"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace Ruvudizaraz::ODU::GHC {
namespace {

using Compat::HscEnv;

// Builds a session around the installed GHC, which has to be found, since it is dereferenced to
// parse the flags. With -fno-code a compile stops short of generating code, and whatever it still
// writes goes to the scratch directory.
HscEnv sessionFor(const test::ScratchDir& out, std::vector<std::string> flags) {
  HscEnv env;
  env.hsc_ghc = test::installedGhc();
  // The fixed flags go in front, so {"-Wall"} is parsed as -fno-code, -outputdir, the directory,
  // -Wall. GHC reads flags from left to right, so a test's own flags have the last word.
  flags.insert(flags.begin(), {"-fno-code", "-outputdir", out.path().string()});
  env.hsc_dflags = ghc::DynFlags::parse(flags, *env.hsc_ghc);
  return env;
}

struct Expected {
  std::optional<std::string> code;
  lsp::DiagnosticSeverity severity;
  lsp::UInt line;
};

TEST(GHCWarnings, CodesAndOrderOfThreeLineModules) {
  struct Case {
    std::string module;
    std::vector<std::string> flags;
    std::vector<Expected> expected;
  };
  using S = lsp::DiagnosticSeverity;
  // The expected lists are in capture order, so two warnings on one line have a fixed order too: f
  // = 1 reports its missing signature before its defaulted type. The third case turns a single
  // flag into an error and leaves the unused import beside it a warning.
  std::vector<Case> cases = {
      {"module A where\nimport Data.List\nf = 1\n",
       {"-Wall"},
       {{"-Wunused-imports", S::Warning, 1},
        {"-Wmissing-signatures", S::Warning, 2},
        {"-Wtype-defaults", S::Warning, 2}}},
      {"module A where\nx :: Int\nx = True\n",
       {"-fdefer-type-errors"},
       {{"-Wdeferred-type-errors", S::Warning, 2}}},
      {"module A where\nimport Data.Maybe\ng x = x\n",
       {"-Wall", "-Werror=missing-signatures"},
       {{"-Wunused-imports", S::Warning, 1}, {"-Wmissing-signatures", S::Error, 2}}},
      {"module A where\nh :: Int\nh = nowhere\n", {"-Wall"}, {{std::nullopt, S::Error, 2}}},
  };
  for (const auto& c : cases) {
    test::ScratchDir out;
    test::writeFile(out / "A.hs", c.module);
    int baseSaw = 0;
    HscEnv env = sessionFor(out, c.flags);
    // The counter is installed before the hook sees the session, so it stands for a log action
    // that was already there.
    env.hsc_logger.base = [&](auto&&...) { ++baseSaw; };
    // The label given here comes back as the source of each diagnostic. Messages are captured
    // through the transformed session, so the compile has to run on hook(env) and not on env.
    auto [warnings, run] = withWarnings("typecheck", [&](const EnvTransformer& hook) {
      return Compat::compileOneShot(hook(env), out / "A.hs");
    });
    EXPECT_EQ(baseSaw, 0) << "the hook keeps captured messages from older actions";
    // Stops the test on a wrong count, because the loop below indexes the expected list by the
    // position of the warning.
    ASSERT_EQ(warnings.size(), c.expected.size()) << c.module;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      const auto& [reason, d] = warnings[i];
      const auto& e = c.expected[i];
      // The reason is dereferenced further down, so a missing one ends the test here.
      ASSERT_TRUE(reason);
      EXPECT_EQ(d.diagnostic.code, e.code ? std::optional<lsp::DiagnosticCode>(*e.code)
                                          : std::optional<lsp::DiagnosticCode>())
          << c.module << " #" << i;
      EXPECT_EQ(d.diagnostic.severity, e.severity) << c.module << " #" << i;
      EXPECT_EQ(d.diagnostic.range.start.line, e.line);
      EXPECT_EQ(d.diagnostic.source, "typecheck");
      EXPECT_EQ(d.file, Types::toNormalizedFilePathPrime((out / "A.hs").string()));
      // The reason is checked apart from the severity: the signature warning raised by -Werror= is
      // an Error and still has to be a WarningWithFlag. The out-of-scope name has no flag behind
      // it, so it has neither a code nor a flag in its reason.
      if (e.code)
        EXPECT_TRUE(std::holds_alternative<Compat::reason::WarningWithFlag>(*reason));
      else
        EXPECT_TRUE(std::holds_alternative<Compat::reason::ErrorWithoutFlag>(*reason));
    }
  }
}

// Several sessions transformed in one call feed one capture, in the order
// their messages were logged; a session that logs nothing adds nothing.
TEST(GHCWarnings, OneCaptureAcrossSessions) {
  test::ScratchDir out;
  test::writeFile(out / "M1.hs", "module M1 where\nimport Data.List\n");
  test::writeFile(out / "M2.hs", "module M2 where\nimport Data.Char\n");
  // M3 uses no imports and has a signature, so it logs nothing under either set of flags below.
  test::writeFile(out / "M3.hs", "module M3 where\nx :: Int\nx = 1\n");
  auto [warnings, value] = withWarnings("typecheck", [&](const EnvTransformer& hook) {
    HscEnv env = sessionFor(out, {"-Wunused-imports"});
    // M2 is compiled last and the silent M3 between the other two, so the result must be
    // Data.List, then Data.Char, with no entry for M3.
    for (const char* m : {"M1.hs", "M3.hs", "M2.hs"})
      Compat::compileOneShot(hook(env), out / m);
    return 42;
  });
  EXPECT_EQ(value, 42);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].second.diagnostic.message.find("Data.List"), std::string::npos);
  EXPECT_NE(warnings[1].second.diagnostic.message.find("Data.Char"), std::string::npos);

  // A second capture has to start empty: the two warnings of the first must not turn up here.
  auto [none, v2] = withWarnings("typecheck", [&](const EnvTransformer& hook) {
    return Compat::compileOneShot(hook(sessionFor(out, {"-Wall"})), out / "M3.hs").succeeded();
  });
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(v2);
}

// Compiles on several threads feed one capture without losing a message.
TEST(GHCWarnings, ConcurrentCompilesFeedOneCapture) {
  test::ScratchDir out;
  const std::vector<std::string> mods = {"C1", "C2", "C3", "C4"};
  for (const auto& m : mods)
    test::writeFile(out / (m + ".hs"), "module " + m + " where\nimport Data.List\n");
  auto [warnings, value] = withWarnings("typecheck", [&](const EnvTransformer& hook) {
    // The hook is applied once and the threads share the one transformed session, unlike the test
    // above, which transforms it for each module.
    HscEnv env = hook(sessionFor(out, {"-Wunused-imports"}));
    // Declared after env, so it is destroyed first: each jthread joins while the session still
    // exists, and the action ends only when the compiles have.
    std::vector<std::jthread> threads;
    for (const auto& m : mods)
      threads.emplace_back([&, m] { Compat::compileOneShot(env, out / (m + ".hs")); });
    return threads.size();
  });
  EXPECT_EQ(value, mods.size());
  ASSERT_EQ(warnings.size(), mods.size());
  // The threads may log in any order, so paths are compared as a set. Four messages from four
  // different files mean that each module reported exactly once.
  std::set<std::string> files;
  for (const auto& [reason, d] : warnings)
    files.insert(d.file.path);
  EXPECT_EQ(files.size(), mods.size());
}

// The session's settings decide severities: a flag switched off is not
// captured, -Werror makes an unflagged warning an error.
TEST(GHCWarnings, SeverityFollowsTheSessionSettings) {
  ghc::Interner in;
  ghc::SrcSpan at = ghc::RealSrcSpan{in.intern("A.hs"), 1, 1, 1, 2};
  auto probe = test::installedGhc();
  auto flags = [&](std::vector<std::string> v) { return ghc::DynFlags::parse(v, *probe); };
  using Compat::mkWarnMsg;
  namespace r = Compat::reason;
  auto unused = r::WarningWithFlag{"Opt_WarnUnusedImports"};
  // Builds a warning with the given reason and keeps just its severity; the span and the text "d"
  // are fillers. An empty reason stands for a warning that gives none.
  auto sev = [&](const ghc::DynFlags& f, std::optional<Compat::DiagnosticReason> why) {
    return mkWarnMsg(f, why, at, Compat::NamePprCtx::AlwaysQualify, "d").errMsgSeverity;
  };
  EXPECT_EQ(sev(flags({"-Wall", "-Wno-unused-imports"}), unused), Severity::SevIgnore);
  EXPECT_EQ(sev(flags({"-w"}), unused), Severity::SevIgnore);
  EXPECT_EQ(sev(flags({"-Werror"}), unused), Severity::SevError);
  // The later -Wwarn=unused-imports takes this one flag back out of -Werror.
  EXPECT_EQ(sev(flags({"-Werror", "-Wwarn=unused-imports"}), unused), Severity::SevWarning);
  EXPECT_EQ(sev(flags({}), unused), Severity::SevWarning);
  EXPECT_EQ(sev(flags({"-Werror"}), std::nullopt), Severity::SevError);
  EXPECT_EQ(sev(flags({}), std::nullopt), Severity::SevWarning);
  EXPECT_EQ(sev(flags({}), r::WarningWithoutFlag{}), Severity::SevWarning);
  // An error stays an error: -Wwarn lowers warnings that were made fatal, not errors proper.
  EXPECT_EQ(sev(flags({"-Wwarn"}), r::ErrorWithoutFlag{}), Severity::SevError);
}

} // namespace
} // namespace Ruvudizaraz::ODU::GHC
