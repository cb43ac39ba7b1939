// The completion data model: combination of candidate sets, orders, text
// forms, the JSON forms with their failure texts and the plugin properties.
#include "Ruvudizaraz/ODU/Plugin/Completions/Types.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Plugin::Completions::Types {
namespace {

using nlohmann::json;

CompItem ci(std::string label) {
  CompItem c;
  c.compKind = CompletionItemKind::Function;
  // Copied before the next line moves label away; in the other order insertText would be empty.
  c.insertText = label;
  c.label = std::move(label);
  c.provenance = ImportedFrom{"M"};
  return c;
}

TEST(CompletionsTypes, CombinationAppendsFieldByFieldLeftFirst) {
  CachedCompletions a, b;
  a.allModNamesAsNS = {"A"};
  a.unqualCompls = {ci("x")};
  a.qualCompls.getQualCompls["M"] = {ci("x")};
  a.importableModules = {"Data.A"};
  b.unqualCompls = {ci("x"), ci("y")};
  b.qualCompls.getQualCompls["M"] = {ci("y")};
  b.qualCompls.getQualCompls["N"] = {ci("z")};
  // Functions cannot be compared, so this entry is checked below by calling it. The label shows
  // which qualifier reached it.
  b.anyQualCompls = {[](const std::optional<std::string>& q) { return ci(q.value_or("none")); }};
  b.importableModules = {"Data.B"};

  auto ab = combine(a, b);
  EXPECT_EQ(ab.allModNamesAsNS, (std::vector<std::string>{"A"}));
  EXPECT_EQ(ab.unqualCompls, (std::vector<CompItem>{ci("x"), ci("x"), ci("y")})); // duplicates kept
  // Both sides have the key "M", so their lists are joined under it and neither replaces the
  // other. "N" exists only on the right and is carried over.
  EXPECT_EQ(ab.qualCompls.getQualCompls["M"], (std::vector<CompItem>{ci("x"), ci("y")}));
  EXPECT_EQ(ab.qualCompls.getQualCompls["N"], (std::vector<CompItem>{ci("z")}));
  ASSERT_EQ(ab.anyQualCompls.size(), 1u);
  EXPECT_EQ(ab.anyQualCompls[0]("Q").label, "Q");
  EXPECT_EQ(ab.importableModules, (std::vector<std::string>{"Data.A", "Data.B"}));
  // Swapping the operands swaps the order, so callers must pass the set whose candidates should
  // come first on the left.
  EXPECT_EQ(combine(b, a).qualCompls.getQualCompls["M"], (std::vector<CompItem>{ci("y"), ci("x")}));

  // The empty set must change nothing on either side.
  for (const auto& v : {combine(a, CachedCompletions{}), combine(CachedCompletions{}, a)}) {
    EXPECT_EQ(v.unqualCompls, a.unqualCompls);
    EXPECT_EQ(v.qualCompls.getQualCompls, a.qualCompls.getQualCompls);
    EXPECT_EQ(v.importableModules, a.importableModules);
  }
  // One candidate from a and two from b; the repeated "x" counts twice.
  EXPECT_EQ(combineAll({a, b}).unqualCompls.size(), 3u);
  // The text is a fixed placeholder, so even precedence 11 adds no parentheses.
  EXPECT_EQ(showCachedCompletions(ab, 11), "<cached completions>");
  EXPECT_EQ(showCachedCompletionsList({a, b}), "[<cached completions>,<cached completions>]");
}

TEST(CompletionsTypes, ProvenanceAndBacktickOrders) {
  ghc::Interner in;
  ghc::SrcSpan early = ghc::RealSrcSpan{in.intern("A.hs"), 1, 1, 1, 4};
  ghc::SrcSpan late = ghc::RealSrcSpan{in.intern("A.hs"), 3, 1, 3, 4};
  // The kind of provenance decides before its text: "Z" sorts before "A" here because ImportedFrom
  // ranks below DefinedIn. Names or spans are compared only within one kind, as in the later
  // lines.
  EXPECT_TRUE(compareProvenance(ImportedFrom{"Z"}, DefinedIn{"A"}) < 0);
  EXPECT_TRUE(compareProvenance(DefinedIn{"Z"}, Local{early}) < 0);
  EXPECT_TRUE(compareProvenance(DefinedIn{"Data.List"}, DefinedIn{"Data.Map"}) < 0);
  // Same file and columns, so the line numbers 1 and 3 decide.
  EXPECT_TRUE(compareProvenance(Local{early}, Local{late}) < 0);
  EXPECT_TRUE(compareProvenance(ImportedFrom{"M"}, ImportedFrom{"M"}) == 0);
  EXPECT_LT(Backtick::Surrounded, Backtick::LeftSide);
}

TEST(CompletionsTypes, TextForms) {
  ghc::Interner in;
  CompItem c = ci("foo");
  c.isInfix = Backtick::Surrounded;
  c.typeText = "Int";
  // The form is that of a derived Haskell Show instance: fields in declaration order, strings
  // quoted, optional values as Nothing or Just.
  std::string shown = showCompItem(c);
  EXPECT_EQ(shown, "CI {compKind = CompletionItemKind_Function, insertText = \"foo\", provenance = "
                   "ImportedFrom \"M\", label = \"foo\", typeText = Just \"Int\", isInfix = Just "
                   "Surrounded, isTypeCompl = False, additionalTextEdits = Nothing, nameDetails = "
                   "Nothing, isLocalCompletion = False}");
  // Function application has precedence 10 in Haskell, so a value shown at 11 stands as an
  // argument and needs parentheses.
  EXPECT_EQ(showCompItem(c, 11), "(" + shown + ")");
  EXPECT_EQ(showProvenance(Local{ghc::RealSrcSpan{in.intern("A.hs"), 2, 3, 2, 7}}),
            "Local (RealSrcSpan SrcSpanOneLine \"A.hs\" 2 3 7 Nothing)");
  EXPECT_EQ(showProvenance(DefinedIn{"M"}, 11), "(DefinedIn \"M\")");
  EXPECT_EQ(showPosPrefixInfo({"x = M.f", "M", "f", {0, 7}}),
            "PosPrefixInfo {fullLine = \"x = M.f\", prefixScope = \"M\", prefixText = \"f\", "
            "cursorPos = Position {_line = 0, _character = 7}}");
  EXPECT_EQ(showExtendImport({lsp::Uri{"file:///a"}, "x", std::nullopt, "M", "Q"}),
            "ExtendImport {doc = Uri {getUri = \"file:///a\"}, newThing = \"x\", thingParent = "
            "Nothing, importName = \"M\", importQual = Just \"Q\"}");
  QualCompls q;
  EXPECT_EQ(showQualCompls(q), "QualCompls {getQualCompls = fromList []}");
  // A constructor without fields gets no parentheses, even at precedence 11.
  EXPECT_EQ(LocalCompletions{}.show(11), "LocalCompletions");
  EXPECT_EQ(NonLocalCompletions{}.show(), "NonLocalCompletions");
  EXPECT_EQ(LocalCompletions{}, LocalCompletions{});
  // Equal keys must hash alike under the same salt, or a lookup by key would miss stored results.
  EXPECT_EQ(NonLocalCompletions{}.hashWithSalt(5), NonLocalCompletions{}.hashWithSalt(5));
}

// Turns success into an empty optional, so a decoder that wrongly accepts its input fails the
// assertion in the case loop.
template <class T> std::optional<JsonError> err(const ghc::Outcome<T, JsonError>& o) {
  if (o) return std::nullopt;
  return o.error();
}

// Module and unit are fixed to Data.Maybe and base; cases vary only the namespace and the
// occurrence.
NameDetails nd(ghc::Interner& in, ghc::NameSpace ns, const char* occ) {
  ghc::Module m;
  m.moduleUnit.unitId = ghc::UnitId{in.intern("base")};
  m.moduleName = ghc::ModuleName{in.intern("Data.Maybe")};
  return NameDetails{m, ghc::OccName{ns, in.intern(occ)}};
}

TEST(CompletionsTypes, NameDetailsAndNamespaceCodes) {
  ghc::Interner in;
  // The order in the array is module, unit, namespace code, occurrence, and the decoder relies on
  // position alone.
  EXPECT_EQ(toJSON(nd(in, ghc::NameSpace::DataName, "Just")),
            json::array({"Data.Maybe", "base", "c", "Just"}));
  EXPECT_EQ(nsJSON(ghc::NameSpace::TcClsName), "t");
  EXPECT_EQ(nsJSON(ghc::NameSpace::VarName), "v");
  // Variables and type variables share the code "v", so encoding loses the difference between
  // them.
  EXPECT_EQ(nsJSON(ghc::NameSpace::TvName), "v");
  EXPECT_EQ(showNameDetails(nd(in, ghc::NameSpace::VarName, "f")),
            R"(["Data.Maybe","base","v","f"])");

  // "z" is read as a type variable, although the encoder writes "v" for that namespace.
  auto z = parseNameDetails(in, json::array({"Data.Maybe", "base", "z", "a"}));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->nameOccName.occNameSpace, ghc::NameSpace::TvName);
  // A type variable goes out as "v" and comes back as a variable.
  auto tv = nd(in, ghc::NameSpace::TvName, "a");
  auto back = parseNameDetails(in, toJSON(tv));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, nd(in, ghc::NameSpace::VarName, "a"));
}

