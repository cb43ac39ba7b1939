// The phase marks of GHC's -ddump-timings output and the diagnostic source
// each phase gives a failure or a warning. The marks are lines GHC 9.0.2
// wrote (ghc -c -ddump-json -ddump-timings); the decoder reads them as it
// reads every compile's output.
#include "Ruvudizaraz/ODU/Core/Compile/Phase.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

// Decodes one line of output with the decoder real compiles use. EXPECT_TRUE records a line that
// fails to decode but lets the test go on, so an empty message is returned instead of
// dereferencing an empty optional.
ghc::GhcMessage decoded(const std::string& line) {
  auto m = ghc::decodeJsonMessage(line);
  EXPECT_TRUE(m) << line;
  return m ? *m : ghc::GhcMessage{};
}

// A phase's start mark has severity SevInfo and the text "*** Parser [M]:". The text is pasted
// into the JSON unescaped, so it must hold no quotes or backslashes.
std::string infoLine(const std::string& doc) {
  return R"({"span": null,"doc": ")" + doc + R"(","severity": "SevInfo","reason": null})";
}
// A phase's end mark has severity SevOutput and carries its alloc and time figures. Ordinary
// output shares this severity, so the text has to tell the two apart.
std::string outputLine(const std::string& doc) {
  return R"({"span": null,"doc": ")" + doc + R"(","severity": "SevOutput","reason": null})";
}

TEST(CompilePhase, MarksAreTakenOutAndTheLastIsKept) {
  std::vector<ghc::GhcMessage> ms = {
      decoded(infoLine("*** initializing unit database:")),
      decoded(outputLine("initializing unit database: alloc=8218120 time=24.250")),
      decoded(infoLine("*** Parser [M]:")),
      decoded(outputLine("Parser [M]: alloc=216648 time=1.275")),
      decoded(infoLine("*** Desugar [M]:")),
      decoded(outputLine("Desugar [M]: alloc=91392 time=0.211")),
      decoded(R"({"span": {"file": "M.hs","startLine": 3,"startCol": 1,"endLine": 3,"endCol": 15},)"
              R"("doc": "Pattern match(es) are non-exhaustive","severity": "SevWarning",)"
              R"("reason": "Opt_WarnIncompletePatterns"})"),
      decoded(infoLine("*** systool:as:")),
      // Not a mark: plain output that happens to end in a colon.
      decoded(outputLine("Result:")),
  };
  // The vector is edited in place: of nine messages the seven marks go, and the warning and
  // "Result:" stay in their order. The false says that systool:as started but no end mark
  // followed.
  auto last = takePhaseMarks(ms);
  EXPECT_EQ(last, (PhaseMark{"systool:as", false}));
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].warningFlag, "incomplete-patterns");
  EXPECT_EQ(ms[1].text, "Result:");

  // Without any mark the answer is nullopt, which failureSource accepts as its first argument.
  std::vector<ghc::GhcMessage> none = {decoded(outputLine("Result:"))};
  EXPECT_EQ(takePhaseMarks(none), std::nullopt);
}

TEST(CompilePhase, FailureSourcesByThePhaseTheCompileStoppedIn) {
  ghc::DynFlags plain;
  ghc::DynFlags plugins;
  // Plugins matter in one row below: the unit database phase has ended, an exception came and a
  // plugin is set. The two rows after it drop the plugin, then the end mark, and each falls back
  // to "typecheck".
  plugins.generalFlags = {"-fplugin=Foo"};
  struct Case {
    std::optional<PhaseMark> last;
    bool exception;
    const ghc::DynFlags* settings;
    std::string source;
  };
  // Phases are named without their module, "Parser" rather than "Parser [M]"; the bool is true
  // once the end mark was seen.
  const std::vector<Case> cases = {
      {std::nullopt, false, &plain, "typecheck"},
      {PhaseMark{"initializing unit database", true}, true, &plugins,
       "typecheck (initialize plugins)"},
      {PhaseMark{"initializing unit database", true}, true, &plain, "typecheck"},
      {PhaseMark{"initializing unit database", false}, true, &plugins, "typecheck"},
      {PhaseMark{"Parser", false}, false, &plain, "typecheck"},
      {PhaseMark{"Renamer/typechecker", false}, false, &plain, "typecheck"},
      {PhaseMark{"Renamer/typechecker", false}, true, &plain, "typecheck"},
      // Its errors are written after its end mark; an exception there is
      // the extended interface's, which GHC writes next.
      {PhaseMark{"Renamer/typechecker", true}, false, &plain, "typecheck"},
      {PhaseMark{"Renamer/typechecker", true}, true, &plain, "extended interface generation"},
      {PhaseMark{"Desugar", true}, false, &plain, "compile"},
      {PhaseMark{"Simplifier", false}, true, &plain, "compile"},
      {PhaseMark{"CorePrep", true}, false, &plain, "compile"},
      {PhaseMark{"CodeGen", false}, true, &plain, "object"},
      {PhaseMark{"systool:as", false}, false, &plain, "object"},
      {PhaseMark{"systool:cc", true}, true, &plain, "object"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureSource(c.last, c.exception, *c.settings), c.source)
        << (c.last ? c.last->phase : "no mark") << (c.exception ? " exception" : "");
}

// Flags are spelled as the decoder gives them, without "-W". The first three are warnings GHC's
// desugarer raises, hence "compile"; the others, and a warning with no flag, count as the
// typechecker's.
TEST(CompilePhase, WarningSourcesByFlag) {
  EXPECT_EQ(warningSource(std::string("incomplete-patterns")), "compile");
  EXPECT_EQ(warningSource(std::string("overlapping-patterns")), "compile");
  EXPECT_EQ(warningSource(std::string("unused-do-bind")), "compile");
  EXPECT_EQ(warningSource(std::string("unused-local-binds")), "typecheck");
  EXPECT_EQ(warningSource(std::string("deferred-type-errors")), "typecheck");
  EXPECT_EQ(warningSource(std::nullopt), "typecheck");
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
