// The lenient -ddump-json decoder and the plain stderr parser on lines that
// GHC 9.0.2 and 9.6.6 write, including the ones a strict JSON reader gets
// wrong.
#include "ghc/Diagnostics.hpp"

#include <gtest/gtest.h>
#include <tuple>

namespace ghc {
namespace {

// Feeds literal compiler output to the two decoders and compares the structured messages that come
// back. decodeJsonMessage takes one line and returns a message or nothing, while
// decodePlainMessages takes a whole stderr text and splits it into messages and leftover lines.
// Both end in the same message type, with a span, severity, reason, flag and code that may be
// absent. The warning flag tables link the compiler's constructor names in JSON with the -W
// spellings in plain text.
TEST(DriverDiagnostics, JsonEscapesOfGhc902) {
  struct Case {
    std::string line;
    std::string text; // expected doc
  };
  const Case cases[] = {
      // Five hex digits: one character above U+FFFF.
      {R"({"span": null,"doc": "x = \"\u1f600\"","severity": "SevError","reason": null})",
       "x = \"\xF0\x9F\x98\x80\""},
      // An opening quote followed by a hex letter stays two characters.
      {R"({"span": null,"doc": "\u2018abc\u2019","severity": "SevError","reason": null})",
       "\u2018abc\u2019"},
      // Escaped backslash before 'u' is not an escape of a character.
      {R"({"span": null,"doc": "a\\u1f600","severity": "SevError","reason": null})", "a\\u1f600"},
  };
  for (const auto& c : cases) {
    auto m = decodeJsonMessage(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->text, c.text) << c.line;
    EXPECT_FALSE(m->span);
  }
  // Text that is no object, a doc that is a number, an object without its closing brace and an
  // unknown severity each give no message at all, rather than a partly filled one.
  for (const char* junk : {"not json", "{\"doc\": 1}", "{\"span\": null, \"doc\": \"x\"",
                           "{\"doc\": \"x\", \"severity\": \"SevBogus\"}"})
    EXPECT_FALSE(decodeJsonMessage(junk)) << junk;
}

TEST(DriverDiagnostics, ReasonsNameWarningFlags) {
  auto m = decodeJsonMessage(
      R"({"span": {"file": "A.hs","startLine": 4,"startCol": 1,"endLine": 4,"endCol": 9},)"
      R"("doc": "Tab character found here.","severity": "SevWarning","reason": "Opt_WarnTabs"})");
  ASSERT_TRUE(m);
  // The span's fields run file, start line, start column, end line, end column.
  EXPECT_EQ(m->span, (GhcSpan{"A.hs", 4, 1, 4, 9}));
  EXPECT_EQ(m->code(), "-Wtabs");
  // The table's first spelling wins, irregular names included.
  EXPECT_EQ(warningFlagName("Opt_WarnWarningsDeprecations"), "deprecations");
  // The spelling can't be computed from the constructor: splitting HiShadows at its capitals would
  // give hi-shadows. That is why a table is needed.
  EXPECT_EQ(warningFlagName("Opt_WarnHiShadows"), "hi-shadowing");
  // Several spellings may share one constructor, so going from flag to constructor and back can
  // end at another spelling, here deprecations.
  EXPECT_EQ(warningFlagConstructor("warnings-deprecations"), "Opt_WarnWarningsDeprecations");
  EXPECT_FALSE(warningFlagName("Opt_NotAFlag"));
  // Each compiler's table names its own constructor.
  EXPECT_EQ(warningFlagConstructor("noncanonical-monadfail-instances", "9.0.2"),
            "Opt_WarnNonCanonicalMonadInstances");
  EXPECT_EQ(warningFlagConstructor("noncanonical-monadfail-instances", "9.6.6"),
            "Opt_WarnNonCanonicalMonadFailInstances");
  // A version without a table of its own gets an empty one, not that of a neighbouring release.
  EXPECT_TRUE(warningFlagTable("9.4.8").empty());
}

