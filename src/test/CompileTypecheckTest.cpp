// The compile step on fixture modules compiled by the installed GHC: type
// errors with and without deferral, parse errors, a header's -Werror, a
// header's -w under deferral, the outputs published into the cache, and the
// compiler's messages logged once.
#include "CompileTestSupport.hpp"

#include <gtest/gtest.h>
#include <set>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

using test::fixture;
using test::Project;

// Runs fixture files and edited texts through the compile step and checks the diagnostics, the
// result and the files written. Most tests go through Project, which parses and then typechecks;
// the logging test calls compileModule directly because it has to install its own logger.
// Diagnostic lines count from zero, while GHC's spans count from one, so expected lines are one
// less than in the source. The last two tests need no compiler and check the text rewriting behind
// the severity and header handling.
TEST(CompileTypecheck, TypeErrorDeferredIsAnErrorWithAResultAndWithoutDeferralOnlyAnError) {
  Project p;
  auto [deferredDs, deferred] = p.typecheck(fixture("TypeError.hs"), true);
  ASSERT_TRUE(deferred) << "a deferred type error still typechecks the module";
  EXPECT_TRUE(deferred->tmrDeferredError);
  ASSERT_EQ(deferredDs.size(), 1u);
  const auto& d = deferredDs[0].diagnostic;
  // GHC itself reports a deferred type error as a warning; the step raises it to an error, while
  // the code keeps naming the warning flag.
  EXPECT_EQ(d.severity, lsp::DiagnosticSeverity::Error);
  EXPECT_EQ(d.source, "typecheck");
  EXPECT_EQ(d.code, std::optional<lsp::DiagnosticCode>("-Wdeferred-type-errors"));
  EXPECT_NE(d.message.find("Couldn't match"), std::string::npos) << d.message;
  // Zero-based, so this is the fourth line of the fixture.
  EXPECT_EQ(d.range.start.line, 3u);
  EXPECT_EQ(deferredDs[0].visibility, Types::ShowDiagnostic::ShowDiag);
  const auto& compiled = *deferred->tmrTypechecked.get();
  ASSERT_TRUE(compiled.hiFile);
  EXPECT_TRUE(std::filesystem::exists(*compiled.hiFile));
  EXPECT_EQ(compiled.hiFile->parent_path(), p.cache / "hi") << "published into the cache";
  ASSERT_TRUE(compiled.iface);
  ASSERT_TRUE(compiled.hieFile);
  EXPECT_EQ(*compiled.hieFile, p.cache / "hie" / "TypeError.hie");
  EXPECT_TRUE(deferred->tmrRenamed.get());

  // The same project is used again, so the cache already holds an interface from the deferred run.
  // The compile must fail all the same and not answer from that earlier output.
  auto [ds, result] = p.typecheck(fixture("TypeError.hs"), false);
  EXPECT_FALSE(result);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].diagnostic.severity, lsp::DiagnosticSeverity::Error);
  EXPECT_EQ(ds[0].diagnostic.source, "typecheck");
  // Without deferral this is a plain error with no warning flag behind it, so there is no code to
  // report.
  EXPECT_FALSE(ds[0].diagnostic.code);
  EXPECT_EQ(ds[0].diagnostic.range.start.line, 3u);
}

TEST(CompileTypecheck, SyntaxErrorsAreParserDiagnostics) {
  Project p;
  // Deferral is on, yet there is no result: it covers type errors, and a file that does not parse
  // has nothing to defer.
  auto [ds, result] = p.typecheck(fixture("ParseError.hs"), true);
  EXPECT_FALSE(result);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].diagnostic.source, "parser");
  EXPECT_EQ(ds[0].diagnostic.severity, lsp::DiagnosticSeverity::Error);
  EXPECT_EQ(ds[0].diagnostic.range.start.line, 2u);
  EXPECT_EQ(ds[0].file, Types::toNormalizedFilePathPrime(fixture("ParseError.hs").string()));
}

TEST(CompileTypecheck, HeaderWerrorShowsWarningsAsErrorsAndStillWritesTheInterface) {
  Project p;
  auto [ds, result] = p.typecheck(fixture("Werror.hs"), true);
  ASSERT_TRUE(result) << "the module's own -Werror must not cost it its interface";
  ASSERT_EQ(ds.size(), 1u);
  const auto& d = ds[0].diagnostic;
  EXPECT_EQ(d.code, std::optional<lsp::DiagnosticCode>("-Wunused-imports"));
  EXPECT_EQ(d.severity, lsp::DiagnosticSeverity::Error);
  // An unused import keeps its tag even though its severity was raised to an error.
  EXPECT_EQ(d.tags,
            std::optional<std::vector<lsp::DiagnosticTag>>({lsp::DiagnosticTag::Unnecessary}));
  EXPECT_EQ(d.range.start.line, 3u) << "blanking the switch kept every position";
  EXPECT_FALSE(result->tmrDeferredError);
  EXPECT_TRUE(std::filesystem::exists(p.cache / "hi" / "Werror.hi"));
  // The file on disk is untouched: the compile read a copy.
  EXPECT_NE(GHC::test::readFile(fixture("Werror.hs")).find("-Werror"), std::string::npos);
}

