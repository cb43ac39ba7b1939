// The candidates of a module's own declarations, over real parses.
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"
#include "SnippetGrammar.hpp"
#include "ghc/Parse.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Plugin::Completions::Logic {
namespace {

// The same path as the hsFile given to the module summary in LocalOf, so the document handed to
// the completion code and the module location name one file.
const lsp::Uri kDoc{"file:///p/A.hs"};

// Parses a module body and keeps its candidates beside the interner that its names went through.
// The interner is declared first, so it is built before cc and destroyed after it; tests also
// reuse it to build spans that compare equal.
struct LocalOf {
  ghc::Interner in;
  CachedCompletions cc;
  explicit LocalOf(const std::string& body) {
    auto summary = std::make_shared<GHC::ModSummary>();
    summary->ms_mod.moduleUnit.unitId = ghc::UnitId{in.intern("main")};
    summary->ms_mod.moduleName = ghc::ModuleName{in.intern("A")};
    summary->ms_location.hsFile = "/p/A.hs";
    Core::ParsedModule pm{summary, std::make_shared<const ghc::ParsedModule>(
                                       ghc::parseModuleText("module A where\n" + body))};
    cc = localCompletionsForParsedModule(in, kDoc, pm);
  }
  // "label:Kind:type" per candidate, the type "-" when absent.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    // substr(19) cuts a fixed-length lead from the kind's text, leaving for example "Function". A
    // kind text shorter than 19 characters would make substr throw.
    for (const auto& c : cc.unqualCompls)
      out.push_back(c.label + ":" + showCompletionItemKind(c.compKind).substr(19) + ":" +
                    c.typeText.value_or("-"));
    return out;
  }
};

using Rows = std::vector<std::string>;

TEST(LocalCompletions, ExamplesOverRealParses) {
  // Rows are compared as a whole list, so order and repeats count: Q lists its variable "a" twice.
  // Signatures give their own type, while what stands inside a data declaration shows the declared
  // type's name, as in "name:Function:P". A binding without a signature shows "-".
  struct Case {
    std::string source;
    Rows rows;
  } cases[] = {
      {"f :: Int -> Int\nf x = x + 1\ng y = y\n", {"f:Function:Int -> Int", "g:Function:-"}},
      {"a, b :: Int\n", {"a:Function:Int", "b:Function:Int"}},
      {"(x, Just y) = e\n", {"x:Variable:-", "y:Variable:-"}},
      {"z@(Just w) = e\n", {"w:Variable:-"}},
      {"class Container f where\n  empty :: f a\n  type Elem f\n",
       {"Container:Interface:Container", "empty:Function:f a", "Elem:Struct:Elem"}},
      {"data P = P { name :: String, age :: Int }\n",
       {"P:Struct:P", "P:Constructor:P", "name:Function:P", "String:Struct:P", "age:Function:P",
        "Int:Struct:P", "P:Snippet:-"}},
      {"data Q a = Q a Int | R deriving Show\n",
       {"Q:Struct:Q", "a:Variable:Q", "Q:Constructor:Q", "a:Variable:Q", "Int:Struct:Q",
        "R:Constructor:Q", "Show:Struct:Q"}},
      {"data G where\n  G :: { gf :: Int } -> G\n",
       {"G:Struct:G", "G:Constructor:G", "gf:Function:G", "Int:Struct:G", "G:Struct:G"}},
      {"type S a = M.Map a ()\n", {"S:Struct:S", "a:Variable:S", "M.Map:Struct:S", "a:Variable:S"}},
      {"foreign import ccall \"sin\" c_sin :: Double -> Double\n",
       {"c_sin:Variable:Double -> Double"}},
      {"instance Show T where\n  show _ = \"\"\ntype T :: Type\n$(return [])\n", {}},
      {"h :: Int {- the input -} -> Int -- out\nh = id\n", {"h:Function:Int -> Int"}},
      {"x <+> y = x\n", {"<+>:Function:-"}},
  };
  for (const auto& c : cases) {
    LocalOf l(c.source);
    EXPECT_EQ(l.rows(), c.rows) << c.source;
    // A module's own declarations fill the unqualified list alone.
    EXPECT_TRUE(l.cc.allModNamesAsNS.empty());
    EXPECT_TRUE(l.cc.qualCompls.getQualCompls.empty());
    EXPECT_TRUE(l.cc.anyQualCompls.empty());
    EXPECT_TRUE(l.cc.importableModules.empty());
  }
}

