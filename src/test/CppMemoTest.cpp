// The C preprocessor's kept output: its key follows what the run reads, the
// package databases by their content, not by when they were written.
#include "Ruvudizaraz/ODU/Core/CppMemo.hpp"

#include "GHCTestSupport.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace Ruvudizaraz::ODU::Core {
namespace {

namespace fs = std::filesystem;
using GHC::test::ScratchDir;
using GHC::test::writeFile;

// cabal writes a component's in-place database again, unchanged, on every
// load of the component: the key stays, and the kept output is found.
TEST(CppMemo, ADatabaseRewrittenUnchangedKeepsTheOutput) {
  ScratchDir dir;
  const fs::path db = dir / "package.conf.inplace";
  fs::create_directories(db);
  writeFile(db / "package.cache", "an empty database");
  const auto ghc = GHC::test::installedGhc();
  ghc::DynFlags flags = ghc::DynFlags::parse({"-package-db", db.string(), "-XCPP"}, *ghc);
  flags.hiDir = (dir / "hi").string();
  const std::string file = (dir / "M.hs").string(), text = "module M where\n";
  writeFile(file, text);
  auto keyNow = [&] { return cppMemoOf(*ghc, flags, file, text); };
  const auto first = keyNow();
  ASSERT_TRUE(first);
  rememberCpp(*first, "# 1 \"" + file + "\"\nmodule M where\n");

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  writeFile(db / "package.cache", "an empty database");
  const auto again = keyNow();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, first->key);
  EXPECT_EQ(recallCpp(*again), "# 1 \"" + file + "\"\nmodule M where\n");

  // Another database, other version macros: another key, nothing recalled.
  writeFile(db / "package.cache", "a database with a package");
  const auto changed = keyNow();
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->key, first->key);
  EXPECT_EQ(recallCpp(*changed), std::nullopt);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core