TEST(CompileTypecheck, HeaderSilenceHidesWarningsButNotDeferredErrors) {
  Project p;
  auto [ds, result] = p.typecheck(fixture("Quiet.hs"), true);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->tmrDeferredError);
  // The full list may also hold hidden diagnostics, so the count is taken after filtering by
  // visibility.
  auto visible = test::shown(ds);
  ASSERT_EQ(visible.size(), 1u) << "the module's -w keeps its other warnings hidden";
  EXPECT_EQ(visible[0].diagnostic.code,
            std::optional<lsp::DiagnosticCode>("-Wdeferred-type-errors"));
  EXPECT_EQ(visible[0].diagnostic.severity, lsp::DiagnosticSeverity::Error);
}

TEST(CompileTypecheck, EditorTextIsCompiledInPlaceOfTheFile) {
  Project p;
  // The mismatch is on the seventh line of this text, zero-based 6, whereas the file on disk has
  // its error at 3. The reported line thus shows which of the two was compiled.
  std::string edited = "module TypeError where\n\nx :: Int\nx = 1\n\ny :: Bool\ny = 'c'\n";
  auto [ds, result] = p.typecheck(fixture("TypeError.hs"), false, edited);
  EXPECT_FALSE(result);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].diagnostic.range.start.line, 6u);
  EXPECT_EQ(ds[0].file, Types::toNormalizedFilePathPrime(fixture("TypeError.hs").string()))
      << "the copy's spans name the real file";
}

// The pattern-match checker runs in the desugarer, which GHC 9.0 runs also
// under -fno-code: its warnings are the compile step's diagnostics.
TEST(CompileTypecheck, IncompletePatternWarningsAreReported) {
  Project p;
  std::string text = "{-# OPTIONS_GHC -Wincomplete-patterns #-}\nmodule TypeError where\n\n"
                     "f :: Bool -> Int\nf True = 1\n";
  auto [ds, result] = p.typecheck(fixture("TypeError.hs"), false, text);
  ASSERT_TRUE(result);
  ASSERT_EQ(ds.size(), 1u);
  const auto& d = ds[0].diagnostic;
  EXPECT_EQ(d.code, std::optional<lsp::DiagnosticCode>("-Wincomplete-patterns"));
  EXPECT_EQ(d.severity, lsp::DiagnosticSeverity::Warning);
  EXPECT_EQ(d.range.start.line, 4u);
  EXPECT_NE(d.message.find("Pattern match(es) are non-exhaustive"), std::string::npos) << d.message;
}

// Every compile parses documentation comments; a misplaced one is warned of
// only where the module's own settings, the session's or its header's, ask
// GHC to parse them, as a plain `ghc -c` with those settings warns.
TEST(CompileTypecheck, MisplacedDocumentationIsWarnedOfOnlyWhereTheModuleParsesIt) {
  // The flags vary whether documentation is parsed by the session; the second fixture leaves that
  // to its header. In the third case the later -no-haddock undoes -haddock.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Misplaced.hs", {"-Winvalid-haddock"}},
      {"Misplaced.hs", {"-Winvalid-haddock", "-haddock"}},
      {"Misplaced.hs", {"-Winvalid-haddock", "-haddock", "-no-haddock"}},
      {"MisplacedDocs.hs", {}},
      {"MisplacedDocs.hs", {"-no-haddock"}},
  };
  for (const auto& [name, flags] : cases) {
    std::string label = name + ":";
    for (const auto& f : flags)
      label += " " + f;
    const auto file = fixture(name);
    Project p(flags);
    auto [ds, result] = p.typecheck(file, false);
    ASSERT_TRUE(result) << label;
    GHC::test::ScratchDir out;
    // The reference run: the same file and flags through the installed GHC, written to a separate
    // directory.
    auto run = GHC::test::compileFile(file, out, flags);
    // Sets ignore order and repeats, so what is compared is which warning appears on which line.
    std::set<std::pair<unsigned, std::string>> ghc, ours; // line, code
    for (const auto& m : run.messages)
      if (m.span && m.warningFlag) ghc.emplace(m.span->startLine - 1, "-W" + *m.warningFlag);
    // Just the visible diagnostics are compared, since hidden ones are by design absent from GHC's
    // own report.
    for (const auto& d : test::shown(ds))
      if (d.diagnostic.code)
        ours.emplace(d.diagnostic.range.start.line, std::get<std::string>(*d.diagnostic.code));
    EXPECT_EQ(ours, ghc) << label;
    const bool warned = ghc.count({name == "Misplaced.hs" ? 4u : 5u, "-Winvalid-haddock"});
    // Guards against both sets being equal because both are empty. Misplaced.hs warns just in the
    // case with two flags, where -haddock is in force; MisplacedDocs.hs warns even under the
    // session's -no-haddock. The test on the number of flags ties this line to the table above, so
    // a new case there may need a change here.
    EXPECT_EQ(warned, name == "MisplacedDocs.hs" || flags.size() == 2) << label;
  }
}

