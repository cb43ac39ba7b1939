// libFuzzer entry point for the base protocol's reading: any bytes from a
// client, cut into two reads at any place, must decode into frames or
// framing faults, and each body into a message, an invalid message or a
// parse error, never a crash, a hang or undefined behaviour. Built and run
// by scripts/fuzz.
#include "lsp/Framing.hpp"
#include "lsp/JsonRpc.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the reads split the rest.
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  lsp::FrameDecoder decoder;
  auto drain = [&] {
    while (auto ev = decoder.next()) {
      auto* frame = std::get_if<lsp::Frame>(&*ev);
      if (!frame) continue;
      auto decoded = lsp::decodeMessageBody(frame->body);
      // A message is answered or passed on: its id and parts must print.
      if (auto* m = std::get_if<lsp::Message>(&decoded)) {
        if (auto* r = std::get_if<lsp::RequestMessage>(m)) (void)lsp::showRequestId(r->id);
        if (auto* r = std::get_if<lsp::ResponseMessage>(m))
          (void)lsp::encodeResponse(r->id, r->outcome).dump();
      } else if (auto* bad = std::get_if<lsp::InvalidMessage>(&decoded)) {
        (void)lsp::encodeResponse(bad->id, bad->error).dump();
      }
    }
  };
  decoder.feed(bytes.substr(0, cut));
  drain();
  decoder.feed(bytes.substr(cut));
  drain();
  (void)decoder.hasPartial();
  return 0;
}
