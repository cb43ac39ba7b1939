// Compiler utilities and the instances of compiler values: span JSON, span
// checks against real text, buffers, fingerprints, names, paths, files and
// descriptors.
#include "GHCTestSupport.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "Ruvudizaraz/ODU/GHC/Orphans.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace Ruvudizaraz::ODU::GHC {
namespace {

using nlohmann::json;

// Encodes a span and decodes it again, then feeds the decoder broken values and checks both the
// path to the fault and the wording.
TEST(GHCUtil, SpanJsonBothWays) {
  ghc::Interner in;
  ghc::RealSrcSpan s{in.intern("src/Ä.hs"), 3, 5, 2, 1}; // end before start decodes unchanged
  auto back = parseRealSrcSpan(in, toJSON(s));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), s);
  EXPECT_TRUE(toJSON(s)["srcSpanEndCol"].is_number_integer());

  // Unknown keys are ignored by the decoder.
  json extra = toJSON(s);
  extra["other"] = true;
  EXPECT_TRUE(parseRealSrcSpan(in, extra).ok());

  struct Case {
    json value;
    std::vector<std::string> context;
    std::string mentions;
  };
  json noEnd = toJSON(s);
  noEnd.erase("srcSpanEndCol");
  // This value has two faults, a string for the start line and no start column. The expected
  // context names the line alone, so decoding reports one fault rather than collecting them.
  json badLine = toJSON(s);
  badLine["srcSpanStartLine"] = "3";
  badLine.erase("srcSpanStartCol");
  for (const auto& c : std::vector<Case>{{json("span"), {"object"}, "expected Object"},
                                         {noEnd, {"srcSpanEndCol"}, "srcSpanEndCol"},
                                         {badLine, {"srcSpanStartLine"}, "String"}}) {
    auto r = parseRealSrcSpan(in, c.value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().context, c.context);
    EXPECT_NE(r.error().show().find(c.mentions), std::string::npos) << r.error().show();
  }

  // The second element is a number, so the context holds the index and then the failing step, from
  // the outside in, and show() joins them into $[1].object.
  auto list = parseRealSrcSpans(in, json::array({toJSON(s), 7}));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().context, (std::vector<std::string>{"[1]", "object"}));
  EXPECT_EQ(list.error().show(), "Error in $[1].object: parsing Object failed, expected Object, "
                                 "but encountered Number");
  // A single span is not accepted in place of a list, while an empty list is valid.
  EXPECT_FALSE(parseRealSrcSpans(in, toJSON(s)).ok());
  EXPECT_EQ(parseRealSrcSpans(in, json::array()).value().size(), 0u);
}

// Spans that come back from a client are checked before they index text.
TEST(GHCUtil, ClientSpansAreCheckedAgainstTheText) {
  std::string text = test::readFile(test::fixture("Tabs.hs"));
  ghc::SourceLines lines(text);
  ghc::Interner in;
  auto f = in.intern("Tabs.hs");
  // GHC's own span of the name after the tab and the astral characters.
  auto ok = spanText(lines, {f, 4, 20, 4, 33});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "undefinedName");
  // A span over several lines keeps the line breaks between them. The first 18 bytes are the whole
  // first line with its newline.
  EXPECT_EQ(spanText(lines, {f, 1, 1, 4, 5}).value().substr(0, 18), "module Tabs where\n");

  struct Bad {
    ghc::RealSrcSpan span;
    std::string why;
  };
  for (const auto& b : std::vector<Bad>{{{f, 4, 20, 4, 34}, "past the end of line 4"},
                                        {{f, 9, 1, 9, 2}, "line 9 is past"},
                                        {{f, 0, 1, 1, 1}, "start at 1"},
                                        {{f, 4, -3, 4, 2}, "start at 1"},
                                        {{f, 4, 9, 3, 1}, "ends before"}}) {
    auto r = spanText(lines, b.span);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(b.why), std::string::npos) << r.error().message;
  }
}

TEST(GHCUtil, BuffersNeverReadPastTheirEnd) {
  // The explicit length keeps the leading NUL from ending the string. The literal is split because
  // a, b and c are hex digits and would otherwise be read as part of the \xff escape.
  auto b = bytestringToStringBuffer(std::string("\0\xff"
                                                "abc",
                                                5));
  EXPECT_EQ(stringBufferToByteString(b), std::string_view("\0\xff"
                                                          "abc",
                                                          5));
  StringBuffer moved = b;
  // From offset 3 two of the five bytes remain, "bc", though cur plus len would reach 8. The read
  // has to be cut at the end of the buffer.
  moved.cur = 3; // the length still counts the whole buffer
  EXPECT_EQ(stringBufferToByteString(moved), "bc");
  // A cursor beyond the end gives an empty result instead of an underflowing length.
  moved.cur = 9;
  EXPECT_EQ(stringBufferToByteString(moved), "");
  // The fingerprint covers the bytes from the cursor on, so a buffer standing at 3 matches one
  // that holds just "bc".
  EXPECT_EQ(fingerprintFromStringBuffer(textToStringBuffer("bc")).text(),
            fingerprintFromStringBuffer(StringBuffer{b.buf, b.len, 3}).text());
}

