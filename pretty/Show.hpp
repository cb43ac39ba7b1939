// The Haskell `show` text forms that logs, traces and test replies use:
// string and character literals with Haskell's escapes, and the shapes of
// derived `Show` output (constructor applications, records, lists, negative
// numbers) with parentheses decided by precedence.
//
// Precedences follow `showsPrec`: 0 at the top, 11 for an argument of a
// constructor application. Values passed in as already shown text must have
// been shown at the precedence the helper documents.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pretty {

// The precedence of a constructor argument (`appPrec + 1`).
inline constexpr int kAppPrec1 = 11;

// `show` of a String: the UTF-8 text in double quotes with Haskell's escapes
// (`\"`, `\\`, `\n`, `\NUL`, `\DEL`, `\233`, and `\&` where the next
// character would otherwise extend the escape). A byte that is not valid UTF-8
// shows as U+FFFD.
std::string showString(std::string_view utf8);
// As showString, but characters above U+007F stay as they are: how GHC's
// user-style output writes a string literal.
std::string showStringKeepingNonAscii(std::string_view utf8);

// `show` of a Char, given as one code point.
std::string showChar(char32_t c);

// Wraps in parentheses when `b`.
std::string showParen(bool b, std::string s);

// `Ctor a b`: `args` shown at precedence 11; parenthesised when there are
// arguments and `prec` is 11 or more.
std::string showConstructor(std::string_view ctor, const std::vector<std::string>& args,
                            int prec = 0);

// `Ctor {f = v, g = w}`: values shown at precedence 0; parenthesised when
// `prec` is 11 or more.
std::string showRecord(std::string_view ctor,
                       const std::vector<std::pair<std::string, std::string>>& fields,
                       int prec = 0);

// `[a,b,c]`: elements shown at precedence 0.
std::string showList(const std::vector<std::string>& elements);

// `(a,b)`: elements shown at precedence 0.
std::string showTuple(const std::vector<std::string>& elements);

// An integer; a negative one is parenthesised when `prec` exceeds 6.
std::string showInteger(std::int64_t n, int prec = 0);

std::string showBool(bool b);

// `Nothing` or `Just x`, `x` shown at precedence 11.
std::string showMaybe(const std::optional<std::string>& shownAt11, int prec = 0);

} // namespace pretty
