// Compiler spans to LSP places and compiler failures to diagnostics, over real
// compiles of fixtures with tabs and characters outside the BMP.
#include "GHCTestSupport.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::GHC {
namespace {

using ghc::ppr::text;
using namespace ghcexception;

// The characters [from, to) of a UTF-8 line counted in UTF-16 units, as an
// LSP client counts them.
std::string utf16Slice(std::string_view line, std::uint32_t from, std::uint32_t to) {
  // Both positions become byte offsets first, because substr counts bytes. For a line that opens
  // with U+1D11E, two UTF-16 units and four UTF-8 bytes, the units [2, 3) are the bytes [4, 5).
  std::size_t a = ghc::utf16ToByteOffset(line, from), b = ghc::utf16ToByteOffset(line, to);
  return std::string(line.substr(a, b - a));
}

// Works for ranges within one line: the end character is applied to the start line, so the lines
// are compared first. The start line must exist in the text, since the lookup is dereferenced
// unchecked.
std::string coveredText(const std::string& text, const Range& r) {
  ghc::SourceLines lines(text);
  EXPECT_EQ(r.start.line, r.end.line);
  return utf16Slice(*lines.line(r.start.line), r.start.character, r.end.character);
}

// Each case is turned into diagnostics by diagFromGhcException and its text compared in full, line
// breaks included. Signal has two rows, so that a negative number is covered too.
TEST(GHCError, TheTenCompilerExceptionsAndTheirTexts) {
  ghc::DynFlags flags;
  const std::string report = "Please report this bug to the compiler authors.";
  struct Case {
    GhcException e;
    std::string expected;
  };
  // The expected texts fix the layout. UsageError and CmdLineError share one wording, and the
  // kinds with a document put it after a blank line. An empty string keeps its own line, which is
  // why PprProgramError shows three line breaks before "doc".
  std::vector<Case> cases = {
      {Signal{15}, "Signal: 15"},
      {Signal{-2}, "Signal: -2"},
      {UsageError{"s"}, "Unexpected usage error\ns\n"},
      {CmdLineError{"s"}, "Unexpected usage error\ns\n"},
      {Panic{"x"}, "Compilation Issue: x \n " + report},
      {PprPanic{"x", text("doc")}, "Compilation Issue\nx\n\ndoc\n" + report + "\n"},
      {Sorry{"x"}, "Unsupported feature: x"},
      {PprSorry{"x", text("doc")}, "Unsupported feature: \nx\n\ndoc\n"},
      {InstallationError{"x"}, "Installation error: x"},
      {ProgramError{"x"}, "Program error: x"},
      {PprProgramError{"", text("doc")}, "Program error:\n\n\ndoc\n"},
  };
  for (const auto& c : cases) {
    auto ds = diagFromGhcException("typecheck", flags, c.e);
    // Stops the test here on a wrong count, since the first element is read next.
    ASSERT_EQ(ds.size(), 1u);
    const auto& d = ds[0];
    EXPECT_EQ(d.diagnostic.message, c.expected) << "kind " << c.e.index();
    // These exceptions carry no span, so the diagnostic gets the placeholder path and range.
    EXPECT_EQ(d.file.path, Types::noFilePath);
    EXPECT_EQ(d.diagnostic.range, Types::noRange);
    EXPECT_EQ(d.diagnostic.severity, lsp::DiagnosticSeverity::Error);
    EXPECT_EQ(d.diagnostic.source, "typecheck");
    EXPECT_FALSE(d.diagnostic.code);
    EXPECT_EQ(d.visibility, Types::ShowDiagnostic::ShowDiag);
  }
}

// A tab and two characters outside the BMP precede the names GHC reports:
// the ranges must land on them in UTF-16, and convert back to GHC's spans.
TEST(GHCError, RangesAfterTabsAndAstralCharactersCoverTheReportedText) {
  // Compiles the fixture for real, converts the messages to diagnostics, cuts the source text with
  // each range and then converts the range back. A mistake in one direction shows up even if the
  // other direction would cancel it out.
  test::ScratchDir out;
  auto file = test::fixture("Tabs.hs");
  // Deferred, the out-of-scope name is a warning and the lexer's tab warning
  // is reported beside it.
  auto run = test::compileFile(file, out, {"-Wtabs", "-fdefer-out-of-scope-variables"});
  std::string source = test::readFile(file);

  ghc::Interner interner;
  DiskTexts texts;
  auto textOfFiles = texts.asTextOf();
  std::vector<MsgEnvelope> bag;
  for (const auto& m : run.messages)
    bag.push_back(toMsgEnvelope(interner, m));
  auto ds = diagFromErrMsgs(textOfFiles, "typecheck", {}, bag);
  // The loop pairs ds[i] with run.messages[i], which holds only if no message was dropped or split
  // on the way.
  ASSERT_EQ(ds.size(), run.messages.size());

  bool sawError = false, sawTab = false;
  ghc::SourceLines lines(source);
  for (std::size_t i = 0; i < ds.size(); ++i) {
    const auto& d = ds[i].diagnostic;
    EXPECT_EQ(ds[i].file, Types::toNormalizedFilePathPrime(file.string()));
    std::string covered = coveredText(source, d.range);
    // The warning flag tells which text to expect: the tab warning must cover the single tab
    // character, any other message the out-of-scope name.
    if (run.messages[i].warningFlag == "tabs") {
      EXPECT_EQ(covered, "\t");
      sawTab = true;
    } else {
      EXPECT_EQ(covered, "undefinedName");
      sawError = true;
    }
    // Back to the compiler's span through the same text.
    auto back = rangeToRealSrcSpan(&lines, interner, ds[i].file, d.range);
    // Each message of this run must have a span, as it is dereferenced without a check.
    const auto& s = *run.messages[i].span;
    // Compares the four numbers alone; the file was checked on the diagnostic above.
    EXPECT_EQ(std::tie(back.srcSpanStartLine, back.srcSpanStartCol, back.srcSpanEndLine,
                       back.srcSpanEndCol),
              std::tie(s.startLine, s.startCol, s.endLine, s.endCol));
  }
  // Without these two flags the loop would also pass when one of the two kinds of message was
  // absent.
  EXPECT_TRUE(sawError);
  EXPECT_TRUE(sawTab);
}

// Covers the step between the compiler's one-based places and LSP's zero-based ones, including the
// values that have no counterpart, and what the conversions answer for spans without a position.
TEST(GHCError, LineAndColumnArithmeticAtTheEdges) {
  ghc::Interner in;
  auto f = in.intern("A.hs");
  struct Case {
    std::int32_t line, col;
    Position expected;
  };
  // Both numbers drop by one, so 10:5 becomes (9, 4). A zero cannot go below zero in LSP, and it
  // becomes 2147483647, the largest value of a signed 32-bit integer.
  for (const auto& c : std::vector<Case>{
           {1, 1, {0, 0}}, {10, 5, {9, 4}}, {0, 3, {2147483647, 2}}, {3, 0, {2, 2147483647}}})
    EXPECT_EQ(realSrcLocToPosition(noTexts(), {f, c.line, c.col}), c.expected);

  auto p = Types::toNormalizedFilePathPrime("/x/A.hs");
  // The way back mirrors this: 2147483647 returns to 0, where a plain addition of one would
  // overflow 32 bits.
  EXPECT_EQ(positionToRealSrcLoc(nullptr, in, p, {2147483647, 0}).srcLocLine, 0);
  Range r{{3, 4}, {7, 9}};
  // With no text on either side the columns are just shifted by one, so (3, 4) goes to 4:5 and
  // back, and the round trip is exact.
  EXPECT_EQ(srcSpanToRange(noTexts(), rangeToSrcSpan(nullptr, in, p, r)), r);
  EXPECT_EQ(srcSpanToFilename(rangeToSrcSpan(nullptr, in, p, r)), p.path);
  EXPECT_EQ(realSrcSpanToRange(noTexts(), zeroSpan(f)), (Range{{0, 0}, {0, 0}}));

  // Spans read from the compiler's text form convert, when they fit.
  auto read = Types::readSrcSpan("A.hs:(3,5)-(4,9)");
  ASSERT_FALSE(read.empty());
  auto converted = toRealSrcSpan(in, read.front().first);
  ASSERT_TRUE(converted);
  // The end column is used as written: 9 becomes character 8, in the same way as the start column
  // 5 becomes 4.
  EXPECT_EQ(realSrcSpanToRange(noTexts(), *converted), (Range{{2, 4}, {3, 8}}));
  // The text parses, but the line does not fit a span's field, so the conversion yields nothing
  // instead of a wrapped number.
  EXPECT_FALSE(toRealSrcSpan(in, Types::readSrcSpan("A.hs:9223372036854775807:1").front().first));

  auto none = noSpan(in, "<Internal>");
  EXPECT_FALSE(srcSpanToRange(noTexts(), none));
  EXPECT_FALSE(srcSpanToLocation(noTexts(), none));
  EXPECT_FALSE(srcSpanToFilename(none));
  // A position gets a plain false for a span without a place, while the range query below returns
  // nullopt, which keeps "unknown" apart from "not contained".
  EXPECT_FALSE(isInsideSrcSpan(noTexts(), {0, 0}, none));
  EXPECT_EQ(spanContainsRange(noTexts(), none, r), std::nullopt);
}

// The span 2:5 to 4:3 is (1, 4) to (3, 2) in LSP terms, and all expectations below are read
// against those two ends.
TEST(GHCError, ContainmentIncludesBothEnds) {
  ghc::Interner in;
  ghc::SrcSpan s = ghc::RealSrcSpan{in.intern("A.hs"), 2, 5, 4, 3};
  struct Case {
    Position p;
    bool inside;
  };
  // Positions compare by line first, so on the middle line any character is inside, even 200. (3,
  // 2) is the end itself and counts as inside, while (1, 3) and (3, 3) miss by one character.
  for (const auto& c : std::vector<Case>{{{1, 4}, true},
                                         {{3, 2}, true},
                                         {{1, 3}, false},
                                         {{2, 0}, true},
                                         {{2, 200}, true},
                                         {{3, 3}, false}})
    EXPECT_EQ(isInsideSrcSpan(noTexts(), c.p, s), c.inside) << c.p.line << ":" << c.p.character;
  Range own = *srcSpanToRange(noTexts(), s);
  EXPECT_EQ(spanContainsRange(noTexts(), s, own), true);
  EXPECT_EQ(spanContainsRange(noTexts(), s, Range{{1, 3}, own.end}), false);
  // A backwards range is still contained, because (2, 0) and (1, 9) each lie between (1, 4) and
  // (3, 2).
  EXPECT_EQ(spanContainsRange(noTexts(), s, Range{{2, 0}, {1, 9}}), true);
  // A span whose end precedes its start contains nothing: (2, 0) would have to come after (3, 2)
  // and before (1, 4).
  ghc::SrcSpan inverted = ghc::RealSrcSpan{in.intern("A.hs"), 4, 3, 2, 5};
  EXPECT_FALSE(isInsideSrcSpan(noTexts(), {2, 0}, inverted));
}

TEST(GHCError, MessagesBecomeDiagnosticsUnlessIgnored) {
  ghc::Interner in;
  ghc::SrcSpan at = ghc::RealSrcSpan{in.intern("B.hs"), 3, 5, 3, 9};
  std::vector<MsgEnvelope> bag = {
      {at, {"ignored"}, Severity::SevIgnore},
      {at, {"w"}, Severity::SevWarning},
      {ghc::UnhelpfulSpan{}, {"first", "second\nmore"}, Severity::SevError},
      {ghc::RealSrcSpan{in.intern(""), 1, 1, 1, 2}, {"e"}, Severity::SevError}};
  auto ds = diagFromErrMsgs(noTexts(), "src", {}, bag);
  // Four envelopes give three diagnostics. The ignored one is dropped and the rest keep their
  // order, so ds[0] is the warning.
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(ds[0].diagnostic.range, (Range{{2, 4}, {2, 8}}));
  EXPECT_EQ(ds[0].diagnostic.severity, lsp::DiagnosticSeverity::Warning);
  EXPECT_FALSE(ds[0].diagnostic.code);
  // An error without a usable span is kept, with the placeholder path and range.
  EXPECT_EQ(ds[1].file.path, Types::noFilePath);
  EXPECT_EQ(ds[1].diagnostic.range, Types::noRange);
  // Several parts become a bulleted list, and the line break inside a part is followed by two
  // spaces so that "more" lines up under "second".
  EXPECT_EQ(ds[1].diagnostic.message, "\u2022 first\n\u2022 second\n  more");
  EXPECT_EQ(ds[2].file, Types::toNormalizedFilePathPrime(""));
  EXPECT_EQ(ds[2].diagnostic.range, (Range{{0, 0}, {0, 1}}));
  // An empty message still makes a diagnostic.
  auto one = diagFromString(noTexts(), "src", lsp::DiagnosticSeverity::Error, at, "");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].diagnostic.message, "");
}

