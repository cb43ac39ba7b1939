// JSON written straight to text, for answers too large to build as a tree
// first: a writer of compact JSON and the already written value it yields.
//
// Thread-safety: a writer is one thread's; RawJson is a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lsp {

// One complete JSON value as compact text, sent as it stands.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// Appends `s` as a JSON string literal: quotes, backslashes and control
// characters escaped, other text passed as UTF-8. Bytes that are not UTF-8
// become U+FFFD, as the transport does for trees.
void appendJsonString(std::string& out, std::string_view s);

// Writes one value; separators are placed by what was written last, so a
// caller only opens, names and closes.
class JsonWriter {
public:
  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }
  // A member's name; its value comes next.
  JsonWriter& key(std::string_view k);
  JsonWriter& string(std::string_view s);
  JsonWriter& number(std::int64_t n);
  JsonWriter& boolean(bool b);
  JsonWriter& null();

  RawJson take() { return RawJson{std::move(out_)}; }

private:
  void separate() {
    if (!out_.empty() && out_.back() != '[' && out_.back() != '{' && out_.back() != ':')
      out_ += ',';
  }
  JsonWriter& open(char c) {
    separate();
    out_ += c;
    return *this;
  }
  JsonWriter& close(char c) {
    out_ += c;
    return *this;
  }

  std::string out_;
};

} // namespace lsp
