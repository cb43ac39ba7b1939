/*
 * Checks that targets compare and hash by content, and that a map from targets to files flattens
 * to one set of files.
 */
#include "Ruvudizaraz/ODU/Types/KnownTargets.hpp"

#include <gtest/gtest.h>

using namespace Ruvudizaraz::ODU::Types;

TEST(KnownTargets, EqualityHashingAndKnownFiles) {
  ghc::Interner names;
  auto a = lsp::toNormalizedFilePath("/w/src/A.hs");
  auto b = lsp::toNormalizedFilePath("/w/src/B.hs");
  Target modA = TargetModule{{names.intern("A")}};
  ghc::Interner other;
  Target modA2 = TargetModule{{other.intern("A")}};
  Target fileA = TargetFile{a};
  Target fileA2 = TargetFile{lsp::toNormalizedFilePath("/w/src/./A.hs")};
  // The two names come from separate interners, so equality and hash must follow the text.
  EXPECT_EQ(modA, modA2);
  EXPECT_EQ(TargetHash{}(modA), TargetHash{}(modA2));
  EXPECT_EQ(fileA, fileA2);
  EXPECT_EQ(TargetHash{}(fileA), TargetHash{}(fileA2));
  EXPECT_NE(Target(TargetModule{{names.intern("/w/src/A.hs")}}), fileA);

  // A.hs stands under three keys and C has no files, yet the result is just A.hs and B.hs.
  KnownTargets kt{{modA, {a}},
                  {fileA, {a}},
                  {Target(TargetModule{{names.intern("B")}}), {a, b}},
                  {Target(TargetModule{{names.intern("C")}}), {}}};
  EXPECT_EQ(toKnownFiles(kt), (FileSet{a, b}));
  EXPECT_TRUE(toKnownFiles({}).empty());

  EXPECT_EQ(showTarget(modA), "TargetModule (ModuleName \"A\")");
  auto shown = showTarget(fileA);
  EXPECT_EQ(shown.rfind("TargetFile ", 0), 0u);
  // Precedence 11 puts the same text in parentheses, as for a constructor's argument.
  EXPECT_EQ(showTarget(fileA, 11), "(" + shown + ")");
}
