// Our parser against haddock-library itself: every declaration comment of
// the installed base, containers, text, bytestring and filepath must parse
// to the same tree. Ordered lists are compared without their numbers, which
// Debian's haddock-library (1.10) does not keep.
#include "Oracle.hpp"

#include "haddock/Doc.hpp"
#include "haddock/Parser.hpp"

#include <gtest/gtest.h>

namespace haddock::test {
namespace {

TEST(HaddockOracle, DeclarationDocsOfInstalledPackagesParseAsHaddockLibraryDoes) {
  std::string why;
  ASSERT_FALSE(oracleProgram(&why).empty()) << why;
  auto docs = declarationDocs({"base", "containers", "text", "bytestring", "filepath"});
  ASSERT_GT(docs.size(), 3000u);
  auto expected = oracleTrees(docs);
  ASSERT_EQ(expected.size(), docs.size());
  std::size_t differing = 0;
  for (std::size_t k = 0; k < docs.size(); ++k) {
    std::string ours = showDoc(toRegular(parseParas(docs[k]).doc), false);
    if (ours == expected[k]) continue;
    if (++differing <= 5)
      ADD_FAILURE() << "input: " << docs[k] << "\nours:   " << ours << "\noracle: " << expected[k];
  }
  EXPECT_EQ(differing, 0u) << "of " << docs.size();
}

} // namespace
} // namespace haddock::test
