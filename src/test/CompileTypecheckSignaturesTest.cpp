// The compile step's forced missing-signature warnings on a fixture compiled
// by the installed GHC: every one is kept whatever the module's switches
// (its header's that would undo them included), and the diagnostics shown
// are those GHC reports with the module's own switches alone.
#include "CompileTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/TypecheckSignatures.hpp"

#include <array>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

using test::fixture;
using test::Project;

using Shown = std::set<std::tuple<unsigned, std::string, std::string>>; // line, code, text

TEST(CompileTypecheckSignatures, EveryWarningIsKeptAndOnlyTheModulesOwnAreShown) {
  // Unsigned's header switches pattern synonyms' warnings off,
  // UnsignedEverything's switches -Weverything (exported names only) on.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Unsigned.hs", {}},
      {"Unsigned.hs", {"-Wall"}},
      {"Unsigned.hs", {"-Weverything"}},
      {"Unsigned.hs", {"-Wmissing-exported-signatures"}},
      {"Unsigned.hs", {"-Wall", "-w"}},
      {"Unsigned.hs", {"-Wall", "-Wno-missing-signatures"}},
      {"Unsigned.hs", {"-Werror=missing-signatures"}},
      {"UnsignedEverything.hs", {}},
      {"UnsignedEverything.hs", {"-Wno-missing-exported-signatures"}},
  };
  for (const auto& [name, flags] : cases) {
    const auto file = fixture(name);
    std::string label = name + ":";
    for (const auto& f : flags)
      label += " " + f;
    Project p(flags);
    auto [ds, result] = p.typecheck(file, true);
    ASSERT_TRUE(result) << label;

    std::vector<std::string> kept;
    for (const auto& d : result->tmrTypechecked.get()->missingSignatures) {
      auto w = parseSignatureWarning(d.diagnostic.message);
      ASSERT_TRUE(w) << d.diagnostic.message;
      kept.push_back(w->name);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"shown", "hidden", "Pair"}))
        << label << ": every unsigned top-level name of the module";

    GHC::test::ScratchDir out;
    auto run = GHC::test::compileFile(file, out, flags);
    Shown ghc, ours;
    for (const auto& m : run.messages)
      if (m.span && m.warningFlag)
        ghc.emplace(m.span->startLine - 1, "-W" + *m.warningFlag, m.text);
    for (const auto& d : test::shown(ds))
      if (d.file.path == file.string() && d.diagnostic.code)
        ours.emplace(d.diagnostic.range.start.line, std::get<std::string>(*d.diagnostic.code),
                     d.diagnostic.message);
    EXPECT_EQ(ours, ghc) << label;
  }
}

TEST(CompileTypecheckSignatures, TheFlagNamedIsTheOneEachCompilerNames) {
  // As each compiler reports an exported and an unexported binding and
  // pattern synonym under these switches: 9.0 lets missing-exported-signatures
  // narrow every warning to exported names, 9.6 lets missing-signatures win
  // and has an exported-only switch for pattern synonyms too.
  struct Case {
    std::string version;
    std::vector<std::string> flags;
    // binding exported, binding not, pattern synonym exported, not ("" none)
    std::array<std::string, 4> reasons;
  };
  const std::string all = "Opt_WarnMissingSignatures", exp = "Opt_WarnMissingExportedSignatures",
                    ps = "Opt_WarnMissingPatternSynonymSignatures",
                    eps = "Opt_WarnMissingExportedPatternSynonymSignatures";
  const std::vector<Case> cases = {
      {"9.6.6", {"-Wmissing-signatures"}, {all, all, "", ""}},
      {"9.6.6", {"-Wmissing-exported-signatures"}, {exp, "", "", ""}},
      {"9.6.6", {"-Wmissing-exported-signatures", "-Wmissing-signatures"}, {all, all, "", ""}},
      {"9.6.6", {"-Wmissing-signatures", "-Wmissing-exported-signatures"}, {all, all, "", ""}},
      {"9.6.6", {"-Wall"}, {all, all, ps, ps}},
      {"9.6.6", {"-Weverything"}, {all, all, ps, ps}},
      {"9.6.6", {"-Weverything", "-Wno-missing-signatures"}, {exp, "", ps, ps}},
      {"9.6.6", {"-Weverything", "-Wno-missing-pattern-synonym-signatures"}, {all, all, eps, ""}},
      {"9.6.6", {"-Wmissing-exported-pattern-synonym-signatures"}, {"", "", eps, ""}},
      {"9.6.6", {"-Wall", "-w"}, {"", "", "", ""}},
      {"9.0.2", {"-Weverything"}, {exp, "", exp, ""}},
      {"9.0.2", {"-Wall", "-Wmissing-exported-signatures"}, {exp, "", exp, ""}},
      {"9.0.2", {"-Wall"}, {all, all, all, all}},
      {"9.0.2", {"-Wmissing-pattern-synonym-signatures"}, {"", "", ps, ps}},
  };
  for (const auto& c : cases) {
    ghc::DynFlags own;
    own.compilerVersion = c.version;
    own.warningFlags = c.flags;
    std::array<std::string, 4> got;
    for (int i = 0; i < 4; ++i)
      got[static_cast<std::size_t>(i)] = ownSignatureReason(own, i >= 2, i % 2 == 0).value_or("");
    std::string label = c.version;
    for (const auto& f : c.flags)
      label += " " + f;
    EXPECT_EQ(got, c.reasons) << label;
  }
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
