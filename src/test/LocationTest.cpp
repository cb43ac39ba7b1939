// Tests of the place helpers: the empty path and "file://", the "<unknown>"
// fallback, positions in the compiler's form, and the span reader.
#include "Ruvudizaraz/ODU/Types/Location.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>

namespace Ruvudizaraz::ODU::Types {
namespace {

TEST(Location, EmptyPathAndBareFileSchemeArePaired) {
  EXPECT_EQ(toNormalizedFilePathPrime(""), emptyFilePath());
  EXPECT_EQ(toNormalizedFilePathPrime("a/./b.hs"), lsp::toNormalizedFilePath("a/./b.hs"));
  EXPECT_EQ(lsp::fromNormalizedFilePath(toNormalizedFilePathPrime("a/./b.hs")), "a/b.hs");
  EXPECT_EQ(emptyPathUri(), lsp::normalizedUriFromText("file://"));
  EXPECT_EQ(emptyPathUri().hash, lsp::hashUriText("file://"));
  EXPECT_EQ(uriToFilePathPrime(Uri{"file://"}), std::optional<std::string>(""));
  // One more slash leaves the special case: the result is whatever the plain conversion gives.
  EXPECT_EQ(uriToFilePathPrime(Uri{"file:///"}), lsp::uriToFilePath(Uri{"file:///"}));
  EXPECT_EQ(uriToFilePathPrime(Uri{"file:///a%20b.hs"}), std::optional<std::string>("/a b.hs"));
  EXPECT_EQ(uriToFilePathPrime(Uri{"untitled:1"}), std::nullopt);
  EXPECT_EQ(filePathToUriPrime(emptyFilePath()), emptyPathUri());
}

TEST(Location, FromUriFallsBackToTheUnknownPath) {
  NormalizedFilePath unknown = lsp::toNormalizedFilePath(noFilePath);
  EXPECT_EQ(fromUri(lsp::toNormalizedUri(Uri{"untitled:Untitled-1"})), unknown);
  // A file URI that names a host falls back just like one of another scheme.
  EXPECT_EQ(fromUri(lsp::toNormalizedUri(Uri{"file://elsewhere/a.hs"})), unknown);
  EXPECT_EQ(lsp::fromNormalizedFilePath(unknown), "<unknown>");
  NormalizedFilePath a = fromUri(lsp::toNormalizedUri(Uri{"file:///src/caf%C3%A9.hs"}));
  // The two escapes are the UTF-8 bytes of one letter. The path holds the raw bytes, and the way
  // back to a URI escapes them again.
  EXPECT_EQ(lsp::fromNormalizedFilePath(a), "/src/caf\xC3\xA9.hs");
  EXPECT_EQ(filePathToUriPrime(a).text, "file:///src/caf%C3%A9.hs");
}

TEST(Location, ShowPositionIsOneBasedAndWraps) {
  struct Case {
    Position p;
    std::string shown;
  };
  const Case cases[] = {
      {{0, 0}, "1:1"}, {{9, 4}, "10:5"}, {{2147483647u, 0}, "0:1"}, {{0, 2147483647u}, "1:0"}};
  for (const auto& c : cases)
    EXPECT_EQ(showPosition(c.p), c.shown);
  EXPECT_EQ(showPosition(noRange.start), "1:1");
  EXPECT_EQ(showPosition(noRange.end), "2:1");
}

using Reading = std::pair<RealSrcSpan, std::string>;

// Sorting both sides leaves the order in which the reader yields its readings untested. A repeated
// reading would still fail, since sorting keeps duplicates.
std::vector<Reading> sorted(std::vector<Reading> rs) {
  // The key holds references into the reading, so it must not outlive the comparison that made it.
  auto key = [](const Reading& r) {
    const auto& s = r.first;
    return std::tie(s.srcSpanFile, s.srcSpanSLine, s.srcSpanSCol, s.srcSpanELine, s.srcSpanECol,
                    r.second);
  };
  std::sort(rs.begin(), rs.end(),
            [&](const Reading& a, const Reading& b) { return key(a) < key(b); });
  return rs;
}

RealSrcSpan span(std::string file, std::int64_t sl, std::int64_t sc, std::int64_t el,
                 std::int64_t ec) {
  return RealSrcSpan{std::move(file), sl, sc, el, ec};
}

// A reading is a span with the text left over after it, and one text can have several.
// "Foo.hs:3:5-7" either takes 7 as the end column or stops at column 5 and leaves "-7".
TEST(Location, ReadSrcSpanGivesEveryReading) {
  struct Case {
    std::string text;
    std::vector<Reading> readings;
  };
  // File names may hold colons, so "a:1:2:3:4" splits wherever two numbers follow, giving the
  // files "a", "a:1" and "a:1:2". Numbers may be hexadecimal or octal (0x10 is 16, 0o17 is 15) and
  // may stand in parentheses. A space is accepted before a number but not between a number and the
  // colon after it.
  const Case cases[] = {
      {"Foo.hs:3:5-7", {{span("Foo.hs", 3, 5, 3, 7), ""}, {span("Foo.hs", 3, 5, 3, 5), "-7"}}},
      {"Foo.hs:(1,2)-(3,4)", {{span("Foo.hs", 1, 2, 3, 4), ""}}},
      {"3:5", {{span("", 3, 5, 3, 5), ""}}},
      {"(1,2)-(3,4) tail", {{span("", 1, 2, 3, 4), " tail"}}},
      {"C:\\src\\A.hs:10:2", {{span("C:\\src\\A.hs", 10, 2, 10, 2), ""}}},
      {"my dir (2)/A.hs:1:1", {{span("my dir (2)/A.hs", 1, 1, 1, 1), ""}}},
      {"Foo.hs: 3: 5", {{span("Foo.hs", 3, 5, 3, 5), ""}}},
      {"Foo.hs:3:5: error: x", {{span("Foo.hs", 3, 5, 3, 5), ": error: x"}}},
      {"a:1:2:3:4",
       {{span("a", 1, 2, 1, 2), ":3:4"},
        {span("a:1", 2, 3, 2, 3), ":4"},
        {span("a:1:2", 3, 4, 3, 4), ""}}},
      {"F:0x10:(2)", {{span("F", 16, 2, 16, 2), ""}}},
      {"F:( (3) ):0o17-0X1f", {{span("F", 3, 15, 3, 31), ""}, {span("F", 3, 15, 3, 15), "-0X1f"}}},
      {"F:3abc:1", {}}, // "3" then "abc": no colon after the line
      {"Foo.hs:3 :5", {}},
      {"Foo.hs:3.5:1", {}},
      {"Foo.hs:1e3:1", {}},
      {"Foo.hs:3:5-", {{span("Foo.hs", 3, 5, 3, 5), "-"}}},
      {"", {}},
      {"no span here", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sorted(readSrcSpan(c.text)), sorted(c.readings)) << c.text;
}

TEST(Location, ReadSrcSpanRefusesCoordinatesThatAreNoPlace) {
  // Zero, negative and out-of-range numbers would become huge protocol
  // coordinates downstream; no reading is made of them.
  const char* texts[] = {
      "Foo.hs:0:1",
      "Foo.hs:-1:1",
      "Foo.hs:- 2:1",
      "Foo.hs:1:0",
      "Foo.hs:(0,1)-(1,1)",
      "Foo.hs:(1,1)-(1,-5)",
      "Foo.hs:99999999999999999999:1",
      "Foo.hs:-9223372036854775808:1",
  };
  // The twenty nines exceed 64 bits. The other texts fail on a zero or a minus sign, in the plain
  // and the parenthesised form alike.
  for (const char* t : texts)
    EXPECT_TRUE(readSrcSpan(t).empty()) << t;
  // The end column alone may be refused while the shorter reading stands.
  EXPECT_EQ(sorted(readSrcSpan("F:2:3-0")), sorted({{span("F", 2, 3, 2, 3), "-0"}}));
  // The largest 64-bit line still reads.
  EXPECT_EQ(readSrcSpan("F:9223372036854775807:1").size(), 1u);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Types
