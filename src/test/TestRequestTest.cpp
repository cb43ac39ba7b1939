// The test plugin's wire format, delays and rule names as values: JSON texts
// to requests or failures, encodings that decode back, delays that cannot
// overflow the clock and waits that end on a stop.
#include "Ruvudizaraz/ODU/Plugin/Test.hpp"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using namespace Ruvudizaraz::ODU::Plugin::Test;
using vesk::plugin::CheckParents;

namespace {

// Collapses the decoder's failure alternative to none, so a table row can state that a text is
// refused without fixing the wording of the error. The text itself has to be well-formed JSON,
// because only the decoder's own refusal is turned into none here.
std::optional<TestRequest> decode(const std::string& text) {
  auto r = parseTestRequest(Json::parse(text));
  if (auto* ok = std::get_if<TestRequest>(&r)) return *ok;
  return std::nullopt;
}

// The tag must match exactly, so a different case or a trailing blank is refused. A request with
// one field takes its contents bare, while one with two fields takes an array of exactly two
// elements: WaitForIdeRule fails with one element, with three, and with an object that names the
// fields.
TEST(TestRequestJson, TextsToRequestsOrFailure) {
  const lsp::Uri a{"file:///p/A.hs"};
  struct Case {
    std::string text;
    std::optional<TestRequest> expected; // none: decoding fails
  };
  // The large ages turn on how doubles round. 9.223372036854775807e18 becomes 2^63 as a double,
  // one above the largest signed 64-bit value, so it is refused. -9.223372036854775808e18 is
  // exactly -2^63 and decodes to the minimum. A whole number written as 1.0 is accepted as 1, but
  // 1.5 is refused.
  const std::vector<Case> cases = {
      {R"({"tag":"GetRebuildsCount"})", GetRebuildsCount{}},
      // Other members and the contents of a fieldless alternative are ignored.
      {R"({"tag":"GetRebuildsCount","contents":3,"id":7})", GetRebuildsCount{}},
      {R"({"tag":"getrebuildscount"})", std::nullopt},
      {R"({"tag":"GetRebuildsCount "})", std::nullopt},
      {R"({"tag":"NoSuchRequest"})", std::nullopt},
      {R"({"contents":1})", std::nullopt},
      {R"({"tag":12})", std::nullopt},
      {"null", std::nullopt},
      {R"("GetRebuildsCount")", std::nullopt},
      {R"([{"tag":"GetRebuildsCount"}])", std::nullopt},
      {R"({"tag":"BlockSeconds","contents":0.5})", BlockSeconds{0.5}},
      {R"({"tag":"BlockSeconds","contents":2})", BlockSeconds{2}},
      {R"({"tag":"BlockSeconds","contents":"2"})", std::nullopt},
      {R"({"tag":"BlockSeconds"})", std::nullopt},
      {R"({"tag":"GetInterfaceFilesDir","contents":"file:///p/A.hs"})", GetInterfaceFilesDir{a}},
      {R"({"tag":"GetInterfaceFilesDir","contents":["file:///p/A.hs"]})", std::nullopt},
      {R"({"tag":"WaitForIdeRule","contents":["anything","file:///p/A.hs"]})",
       WaitForIdeRule{"anything", a}},
      {R"({"tag":"WaitForIdeRule","contents":["typecheck"]})", std::nullopt},
      {R"({"tag":"WaitForIdeRule","contents":["typecheck","file:///p/A.hs","x"]})", std::nullopt},
      {R"({"tag":"WaitForIdeRule","contents":{"rule":"typecheck","uri":"file:///p/A.hs"}})",
       std::nullopt},
      {R"({"tag":"WaitForIdeRule","rule":"typecheck","uri":"file:///p/A.hs"})", std::nullopt},
      {R"({"tag":"WaitForIdeRule","contents":["typecheck",1]})", std::nullopt},
      // The age: the signed 64-bit range, whole numbers only.
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["NeverCheck",9223372036854775807]})",
       GarbageCollectDirtyKeys{CheckParents::NeverCheck, std::numeric_limits<std::int64_t>::max()}},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["AlwaysCheck",-9223372036854775808]})",
       GarbageCollectDirtyKeys{CheckParents::AlwaysCheck,
                               std::numeric_limits<std::int64_t>::min()}},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["NeverCheck",9223372036854775808]})",
       std::nullopt},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["NeverCheck",9.223372036854775807e18]})",
       std::nullopt},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["NeverCheck",-9.223372036854775808e18]})",
       GarbageCollectDirtyKeys{CheckParents::NeverCheck, std::numeric_limits<std::int64_t>::min()}},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["NeverCheck",1e300]})", std::nullopt},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["CheckOnSave",1.0]})",
       GarbageCollectDirtyKeys{CheckParents::CheckOnSave, 1}},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["CheckOnSave",1.5]})", std::nullopt},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["CheckOnSave","1"]})", std::nullopt},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["nevercheck",1]})", std::nullopt},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":[0,1]})", std::nullopt},
      {R"({"tag":"GarbageCollectDirtyKeys","contents":["NeverCheck"]})", std::nullopt},
  };
  // The text is printed with a mismatch because the rows have no names of their own.
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.text), c.expected) << c.text;
}

