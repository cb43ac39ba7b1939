// JSON written as text: strings escaped so that they read back as what was
// written (every ASCII character, text beyond the basic plane, bytes that
// are not UTF-8 replaced as the tree serialiser replaces them), separators
// in nested values, and a response around an already written result.
#include "lsp/JsonRpc.hpp"

#include <gtest/gtest.h>

namespace lsp {
namespace {

std::string literal(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

TEST(JsonText, StringsReadBackAsWritten) {
  std::vector<std::string> cases;
  for (int c = 0; c < 0x80; ++c)
    cases.push_back(std::string("a") + static_cast<char>(c) + "b");
  cases.push_back("");
  cases.push_back("caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9D\x91\xA5 \xE2\x80\xA8");
  cases.push_back("instance Named \"q\\\"uo\\\\te\"\t\x01\x1F\x7F");
  for (const auto& s : cases) {
    Json read = Json::parse(literal(s), nullptr, false);
    ASSERT_FALSE(read.is_discarded()) << literal(s);
    EXPECT_EQ(read, Json(s)) << literal(s);
  }
  // Not UTF-8: each ill-formed sequence is one U+FFFD, as for a tree.
  for (std::string bad : {"\xFF", "a\xE2\x82", "\xE2\x82z", "\xC0\xAF", "\xED\xA0\x80x",
                          "\xF4\x90\x80\x80", "\xF0\x9D\x91", "\x80\x80"}) {
    Json expected = Json::parse(Json(bad).dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(Json::parse(literal(bad)), expected) << Json(expected).dump();
  }
}

TEST(JsonText, NestedValuesAndResponses) {
  JsonWriter w;
  w.beginObject().key("a").beginArray().number(-3).boolean(true).null().beginObject().endObject();
  w.beginArray().endArray().string("x:").endArray().key("b\"").string("").endObject();
  RawJson text = w.take();
  EXPECT_EQ(Json::parse(text.text),
            Json({{"a", {-3, true, nullptr, Json::object(), Json::array(), "x:"}}, {"b\"", ""}}));

  for (RequestId id : {RequestId(7), RequestId("id \"7\"")})
    EXPECT_EQ(Json::parse(encodeResponseText(id, text)),
              encodeResponse(id, Json::parse(text.text)));
}

} // namespace
} // namespace lsp