// GHC 9.6.6's lines (taken from its -ddump-json): the message class names
// severity, reason and code; the text is the doc as it is.
TEST(DriverDiagnostics, MessageClassesOfGhc966) {
  // The expected message is filled by position: span, text, severity, reason, warning flag,
  // diagnostic code. Reordering the fields of GhcMessage would break these initialisers.
  struct Case {
    std::string line;
    GhcMessage expected;
  };
  // The fragment ends in a comma because each case glues it between the opening brace and the doc
  // field.
  const std::string span =
      R"("span":{"file":"V.hs","startLine":3,"startCol":3,"endLine":3,"endCol":4},)";
  const GhcSpan at{"V.hs", 3, 3, 3, 4};
  // The message class is a list of words: the class, the severity, the reason with its constructor
  // if it has one, then Nothing or Just and a code. MCFatal stands alone and carries neither
  // reason nor code.
  const Case cases[] = {
      {"{" + span +
           R"("doc":"Tab character found here.\nSuggested fix: Please use spaces instead.",)"
           R"("messageClass":"MCDiagnostic SevWarning WarningWithFlag Opt_WarnTabs Just GHC-94817"})",
       {at, "Tab character found here.\nSuggested fix: Please use spaces instead.",
        Severity::Warning, "Opt_WarnTabs", "tabs", "GHC-94817"}},
      // Made fatal by -Werror=unused-matches; no code.
      {"{" + span +
           R"("doc":"Defined but not used: ‘x’",)"
           R"("messageClass":"MCDiagnostic SevError WarningWithFlag Opt_WarnUnusedMatches Nothing"})",
       {at, "Defined but not used: ‘x’", Severity::Error, "Opt_WarnUnusedMatches", "unused-matches",
        std::nullopt}},
      // A flag 9.0 does not have.
      {"{" + span +
           R"("doc":"w",)"
           R"("messageClass":"MCDiagnostic SevWarning WarningWithFlag Opt_WarnAmbiguousFields Nothing"})",
       {at, "w", Severity::Warning, "Opt_WarnAmbiguousFields", "ambiguous-fields", std::nullopt}},
      {"{" + span +
           R"("doc":"\u2022 No instance for \u2018Num String\u2019\n\u2022 In the expression: \"\u1f600\" + 1",)"
           R"("messageClass":"MCDiagnostic SevError ErrorWithoutFlag Just GHC-39999"})",
       {at,
        "\u2022 No instance for \u2018Num String\u2019\n\u2022 In the expression: "
        "\"\xF0\x9F\x98\x80\" + 1",
        Severity::Error, std::nullopt, std::nullopt, "GHC-39999"}},
      {R"({"span":null,"doc":"x","messageClass":"MCDiagnostic SevWarning WarningWithoutFlag Nothing"})",
       {std::nullopt, "x", Severity::Warning, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"span":null,"doc":"boom","messageClass":"MCFatal"})",
       {std::nullopt, "boom", Severity::Fatal, std::nullopt, std::nullopt, std::nullopt}},
  };
  // Fields are compared one by one, so a failure shows which of them was decoded wrongly.
  for (const auto& c : cases) {
    auto m = decodeJsonMessage(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->span, c.expected.span) << c.line;
    EXPECT_EQ(m->text, c.expected.text) << c.line;
    EXPECT_EQ(m->severity, c.expected.severity) << c.line;
    EXPECT_EQ(m->reason, c.expected.reason) << c.line;
    EXPECT_EQ(m->warningFlag, c.expected.warningFlag) << c.line;
    EXPECT_EQ(m->diagnosticCode, c.expected.diagnosticCode) << c.line;
  }
  // Each line departs from the word list in one place: an unknown severity, no code part, an
  // unknown reason, a word too many after MCFatal, and a number in place of the string.
  for (
      const char* junk :
      {R"({"span":null,"doc":"x","messageClass":"MCDiagnostic SevBogus ErrorWithoutFlag Nothing"})",
       R"({"span":null,"doc":"x","messageClass":"MCDiagnostic SevError ErrorWithoutFlag"})",
       R"({"span":null,"doc":"x","messageClass":"MCDiagnostic SevError Odd Nothing"})",
       R"({"span":null,"doc":"x","messageClass":"MCFatal extra"})",
       R"({"span":null,"doc":"x","messageClass":7})"})
    EXPECT_FALSE(decodeJsonMessage(junk)) << junk;
}

