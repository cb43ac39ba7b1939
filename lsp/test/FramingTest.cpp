// Frame decoding over split, joined and faulty input.
#include "lsp/Framing.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace lsp {
namespace {

// Feeds `input` in chunks of `chunk` bytes and collects every event as text:
// "F:<body>" for a frame, "E" for a framing error.
std::vector<std::string> decodeChunked(const std::string& input, std::size_t chunk) {
  FrameDecoder d;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < input.size(); i += chunk) {
    d.feed(std::string_view(input).substr(i, chunk));
    while (auto e = d.next()) {
      if (auto* f = std::get_if<Frame>(&*e))
        out.push_back("F:" + f->body);
      else
        out.push_back("E");
    }
  }
  return out;
}

TEST(Framing, SplitAndJoinedReadsGiveTheSameFrames) {
  std::string body1 = R"({"a":1})";
  std::string body2 = "{\"t\":\"\xC3\xA9\xF0\x9F\x98\x80\"}"; // multi-byte body
  std::string stream = encodeFrame(body1) + encodeFrame(body2) + encodeFrame("");
  std::vector<std::string> expected = {"F:" + body1, "F:" + body2, "F:"};
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                            std::size_t{19}, stream.size()})
    EXPECT_EQ(decodeChunked(stream, chunk), expected) << "chunk " << chunk;
}

TEST(Framing, HeadersAreCaseInsensitiveAndOtherHeadersIgnored) {
  std::string s = "content-length: 2\r\nContent-Type: application/vscode-jsonrpc; "
                  "charset=utf-8\r\n\r\n{}";
  EXPECT_EQ(decodeChunked(s, 4), std::vector<std::string>{"F:{}"});
}

TEST(Framing, BadHeadersAreReportedAndTheNextFrameStillDecodes) {
  struct Case {
    const char* name;
    std::string garbage;
    std::vector<std::string> events; // before the good frame
  };
  std::vector<Case> cases = {
      {"missing length", "Foo: bar\r\n\r\n", {"E"}},
      {"non-numeric length", "Content-Length: abc\r\n\r\n", {"E"}},
      {"negative length", "Content-Length: -4\r\n\r\n", {"E"}},
      {"overflowing length", "Content-Length: 99999999999999999999999\r\n\r\n", {"E"}},
      {"conflicting lengths", "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", {"E"}},
      {"line without colon", "garbage line\r\nContent-Length: 2\r\n\r\n{}", {"E", "F:{}"}},
      {"leading blank lines", "\r\n\r\n", {}},
      // Refused without waiting for its body: the next header is found.
      {"length over the cap", "Content-Length: 300000000\r\n\r\n{\"a\":", {"E"}},
  };
  std::string good = encodeFrame(R"({"ok":true})");
  for (const auto& c : cases) {
    auto events = c.events;
    events.push_back("F:{\"ok\":true}");
    EXPECT_EQ(decodeChunked(c.garbage + good, 1), events) << c.name;
    EXPECT_EQ(decodeChunked(c.garbage + good, 1000), events) << c.name;
  }
}

TEST(Framing, WrongLengthsDesynchroniseOnlyUntilTheNextHeader) {
  // A length that is too short leaves the rest of the body as garbage, which
  // is reported and skipped; the frame after it decodes.
  std::string s = "Content-Length: 3\r\n\r\n{\"a\":1}\r\n\r\n" + encodeFrame("{}");
  auto events = decodeChunked(s, 5);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "F:{\"a");
  EXPECT_EQ(events[1], "E");
  EXPECT_EQ(events[2], "F:{}");
}

TEST(Framing, OversizedHeaderIsAFaultAndPartialInputIsVisible) {
  FrameDecoder d;
  d.feed(std::string(FrameDecoder::maxHeaderBytes + 10, 'x'));
  auto e = d.next();
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(std::holds_alternative<FramingError>(*e));
  FrameDecoder p;
  p.feed("Content-Length: 10\r\n\r\n{\"a\"");
  EXPECT_FALSE(p.next().has_value());
  EXPECT_TRUE(p.hasPartial());
}

TEST(Framing, JsonNestingDepthIgnoresStrings) {
  EXPECT_EQ(jsonNestingDepth("1"), 0u);
  EXPECT_EQ(jsonNestingDepth(R"({"a":[1,{"b":[]}]})"), 4u);
  EXPECT_EQ(jsonNestingDepth(R"({"a":"[[[[{{{"})"), 1u);
  EXPECT_EQ(jsonNestingDepth(R"(["\"[[["])"), 1u); // an escaped quote does not end the string
}

TEST(Framing, Utf8Validation) {
  struct Case {
    std::string s;
    bool ok;
  };
  std::vector<Case> cases = {
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},             // truncated
      {"\xC0\xAF", false},         // overlong
      {"\xED\xA0\x80", false},     // surrogate
      {"\xF4\x90\x80\x80", false}, // above U+10FFFF
      {"\xFF", false},
      {"\x80", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isValidUtf8(c.s), c.ok) << c.s;
}

} // namespace
} // namespace lsp
