// The test oracle: Debian's haddock-library (oracle/HaddockTree.hs, built
// once per version of its source with the installed ghc) and the corpus of
// declaration documentation read from installed packages' interfaces.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace haddock::test {

// The built oracle, or empty when it does not build (the reason in `why`).
const std::filesystem::path& oracleProgram(std::string* why = nullptr);

// haddock-library's tree of each string, in its `show` form; empty when the
// oracle failed.
std::vector<std::string> oracleTrees(const std::vector<std::string>& docs);

// Every declaration documentation string in the interfaces of the installed
// packages named, in a stable order.
std::vector<std::string> declarationDocs(const std::vector<std::string>& packages);

} // namespace haddock::test
