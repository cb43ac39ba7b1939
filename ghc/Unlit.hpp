// Literate Haskell (.lhs) to plain source before parsing, in bird style
// ("> " code lines) and LaTeX style (\begin{code} ... \end{code}). Every
// line keeps its number: non-code lines become empty lines and the '>' of
// a bird line becomes a blank (tabs expanded), so columns stay too. The
// output equals that of GHC's own unlit program. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ghc {

struct UnlitError {
  std::string message;
  int line = 0; // 1-based
};

struct UnlitResult {
  std::string text;
  std::optional<UnlitError> error; // text is still the best unlit reading
};

UnlitResult unlit(std::string_view literate);

// Whether a file name names literate source (".lhs", ".lhs-boot").
bool isLiterateFile(std::string_view path);

} // namespace ghc
