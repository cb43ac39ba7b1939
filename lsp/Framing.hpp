// Content-Length framing of the base protocol: an incremental decoder that
// turns arbitrary chunks of bytes into message bodies (or framing faults),
// and the encoder of one frame. Pure and single-threaded, so that split and
// joined reads can be tested without descriptors.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lsp {

// A header block that could not be used; the decoder has already skipped it
// and resynchronised on the next header.
struct FramingError {
  std::string message;
};

// One decoded frame: its body bytes (not yet checked as UTF-8 or JSON).
struct Frame {
  std::string body;
};

using FrameEvent = std::variant<Frame, FramingError>;

// Not thread-safe: owned by the one reader thread.
class FrameDecoder {
public:
  // Header blocks larger than this are faults (a peer that never sends the
  // blank line must not make us buffer without bound).
  static constexpr std::size_t maxHeaderBytes = 64 * 1024;
  // Bodies larger than this are refused: the decoder does not wait for them
  // but resynchronises at the next Content-Length header.
  static constexpr std::size_t maxBodyBytes = 256u * 1024 * 1024;

  void feed(std::string_view bytes);
  // The next decoded event, if a whole one is available.
  std::optional<FrameEvent> next();
  // True when bytes of an unfinished frame are buffered (at end of input
  // they are a truncated message).
  bool hasPartial() const { return pos_ < buffer_.size() || bodyLength_.has_value(); }

private:
  void decode();

  std::string buffer_;
  std::size_t pos_ = 0;                   // bytes of buffer_ already consumed
  std::optional<std::size_t> bodyLength_; // set while reading a body
  bool resync_ = false;                   // dropping bytes up to the next header
  std::deque<FrameEvent> ready_;
};

std::string encodeFrame(std::string_view body);

// The deepest nesting of arrays and objects in a JSON text (brackets inside
// strings do not count). The JSON library copies and prints recursively, so
// the reader refuses texts nested deeper than it can safely handle.
std::size_t jsonNestingDepth(std::string_view text);
inline constexpr std::size_t maxJsonNesting = 512;

// Whether `s` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool isValidUtf8(std::string_view s);

} // namespace lsp
