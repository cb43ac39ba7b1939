// The lenient -ddump-json decoder and the plain stderr parser on lines that
// GHC 9.0.2 writes, including the ones a strict JSON reader gets wrong.
#include "ghc/Diagnostics.hpp"

#include <gtest/gtest.h>

namespace ghc {
namespace {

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
  for (const char* junk : {"not json", "{\"doc\": 1}", "{\"span\": null, \"doc\": \"x\"",
                           "{\"doc\": \"x\", \"severity\": \"SevBogus\"}"})
    EXPECT_FALSE(decodeJsonMessage(junk)) << junk;
}

TEST(DriverDiagnostics, ReasonsNameWarningFlags) {
  auto m = decodeJsonMessage(
      R"({"span": {"file": "A.hs","startLine": 4,"startCol": 1,"endLine": 4,"endCol": 9},)"
      R"("doc": "Tab character found here.","severity": "SevWarning","reason": "Opt_WarnTabs"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->span, (GhcSpan{"A.hs", 4, 1, 4, 9}));
  EXPECT_EQ(m->code(), "-Wtabs");
  // The table's first spelling wins, irregular names included.
  EXPECT_EQ(warningFlagName("Opt_WarnWarningsDeprecations"), "deprecations");
  EXPECT_EQ(warningFlagName("Opt_WarnHiShadows"), "hi-shadowing");
  EXPECT_EQ(warningFlagConstructor("warnings-deprecations"), "Opt_WarnWarningsDeprecations");
  EXPECT_FALSE(warningFlagName("Opt_NotAFlag"));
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
  CompilerOutput out = decodePlainMessages(err);
  ASSERT_EQ(out.messages.size(), 5u);
  EXPECT_FALSE(out.messages[0].span);
  EXPECT_EQ(out.messages[0].text, "does not exist: NoSuch.hs");
  EXPECT_EQ(out.messages[1].span, (GhcSpan{"A.hs", 3, 5, 3, 9}));
  EXPECT_EQ(out.messages[1].text, "\xE2\x80\xA2 Variable not in scope: foo\n\n  Suggested fix");
  EXPECT_EQ(out.messages[2].span, (GhcSpan{"B.hs", 2, 1, 3, 4}));
  EXPECT_EQ(out.messages[2].severity, Severity::Warning);
  EXPECT_EQ(out.messages[2].code(), "-Wunused-top-binds");
  EXPECT_FALSE(out.messages[3].span);
  EXPECT_EQ(out.messages[4].severity, Severity::Fatal);
  EXPECT_EQ(out.otherLines, std::vector<std::string>{"Linking..."});
}

} // namespace
} // namespace ghc
