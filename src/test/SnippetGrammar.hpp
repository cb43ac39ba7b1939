// A reader of the LSP snippet grammar for tests: what a client inserts for a
// snippet, placeholders replaced by their default text and tab stops by
// nothing. Variables and choices are rejected: completions never send them,
// so meeting one means name text was not escaped.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace test {

class SnippetReader {
public:
  explicit SnippetReader(std::string_view s) : s_(s) {}

  // The inserted text, or none when the snippet is malformed or uses a
  // construct that completions never produce.
  std::optional<std::string> read() {
    std::string out;
    if (!any(out, false) || i_ != s_.size()) return std::nullopt;
    return out;
  }

private:
  // Text and constructs until the end, or until an unescaped "}" when
  // inside a placeholder.
  bool any(std::string& out, bool inPlaceholder) {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\\' && i_ + 1 < s_.size() &&
          (s_[i_ + 1] == '\\' || s_[i_ + 1] == '$' || s_[i_ + 1] == '}')) {
        out += s_[i_ + 1];
        i_ += 2;
      } else if (c == '}' && inPlaceholder) {
        return true;
      } else if (c == '$') {
        if (!construct(out)) return false;
      } else {
        out += c;
        ++i_;
      }
    }
    return !inPlaceholder;
  }

  bool construct(std::string& out) {
    ++i_; // '$'
    if (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])))
        ++i_;
      return true;
    }
    if (i_ < s_.size() && s_[i_] == '{') {
      ++i_;
      std::size_t digits = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])))
        ++i_;
      if (i_ == digits || i_ >= s_.size()) return false; // a variable or garbage
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      if (s_[i_] != ':') return false; // a choice
      ++i_;
      if (!any(out, true)) return false;
      ++i_; // '}'
      return true;
    }
    if (i_ < s_.size() && (std::isalpha(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
      return false; // a variable
    out += '$';
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

inline std::optional<std::string> snippetText(std::string_view s) {
  return SnippetReader(s).read();
}

} // namespace test
