// Undoing the Haskell string escapes in text rendered by the compiler, so
// that a string literal shows "é" rather than "\233" in hover and completion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::plugin {

// Decodes the escapes of printable characters inside every double-quoted
// literal of the text (quotes, backslashes and controls stay escaped); text
// outside literals is kept as it is. None when a literal holds a malformed
// escape or is unterminated (callers then keep their input).
std::optional<std::string> unescape(std::string_view text);

// The body of one literal (without its quotes): escapes decoded, UTF-8 out.
std::optional<std::string> unescapeLiteralBody(std::string_view body);

} // namespace vesk::plugin
