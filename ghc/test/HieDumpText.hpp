// The neutral text form of a `.hie` file that the test oracle (a Haskell
// program over GHC's own reader, oracle/HieDump.hs) also prints.
#pragma once

#include "ghc/HieRead.hpp"

#include <string>

namespace ghc::hietest {

std::string dumpHieFile(const HieFileResult& r);

} // namespace ghc::hietest