TEST(CompletionsTypes, DecodingFailureTexts) {
  ghc::Interner in;
  // The message is compared as literal text, position included. It must be the same for too few,
  // too many and no elements.
  const std::string arity = "Pattern match failure in 'do' block at "
                            "src/Ruvudizaraz/ODU/Plugin/Completions/Types:185:7-36";
  // The prefix names the type and constructor. It appears when the value is not an object or lacks
  // a key; a field of the wrong type reports its own message without it.
  const std::string eiPrefix =
      "parsing Ruvudizaraz.ODU.Plugin.Completions.Types.ExtendImport(ExtendImport) failed, ";
  const std::string crdPrefix = "parsing Ruvudizaraz.ODU.Plugin.Completions.Types."
                                "CompletionResolveData(CompletionResolveData) failed, ";
  // A valid name, so that the cases using it fail for the one reason they state.
  json name = json::array({"M", "u", "v", "f"});
  // Lacks thingParent and importQual, which are optional; the number case below adds its bad value
  // to a copy of this.
  json goodEi = {{"doc", "file:///a"}, {"newThing", "x"}, {"importName", "M"}};
  struct Case {
    std::string what;
    std::function<std::optional<JsonError>()> decode;
    std::string message;
  } cases[] = {
      {"names: object", [&] { return err(parseNameDetails(in, json::object())); }, "mempty"},
      {"names: string", [&] { return err(parseNameDetails(in, "x")); }, "mempty"},
      {"names: three",
       [&] {
         return err(parseNameDetails(in, json::array({"M", "u", "v"})));
       },
       arity},
      {"names: five",
       [&] {
         return err(parseNameDetails(in, json::array({"M", "u", "v", "f", "g"})));
       },
       arity},
      {"names: ns x",
       [&] {
         // Four elements pass the length check, so the unknown code "x" is what fails, with the
         // bare "mempty" message.
         return err(parseNameDetails(in, json::array({"M", "u", "x", "f"})));
       },
       "mempty"},
      {"names: ns number",
       [&] {
         return err(parseNameDetails(in, json::array({"M", "u", 3, "f"})));
       },
       "mempty"},
      {"names: module number",
       [&] {
         return err(parseNameDetails(in, json::array({1, "u", "v", "f"})));
       },
       "parsing Text failed, expected String, but encountered Number"},
      {"ei: array", [&] { return err(parseExtendImport(json::array())); },
       eiPrefix + "expected Object, but encountered Array"},
      {"ei: no newThing",
       [&] {
         return err(parseExtendImport({{"doc", "d"}, {"importName", "M"}}));
       },
       eiPrefix + "key \"newThing\" not found"},
      {"ei: qual number",
       [&] {
         // An optional key may be missing, but a present value of the wrong type is an error and
         // is not taken as absent.
         json j = goodEi;
         j["importQual"] = 3;
         return err(parseExtendImport(j));
       },
       "parsing Text failed, expected String, but encountered Number"},
      {"crd: string", [&] { return err(parseCompletionResolveData(in, "x")); },
       crdPrefix + "expected Object, but encountered String"},
      {"crd: no itemName",
       [&] {
         return err(parseCompletionResolveData(in, {{"itemFile", "f"}, {"itemNeedsType", true}}));
       },
       crdPrefix + "key \"itemName\" not found"},
      {"crd: no itemFile",
       [&] {
         return err(parseCompletionResolveData(in, {{"itemNeedsType", true}, {"itemName", name}}));
       },
       crdPrefix + "key \"itemFile\" not found"},
      {"crd: bool as string",
       [&] {
         // The text "true" is not converted to a boolean.
         return err(parseCompletionResolveData(
             in, {{"itemFile", "f"}, {"itemNeedsType", "true"}, {"itemName", name}}));
       },
       "expected Bool, but encountered String"},
      {"crd: bad name passes through",
       [&] {
         // The empty array fails in the name decoder, whose message must come through without the
         // outer prefix.
         return err(parseCompletionResolveData(
             in, {{"itemFile", "f"}, {"itemNeedsType", true}, {"itemName", json::array()}}));
       },
       arity},
  };
  for (const auto& c : cases) {
    auto e = c.decode();
    ASSERT_TRUE(e) << c.what;
    // Only the message is compared here; the path is kept apart from it and is checked after the
    // loop.
    EXPECT_EQ(e->message, c.message) << c.what;
  }
  // The path names the failing key.
  json j = goodEi;
  j["importQual"] = 3;
  EXPECT_EQ(parseExtendImport(j).error().show(),
            "Error in $.importQual: parsing Text failed, expected String, but encountered Number");
}

