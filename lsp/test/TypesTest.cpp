// Tests of the protocol base types: UInt arithmetic, ordering, JSON forms.
#include "lsp/Types.hpp"

#include <gtest/gtest.h>

namespace lsp {
namespace {

using nlohmann::json;

// Checks the wrapping arithmetic, the order of positions and ranges, and the JSON forms of
// positions and diagnostics. Arithmetic works modulo 2^31, while JSON decoding refuses a number
// outside 0 to 2147483647 instead of wrapping it. Diagnostics are converted to JSON, compared with
// the expected keys and read back, so writer and reader are held to each other.
TEST(Types, UIntArithmeticWrapsModulo2To31) {
  EXPECT_EQ(addUInt(2147483647u, 1), 0u);
  // The sum is 4294967294; taking off 2^31 once leaves 2147483646.
  EXPECT_EQ(addUInt(2147483647u, 2147483647u), 2147483646u);
  EXPECT_EQ(addUInt(9, 1), 10u);
  EXPECT_EQ(toUInt(-1), 2147483647u);
  EXPECT_EQ(toUInt(-2147483648ll), 0u);
  EXPECT_EQ(toUInt(2147483648ll), 0u);
  EXPECT_EQ(toUInt(5), 5u);
}

TEST(Types, PositionsOrderByLineThenCharacter) {
  EXPECT_LT((Position{0, 9}), (Position{1, 0}));
  EXPECT_LT((Position{1, 0}), (Position{1, 1}));
  Range outer{{1, 2}, {3, 4}};
  EXPECT_TRUE(isSubrangeOf(outer, outer));
  EXPECT_FALSE(isSubrangeOf(Range{{1, 1}, {3, 4}}, outer));
  EXPECT_FALSE(isSubrangeOf(Range{{1, 2}, {3, 5}}, outer));
  // Start is held against start and end against end: (3,0) is not before (1,2) and (2,0) is not
  // after (3,4), so a reversed range passes.
  EXPECT_TRUE(isSubrangeOf(Range{{3, 0}, {2, 0}}, outer)); // inverted but inside
  // The end position itself counts as inside.
  EXPECT_TRUE(positionInRange(Position{3, 4}, outer));
  EXPECT_FALSE(positionInRange(Position{1, 1}, outer));
}

TEST(Types, DiagnosticJsonUsesProtocolNamesAndLeavesOutAbsentFields) {
  Diagnostic minimal{.range = {{0, 0}, {1, 0}}, .message = "Boom"};
  json j = minimal;
  // Comparing the whole object also catches extra keys, such as a null severity.
  EXPECT_EQ(j, json::parse(R"({"range":{"start":{"line":0,"character":0},
                                        "end":{"line":1,"character":0}},
                               "message":"Boom"})"));
  EXPECT_EQ(j.get<Diagnostic>(), minimal);

  Diagnostic full{
      .range = {{2, 3}, {2, 7}},
      .severity = DiagnosticSeverity::Warning,
      .code = DiagnosticCode{std::string("GHC-123")},
      .codeDescription = CodeDescription{Uri{"https://example.org/e"}},
      .source = "typecheck",
      .message = "unused \"x\"",
      .tags = std::vector{DiagnosticTag::Unnecessary, DiagnosticTag::Deprecated},
      .relatedInformation = std::vector{DiagnosticRelatedInformation{
          Location{Uri{"file:///a.hs"}, {{0, 0}, {0, 1}}}, "defined here"}},
      .data = json{{"k", nullptr}},
  };
  json f = full;
  EXPECT_EQ(f["severity"], 2);
  EXPECT_EQ(f["code"], "GHC-123");
  EXPECT_EQ(f["codeDescription"]["href"], "https://example.org/e");
  EXPECT_EQ(f["tags"], json::parse("[1,2]"));
  EXPECT_EQ(f["relatedInformation"][0]["location"]["uri"], "file:///a.hs");
  EXPECT_EQ(f.get<Diagnostic>(), full);

  Diagnostic numeric = minimal;
  numeric.code = DiagnosticCode{std::int32_t{42}};
  numeric.data = json(nullptr); // a present null is kept
  json n = numeric;
  EXPECT_EQ(n["code"], 42);
  // contains() tells a null value from a missing key; n["data"] would compare equal to null in
  // both cases.
  EXPECT_TRUE(n.contains("data"));
  EXPECT_EQ(n.get<Diagnostic>(), numeric);
}

TEST(Types, MalformedJsonIsRefused) {
  const char* bad[] = {
      R"({"line":-1,"character":0})",
      R"({"line":2147483648,"character":0})",
      R"({"line":1.5,"character":0})",
      R"({"line":"1","character":0})",
      R"({"line":1})",
  };
  for (const char* b : bad)
    EXPECT_THROW(json::parse(b).get<Position>(), json::exception) << b;
  EXPECT_EQ(json::parse(R"({"line":2147483647,"character":0})").get<Position>().line, 2147483647u);

  json d = Diagnostic{.range = {}, .message = "m"};
  // These lie just outside the valid severities, 1 to 4.
  for (auto sev : {0, 5}) {
    json x = d;
    x["severity"] = sev;
    EXPECT_THROW(x.get<Diagnostic>(), json::exception) << sev;
  }
  json big = d;
  // This is 2^32, whose low 32 bits are 0, so a plain cut to 32 bits would pass as code 0.
  big["code"] = 4294967296ll;
  EXPECT_THROW(big.get<Diagnostic>(), json::exception);
  json nullSeverity = d;
  // Null counts as absent here, unlike in data, where it is a value.
  nullSeverity["severity"] = nullptr;
  EXPECT_FALSE(nullSeverity.get<Diagnostic>().severity.has_value());
}

TEST(Types, SeverityNames) {
  EXPECT_EQ(show(DiagnosticSeverity::Error), "DiagnosticSeverity_Error");
  EXPECT_EQ(show(DiagnosticSeverity::Warning), "DiagnosticSeverity_Warning");
  EXPECT_EQ(show(DiagnosticSeverity::Information), "DiagnosticSeverity_Information");
  EXPECT_EQ(show(DiagnosticSeverity::Hint), "DiagnosticSeverity_Hint");
}

} // namespace
} // namespace lsp