// The step answers each of the compiler's messages once, as a value, and
// logs none, also when one run makes object code of both ways.
TEST(CompileTypecheck, CompilerMessagesAreAnsweredOnceWithOrWithoutObjectCode) {
  for (bool objectCode : {false, true}) {
    SCOPED_TRACE(objectCode ? "object code" : "interface only");
    Project p;
    auto summary = p.summary(fixture("Werror.hs")).msrModSummary;
    // The environment is prepared by hand, with the summary's flags set on it, so that the logger
    // can be replaced before the compile.
    auto env = GHC::Compat::hscSetFlags(summary->ms_hspp_opts, p.session->hscEnv());
    int logged = 0;
    // Counts any call to the base logger and passes nothing on. The counter is captured by
    // reference and must outlive the compile.
    env.hsc_logger.base = [&](auto&&...) { ++logged; };
    CompileOptions o;
    o.objectCode = objectCode;
    auto step = compileModule(env, *summary, o);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const CompileResult>>(step.outcome));
    // The dynamic object exists exactly when object code was asked for.
    EXPECT_EQ(objectCode, bool(std::get<0>(step.outcome)->dynObjectFile));
    EXPECT_EQ(logged, 0);
    // One message in both passes: building the static and the dynamic object must not report the
    // unused import twice.
    ASSERT_EQ(step.messages.size(), 1u);
    EXPECT_NE(step.messages[0].text.find("Data.List"), std::string::npos) << step.messages[0].text;
  }
}

TEST(CompileDiagnostics, PromoteWarningToError) {
  struct Case {
    std::string message, expected;
  };
  // The marker is a colon, a space and "warning:" together. Every occurrence is replaced, not just
  // the first, and text that has the word without the leading colon stays as it is.
  std::vector<Case> cases = {
      {"a: warning: b: warning: c", "a: error: b: error: c"},
      {": warning:x: warning:", ": error:x: error:"},
      {"no marker, a warning", "no marker, a warning"},
      {"warning: without the colon before", "warning: without the colon before"},
  };
  for (const auto& c : cases) {
    Types::FileDiagnostic d;
    d.diagnostic.message = c.message;
    d.diagnostic.source = "typecheck";
    d.diagnostic.tags = std::vector{lsp::DiagnosticTag::Unnecessary};
    auto out = promoteWarningToError(d);
    EXPECT_EQ(out.diagnostic.message, c.expected);
    EXPECT_EQ(out.diagnostic.severity, lsp::DiagnosticSeverity::Error);
    // Promotion changes the message and the severity; tags and source are carried over.
    EXPECT_EQ(out.diagnostic.tags, d.diagnostic.tags);
    EXPECT_EQ(out.diagnostic.source, d.diagnostic.source);
  }
}

TEST(CompileDiagnostics, BlankingKeepsPositionsAndRecordsFatalWarnings) {
  std::string text = "{-# OPTIONS_GHC -Wall -Werror=unused-imports -w #-}\n"
                     "{-# LANGUAGE CPP #-}\nmodule M where\n-- -Werror in a comment\n";
  BlankedHeader b = blankHeaderWarningFlags(text);
  EXPECT_TRUE(b.changed);
  // Equal length is what keeps later positions valid: switches are overwritten with spaces, not
  // removed.
  ASSERT_EQ(b.text.size(), text.size());
  // -Werror=unused-imports is 22 characters and -w is 2, so they become that many spaces, with the
  // single space between them kept. -Wall stays.
  std::string firstLine =
      "{-# OPTIONS_GHC -Wall " + std::string(22, ' ') + " " + std::string(2, ' ') + " #-}\n";
  EXPECT_EQ(b.text, firstLine + text.substr(firstLine.size()));
  EXPECT_NE(b.text.find("-- -Werror in a comment"), std::string::npos);
  // Only a named warning was made fatal, so the general switch stays off and other warnings, such
  // as missing-signatures, are not fatal.
  EXPECT_FALSE(b.fatal.all);
  EXPECT_TRUE(b.fatal.fatal("unused-imports"));
  EXPECT_FALSE(b.fatal.fatal("missing-signatures"));
  EXPECT_FALSE(blankHeaderWarningFlags("module M where\n").changed);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
