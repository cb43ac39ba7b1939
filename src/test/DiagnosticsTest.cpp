// Tests of file diagnostics: the builders and the golden six-field
// renderings, plain and coloured.
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Types {
namespace {

const NormalizedFilePath& fileA() {
  static const NormalizedFilePath a = lsp::toNormalizedFilePath("/tmp/A.hs");
  return a;
}

// The builder has no parameters for range and visibility, so both are overwritten after it has
// filled in its defaults.
FileDiagnostic diag(lsp::Range range, std::optional<lsp::DiagnosticSeverity> sev,
                    std::optional<std::string> source, std::string message,
                    ShowDiagnostic vis = ShowDiagnostic::ShowDiag) {
  FileDiagnostic d = ideErrorWithSource(std::move(source), sev, fileA(), std::move(message));
  d.diagnostic.range = range;
  d.visibility = vis;
  return d;
}

TEST(Diagnostics, BuildersFillTheDocumentedFields) {
  FileDiagnostic e = ideErrorText(fileA(), "Boom");
  EXPECT_EQ(e.file, fileA());
  EXPECT_EQ(e.visibility, ShowDiagnostic::ShowDiag);
  // Starts from an empty diagnostic and sets just these four fields. The whole struct is compared,
  // so a builder that filled in one more field would fail the test.
  lsp::Diagnostic expected;
  expected.range = noRange;
  expected.severity = lsp::DiagnosticSeverity::Error;
  expected.source = "compiler";
  expected.message = "Boom";
  EXPECT_EQ(e.diagnostic, expected); // every other optional field absent

  // Absent source and severity stay absent in the data; a default severity appears only when the
  // diagnostic is rendered.
  FileDiagnostic bare = ideErrorWithSource(std::nullopt, std::nullopt, fileA(), "m");
  EXPECT_FALSE(bare.diagnostic.source.has_value());
  EXPECT_FALSE(bare.diagnostic.severity.has_value());
  EXPECT_EQ(bare.diagnostic.range, noRange);

  EXPECT_EQ(show(ShowDiagnostic::ShowDiag), "ShowDiag");
  EXPECT_EQ(show(ShowDiagnostic::HideDiag), "HideDiag");
  // The order of the enumerators matters here: shown sorts before hidden.
  EXPECT_LT(ShowDiagnostic::ShowDiag, ShowDiagnostic::HideDiag);
}

TEST(Diagnostics, GoldenPlainRenderings) {
  struct Case {
    const char* name;
    FileDiagnostic d;
    std::string text;
  };
  // The run of three spaces and the final line break are deliberate parts of the input: in the
  // expected text the spaces become one and the line break is gone.
  const std::string longMessage =
      "Variable not in scope: frobnicate :: Int -> Bool\n"
      "Suggested fix:   Perhaps use one of these: 'frobnicated' (imported from Data.Frob), "
      "'frobnicator' (line 3)\n";
  // Ranges are stored from zero and printed from one, so 4:2 to 4:9 appears as 5:3-5:10. A missing
  // severity prints as Error and a missing source as nothing after the label. The message
  // "first\nsecond" comes out as "firstsecond": when its lines fit beside the label they are
  // joined without a space.
  const Case cases[] = {
      {"short error", ideErrorText(fileA(), "Boom"),
       "File:     /tmp/A.hs\n"
       "Hidden:   no\n"
       "Range:    1:1-2:1\n"
       "Source:   compiler\n"
       "Severity: DiagnosticSeverity_Error\n"
       "Message:  Boom"},
      {"no source, no severity, hidden, two short lines",
       diag({{4, 2}, {4, 9}}, std::nullopt, std::nullopt, "first\nsecond",
            ShowDiagnostic::HideDiag),
       "File:     /tmp/A.hs\n"
       "Hidden:   yes\n"
       "Range:    5:3-5:10\n"
       "Source:   \n"
       "Severity: DiagnosticSeverity_Error\n"
       "Message:  firstsecond"},
      {"long message below its label, wrapped within the ribbon",
       diag({{0, 0}, {0, 3}}, lsp::DiagnosticSeverity::Hint, "typecheck", longMessage),
       "File:     /tmp/A.hs\n"
       "Hidden:   no\n"
       "Range:    1:1-1:4\n"
       "Source:   typecheck\n"
       "Severity: DiagnosticSeverity_Hint\n"
       "Message: \n"
       "  Variable not in scope: frobnicate :: Int -> Bool\n"
       "  Suggested fix: Perhaps use one of these: 'frobnicated' (imported from\n"
       "  Data.Frob), 'frobnicator' (line 3)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(showDiagnostics({c.d}), c.text) << c.name;

  // A value that does not fit beside its label goes below it.
  FileDiagnostic deep =
      ideErrorText(lsp::toNormalizedFilePath("/" + std::string(75, 'd') + "/M.hs"), "x");
  // This path is 81 characters long. The label keeps its padding up to the line break, and the
  // value follows on the next line, indented by two spaces.
  std::string shown = showDiagnostics({deep});
  EXPECT_EQ(shown.substr(0, shown.find("Hidden:")),
            "File:    \n  /" + std::string(75, 'd') + "/M.hs\n");
}

TEST(Diagnostics, ListsAreJoinedByOneLineBreak) {
  // No diagnostics means no text at all, without a stray line break or colour code.
  EXPECT_EQ(showDiagnostics({}), "");
  EXPECT_EQ(showDiagnosticsColored({}), "");
  FileDiagnostic a = ideErrorText(fileA(), "one");
  FileDiagnostic b = diag({{1, 0}, {1, 1}}, lsp::DiagnosticSeverity::Warning, "w", "two");
  std::string both = showDiagnostics({a, b});
  // A list is the single renderings with one line break between them, and the last one adds none,
  // so a caller that wants a final line break must append it.
  EXPECT_EQ(both, showDiagnostics({a}) + "\n" + showDiagnostics({b}));
  EXPECT_NE(both.back(), '\n');
  // The plain form must hold no escape character, even for a warning, which has its own colour in
  // the other form.
  EXPECT_EQ(both.find('\x1b'), std::string::npos);
}

TEST(Diagnostics, GoldenColouredRenderings) {
  struct Case {
    std::optional<lsp::DiagnosticSeverity> severity;
    std::string sgr;
    std::string name;
  };
  // The codes are the bright terminal colours: 91 red, 93 yellow, 94 blue, 95 magenta. A missing
  // severity is coloured and named as an error, the same default the plain form uses.
  const Case cases[] = {
      {lsp::DiagnosticSeverity::Error, "\x1b[91m", "DiagnosticSeverity_Error"},
      {lsp::DiagnosticSeverity::Warning, "\x1b[93m", "DiagnosticSeverity_Warning"},
      {lsp::DiagnosticSeverity::Information, "\x1b[94m", "DiagnosticSeverity_Information"},
      {lsp::DiagnosticSeverity::Hint, "\x1b[95m", "DiagnosticSeverity_Hint"},
      {std::nullopt, "\x1b[91m", "DiagnosticSeverity_Error"},
  };
  for (const auto& c : cases) {
    FileDiagnostic d = diag({{2, 0}, {3, 7}}, c.severity, "src", "Boom  bang");
    // Only the message is wrapped in colour, with a reset right after it; labels and severity name
    // stay plain. The two spaces in "Boom  bang" shrink to one here as well.
    EXPECT_EQ(showDiagnosticsColored({d}), "File:     /tmp/A.hs\n"
                                           "Hidden:   no\n"
                                           "Range:    3:1-4:8\n"
                                           "Source:   src\n"
                                           "Severity: " +
                                               c.name +
                                               "\n"
                                               "Message:  " +
                                               c.sgr + "Boom bang\x1b[0m")
        << c.name;
  }
  // The coloured form is laid out at width 100: a message of 85 characters
  // stays beside its label there, while the plain form puts it below.
  std::string words;
  // Each round adds five characters, so the loop ends after 17 words at exactly 85, the last one
  // being a space.
  while (words.size() < 85)
    words += "word ";
  FileDiagnostic wide = diag({{0, 0}, {0, 1}}, lsp::DiagnosticSeverity::Warning, "s", words);
  std::string coloured = showDiagnosticsColored({wide});
  std::string plain = showDiagnostics({wide});
  // The colour code directly after the label shows that the message began on the label's line; in
  // the plain form a line break and the indent stand there.
  EXPECT_NE(coloured.find("Message:  \x1b[93mword"), std::string::npos) << coloured;
  EXPECT_NE(plain.find("Message: \n  word"), std::string::npos) << plain;
}

} // namespace
} // namespace Ruvudizaraz::ODU::Types
