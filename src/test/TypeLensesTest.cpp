// The signature edits and the JSON forms of the type lenses: which entry a
// range picks (a pattern synonym's by its name or its declaration), where
// the signature goes after edits above it, what a wrapped signature becomes
// when inserted, and the decoders' failure texts.
#include "Ruvudizaraz/ODU/Plugin/TypeLenses.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/TypecheckSignatures.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Plugin::TypeLenses {
namespace {

// A range within one line. Lines and characters count from zero and the end is exclusive, as in
// the language server protocol.
lsp::Range at(unsigned line, unsigned from, unsigned to) {
  return {{line, from}, {line, to}};
}

GlobalBindingTypeSig entry(std::string name, std::optional<lsp::Range> range, std::string rendered,
                           std::optional<lsp::Range> decl = {}) {
  GlobalBindingTypeSig e;
  e.gbName = std::move(name);
  e.gbRange = range;
  e.gbDeclRange = decl;
  // The text is stored as already computed, so no compiler session is needed to render it.
  e.gbRendered = Core::Lazy<std::string>::ready(std::move(rendered));
  return e;
}

// The module text the entries below were computed on.
const char* kText = "module M where\n"
                    "x <+> y = x ++ y\n"
                    "long f a = f (show a)\n"
                    "pattern P a = Just a\n";

GlobalBindingTypeSigsResult entries() {
  return {
      {entry("unplaced", std::nullopt, "unplaced :: Int"),
       entry("<+>", at(1, 2, 5), "(<+>) :: [a] -> [a] -> [a]"),
       entry("long", at(2, 0, 4), "long :: Show a =>\n        (String -> t)\n        -> a -> t"),
       entry("P", at(3, 8, 9), "pattern P :: a -> Maybe a", at(3, 0, 20))}};
}

TEST(TypeLenses, ARangePicksTheEntryStartingThereAndTheEditGoesAboveItsLine) {
  auto sigs = entries();
  // A case without a title expects no suggestion, and its line is then not looked at.
  struct Case {
    lsp::Range range;
    std::optional<std::string> title;
    unsigned line = 0;
  } cases[] = {
      {at(1, 2, 5), "(<+>) :: [a] -> [a] -> [a]", 1}, // an infix definition: before the line
      {at(1, 3, 5), std::nullopt},                    // inside the name is not its start
      {at(3, 8, 9), "pattern P :: a -> Maybe a", 3},  // a pattern synonym by its name
      {at(3, 0, 20), "pattern P :: a -> Maybe a", 3}, // and by its declaration (its warning)
      {at(0, 0, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = suggestGlobalSignaturePrime(false, sigs, std::nullopt, c.range);
    ASSERT_EQ(s.has_value(), c.title.has_value()) << c.range.start.character;
    if (!s) continue;
    EXPECT_EQ(s->first, *c.title);
    // An empty range at column 0 inserts text and replaces none, even when the name starts further
    // to the right.
    EXPECT_EQ(s->second.range, (lsp::Range{{c.line, 0}, {c.line, 0}}));
    EXPECT_EQ(s->second.newText, *c.title + "\n");
  }
  // The flag puts a prefix on the title shown to the user; the inserted text must stay plain code.
  auto prefixed = suggestGlobalSignaturePrime(true, sigs, std::nullopt, at(1, 2, 5));
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(prefixed->first, "add signature: (<+>) :: [a] -> [a] -> [a]");
  EXPECT_EQ(prefixed->second.newText, "(<+>) :: [a] -> [a] -> [a]\n");
  // With no signatures computed there is nothing to suggest, even for a range that matched before.
  EXPECT_FALSE(suggestGlobalSignaturePrime(false, std::nullopt, std::nullopt, at(1, 2, 5)));
}

TEST(TypeLenses, AWrappedSignatureIsOneLineWithoutItsIndentationWhenInserted) {
  auto s = suggestGlobalSignaturePrime(false, entries(), std::nullopt, at(2, 0, 4));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, "long :: Show a =>\n        (String -> t)\n        -> a -> t");
  // Each line break and the indentation after it become a single blank. The title above keeps the
  // wrapped form.
  EXPECT_EQ(s->second.newText, "long :: Show a => (String -> t) -> a -> t\n");
}

TEST(TypeLenses, TheInsertionLineMovesWithEditsAboveAndGivesUpInsideChangedText) {
  std::string above = std::string("-- one\n-- two\n") + kText;
  Core::PositionMapping shifted{Core::deltaFromDiff(kText, above)};
  auto s = suggestGlobalSignaturePrime(false, entries(), shifted, at(2, 0, 4));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->second.range, (lsp::Range{{4, 0}, {4, 0}}));

  std::string edited = kText;
  // Changes the very name at which the entry starts, so that position has no counterpart in the
  // new text and no edit may be offered.
  edited.replace(edited.find("long f"), 4, "lengthy");
  Core::PositionMapping changed{Core::deltaFromDiff(kText, edited)};
  EXPECT_FALSE(suggestGlobalSignaturePrime(false, entries(), changed, at(2, 0, 4)));
}

TEST(TypeLenses, OnlyMissingSignatureDiagnosticsSuggestAnEdit) {
  auto sigs = entries();
  lsp::Diagnostic d;
  d.range = at(3, 0, 20);
  d.message = "Pattern synonym with no type signature:\n  pattern P :: forall {a}. a -> Maybe a";
  EXPECT_EQ(suggestSignature(false, sigs, d).size(), 1u);
  // The octal escapes are curly quotes in UTF-8. The range is still the one that worked before, so
  // the message alone must rule this diagnostic out.
  d.message = "The import of \342\200\230Data.List\342\200\231 is redundant";
  EXPECT_TRUE(suggestSignature(false, sigs, d).empty());
  d.message = "Top-level binding with no type signature: z :: Int";
  // Here the message fits but no entry starts at the range, so the text of the message is not
  // enough to make an edit.
  d.range = at(9, 0, 1);
  EXPECT_TRUE(suggestSignature(false, sigs, d).empty()) << "no entry there";
}

// The flag tells whether the module can write inferred binders, the ones in braces. Without that
// the forall is dropped, but only when all its binders are inferred; a mixed one is left whole. In
// the last case the line break after the forall goes with it.
TEST(TypeLenses, SignaturesTheModuleCannotSayLoseTheirInferredForall) {
  using Core::Compile::compilableSignature;
  EXPECT_EQ(compilableSignature("pattern P :: forall {a} {b}. a -> b -> (a, b)", false),
            "pattern P :: a -> b -> (a, b)");
  EXPECT_EQ(compilableSignature("pattern P :: forall {a} {b}. a -> b -> (a, b)", true),
            "pattern P :: forall {a} {b}. a -> b -> (a, b)");
  EXPECT_EQ(compilableSignature("pattern Q :: forall a {b}. a -> b -> (a, b)", false),
            "pattern Q :: forall a {b}. a -> b -> (a, b)")
      << "a specified binder stays: the text is GHC's";
  EXPECT_EQ(compilableSignature("long :: forall {t1} {t2}.\n        (t1 -> t2) -> t1 -> t2", false),
            "long :: (t1 -> t2) -> t1 -> t2");
}

TEST(TypeLenses, JsonFormsAndTheirFailureTexts) {
  EXPECT_EQ(toJSON(Mode::Exported), "exported");
  EXPECT_EQ(std::get<Mode>(parseMode("diagnostics")), Mode::Diagnostics);
  // The JSON form is case-sensitive and lower case, whereas readMode below takes the capitalised
  // name.
  EXPECT_EQ(std::get<std::string>(parseMode("Always")), "mzero");
  EXPECT_EQ(std::get<std::string>(parseMode(3)),
            "parsing Mode failed, expected String, but encountered Number");
  EXPECT_EQ(readMode("Exported"), Mode::Exported);
  EXPECT_EQ(toEnum(fromEnum(Mode::Diagnostics)), Mode::Diagnostics);
  // One past the last mode has to throw instead of giving a value outside the enum.
  EXPECT_THROW(toEnum(3), std::out_of_range);

  // A value without fields is written as an empty array, and the decoder accepts nothing else: an
  // array with an element and an object each fail with their own text.
  EXPECT_EQ(toJSON(TypeLensesResolve{}), nlohmann::json::array());
  EXPECT_TRUE(
      std::holds_alternative<TypeLensesResolve>(parseTypeLensesResolve(nlohmann::json::array())));
  const std::string context =
      "parsing Ruvudizaraz.ODU.Plugin.TypeLenses.TypeLensesResolve(TypeLensesResolve) failed, ";
  EXPECT_EQ(std::get<std::string>(parseTypeLensesResolve(nlohmann::json::array({1}))),
            context + "expected an empty Array, but encountered an Array of length 1");
  EXPECT_EQ(std::get<std::string>(parseTypeLensesResolve(nlohmann::json::object())),
            context + "expected Array, but encountered Object");

  const auto props = typeLensesProperties();
  // Stops the test before the first entry is read from an empty list.
  ASSERT_EQ(props.entries.size(), 1u);
  EXPECT_EQ(props.entries[0].key, "mode");
  // The default must be one of the allowed values listed below, which are spelled as in the JSON
  // form.
  EXPECT_EQ(props.entries[0].defaultValue, "always");
  EXPECT_EQ(props.entries[0].enumValues,
            (std::vector<std::string>{"always", "exported", "diagnostics"}));
}

} // namespace
} // namespace Ruvudizaraz::ODU::Plugin::TypeLenses
