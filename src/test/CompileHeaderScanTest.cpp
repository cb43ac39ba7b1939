// The lexical side of module summaries: line markers of the C
// preprocessor's output, and the header's name and imports read as GHC's
// lexer reads them when our parse cannot.
#include "Ruvudizaraz/ODU/Core/Compile/HeaderScan.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

TEST(CompileHeaderScan, LineMarkersPlaceLinesAndAreBlanked) {
  // As `ghc -E` writes it: its own LINE pragma, then markers of the
  // built-in headers, then the module's lines from line 1 on.
  const std::string text = "{-# LINE 1 \"/p/M.hs\" #-}\n"
                           "# 1 \"/usr/include/stdc-predef.h\" 1 3 4\n"
                           "\n"
                           "# 1 \"/p/M.hs\" 2\n"
                           "{-# LANGUAGE CPP #-}\n"
                           "module M where\n"
                           "# 4 \"/p/./M.hs\"\n"
                           "import A\n";
  // Marker lines are overwritten with blanks rather than removed, so the text keeps its length and
  // every offset and line number in it still holds.
  MarkedText m = markLines(text, "/p/M.hs");
  ASSERT_EQ(m.text.size(), text.size());
  EXPECT_TRUE(m.hasMarkers);
  EXPECT_EQ(m.text.find('#', m.text.find("CPP #") + 5), std::string::npos)
      << "only the pragma keeps its hash signs:\n"
      << m.text;
  EXPECT_NE(m.text.find("{-# LANGUAGE CPP #-}\nmodule M where\n"), std::string::npos);
  // One origin for each of the eight lines, markers included; index i belongs to line i + 1.
  ASSERT_EQ(m.origins.size(), 8u);
  EXPECT_EQ(m.origins[2].file, "/usr/include/stdc-predef.h");
  EXPECT_EQ(m.origins[4].file, "/p/M.hs");
  EXPECT_EQ(m.origins[4].line, 1);
  EXPECT_EQ(m.origins[5].line, 2);
  // The same file spelt otherwise is still the module's own.
  EXPECT_EQ(m.origins[7].file, "/p/M.hs");
  // The "# 4" marker at index 6 sets this line to 4, although counting on from the previous marker
  // would give another number.
  EXPECT_EQ(m.origins[7].line, 4);

  ghc::SyntaxSpan s;
  s.startLine = s.endLine = 8;
  s.startCol = 8;
  s.endCol = 9;
  PlacedSpan placed = placeSpan(m, "/p/M.hs", s);
  EXPECT_EQ(placed.file, "/p/M.hs");
  EXPECT_EQ(placed.startLine, 4);
  EXPECT_EQ(placed.endLine, 4);
  EXPECT_EQ(placed.startCol, 8);

  // A "#" line without a line number is not a marker and stays as it is.
  MarkedText plain = markLines("module A where\n#if X\n", "/p/A.hs");
  EXPECT_FALSE(plain.hasMarkers);
  EXPECT_EQ(plain.text, "module A where\n#if X\n");
}

TEST(CompileHeaderScan, ModuleNameAsGhcsLexerFindsIt) {
  // Line and column are those of the name, not of the module keyword, and count from 1; cases
  // without a name leave them at 0 unread.
  struct Case {
    std::string text;
    std::optional<std::string> name;
    int line = 0, col = 0;
  };
  // Nested comments and a "#!" line are skipped, and the name may stand on a later line than the
  // keyword. "modules" is an identifier of its own, and "-->" is an operator in Haskell, not the
  // start of a comment.
  const std::vector<Case> cases = {
      {"{-# LANGUAGE CPP #-}\n-- a comment\n{- a {- nested -} block -}\nmodule A.B' (x) where\n",
       "A.B'", 4, 8},
      {"#!/usr/bin/env runghc\nmodule Script where\n", "Script", 2, 8},
      {"module\n  Spread\n  where\n", "Spread", 2, 3},
      // The first token decides: none of these has a header.
      {"main = pure ()\nmodule_ = 1\n", std::nullopt},
      {"modules = 1\n", std::nullopt},
      {"-->\nmodule X where\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto n = lexicalModuleName(c.text);
    ASSERT_EQ(n.has_value(), c.name.has_value()) << c.text;
    if (!n) continue;
    EXPECT_EQ(n->text, *c.name);
    EXPECT_EQ(n->span.startLine, c.line) << c.text;
    EXPECT_EQ(n->span.startCol, c.col) << c.text;
  }
}

TEST(CompileHeaderScan, ImportsUpToTheFirstDeclaration) {
  const std::string text = "module M\n"
                           "  ( x\n"
                           "  ) where\n"
                           "import qualified Data.Map as Map\n"
                           "import {-# SOURCE #-} B\n"
                           "import safe \"pkg\" C.D\n"
                           "-- import Commented\n"
                           "{-\n"
                           "import Blocked\n"
                           "-}\n"
                           "import\n"
                           "  E\n"
                           "x = 1\n"
                           "import Late\n";
  auto imports = lexicalImports(text);
  // The commented and blocked imports do not count, and "x = 1" ends the import section before
  // Late.
  ASSERT_EQ(imports.size(), 4u);
  EXPECT_EQ(imports[0].moduleName.text, "Data.Map");
  EXPECT_EQ(imports[0].moduleName.span.startLine, 4);
  // "import qualified " takes 17 columns, so the name starts at 18.
  EXPECT_EQ(imports[0].moduleName.span.startCol, 18);
  EXPECT_EQ(imports[1].moduleName.text, "B");
  EXPECT_TRUE(imports[1].source);
  EXPECT_EQ(imports[2].moduleName.text, "C.D");
  EXPECT_EQ(imports[2].package, "pkg");
  EXPECT_EQ(imports[3].moduleName.text, "E");
  EXPECT_EQ(imports[3].moduleName.span.startLine, 12);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
