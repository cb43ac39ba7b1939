// The header lexer: reads the start of a module up to its first ordinary
// token, delivering leading pragmas, comments, documentation comments and
// CPP lines with their spans. It gives the header flags of the module
// summary (LANGUAGE, OPTIONS_GHC, OPTIONS, INCLUDE) and the tokens that the
// position scan for new pragmas walks. Pure functions; safe on any thread.
#pragma once

#include "ghc/Syntax.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ghc {

enum class HeaderTokenKind {
  Pragma,          // {-# NAME ... #-} delivered as a header pragma
  LinePragma,      // {-# LINE ... #-} and {-# COLUMN ... #-}: no token of their own
  BlockComment,    // {- ... -}
  DocBlockComment, // {-| ... -}, {-^ ... -}, ...
  LineComment,     // -- ...
  DocLineComment,  // -- | ..., -- ^ ..., -- $..., -- * ...
  CppLine,         // a line starting with '#' (CPP directive or shebang), newline excluded
  Other,           // the first ordinary token: the header ends here
  EndOfInput,
};

struct HeaderToken {
  HeaderTokenKind kind = HeaderTokenKind::Other;
  std::string text; // source text, delimiters included
  SyntaxSpan span;
  std::string pragmaName; // upper-cased, for pragmas
};

struct HeaderLexError {
  std::string message;
  SyntaxSpan span; // where the offending construct starts
  // False for a pragma whose contents GHC cannot read (OPTIONS words): the
  // tokens are all there, only the header flags are in doubt.
  bool lexical = true;
};

// Read as GHC reads them: up to the header's end or its first CPP
// directive (line markers, "#pragma" lines and a shebang excepted), so that
// a pragma in a CPP branch counts only in the C preprocessor's output.
struct HeaderFlags {
  std::vector<LocatedName> languages;  // each extension of each LANGUAGE pragma
  std::vector<std::string> optionsGhc; // words of OPTIONS_GHC and OPTIONS pragmas
  std::vector<std::string> includes;   // INCLUDE pragma contents
  // The options as GHC reads them from a header: -X<ext> for each LANGUAGE
  // item, the OPTIONS words, and -#include <file>, in source order.
  std::vector<std::string> options;
  // Each OPTIONS_GHC and OPTIONS pragma's words with the span GHC gives
  // them all: from the end of the pragma's name to its closing "#-}".
  struct OptionsPragma {
    std::vector<std::string> words;
    SyntaxSpan body;
  };
  std::vector<OptionsPragma> optionsPragmas;
};

struct HeaderScan {
  std::vector<HeaderToken> tokens; // ends with Other or EndOfInput unless error is set
  HeaderFlags flags;
  std::optional<HeaderLexError> error;
};

HeaderScan lexHeader(std::string_view text);

} // namespace ghc