// Real compiler runs: a command-line failure is a compiler exception, a type
// error a source error, a clean module the run itself.
TEST(GHCError, CompilerRunsAreCaughtAsDiagnostics) {
  test::ScratchDir out;
  test::writeFile(out / "Good.hs", "module Good where\nx :: Int\nx = 1\n");
  test::writeFile(out / "Bad.hs", "module Bad where\nx :: Int\nx = 'c'\n");
  ghc::Interner in;
  ghc::DynFlags flags;
  // The compile and its classification both run inside the callback, so that catchSrcErrors
  // handles whatever either of them throws.
  auto catchRun = [&](const std::string& file, std::vector<std::string> extra) {
    return catchSrcErrors<ghc::GhcRun>(flags, "typecheck", noTexts(), [&] {
      return classifyRun(in, test::compileFile(out / file, out, extra));
    });
  };

  auto good = catchRun("Good.hs", {});
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(good.value().succeeded());

  auto bad = catchRun("Bad.hs", {});
  ASSERT_FALSE(bad.ok());
  ASSERT_EQ(bad.error().size(), 1u);
  EXPECT_EQ(bad.error()[0].file, Types::toNormalizedFilePathPrime((out / "Bad.hs").string()));
  EXPECT_EQ(bad.error()[0].diagnostic.range.start, (Position{2, 4}));

  // Failures that are neither pass through unchanged.
  EXPECT_THROW(catchSrcErrors<int>(
                   flags, "typecheck", noTexts(),
                   []() -> CompilerResult<int> { throw std::ios_base::failure("disk gone"); }),
               std::ios_base::failure);

  // Good.hs compiled above, so the failure can come from the package flag alone.
  auto cmd = catchRun("Good.hs", {"-package", "no-such-package-anywhere"});
  ASSERT_FALSE(cmd.ok());
  ASSERT_EQ(cmd.error().size(), 1u);
  EXPECT_EQ(cmd.error()[0].file.path, Types::noFilePath);
  // rfind with position 0 matches at the very start or not at all, which makes this a prefix test.
  EXPECT_EQ(cmd.error()[0].diagnostic.message.rfind("Unexpected usage error\n", 0), 0u);
  EXPECT_NE(cmd.error()[0].diagnostic.message.find("no-such-package-anywhere"), std::string::npos);
}

} // namespace
} // namespace Ruvudizaraz::ODU::GHC
