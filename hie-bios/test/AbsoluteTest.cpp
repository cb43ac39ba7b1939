// Flags and targets made absolute against a component root.
#include "hie-bios/Absolute.hpp"

#include <gtest/gtest.h>

namespace hiebios {
namespace {

using Flags = std::vector<std::string>;

TEST(Absolute, PathFlagsAndFileTargetsOnly) {
  struct Case {
    Flags in, out;
  } cases[] = {
      {{"-isrc:gen", "-i", "-i/abs"}, {"-i/r/src:/r/gen", "-i", "-i/abs"}},
      {{"-Iinclude", "-L../lib"}, {"-I/r/include", "-L/lib"}},
      {{"-package-db", "db", "-odir=out", "-hidir", "./hi/"},
       {"-package-db", "/r/db", "-odir=/r/out", "-hidir", "/r/hi"}},
      {{"-optP-include", "-optPdist/cabal_macros.h"},
       {"-optP-include", "-optP/r/dist/cabal_macros.h"}},
      // Operands of other flags are never targets, module names stay modules.
      {{"-package-id", "base-4.15.1.0", "-main-is", "Main.hs", "Data.Map", "app/Main.hs", "B.lhs"},
       {"-package-id", "base-4.15.1.0", "-main-is", "Main.hs", "Data.Map", "/r/app/Main.hs",
        "/r/B.lhs"}},
      // Flags that merely start with -i or -I keep their spelling.
      {{"-ignore-dot-ghci", "-include-pkg-deps", "-Wall", "-XHaskell2010"},
       {"-ignore-dot-ghci", "-include-pkg-deps", "-Wall", "-XHaskell2010"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(makeFlagsAbsolute("/r", c.in), c.out);

  EXPECT_EQ(makeTargetsAbsolute("/r", {"Main", "src/A.hs", "Main.hs", "/x/Y.hs", "../Z.hs"}),
            (Flags{"Main", "/r/src/A.hs", "/r/Main.hs", "/x/Y.hs", "/Z.hs"}));
}

} // namespace
} // namespace hiebios