// The fingerprint is the MD5 digest as GHC shows it: what md5sum prints.
TEST(GHCUtil, FingerprintsAreMd5Digests) {
  // Compares with the md5sum program, which must be installed. The inputs are empty, short, and
  // 300 bytes long, so the last one spans several of MD5's 64-byte blocks.
  for (std::string bytes :
       {std::string(), std::string("module A where\n"), std::string(300, 'x')}) {
    ghc::ProcessSpec spec;
    spec.argv = {"md5sum"};
    spec.stdinBytes = bytes;
    auto r = ghc::runProcess(spec, {});
    ASSERT_TRUE(r.exitedWith(0));
    // md5sum prints 32 hex digits and then a file name, which is cut off here.
    EXPECT_EQ(fingerprintFromByteString(bytes).text(), r.stdoutBytes.substr(0, 32));
  }
  // A writer that appends nothing has the fingerprint of empty input.
  EXPECT_EQ(fingerprintFromPut([](std::string&) {}), fingerprintFromByteString(""));
  EXPECT_EQ(fingerprintFromPut([](std::string& out) { out += "ab"; }),
            fingerprintFromByteString("ab"));
  // These differ in the second word alone, so the comparison below fails if the 16 bytes leave
  // that word out.
  Fingerprint a{1, 2}, b{1, 3};
  EXPECT_EQ(fingerprintToBS(a).size(), 16u);
  EXPECT_EQ(fingerprintToBS(a), fingerprintToBS(Fingerprint{1, 2}));
  EXPECT_NE(fingerprintToBS(a), fingerprintToBS(b));
}

TEST(GHCUtil, ImportRootsAndNames) {
  struct Case {
    std::string file, module;
    std::optional<std::string> root;
  };
  // The module's components are taken off the end of the path: /usr/Test/Foo/Bar.hs without
  // Foo/Bar.hs leaves /usr/Test. If nothing is left of a relative path the root is ".", and if a
  // component differs, as b does from X, there is no root.
  for (const auto& c : std::vector<Case>{{"/usr/Test/Foo/Bar.hs", "Foo.Bar", "/usr/Test"},
                                         {"/src/Main.hs", "Main", "/src"},
                                         // Whole components only: no file of Foo.Bar.
                                         {"/x/yFoo/Bar.hs", "Foo.Bar", std::nullopt},
                                         {"Foo/Bar.hs", "Foo.Bar", "."},
                                         {"/a/b/C.hs", "X.C", std::nullopt}}) {
    lsp::NormalizedFilePath p{{}, c.file};
    EXPECT_EQ(moduleImportPath(p, c.module), c.root) << c.file;
  }
  ghc::Interner in;
  using ghc::NameSpace;
  // Operators are printed in parentheses, whether variables or constructors, and ordinary names as
  // they are.
  EXPECT_EQ(printRdrName({NameSpace::VarName, in.intern("+")}), "(+)");
  EXPECT_EQ(printRdrName({NameSpace::DataName, in.intern(":|")}), "(:|)");
  EXPECT_EQ(printRdrName({NameSpace::VarName, in.intern("foo")}), "foo");
  // The decimal escape \233 is U+00E9, printed as the UTF-8 bytes c3 a9. The next line has an
  // invalid escape, \q, and its text stays as it was.
  EXPECT_EQ(printOutputable(ghc::ppr::text("\"\\233t\\233\"")), "\"\xc3\xa9t\xc3\xa9\"");
  EXPECT_EQ(printOutputable(ghc::ppr::text("\"\\q\"")), "\"\\q\"");

  // Same text in two namespaces: the hash has to take in the namespace, not just the string.
  ghc::OccName v{NameSpace::VarName, in.intern("x")}, d{NameSpace::DataName, in.intern("x")};
  EXPECT_NE(hashWithSalt(kDefaultSalt, v), hashWithSalt(kDefaultSalt, d));
  EXPECT_EQ(hashWithSalt(kDefaultSalt, ghc::ModuleName{in.intern("A.B")}),
            hashWithSalt(kDefaultSalt, ghc::ModuleName{in.intern("A.B")}));
  ghc::SrcSpan real = ghc::RealSrcSpan{in.intern("b"), 1, 1, 1, 1};
  ghc::SrcSpan earlier = ghc::RealSrcSpan{in.intern("a"), 9, 1, 9, 1};
  ghc::SrcSpan none = ghc::UnhelpfulSpan{};
  EXPECT_EQ(compareSrcSpan(real, none), std::strong_ordering::less);
  EXPECT_EQ(compareSrcSpan(earlier, real), std::strong_ordering::less);
  EXPECT_EQ(compareSrcSpan(noSpan(in, "b"), noSpan(in, "a")), std::strong_ordering::greater);
}

TEST(GHCUtil, FilesAndDescriptors) {
  test::ScratchDir dir;
  test::writeFile(dir / "bad.txt", std::string("a\xff"
                                               "b\xe2\x82",
                                               5));
  auto text = readFileUtf8((dir / "bad.txt").string());
  ASSERT_TRUE(text.ok());
  // Each undecodable byte gets its own U+FFFD, so the cut-off sequence e2 82 at the end yields
  // two.
  EXPECT_EQ(text.value(), "a\xEF\xBF\xBD"
                          "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(readFileUtf8((dir / "missing.txt").string()).ok());

  int a = ::open((dir / "a.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  int b = ::open((dir / "b.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // A pipe end may not replace a regular file. The refusal must leave b usable, because the next
  // call duplicates onto it.
  auto refused = hDuplicateToPrime(p[1], b);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("handles are incompatible"), std::string::npos);
  ASSERT_TRUE(hDuplicateToPrime(a, b).ok());
  // After the duplication b refers to the file that a has open, so these bytes land in a.txt and
  // b.txt stays empty.
  ASSERT_EQ(::write(b, "via b", 5), 5);
  for (int fd : {a, b, p[0], p[1]})
    ::close(fd);
  EXPECT_EQ(test::readFile(dir / "a.txt"), "via b");
  EXPECT_EQ(test::readFile(dir / "b.txt"), "");
}

} // namespace
} // namespace Ruvudizaraz::ODU::GHC