TEST(TestRequestJson, EveryAlternativeEncodesAndDecodesBack) {
  // The blank and the non-ASCII letters have to survive encoding to text and parsing back
  // unchanged.
  const lsp::Uri u{"file:///p/Ünï code.hs"};
  // Keep this list in the order of the variant's alternatives. The index check and the index
  // ranges for fieldless requests in the loop both depend on it.
  const std::vector<TestRequest> all = {
      BlockSeconds{1.25},
      GetInterfaceFilesDir{u},
      GetShakeSessionQueueCount{},
      WaitForShakeQueue{},
      WaitForIdeRule{"TypeCheck", u},
      GetBuildKeysVisited{},
      GetBuildKeysBuilt{},
      GetBuildKeysChanged{},
      GetBuildEdgesCount{},
      GarbageCollectDirtyKeys{CheckParents::NeverCheck, std::numeric_limits<std::int64_t>::min()},
      GetStoredKeys{},
      GetFilesOfInterest{},
      GetRebuildsCount{},
  };
  // A new alternative in the variant fails here until a sample of it is added above.
  ASSERT_EQ(all.size(), std::variant_size_v<TestRequest>);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Together with the size check this shows that each alternative occurs exactly once.
    ASSERT_EQ(all[i].index(), i);
    Json j = toJSON(all[i]);
    EXPECT_EQ(decode(toEncoding(all[i])), all[i]) << j.dump();
    // Indexes 2, 3, 5 to 8 and 10 to 12 carry no data and encode as the tag alone. The others, 0,
    // 1, 4 and 9, have a second member for their contents.
    bool fieldless = i == 2 || i == 3 || (i >= 5 && i <= 8) || i >= 10;
    EXPECT_EQ(j.size(), fieldless ? 1u : 2u) << j.dump();
  }
  // A round trip would also pass if encoder and decoder agreed on some other shape, so one request
  // is compared with its literal wire form.
  EXPECT_EQ(
      toJSON(all[9]),
      Json::parse(
          R"({"tag":"GarbageCollectDirtyKeys","contents":["NeverCheck",-9223372036854775808]})"));

  // Lists: an array of the single forms, decoded element by element.
  auto back = parseTestRequestList(Json::parse(toEncodingList(all)));
  // Has to hold before the std::get below, which throws when the variant holds the failure text
  // instead.
  ASSERT_TRUE(std::holds_alternative<std::vector<TestRequest>>(back));
  EXPECT_EQ(std::get<std::vector<TestRequest>>(back), all);
  EXPECT_EQ(toJSONList({}), Json::array());
  // A single request that is not wrapped in an array is no list.
  EXPECT_TRUE(std::holds_alternative<std::string>(parseTestRequestList(toJSON(all[0]))));
  // One bad element fails the whole list, even after a good one; it is not skipped.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      parseTestRequestList(Json::array({toJSON(all[0]), Json("GetStoredKeys")}))));

  // The rule-wait answer is the bare boolean, both ways.
  EXPECT_EQ(toJSON(WaitForIdeRuleResult{true}), Json(true));
  EXPECT_EQ(toJSON(WaitForIdeRuleResult{false}).dump(), "false");
  auto ok = parseWaitForIdeRuleResult(Json(true));
  ASSERT_TRUE(std::holds_alternative<WaitForIdeRuleResult>(ok));
  EXPECT_TRUE(std::get<WaitForIdeRuleResult>(ok).ideResultSuccess);
  // Nothing is converted to a boolean: the number 1, the text "true" and an object with the
  // field's name are all refused.
  for (const Json& bad : {Json(1), Json("true"), Json{{"ideResultSuccess", true}}})
    EXPECT_TRUE(std::holds_alternative<std::string>(parseWaitForIdeRuleResult(bad))) << bad.dump();
}

