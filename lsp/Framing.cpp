// Content-Length frame decoder and encoder.
#include "lsp/Framing.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace lsp {

namespace {

constexpr std::string_view terminator = "\r\n\r\n";

// Goes through unsigned char because tolower is undefined for negative values. The length stays
// the same, so an offset found in the result also fits the original.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// A space is not allowed, so "Content-Length : 5" counts as a malformed line.
bool isToken(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

// Makes input fit for an error message: at most 60 bytes, with each byte outside printable ASCII
// as '?', so a two-byte character gives two.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s.substr(0, 60)) {
    if (c >= 0x20 && c < 0x7f)
      out += static_cast<char>(c);
    else
      out += '?';
  }
  if (s.size() > 60) out += "...";
  return out;
}

// Both fields can be set: a malformed line beside a good Content-Length gives a fault and a
// length, and the decoder then reports the fault and still reads the body.
struct Header {
  std::optional<std::size_t> length;
  std::optional<std::string> fault;
};

Header parseHeader(std::string_view block) {
  Header h;
  bool badLength = false;
  std::size_t start = 0;
  while (start <= block.size()) {
    auto end = block.find("\r\n", start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    start = end + 2;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      // The first malformed line is the one reported, unless a Content-Length fault replaces it
      // below.
      if (!h.fault) h.fault = "Malformed header line \"" + printable(line) + "\"";
      continue;
    }
    if (lower(line.substr(0, colon)) != "content-length") continue;
    std::string_view value = trim(line.substr(colon + 1));
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be digits that fit the type: "12a", "-1" and an overflowing number are
    // refused.
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
      badLength = true;
      h.fault = "Invalid Content-Length \"" + printable(value) + "\"";
    } else if (h.length && *h.length != n) {
      // A repeated header with the same number is accepted; only a differing one is a conflict.
      badLength = true;
      h.fault = "Conflicting Content-Length headers";
    } else {
      h.length = n;
    }
  }
  // One bad length discards a good one found before or after it, so no body is read on a disputed
  // length.
  if (badLength)
    h.length.reset();
  else if (!h.length && !h.fault)
    h.fault = "Missing Content-Length header";
  return h;
}

} // namespace

void FrameDecoder::feed(std::string_view bytes) {
  // Consumed bytes are dropped in one move per feed, not one per frame.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
  decode();
}

std::optional<FrameEvent> FrameDecoder::next() {
  if (ready_.empty()) return std::nullopt;
  FrameEvent e = std::move(ready_.front());
  ready_.pop_front();
  return e;
}

// Works in one of three states: searching for a header after a refused message, waiting for a
// body, or reading a header block. It returns only when more bytes are needed, and the state lives
// in members, so a frame may be split across feeds at any byte.
void FrameDecoder::decode() {
  for (;;) {
    std::string_view rest = std::string_view(buffer_).substr(pos_);
    if (resync_) {
      static constexpr std::string_view header = "content-length:";
      std::string low = lower(rest);
      auto at = low.find(header);
      // The name sought has 15 characters, so the last 14 bytes are kept in case the rest of it
      // comes with the next feed.
      if (at == std::string::npos) {
        // Keep a tail that may begin the header.
        if (rest.size() >= header.size()) pos_ += rest.size() - (header.size() - 1);
        return;
      }
      pos_ += at;
      resync_ = false;
      continue;
    }
    if (bodyLength_) {
      // A length of zero passes at once and yields an empty frame.
      if (rest.size() < *bodyLength_) return;
      ready_.push_back(Frame{std::string(rest.substr(0, *bodyLength_))});
      pos_ += *bodyLength_;
      bodyLength_.reset();
      continue;
    }
    // Blank lines between frames carry nothing; drop them quietly.
    std::size_t lead = 0;
    while (rest.substr(lead, 2) == "\r\n")
      lead += 2;
    if (lead > 0) {
      pos_ += lead;
      continue;
    }
    auto end = rest.find(terminator);
    if (end == std::string_view::npos) {
      if (rest.size() > maxHeaderBytes) {
        ready_.push_back(FramingError{"Header block exceeds " + std::to_string(maxHeaderBytes) +
                                      " bytes without a blank line"});
        // Keep a tail that may begin the terminator.
        pos_ += rest.size() - (terminator.size() - 1);
      }
      return;
    }
    Header h = parseHeader(rest.substr(0, end));
    // Moves past the block before looking at its faults, so a bad header is consumed and not
    // parsed again.
    pos_ += end + terminator.size();
    if (h.fault) ready_.push_back(FramingError{*h.fault});
    // Without a length there is no body to skip, so the bytes that follow are read as the next
    // header.
    if (!h.length) continue;
    // Checked before waiting for the body, so an oversized message is never collected whole.
    if (*h.length > maxBodyBytes) {
      ready_.push_back(FramingError{"Content-Length " + std::to_string(*h.length) +
                                    " exceeds the limit; message refused"});
      resync_ = true;
      continue;
    }
    bodyLength_ = *h.length;
  }
}

std::string encodeFrame(std::string_view body) {
  // The length counts bytes, not characters: "é" in UTF-8 counts as 2.
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

// Measures depth by scanning, without recursion or parsing. Brackets inside strings are ignored,
// so [{"a":"["}] gives 2. Kinds of bracket are not matched, and surplus closing ones leave the
// depth at zero.
std::size_t jsonNestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{')
      deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0)
      --depth;
  }
  return deepest;
}

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07;
    else
      return false;
    // The sequence is cut off by the end of the text.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms: the bytes C0 80 decode to 0, which fits in one byte.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000))
      return false;
    // Surrogates are refused too: ED A0 80 decodes to D800.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

} // namespace lsp