TEST(DriverDiagnostics, PlainStderrMessages) {
  std::string err = "<command line>: does not exist: NoSuch.hs\n"
                    "A.hs:3:5-9: error:\n"
                    "    \xE2\x80\xA2 Variable not in scope: foo\n"
                    "\n"
                    "      Suggested fix\n"
                    "B.hs:(2,1)-(3,4): warning: [-Wunused-top-binds]\n"
                    "    Defined but not used\n"
                    "`x86_64-linux-gnu-gcc' failed in phase `C pre-processor'. (Exit code: 1)\n"
                    "Linking...\n"
                    "C.hs:1:1: fatal: cannot read\n";
  // The ten lines hold five messages: one from the command line, three with positions and the
  // failed gcc phase. Linking... belongs to none of them, although it follows a message, because
  // it is not indented.
  CompilerOutput out = decodePlainMessages(err);
  ASSERT_EQ(out.messages.size(), 5u);
  EXPECT_FALSE(out.messages[0].span);
  EXPECT_EQ(out.messages[0].text, "does not exist: NoSuch.hs");
  // A range within one line gives only its end column, so 3:5-9 takes its end line from the start
  // and becomes 3,5 to 3,9.
  EXPECT_EQ(out.messages[1].span, (GhcSpan{"A.hs", 3, 5, 3, 9}));
  // The body loses its common indent of four spaces. The blank line stays, and the line indented
  // by six keeps two.
  EXPECT_EQ(out.messages[1].text, "\xE2\x80\xA2 Variable not in scope: foo\n\n  Suggested fix");
  EXPECT_EQ(out.messages[2].span, (GhcSpan{"B.hs", 2, 1, 3, 4}));
  EXPECT_EQ(out.messages[2].severity, Severity::Warning);
  EXPECT_EQ(out.messages[2].code(), "-Wunused-top-binds");
  EXPECT_FALSE(out.messages[3].span);
  EXPECT_EQ(out.messages[4].severity, Severity::Fatal);
  EXPECT_EQ(out.otherLines, std::vector<std::string>{"Linking..."});

  // GHC 9.6's headers: the code, then the flags ("Werror=" without its dash).
  CompilerOutput out96 =
      decodePlainMessages("V.hs:4:9: error: [GHC-39999]\n"
                          "    \xE2\x80\xA2 No instance for\n"
                          "V.hs:3:3: error: [-Wunused-matches, Werror=unused-matches]\n"
                          "    Defined but not used: x\n"
                          "V.hs:4:5: warning: [GHC-18042] [-Wtype-defaults] Defaulting\n");
  ASSERT_EQ(out96.messages.size(), 3u);
  // std::tie builds a tuple of references, so the three names refer to the elements inside out96
  // and nothing is copied.
  const auto& [noInstance, unused, defaults] =
      std::tie(out96.messages[0], out96.messages[1], out96.messages[2]);
  EXPECT_EQ(noInstance.text, "\xE2\x80\xA2 No instance for");
  EXPECT_EQ(noInstance.diagnosticCode, "GHC-39999");
  EXPECT_FALSE(noInstance.reason);
  EXPECT_EQ(unused.severity, Severity::Error);
  EXPECT_EQ(unused.text, "Defined but not used: x");
  // The bracket lists two entries, and the first names the warning. The Werror= entry only tells
  // why the severity is an error.
  EXPECT_EQ(unused.code(), "-Wunused-matches");
  EXPECT_FALSE(unused.diagnosticCode);
  // Text may follow the brackets on the header line itself, with no indented body below.
  EXPECT_EQ(defaults.text, "Defaulting");
  // The -W spelling is translated back to the constructor, so plain and JSON messages can be
  // compared by reason.
  EXPECT_EQ(defaults.reason, "Opt_WarnTypeDefaults");
  EXPECT_EQ(defaults.diagnosticCode, "GHC-18042");
  EXPECT_TRUE(out96.otherLines.empty());
}

} // namespace
} // namespace ghc
