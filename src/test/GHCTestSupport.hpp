// Shared helpers of the compiler interface layer's tests: fixture paths, the
// installed compiler, a scratch directory per process and test, and a real
// one-shot compile with JSON diagnostics.
#pragma once

#include "ghc/test/DriverTestSupport.hpp"

#include <filesystem>
#include <string>

namespace Ruvudizaraz::ODU::GHC::test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TESSEL_SOURCE_DIR) / "test/data/ghcapi" / name;
}

using ghc::test::compileFile;
using ghc::test::installedGhc;
using ghc::test::readFile;
using ghc::test::ScratchDir;
using ghc::test::writeFile;

} // namespace Ruvudizaraz::ODU::GHC::test