TEST(CompletionsTypes, RoundTrips) {
  ghc::Interner in;
  ExtendImport bare{lsp::Uri{"file:///a.hs"}, "foo", std::nullopt, "Data.List", std::nullopt};
  json j = toJSON(bare);
  // Absent optionals are written as null, not left out. The decoder must accept both forms, as the
  // two comparisons that follow show.
  EXPECT_TRUE(j["thingParent"].is_null());
  EXPECT_TRUE(j["importQual"].is_null());
  EXPECT_EQ(*parseExtendImport(j), bare);
  EXPECT_EQ(*parseExtendImport(
                {{"doc", "file:///a.hs"}, {"newThing", "foo"}, {"importName", "Data.List"}}),
            bare);
  ExtendImport full{lsp::Uri{"file:///a.hs"}, "Just", "Maybe", "Data.Maybe", "M"};
  EXPECT_EQ(*parseExtendImport(toJSON(full)), full);
  auto list = parseExtendImports(json::array({toJSON(bare), toJSON(full)}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // The index counts from zero, so the number 1 in second place is reported at $[1. The twelve
  // characters compared end just before the closing bracket, which leaves the rest of the message
  // open.
  EXPECT_EQ(parseExtendImports(json::array({toJSON(bare), 1})).error().show().substr(0, 12),
            "Error in $[1");

  // DataName has a code of its own, "c", so it survives the round trip; a type variable would come
  // back as a plain variable and the comparison would fail.
  CompletionResolveData d{lsp::Uri{"file:///a.hs"}, true, nd(in, ghc::NameSpace::DataName, "Just")};
  auto back = parseCompletionResolveData(in, toJSON(d));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->itemFile, d.itemFile);
  EXPECT_EQ(back->itemNeedsType, true);
  EXPECT_EQ(back->itemName, d.itemName);
}

TEST(CompletionsTypes, Properties) {
  auto p = properties();
  ASSERT_EQ(p.entries.size(), 2u);
  // Entries are checked by position, so their order is fixed as well as their texts.
  EXPECT_EQ(p.entries[0].key, "snippetsOn");
  EXPECT_EQ(p.entries[0].description, "Inserts snippets when using code completions");
  EXPECT_EQ(p.entries[1].key, "autoExtendOn");
  EXPECT_EQ(p.entries[1].description,
            "Extends the import list automatically when completing a out-of-scope identifier");
  // With an empty configuration the property's default counts, and it is true.
  EXPECT_TRUE(vesk::plugin::usePropertyBool("snippetsOn", p, json::object()));
  // A value in the configuration wins over the default.
  EXPECT_FALSE(vesk::plugin::usePropertyBool("autoExtendOn", p, {{"autoExtendOn", false}}));
  // Compares the characters; a plain equality check on C strings would compare pointers.
  EXPECT_STREQ(extendImportCommandId, "extendImport");
}

} // namespace
} // namespace Ruvudizaraz::ODU::Plugin::Completions::Types
