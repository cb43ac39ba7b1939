// Request ids and the classification of incoming JSON values.
#include "lsp/JsonRpc.hpp"

#include <gtest/gtest.h>
#include <unordered_set>

namespace lsp {
namespace {

// Checks how ids and whole messages pass between JSON and the typed forms. Integer and string ids
// must stay distinct in equality, hashing and both text forms, so 1 and "1" can be outstanding
// together. Parsed values then go through classifyMessage, which yields either a typed message or
// an InvalidMessage saying whether to answer and under which id. Encoding of responses is checked
// last.
TEST(JsonRpc, IntegerAndStringIdsDiffer) {
  RequestId one(1), oneText("1");
  EXPECT_NE(one, oneText);
  std::unordered_set<RequestId, RequestIdHash> set{one, oneText};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(showRequestId(one), "1");
  EXPECT_EQ(showRequestId(oneText), "\"1\"");
  EXPECT_EQ(Json(one).dump(), "1");
  EXPECT_EQ(Json(oneText).dump(), "\"1\"");
}

TEST(JsonRpc, IdsRoundTripAndOutOfRangeIdsAreRejected) {
  // Both ends of the signed 32-bit range are accepted, as is the empty string.
  for (const char* text : {"0", "-2147483648", "2147483647", "\"\"", "\"abc\""}) {
    Json j = Json::parse(text);
    auto id = requestIdFromJson(j);
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(Json(*id), j) << text;
  }
  // The first two lie one past each bound. The third is the largest unsigned 64-bit value, which
  // would become -1 if narrowed without a range check.
  for (const char* text :
       {"2147483648", "-2147483649", "18446744073709551615", "1.5", "true", "null", "[1]", "{}"})
    EXPECT_FALSE(requestIdFromJson(Json::parse(text)).has_value()) << text;
}

TEST(JsonRpc, ClassifiesValidMessages) {
  auto req = classifyMessage(Json::parse(R"({"jsonrpc":"2.0","id":"7","method":"m","params":{}})"));
  // std::get throws if the input was classified as invalid, which fails the test before the
  // pointer is examined.
  auto* r = std::get_if<RequestMessage>(&std::get<Message>(req));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->id, RequestId("7"));
  EXPECT_EQ(r->method, "m");

  auto note = classifyMessage(Json::parse(R"({"jsonrpc":"2.0","method":"n"})"));
  auto* n = std::get_if<NotificationMessage>(&std::get<Message>(note));
  ASSERT_NE(n, nullptr);
  // Absent params read as JSON null.
  EXPECT_TRUE(n->params.is_null());

  auto resp = classifyMessage(
      Json::parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32800,"message":"x"}})"));
  auto* p = std::get_if<ResponseMessage>(&std::get<Message>(resp));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p->id, RequestId(3));
  EXPECT_EQ(std::get<ResponseError>(p->outcome).code, -32800);
}

TEST(JsonRpc, InvalidMessagesGetTheRightAnswer) {
  struct Case {
    const char* text;
    // Whether a reply is due; id is the one it would carry, with nullopt when none could be read.
    bool answer;
    std::optional<RequestId> id;
  };
  // Values that aren't objects are answered without an id, and so is the fractional id 1.5. A
  // usable id is kept even when another member is wrong. Faulty notifications and responses get no
  // answer, since nobody is waiting for one.
  std::vector<Case> cases = {
      {"[1,2]", true, std::nullopt},
      {"42", true, std::nullopt},
      {"\"str\"", true, std::nullopt},
      {R"({"jsonrpc":"2.0","id":5})", true, RequestId(5)},     // no method
      {R"({"jsonrpc":"2.0","id":"a"})", true, RequestId("a")}, // no method
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", true, std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", true, RequestId(1)},
      {R"({"jsonrpc":"1.0","id":1,"method":"m"})", true, RequestId(1)},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":3})", true, RequestId(1)},
      {R"({"jsonrpc":"2.0","method":7})", false, std::nullopt}, // bad notification
      {R"({"jsonrpc":"2.0","result":1})", false, std::nullopt}, // response without id
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1}})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = classifyMessage(Json::parse(c.text));
    auto* bad = std::get_if<InvalidMessage>(&v);
    ASSERT_NE(bad, nullptr) << c.text;
    EXPECT_EQ(bad->answer, c.answer) << c.text;
    EXPECT_EQ(bad->id, c.id) << c.text;
    EXPECT_EQ(bad->error.code, static_cast<int>(ErrorCodes::InvalidRequest)) << c.text;
  }
}

TEST(JsonRpc, ResponseEncodingCarriesNullIdAndError) {
  Json j = encodeResponse(std::nullopt, ResponseError(ErrorCodes::ParseError, "bad"));
  EXPECT_TRUE(j["id"].is_null());
  EXPECT_EQ(j["error"]["code"], -32700);
  EXPECT_FALSE(j["error"].contains("data"));
  Json ok = encodeResponse(RequestId("x"), Json(nullptr));
  // Presence is checked first because indexing a mutable Json object with a missing key inserts
  // null, so the null check alone would pass without a result.
  EXPECT_TRUE(ok.contains("result"));
  EXPECT_TRUE(ok["result"].is_null());
  EXPECT_EQ(ok["id"], "x");
}

} // namespace
} // namespace lsp
