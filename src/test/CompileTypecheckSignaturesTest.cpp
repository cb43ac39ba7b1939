// The compile step's forced missing-signature warnings on a fixture compiled
// by the installed GHC: every one is kept whatever the module's switches
// (its header's that would undo them included), and the diagnostics shown
// are those GHC reports with the module's own switches alone.
#include "CompileTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/TypecheckSignatures.hpp"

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

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