TEST(TestPluginValues, DelaysAreClampedBeforeTheClockSeesThem) {
  using std::chrono::steady_clock;
  // The upper limit is 100 * 365.25 * 24 * 3600 = 3,155,760,000 seconds. In nanosecond ticks that
  // is about 3.16e18, which fits a signed 64-bit count with room to add the current time.
  const auto century = std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::duration<double>(100 * 365.25 * 24 * 3600));
  // About 9.22e12 seconds, or some 292,000 years. Its count of microseconds lies right at the edge
  // of 64 bits, where a conversion made before clamping would overflow.
  const double int64MaxMicros = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e6;
  struct Case {
    double seconds;
    steady_clock::duration expected;
  };
  // NaN needs its own row because it compares false with any number, so a simple test for less
  // than zero would let it through. It counts as no delay, like the negative values.
  const std::vector<Case> cases = {
      {-1, steady_clock::duration::zero()},
      {-1e308, steady_clock::duration::zero()},
      {std::nan(""), steady_clock::duration::zero()},
      {0, steady_clock::duration::zero()},
      {0.5, std::chrono::milliseconds(500)},
      {1e308, century},
      {std::numeric_limits<double>::infinity(), century},
      {int64MaxMicros, century},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clampedDelay(c.seconds), c.expected) << c.seconds;
  // The largest delay still leaves the clock far from its end.
  EXPECT_GT(steady_clock::time_point::max() - steady_clock::now(), 2 * century);
}

// The result tells the two endings apart: true when the delay ran out, false when a stop cut it
// short.
TEST(TestPluginValues, BlockingEndsAtTheDeadlineOrTheFirstStop) {
  using Clock = std::chrono::steady_clock;
  // No stop is ever requested on this source, so its tokens stand for a request and a server that
  // keep running.
  std::stop_source none;
  auto t0 = Clock::now();
  EXPECT_TRUE(blockFor(0.05, none.get_token(), none.get_token()));
  // Only the lower bound is checked, since a busy machine may wake the thread late.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50));
  // A negative delay is clamped to zero and still counts as having run out.
  EXPECT_TRUE(blockFor(-5, none.get_token(), none.get_token()));

  // Stopped by either token, from another thread, long before the deadline.
  for (int which = 0; which < 2; ++which) {
    // Fresh sources for each round, because a stop request cannot be withdrawn.
    std::stop_source request, shutdown;
    // Declared after the two sources it captures by reference, so it is joined before they are
    // destroyed.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (which == 0 ? request : shutdown).request_stop();
    });
    t0 = Clock::now();
    EXPECT_FALSE(blockFor(1e9, request.get_token(), shutdown.get_token()));
    // The stop comes after about 20 ms. Five seconds leaves room for a slow machine and is still
    // far below the 1e9 seconds asked for.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  }
  std::stop_source already;
  already.request_stop();
  // A stop requested before the call must end the wait too, although no notification arrives while
  // it is waiting.
  EXPECT_FALSE(blockFor(1e308, none.get_token(), already.get_token()));
}

TEST(TestPluginValues, RuleNamesFoldCaseAndNothingElse) {
  struct Case {
    std::string name;
    std::optional<std::string> key;
  };
  // The result is the rule's own spelling, whatever case was asked for. Blanks are not trimmed,
  // and GetModSummary must not be taken for the longer name that begins with it.
  const std::vector<Case> cases = {
      {"TypeCheck", "TypeCheck"},
      {"typecheck", "TypeCheck"},
      {"TYPECHECK", "TypeCheck"},
      {"typechec\u212A", "TypeCheck"}, // KELVIN SIGN folds to k
      {"typecheck ", std::nullopt},
      {" typecheck", std::nullopt},
      {"getLocatedImports", "GetLocatedImports"},
      {"GETMODSUMMARY", "GetModSummary"},
      {"GetModSummaryWithoutTimestamps", "GetModSummaryWithoutTimestamps"},
      {"GetParsedModule", "GetParsedModule"},
      {"GhcSession", "GhcSession"},
      {"GhcSessionDeps", "GhcSessionDeps"},
      {"GetHieAst", "GetHieAst"},
      {"GETFILECONTENTS", "GetFileContents"},
      {"nevercheck", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ideRuleNamed(c.name), c.key) << c.name;

  // The name goes in as given, so its trailing blank and the separator make two blanks. Within the
  // URI, quotes are escaped and U+00E9 turns into its decimal code, \233.
  EXPECT_EQ(
      waitForIdeRuleLabel(WaitForIdeRule{"TypeCheck ", lsp::Uri{"file:///a \"b\"/\u00e9.hs"}}),
      "WaitForIdeRule TypeCheck  Uri {getUri = \"file:///a \\\"b\\\"/\\233.hs\"}");
}

} // namespace