TEST(LocalCompletions, CandidatesCarryTheirDeclarationAndName) {
  LocalOf l("\n\ndata P = P { name :: String, age :: Int }\n");
  ASSERT_FALSE(l.cc.unqualCompls.empty());
  for (const auto& c : l.cc.unqualCompls) {
    EXPECT_TRUE(c.isLocalCompletion);
    EXPECT_FALSE(c.additionalTextEdits);
    EXPECT_EQ(c.provenance,
              Provenance(Types::Local{ghc::RealSrcSpan{l.in.intern("/p/A.hs"), 4, 1, 4, 42}}))
        << c.label;
    auto item = renderCompletionItem(std::nullopt, kDoc, c);
    EXPECT_EQ(item.documentation->value, "*Defined at line 4, column 1 in this module*\n");
  }
  // Relies on the record snippet coming after the other candidates of its declaration.
  const CompItem& snippet = l.cc.unqualCompls.back();
  EXPECT_EQ(snippet.compKind, CompletionItemKind::Snippet);
  EXPECT_EQ(snippet.insertText, "P {name=${1:_name}, age=${2:_age}}");
  EXPECT_EQ(test::snippetText(snippet.insertText), "P {name=_name, age=_age}");

  const CompItem& type = l.cc.unqualCompls[0];
  EXPECT_TRUE(type.isTypeCompl);
  ASSERT_TRUE(type.nameDetails);
  // Type and constructor are both labelled P; the third element, "t" or "c", tells their name
  // spaces apart.
  EXPECT_EQ(toJSON(*type.nameDetails), nlohmann::json::array({"A", "main", "t", "P"}));
  EXPECT_EQ(toJSON(*l.cc.unqualCompls[1].nameDetails),
            nlohmann::json::array({"A", "main", "c", "P"}));
  EXPECT_FALSE(l.cc.unqualCompls[1].isTypeCompl);
}

TEST(LocalCompletions, NoSnippetForPrefixOrGadtConstructors) {
  // Here a constructor with plain arguments gets no record snippet, and neither does a GADT
  // constructor, even one with a named field.
  for (const char* src : {"data T = T Int | U\n", "data G where\n  G :: { gf :: Int } -> G\n",
                          "newtype N = N Int\n"}) {
    LocalOf l(src);
    for (const auto& c : l.cc.unqualCompls)
      EXPECT_NE(c.compKind, CompletionItemKind::Snippet) << src;
  }
  // A newtype written with a field does get its snippet, as data does.
  LocalOf n("newtype N = N { unN :: Int }\n");
  EXPECT_EQ(n.cc.unqualCompls.back().insertText, "N {unN=${1:_unN}}");
}

// Every local candidate's insert text reads back as its label, or for a
// record snippet as the constructor with its holes.
TEST(LocalCompletions, InsertTextsReadBackAsTheirNames) {
  // Backslash and dollar have a meaning in snippet syntax, so these operators read back correctly
  // only when their insert text is escaped. In the Haskell source the first operator is two
  // backslashes.
  LocalOf l("(\\\\) :: [a] -> [a] -> [a]\n(\\\\) = undefined\n($$) = id\n"
            "data R = R { r1 :: Int }\nclass C a where\n  (!$) :: a\n");
  ASSERT_FALSE(l.cc.unqualCompls.empty());
  for (const auto& c : l.cc.unqualCompls) {
    auto read = test::snippetText(c.insertText);
    ASSERT_TRUE(read) << c.insertText;
    if (c.compKind == CompletionItemKind::Snippet)
      EXPECT_EQ(*read, "R {r1=_r1}");
    else
      EXPECT_EQ(*read, c.label);
  }
}

} // namespace
} // namespace Ruvudizaraz::ODU::Plugin::Completions::Logic
