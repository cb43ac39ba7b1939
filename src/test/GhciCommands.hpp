// GHCi's commands as the installed compiler spells them, for the tests that
// compare our texts with GHCi's answers.
#pragma once

#include "GHCTestSupport.hpp"

#include <string>

namespace Ruvudizaraz::ODU::GHC::test {

// The command for the specified type of an expression, a blank after it:
// 9.0's `:type +v`, which GHCi 9.6 has made its plain `:type` (it refuses
// the `+v`).
inline std::string ghciTypeCommand() {
  auto ghc = installedGhc();
  return ghc && ghc->version.starts_with("9.0.") ? ":type +v " : ":type ";
}

} // namespace Ruvudizaraz::ODU::GHC::test
