// A neutral text form of the parsed-module model, one node per line with
// its span, for golden tests and debugging.
#pragma once

#include "ghc/Syntax.hpp"

#include <string>

namespace ghc {

std::string printSpan(const SyntaxSpan& s);
std::string printParsedModule(const ParsedModule& m);

} // namespace ghc
