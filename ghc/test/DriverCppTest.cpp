// The C preprocessor through the installed GHC and its unlit, on editor
// text and on files: includes next to the real file, flags' macros, line
// markers naming the real file, and failures as placed messages.
#include "DriverTestSupport.hpp"
#include "ghc/Cpp.hpp"

#include <gtest/gtest.h>

namespace ghc {
namespace {

using test::fixture;
using test::installedGhc;

// Runs runCpp and runUnlit with the probed GHC on fixture files, given either an editor's text or
// no text, in which case the file on disk is read. Either call returns the processed text or a
// list of messages. The tests check that both kinds of result point at the real path, even though
// the input may have gone through a temporary file. The string helpers isLiterate and
// renameLineMarkers are checked directly on literals.
TEST(DriverCpp, EditorTextSeesIncludesFlagsAndRealName) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  DynFlags flags = DynFlags::parse({"-DFROM_FLAGS"}, *probe);
  std::string real = fixture("Cpp/Includes.hs").string();
  // The editor's text differs from the file: the result must come from it.
  std::string text = test::readFile(real) + "\nedited :: Int\nedited = ANSWER + 1\n";
  auto out = runCpp(*probe, flags, {real, text, {}, {}});
  ASSERT_TRUE(out) << (out.error().empty() ? "" : out.error()[0].text);
  EXPECT_NE(out->find("answer = 42"), std::string::npos) << *out;
  // The macro is replaced textually, without adding, so the line reads 42 + 1 and not 43. The
  // definition exists only in the editor text, which shows that this text was the input.
  EXPECT_NE(out->find("edited = 42 + 1"), std::string::npos);
  EXPECT_NE(out->find("{-# LINE 1 \"" + real + "\" #-}"), std::string::npos);
  EXPECT_NE(out->find("# 5 \"" + real + "\" 2"), std::string::npos);
  EXPECT_EQ(out->find("tessel-pp-"), std::string::npos) << "temporary name leaked";

  // A session that compiles without code still preprocesses.
  auto noCode = runCpp(*probe, DynFlags::parse({"-fno-code", "-DFROM_FLAGS"}, *probe),
                       {real, std::nullopt, {}, {}});
  ASSERT_TRUE(noCode) << (noCode.error().empty() ? "" : noCode.error()[0].text);
  EXPECT_NE(noCode->find("answer = 42"), std::string::npos) << *noCode;

  // Without the flag the other branch is taken; from disk, likewise.
  auto plain = runCpp(*probe, DynFlags::parse({}, *probe), {real, std::nullopt, {}, {}});
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->find("answer = 0"), std::string::npos);
  EXPECT_EQ(plain->find("edited"), std::string::npos);
}

TEST(DriverCpp, ErrorDirectiveIsAPlacedMessage) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  std::string real = fixture("CppError.hs").string();
  for (bool fromEditor : {true, false}) {
    std::optional<std::string> text;
    if (fromEditor) text = test::readFile(real);
    auto out = runCpp(*probe, DynFlags::parse({}, *probe), {real, text, {}, {}});
    ASSERT_FALSE(out);
    bool placed = false;
    // Other messages may come along with the directive's own, so one match on file, line and text
    // is enough.
    for (const auto& m : out.error())
      if (m.span && m.span->file == real && m.span->startLine == 4 &&
          m.text.find("this configuration is not supported") != std::string::npos)
        placed = true;
    EXPECT_TRUE(placed) << "editor: " << fromEditor;
  }
}

TEST(DriverCpp, UnlitOfEditorTextAndItsFailures) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  std::string real = fixture("Lit.lhs").string();
  auto out = runUnlit(*probe, {real, test::readFile(real), {}, {}});
  ASSERT_TRUE(out);
  // With position 0, rfind can match only at the very start, so nothing may come before the
  // directive.
  EXPECT_EQ(out->rfind("#line 1 \"" + real + "\"\n", 0), 0u) << *out;
  // Unlit turns the leading > into a space, so the code keeps its columns.
  EXPECT_NE(out->find("  module Lit where"), std::string::npos);
  EXPECT_EQ(out->find("A literate module"), std::string::npos);

  auto bad = runUnlit(*probe, {real, "> module Lit where\nprose right after code\n", {}, {}});
  ASSERT_FALSE(bad);
  ASSERT_EQ(bad.error().size(), 1u);
  ASSERT_TRUE(bad.error()[0].span);
  EXPECT_EQ(bad.error()[0].span->file, real);
  EXPECT_EQ(bad.error()[0].span->startLine, 1);
  EXPECT_EQ(bad.error()[0].text, "Program line next to comment");

  // The match is case-sensitive and looks at the last extension only: A.lhs.bak ends in .bak and
  // is not literate.
  for (auto [path, lit] : {std::pair{"A.lhs", true},
                           {"A.lhs-boot", true},
                           {"A.LHS", false},
                           {"A.hs-boot", false},
                           {"A.lhs.bak", false}})
    EXPECT_EQ(isLiterate(path), lit) << path;
}

TEST(DriverCpp, OnlyMarkersAreRenamed) {
  std::string text = "# 1 \"/tmp/x/A.hs\"\nname = \"/tmp/x/A.hs\"\n#line 3 \"/tmp/x/A.hs\"\n"
                     "# 1 \"inc.h\" 1";
  // The string literal on the second line holds the same path and must survive, as must the marker
  // for inc.h. The last line has no newline and gains none.
  EXPECT_EQ(renameLineMarkers(text, "/tmp/x/A.hs", "/src/A.hs"),
            "# 1 \"/src/A.hs\"\nname = \"/tmp/x/A.hs\"\n#line 3 \"/src/A.hs\"\n# 1 \"inc.h\" 1");
}

} // namespace
} // namespace ghc
