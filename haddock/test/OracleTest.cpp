// Our parser against haddock-library itself: every declaration comment of
// the installed base, containers, text, bytestring and filepath must parse
// to the same tree, read as the installed release reads (Debian 13's 1.11
// or Debian 12's 1.10, which drops ordered lists' numbers).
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
  // What the installed release does where 1.10 and 1.11 differ, asked of it.
  const auto probe = oracleTrees({"1. item", "`f'`"});
  ASSERT_EQ(probe.size(), 2u);
  const bool numbered = probe[0].find("(1,") != std::string::npos;
  const Dialect dialect = probe[1].find("DocIdentifier \"f'\"") != std::string::npos
                              ? Dialect::Haddock111
                              : Dialect::Haddock110;
  std::size_t differing = 0;
  for (std::size_t k = 0; k < docs.size(); ++k) {
    std::string ours = showDoc(toRegular(parseParas(docs[k], dialect).doc), numbered);
    if (ours == expected[k]) continue;
    if (++differing <= 5)
      ADD_FAILURE() << "input: " << docs[k] << "\nours:   " << ours << "\noracle: " << expected[k];
  }
  EXPECT_EQ(differing, 0u) << "of " << docs.size();
}

} // namespace
} // namespace haddock::test
