// The pure completion pieces: prefix at the cursor, context text, item
// construction and rendering, snippets as a client reads them, duplicate
// removal, merge by score and the final order.
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"
#include "SnippetGrammar.hpp"
#include "ghc/Parse.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace Ruvudizaraz::ODU::Plugin::Completions::Logic {
namespace {

// Document shared by the tests below; it appears in import edits and as the file in the resolve
// data.
const lsp::Uri kDoc{"file:///p/A.hs"};

TEST(CompletionPrefix, Table) {
  // Column c is the cursor's place in line; the three strings are the expected whole line,
  // qualifier and word being typed. In the first row the cursor is at 18, the line's end, so
  // "Data.Map.ins" splits at its last dot into "Data.Map" and "ins". For the math italic x at
  // column 7, two units for the letter and three for " = " leave two, giving "fo". A trailing
  // space ends the word, a trailing tab does not.
  struct Case {
    std::string line;
    lsp::UInt c;
    std::string fullLine, scope, text;
  } cases[] = {
      {"foo = Data.Map.ins", 18, "foo = Data.Map.ins", "Data.Map", "ins"},
      {"x = (M.lookup", 13, "x = (M.lookup", "M", "lookup"},
      {"foobar", 3, "foobar", "", "foo"},
      {"import Data.", 12, "import Data.", "Data", ""},
      {"f x = x >>=", 11, "f x = x >>=", "", ""},
      {"x = y+ab", 8, "x = y+ab", "", "ab"},
      {"M..x", 4, "M..x", "M", "x"},
      {".x", 2, ".x", "", "x"},
      {"a.b'", 4, "a.b'", "a", "b'"},
      {"foo_bar.baz", 11, "foo_bar.baz", "foo_bar", "baz"},
      {"foo ", 4, "foo ", "", ""},
      {"foo\t", 4, "foo\t", "", "foo"},
      {"\t", 1, "", "", ""},
      {"abc", 0, "abc", "", ""},
      {"abc", 10, "abc", "", "abc"},
      // "ß" is one unit: column 9 stands before the "e".
      {"x = Stra\xc3\x9f\x65", 9, "x = Stra\xc3\x9f\x65", "", "Stra\xc3\x9f"},
      {"x = Stra\xc3\x9f\x65", 10, "x = Stra\xc3\x9f\x65", "", "Stra\xc3\x9f\x65"},
      // Protocol columns are UTF-16 units: the math italic x takes two.
      {"\xf0\x9d\x91\xa5 = foo", 7, "\xf0\x9d\x91\xa5 = foo", "", "fo"},
      {"\xf0\x9d\x91\xa5 = foo", 2, "\xf0\x9d\x91\xa5 = foo", "", "\xf0\x9d\x91\xa5"},
      // A cut inside the surrogate pair leaves the character out.
      {"\xf0\x9d\x91\xa5", 1, "\xf0\x9d\x91\xa5", "", ""},
      {"x = fo|o bar", 6, "x = fo|o bar", "", "fo"},
  };
  for (const auto& c : cases) {
    // The tested line is the middle one of three, so a lookup that ignored the row would return
    // the wrong text.
    lsp::Rope doc("first line\n" + c.line + "\nlast");
    auto p = getCompletionPrefix({1, c.c}, doc);
    // The requested position comes back unchanged, even where it lies past the end of the line:
    // "abc" at column 10 gives the word "abc" and still reports 10.
    EXPECT_EQ(p, (PosPrefixInfo{c.fullLine, c.scope, c.text, {1, c.c}})) << c.line << " @" << c.c;
  }
  // A row beyond the document gives empty texts and keeps the position, rather than falling back
  // to the last line.
  lsp::Rope doc("only line");
  EXPECT_EQ(getCompletionPrefix({5, 3}, doc), (PosPrefixInfo{"", "", "", {5, 3}}));
  // The overload for a virtual file must find the same prefix from its text as the one that takes
  // a rope.
  lsp::VirtualFile vf{1, lsp::Rope("x = M.a"), "haskell"};
  EXPECT_EQ(getCompletionPrefix({0, 7}, vf).prefixScope, "M");
}

TEST(CompletionContext, EqualityAndText) {
  EXPECT_EQ(Context(ImportContext{"Data.Map"}), Context(ImportContext{"Data.Map"}));
  // Two contexts naming the same module still differ when their kinds differ.
  EXPECT_NE(Context(ImportContext{"Data.Map"}), Context(ImportListContext{"Data.Map"}));
  EXPECT_NE(Context(ModuleContext{"A"}), Context(ModuleContext{"B"}));
  EXPECT_EQ(showContext(TypeContext{}), "TypeContext");
  // The second argument acts as the surrounding precedence, as in Haskell's show: at 11 a context
  // with an argument is put in parentheses, while one without stays bare.
  EXPECT_EQ(showContext(ExportContext{}, 11), "ExportContext");
  // A quote inside the module name is escaped in the shown text.
  EXPECT_EQ(showContext(ImportHidingContext{"M\"x"}), "ImportHidingContext \"M\\\"x\"");
  EXPECT_EQ(showContext(ModuleContext{"M"}, 11), "(ModuleContext \"M\")");
  EXPECT_EQ(showContexts({ValueContext{}, ImportContext{"A"}}),
            "[ValueContext,ImportContext \"A\"]");
}

TEST(CompletionLines, Recognition) {
  // The import keyword must stand at the very start of the line; one leading space is enough to
  // fail. hasImportList tests for the parenthesis and not for the keyword, which is why a lone "("
  // passes below. A caller that wants both facts has to ask both functions.
  EXPECT_TRUE(isImportLine("import Data.Map ("));
  EXPECT_TRUE(hasImportList("import Data.Map ("));
  EXPECT_FALSE(hasImportList("import Data.Map"));
  EXPECT_FALSE(isImportLine(" import Data.Map"));
  EXPECT_TRUE(isPragmaLine("{-# LANGUAGE"));
  EXPECT_FALSE(isPragmaLine("{-#LANGUAGE"));
  EXPECT_TRUE(hasImportList("("));
  EXPECT_FALSE(hasImportList(""));
}

TEST(CompletionItems, KindOfName) {
  ghc::Interner in;
  using NS = ghc::NameSpace;
  // The name space alone does not settle the kind: a VarName that starts with an upper-case letter
  // counts as a constructor. The accented capital takes two bytes, so looking at its first byte
  // alone would not be enough. Empty text has no first character and falls to Function, as
  // operators do.
  struct Case {
    NS ns;
    std::string text;
    CompletionItemKind kind;
  } cases[] = {
      {NS::TcClsName, "Monad", CompletionItemKind::Struct},
      {NS::DataName, "Just", CompletionItemKind::Constructor},
      {NS::TvName, "a", CompletionItemKind::Variable},
      {NS::VarName, "map", CompletionItemKind::Function},
      {NS::VarName, "Foo", CompletionItemKind::Constructor},
      {NS::VarName, "\xc3\x89t\xc3\xa9", CompletionItemKind::Constructor}, // upper-case E acute
      {NS::VarName, "", CompletionItemKind::Function},
      {NS::VarName, "<$>", CompletionItemKind::Function},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kindOfName(ghc::OccName{c.ns, in.intern(c.text)}), c.kind) << c.text;
}

TEST(CompletionItems, QualifiedImportName) {
  // Five ways to import: qualified with an alias, qualified without one, qualified written after
  // the module name, alias alone, and plain.
  auto m = ghc::parseModuleText("module A where\n"
                                "import qualified Data.Map as M\n"
                                "import qualified Data.Map\n"
                                "import Data.Map qualified\n"
                                "import Data.Map as M\n"
                                "import Data.List\n");
  // The loop below indexes imports up to 4, so the count has to hold before it runs.
  ASSERT_EQ(m.imports.size(), 5u);
  // A name is present for qualified imports alone: the alias if there is one, else the module
  // name. The fourth import has an alias but is not qualified, so it gives nothing.
  std::optional<std::string> expected[] = {"M", "Data.Map", "Data.Map", std::nullopt, std::nullopt};
  // importQualifier has an answer for all five: the alias where one is given, otherwise the module
  // name, whether or not the import is qualified.
  std::string qualifiers[] = {"M", "Data.Map", "Data.Map", "M", "Data.List"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(qualifiedImportName(m.imports[i]), expected[i]) << i;
    EXPECT_EQ(importQualifier(m.imports[i]), qualifiers[i]) << i;
  }
}

TEST(CompletionItems, StripGeneratedPrefixAndHelpers) {
  // Ordinary names pass through. For a record selector both the prefix and the trailing ":Person"
  // go, leaving the field name.
  EXPECT_EQ(stripGeneratedPrefix("foo"), "foo");
  EXPECT_EQ(stripGeneratedPrefix("$sel:name:Person"), "name");
  EXPECT_EQ(stripGeneratedPrefix("$con2tag_T"), "T");
  // Operators are no generated names: nothing is cut.
  for (const char* op : {".:", "<:>", ":|", "a:b"})
    EXPECT_EQ(stripGeneratedPrefix(op), op);
  // The first argument is a starting count: 2 plus the words a, b, c and d gives 6. Runs of blanks
  // count once, and the no-break space separates c from d. The literal is split because "d" is a
  // hex digit and would otherwise be read as part of the escape before it.
  EXPECT_EQ(wordCount(2, " a  b\tc\xc2\xa0"
                         "d "),
            6u);
  EXPECT_EQ(wordCount(0, ""), 0u);
  // The lone optional is tried first, then the list from its front, so 3 wins over 4 here and 1
  // wins over 2 below.
  EXPECT_EQ(firstPresent<int>(std::nullopt, {std::nullopt, 3, 4}), 3);
  EXPECT_EQ(firstPresent<int>(1, {2}), 1);
  EXPECT_EQ(concatLists<int>({{1}, {}, {2, 3}}), (std::vector<int>{1, 2, 3}));
  // Lists under a repeated key are joined with the later one in front: {1} and then {3} give {3,
  // 1}. A caller that needs input order must not rely on this map for it.
  auto m = textMapFromListAppend<int>({{"a", {1}}, {"b", {2}}, {"a", {3}}});
  EXPECT_EQ(m["a"], (std::vector<int>{3, 1}));
  // Without appending, the last value for a repeated key replaces the earlier one.
  EXPECT_EQ((textMapFromList<int>({{"a", 1}, {"a", 2}})).at("a"), 2);
}

// Builds a function candidate with the label, escaped, as its insert text. Leaving out type makes
// typeText absent, which differs from passing an empty string: rendering treats the two
// differently when it fills the resolve data.
CompItem candidate(std::string label, Provenance p, std::optional<std::string> type = {}) {
  CompItem c;
  c.compKind = CompletionItemKind::Function;
  c.label = label;
  c.insertText = escapeSnippetText(label);
  c.provenance = std::move(p);
  c.typeText = std::move(type);
  return c;
}

TEST(CompletionItems, Rendering) {
  ghc::Interner in;
  ghc::SrcSpan at12 = ghc::RealSrcSpan{in.intern("/p/A.hs"), 12, 5, 12, 9};
  // A non-empty type becomes the detail. With an empty or absent type the detail falls back to the
  // module, and for a local candidate, which has no module to show, it stays absent. The
  // documentation follows the provenance whatever the type is.
  struct Case {
    CompItem c;
    std::optional<std::string> detail;
    std::string doc;
  } cases[] = {
      {candidate("f", Local{at12}, "Int -> Int"), ":: Int -> Int",
       "*Defined at line 12, column 5 in this module*\n"},
      {candidate("f", ImportedFrom{"Data.List"}, ""), "from Data.List",
       "*Imported from 'Data.List'*\n"},
      {candidate("f", Local{at12}, ""), std::nullopt,
       "*Defined at line 12, column 5 in this module*\n"},
      {candidate("f", DefinedIn{"Data.Text"}), "from Data.Text", "*Defined in 'Data.Text'*\n"},
      {candidate("f", Local{ghc::UnhelpfulSpan{}}), std::nullopt,
       "*Defined at <no location info> in this module*\n"},
  };
  for (const auto& c : cases) {
    auto item = renderCompletionItem(std::nullopt, kDoc, c.c);
    EXPECT_EQ(item.detail, c.detail);
    ASSERT_TRUE(item.documentation);
    EXPECT_EQ(item.documentation->kind, lsp::MarkupKind::Markdown);
    EXPECT_EQ(item.documentation->value, c.doc);
    EXPECT_EQ(item.insertTextFormat, lsp::InsertTextFormat::Snippet);
    // These candidates carry neither an import edit nor name details, so there is nothing to build
    // a command or resolve data from.
    EXPECT_FALSE(item.command);
    EXPECT_FALSE(item.data);
  }

  // A candidate completed inside backticks is sent as plain text without insert text, even though
  // the candidate has one. The client then inserts the label, so "elem ${1:x}" cannot put a
  // placeholder between the backticks.
  CompItem infix = candidate("elem", ImportedFrom{"Data.List"});
  infix.insertText = "elem ${1:x}";
  infix.isInfix = Backtick::LeftSide;
  auto plain = renderCompletionItem(std::nullopt, kDoc, infix);
  EXPECT_EQ(plain.insertTextFormat, lsp::InsertTextFormat::PlainText);
  EXPECT_FALSE(plain.insertText);

  CompItem ext = candidate("lookup", DefinedIn{"Data.Map"});
  ext.additionalTextEdits = ExtendImport{kDoc, "lookup", std::nullopt, "Data.Map", "M"};
  // The edit alone is not enough: without a plugin id there is nobody to address the command to,
  // and it is left out.
  EXPECT_FALSE(renderCompletionItem(std::nullopt, kDoc, ext).command);
  auto cmd = renderCompletionItem(vesk::plugin::PluginId{"tessel-completions"}, kDoc, ext).command;
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->title, "extend import");
  // Just the end of the command name is fixed here; whatever precedes the plugin id is left open.
  EXPECT_TRUE(cmd->command.ends_with(":tessel-completions:extendImport"));
  ASSERT_TRUE(cmd->arguments);
  ASSERT_EQ(cmd->arguments->size(), 1u);
  // The edit travels as the command's one argument and must parse back to an equal value, since
  // that JSON is what the command handler receives.
  EXPECT_EQ(*parseExtendImport((*cmd->arguments)[0]), *ext.additionalTextEdits);

  ghc::Module mod{{ghc::UnitKind::RealUnit, ghc::UnitId{in.intern("main")}, nullptr},
                  ghc::ModuleName{in.intern("A")}};
  CompItem named = candidate("f", Local{at12});
  // Name details are what makes rendering attach data to the item.
  named.nameDetails = NameDetails{mod, ghc::OccName{ghc::NameSpace::VarName, in.intern("f")}};
  auto data = renderCompletionItem(std::nullopt, kDoc, named).data;
  ASSERT_TRUE(data);
  auto back = parseCompletionResolveData(in, *data);
  ASSERT_TRUE(back);
  // No type text was given, so the resolve data asks for the type to be looked up later.
  EXPECT_TRUE(back->itemNeedsType);
  EXPECT_EQ(back->itemFile, kDoc);
  // An empty type counts as given: no lookup is requested, although the detail would not show it.
  named.typeText = "";
  EXPECT_FALSE(parseCompletionResolveData(in, *renderCompletionItem(std::nullopt, kDoc, named).data)
                   ->itemNeedsType);
}

TEST(CompletionItems, SnippetGate) {
  lsp::ClientCapabilities none;
  lsp::ClientCapabilities yes;
  // emplace creates the optional levels on the way down to the flag; in the other capabilities
  // value they stay absent, which has to mean no snippet support.
  yes.textDocument.emplace().completion.emplace().completionItem.emplace().snippetSupport = true;
  lsp::CompletionItem item =
      renderCompletionItem(std::nullopt, kDoc, candidate("f", DefinedIn{"M"}));
  struct Case {
    // Held by reference, so the two capability values above must outlive the table.
    const lsp::ClientCapabilities& caps;
    bool enabled;
    bool snippet;
  } cases[] = {{yes, true, true}, {none, true, false}, {yes, false, false}, {none, false, false}};
  // Snippets survive when the client supports them and the configuration enables them. In the
  // other three cases the format turns to plain text and the insert text is removed, leaving the
  // label to be inserted.
  for (const auto& c : cases) {
    auto out = snippetGate(c.caps, CompletionsConfig{c.enabled, true, 40})(item);
    EXPECT_EQ(out.insertTextFormat,
              c.snippet ? lsp::InsertTextFormat::Snippet : lsp::InsertTextFormat::PlainText);
    EXPECT_EQ(out.insertText.has_value(), c.snippet);
    EXPECT_EQ(out.label, "f");
  }
}

// Long enough to be rendered in parallel chunks: every slot holds what
// rendering its own candidate gives, in the order of the positions asked for.
TEST(CompletionItems, RenderCandidatesEqualsOneByOne) {
  ghc::Interner in;
  ghc::Module mod{{ghc::UnitKind::RealUnit, ghc::UnitId{in.intern("main")}, nullptr},
                  ghc::ModuleName{in.intern("A")}};
  const vesk::plugin::PluginId plugin{"tessel-completions"};
  // A fixed seed gives the same candidates on each run, so a failing index can be reproduced.
  std::mt19937 rng(5);
  std::vector<Scored<Candidate>> xs;
  // The steps 3, 4 and 5 share no factor, so within 60 candidates each provenance meets each
  // choice of name details and import edit. Candidate 0, for instance, has an imported provenance
  // and both extras.
  for (int i = 0; i < 5000; ++i) {
    CompItem c = i % 3 == 0 ? candidate("f" + std::to_string(i), ImportedFrom{"Data.List"}, "Int")
                 : i % 3 == 1
                     ? candidate("g" + std::to_string(i), DefinedIn{"Data.Map"})
                     : candidate("h" + std::to_string(i),
                                 Local{ghc::RealSrcSpan{in.intern("/p/A.hs"), i, 1, i, 2}});
    if (i % 4 == 0)
      c.nameDetails = NameDetails{mod, ghc::OccName{ghc::NameSpace::VarName, in.intern(c.label)}};
    if (i % 5 == 0) c.additionalTextEdits = ExtendImport{kDoc, c.label, std::nullopt, "M", "M"};
    xs.push_back({static_cast<long>(rng() % 9), {rng() % 2 == 0, std::move(c)}});
  }
  // Roughly three positions in four are kept and then reversed. Results must therefore follow the
  // requested positions and not the order of xs.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (rng() % 4 != 0) at.push_back(i);
  std::reverse(at.begin(), at.end());
  // With snippets off, the batch must equal rendering first and dropping the snippet afterwards.
  for (bool snippets : {true, false}) {
    const auto rendered = renderCandidates(plugin, kDoc, xs, at, snippets);
    ASSERT_EQ(rendered.size(), at.size());
    for (std::size_t j = 0; j < at.size(); ++j) {
      const auto& x = xs[at[j]];
      auto one = renderCompletionItem(plugin, kDoc, x.original.second);
      if (!snippets) one = dropSnippet(std::move(one));
      ASSERT_EQ(rendered[j].score, x.score) << j;
      // Score and flag are not part of the rendered item, so they are checked apart from the JSON:
      // they must come from the same candidate, or later ordering would use another item's keys.
      ASSERT_EQ(rendered[j].original.first, x.original.first) << j;
      ASSERT_EQ(nlohmann::json(rendered[j].original.second), nlohmann::json(one)) << j;
    }
  }
  // No positions give no items, even though candidates exist.
  EXPECT_TRUE(renderCandidates(plugin, kDoc, xs, {}, true).empty());
}

TEST(CompletionItems, FixedShapesAndExportsEntries) {
  ghc::Interner in;
  auto kw = keywordItem("where");
  EXPECT_EQ(kw.kind, CompletionItemKind::Keyword);
  // A keyword has no type, origin or insert text of its own, so its label is what gets inserted.
  EXPECT_FALSE(kw.detail || kw.documentation || kw.insertText);
  auto mi = moduleItem({7, "Data.Map"});
  // The match score passes through unchanged and the flag starts as false.
  EXPECT_EQ(mi.score, 7);
  EXPECT_FALSE(mi.original.first);
  EXPECT_EQ(mi.original.second.kind, CompletionItemKind::Module);

  // The fields are the name, its parent and the defining module. Just belongs to Maybe, which an
  // import list needs in order to name a constructor.
  ODU::Types::IdentInfo just{ghc::OccName{ghc::NameSpace::DataName, in.intern("Just")},
                             ghc::OccName{ghc::NameSpace::TcClsName, in.intern("Maybe")},
                             ghc::ModuleName{in.intern("Data.Maybe")}};
  CompItem j = fromIdentInfo(kDoc, just, "M");
  EXPECT_EQ(j.compKind, CompletionItemKind::Constructor);
  EXPECT_FALSE(j.isTypeCompl);
  EXPECT_EQ(j.provenance, Provenance(DefinedIn{"Data.Maybe"}));
  // The edit is built from the exported entry: name, parent and module, with the qualifier passed
  // to the call at the end.
  EXPECT_EQ(j.additionalTextEdits,
            (ExtendImport{kDoc, "Just", "Maybe", "Data.Maybe", std::optional<std::string>("M")}));
  // Entries from the exports map get no name details, so rendering them attaches no resolve data.
  EXPECT_FALSE(j.nameDetails);
  ODU::Types::IdentInfo map{ghc::OccName{ghc::NameSpace::TcClsName, in.intern("Map")}, std::nullopt,
                            ghc::ModuleName{in.intern("Data.Map")}};
  CompItem m = fromIdentInfo(kDoc, map, std::nullopt);
  EXPECT_EQ(m.compKind, CompletionItemKind::Struct);
  EXPECT_TRUE(m.isTypeCompl);
  // A type has no parent, so the edit names it alone.
  EXPECT_FALSE(m.additionalTextEdits->thingParent);
}

// Every snippet completions produce, read as a client reads it, inserts the
// intended text.
TEST(CompletionItems, SnippetsReadBackAsIntended) {
  ghc::Interner in;
  auto ident = [&](const char* occ, ghc::NameSpace ns) {
    return ODU::Types::IdentInfo{ghc::OccName{ns, in.intern(occ)}, std::nullopt,
                                 ghc::ModuleName{in.intern("Data.List")}};
  };
  // Operators are wrapped in parentheses, as function names, constructors and fields alike. A
  // field that starts with a letter gets a hole named after it, as in "_x'" or "_l$", while "<+>"
  // and "}x" get a bare "_", since an underscore before them would not form a name. Dollar signs
  // and braces from names must come out as text and not as snippet syntax.
  struct Case {
    CompItem item;
    std::string intended;
  } cases[] = {
      {fromIdentInfo(kDoc, ident("\\\\", ghc::NameSpace::VarName), std::nullopt), "(\\\\)"},
      {fromIdentInfo(kDoc, ident("$", ghc::NameSpace::VarName), std::nullopt), "($)"},
      {fromIdentInfo(kDoc, ident("<$>", ghc::NameSpace::VarName), std::nullopt), "(<$>)"},
      {fromIdentInfo(kDoc, ident("foldr", ghc::NameSpace::VarName), std::nullopt), "foldr"},
      {recordSnippetItem(kDoc, "C", "C", {"a", "b", "c"}, DefinedIn{"M"}, nullptr),
       "C {a=_a, b=_b, c=_c}"},
      {recordSnippetItem(kDoc, "K", "K", {"<+>", "x'"}, DefinedIn{"M"}, nullptr),
       "K {(<+>)=_, x'=_x'}"},
      {recordSnippetItem(kDoc, "T", ":+", {"l$", "r"}, DefinedIn{"M"}, nullptr),
       "(:+) {l$=_l$, r=_r}"},
      {recordSnippetItem(kDoc, "T", "T", {"}x"}, DefinedIn{"M"}, nullptr), "T {(}x)=_}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::snippetText(c.item.insertText), c.intended) << c.item.insertText;
    auto item = renderCompletionItem(std::nullopt, kDoc, c.item);
    // Rendering must pass the insert text on unchanged; escaping it a second time would show the
    // client extra backslashes.
    EXPECT_EQ(item.insertText, c.item.insertText);
  }
  // The indexes count table rows from zero: four identifiers come first, so row 4 is C and row 5
  // is K. Rows added before them would shift these checks. Tab stops are numbered from 1 in field
  // order.
  EXPECT_EQ(cases[4].item.insertText, "C {a=${1:_a}, b=${2:_b}, c=${3:_c}}");
  EXPECT_EQ(cases[5].item.insertText, "K {(<+>)=${1:_}, x'=${2:_x'}}");
  // The reader itself rejects what a client would mangle.
  EXPECT_EQ(test::snippetText("(\\\\)"), "(\\)");
  // An unclosed placeholder and a bare variable reference are refused, so an unescaped dollar in a
  // name cannot slip through the rows above.
  EXPECT_FALSE(test::snippetText("${1:_a"));
  EXPECT_FALSE(test::snippetText("$TM_FILENAME"));
}

TEST(CompletionItems, RecordSnippetCandidate) {
  auto m = ghc::parseModuleText("module A where\nimport qualified Data.Shape as S\n");
  // The address of the first import is taken next, so it has to exist.
  ASSERT_EQ(m.imports.size(), 1u);
  CompItem c = recordSnippetItem(kDoc, "Shape", "Circle", {"radius"}, ImportedFrom{"Data.Shape"},
                                 &m.imports[0]);
  EXPECT_EQ(c.compKind, CompletionItemKind::Snippet);
  EXPECT_EQ(c.label, "Circle");
  EXPECT_FALSE(c.isLocalCompletion);
  // The constructor goes into the edit with its type as parent, and the qualifier is the import's
  // alias S rather than the full module name.
  EXPECT_EQ(c.additionalTextEdits,
            (ExtendImport{kDoc, "Circle", std::optional<std::string>("Shape"), "Data.Shape",
                          std::optional<std::string>("S")}));
  // Without an import declaration there is none to extend, so no edit is made.
  EXPECT_FALSE(
      recordSnippetItem(kDoc, "T", "T", {"a"}, DefinedIn{"M"}, nullptr).additionalTextEdits);
  // Two imports' constructors of one name keep both snippets; the module's
  // own hides another's.
  CompItem other = recordSnippetItem(kDoc, "Shape", "Circle", {"r"}, ImportedFrom{"Geo"}, nullptr);
  // The second argument is the item already kept. These two share label and kind but come from
  // different modules, so neither hides the other, whichever comes first.
  EXPECT_FALSE(isDuplicateOf(other, c));
  EXPECT_FALSE(isDuplicateOf(c, other));
  EXPECT_TRUE(isDuplicateOf(
      other, recordSnippetItem(kDoc, "Shape", "Circle", {"q"}, DefinedIn{"M"}, nullptr)));
}

// ---------------------------------------------------------------------------
// Duplicates, merge, order

Scored<Candidate> scored(CompItem c, bool local = false) {
  // Overwrites whatever the candidate held, so locality in these tests comes from the argument and
  // not from the provenance. Score and flag are the same for all, leaving the outcome to the
  // candidate's own fields.
  c.isLocalCompletion = local;
  return {0, {false, std::move(c)}};
}

TEST(CompletionDedup, Cases) {
  ghc::Interner in;
  ghc::SrcSpan s = ghc::RealSrcSpan{in.intern("/p/A.hs"), 1, 1, 1, 4};
  auto fromA = candidate("foo", ImportedFrom{"A"});
  auto fromB = candidate("foo", ImportedFrom{"B"});
  auto local = candidate("foo", Local{s});
  auto ctor = candidate("foo", ImportedFrom{"A"});
  ctor.compKind = CompletionItemKind::Constructor;
  // Returns provenance texts, not labels: all candidates here are called "foo", and the origin
  // shows which ones survived.
  auto labels = [](const std::vector<Scored<Candidate>>& xs) {
    std::vector<std::string> out;
    for (const auto& x : xs)
      out.push_back(provenanceText(x.original.second.provenance));
    return out;
  };
  EXPECT_EQ(labels(dedupCandidates({scored(fromA), scored(fromB)})),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(labels(dedupCandidates({scored(fromA), scored(fromA)})),
            (std::vector<std::string>{"A"}));
  // The order of the input decides. A local candidate that comes first hides the imported one, but
  // when the import comes first, as in the next check, both stay, because an item is compared with
  // those kept before it.
  EXPECT_EQ(labels(dedupCandidates({scored(local, true), scored(fromA)})),
            (std::vector<std::string>{"local"}));
  EXPECT_EQ(labels(dedupCandidates({scored(fromA), scored(local, true)})),
            (std::vector<std::string>{"A", "local"}));
  // Equal label and provenance are not enough; a different kind keeps both.
  EXPECT_EQ(dedupCandidates({scored(fromA), scored(ctor)}).size(), 2u);
}

// The duplicate rule checked against every kept item, one by one.
std::vector<std::size_t> bruteForceKept(const std::vector<Scored<Candidate>>& xs) {
  // Holds positions in ascending order, so the result keeps the input order. An item already
  // dropped is not compared with later ones.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const CompItem& x = xs[i].original.second;
    bool dup = false;
    for (std::size_t k : kept) {
      const CompItem& y = xs[k].original.second;
      // Label and kind must match first. After that a kept local item hides x outright; otherwise
      // provenance text and insert text must match too. Texts are compared, not provenance values,
      // so two locals at different places share the text "local".
      if (x.label == y.label && x.compKind == y.compKind &&
          (y.isLocalCompletion || (provenanceText(x.provenance) == provenanceText(y.provenance) &&
                                   x.insertText == y.insertText)))
        dup = true;
    }
    if (!dup) kept.push_back(i);
  }
  return kept;
}

TEST(CompletionDedup, EqualsBruteForceOnRandomLists) {
  ghc::Interner in;
  std::mt19937 rng(2024);
  ghc::SrcSpan spans[] = {ghc::RealSrcSpan{in.intern("A.hs"), 1, 1, 1, 2},
                          ghc::RealSrcSpan{in.intern("A.hs"), 2, 1, 2, 2}};
  const char* labels[] = {"a", "b", "ab"};
  // A module named "local" gives an import the same provenance text as a Local one, which the rule
  // then treats as equal.
  const char* mods[] = {"M", "N", "local"};
  for (int round = 0; round < 10000; ++round) {
    // Lists have 0 to 11 items drawn from very few values, so duplicates are frequent and the
    // empty list occurs.
    std::vector<Scored<Candidate>> xs(rng() % 12);
    for (auto& x : xs) {
      CompItem c;
      c.label = labels[rng() % 3];
      c.compKind = rng() % 2 ? CompletionItemKind::Function : CompletionItemKind::Constructor;
      c.insertText = rng() % 2 ? c.label : c.label + "!";
      switch (rng() % 3) {
      case 0:
        c.provenance = ImportedFrom{mods[rng() % 3]};
        break;
      case 1:
        c.provenance = DefinedIn{mods[rng() % 2]};
        break;
      default:
        c.provenance = Local{spans[rng() % 2]};
      }
      // Drawn independently of the provenance, so the rule has to look at this field and not infer
      // it from where the name came from.
      c.isLocalCompletion = rng() % 3 == 0;
      x = {static_cast<Text::Fuzzy::Parallel::Score>(rng() % 5), {rng() % 2 == 0, c}};
    }
    std::vector<Scored<Candidate>> expected;
    for (std::size_t k : bruteForceKept(xs))
      expected.push_back(xs[k]);
    // Whole values are compared, so the kept items must be the first of their duplicates, with
    // their own score and flag.
    ASSERT_EQ(dedupCandidates(xs), expected) << "round " << round;
  }
}

// Takes just the scores, for checks where the order of values matters and the payload does not.
template <class T>
std::vector<Text::Fuzzy::Parallel::Score> scores(const std::vector<Scored<T>>& xs) {
  std::vector<Text::Fuzzy::Parallel::Score> out;
  for (const auto& x : xs)
    out.push_back(x.score);
  return out;
}

TEST(CompletionOrder, MergeByScore) {
  using S = Scored<std::string>;
  // Every list is already in descending order. The two nines tie and the earlier list goes first,
  // giving a1, b1, then 8, 7 and 4. Putting the lists end to end or breaking ties the other way
  // would show in the names.
  auto merged =
      mergeByScore<std::string>({{S{9, "a1"}, S{4, "a2"}}, {S{9, "b1"}, S{7, "b2"}}, {S{8, "c"}}});
  std::vector<std::string> order;
  for (const auto& m : merged)
    order.push_back(m.original);
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c", "b2", "a2"}));
  // No lists, and one empty list, both merge to nothing.
  EXPECT_TRUE(mergeByScore<std::string>({}).empty());
  EXPECT_TRUE(mergeByScore<std::string>({{}}).empty());
  EXPECT_EQ(scores(mergeByScore<std::string>({{S{3, "x"}}})), (std::vector<long>{3}));
  // An empty list on either side of a pair.
  EXPECT_EQ(scores(mergeByScore<std::string>({{}, {S{3, "x"}, S{1, "y"}}, {S{2, "z"}}})),
            (std::vector<long>{3, 2, 1}));
  EXPECT_EQ(scores(mergeByScore<std::string>({{S{3, "x"}, S{1, "y"}}, {}, {S{2, "z"}}, {}})),
            (std::vector<long>{3, 2, 1}));
}

// Takes the flag before the score, the reverse of how the pair stores them.
RenderedPair rp(bool flag, long score, std::string label, std::optional<std::string> detail) {
  lsp::CompletionItem i;
  i.label = std::move(label);
  i.detail = std::move(detail);
  return {score, {flag, std::move(i)}};
}

TEST(CompletionOrder, SortKeys) {
  // Rows follow the keys from strongest to weakest: flag, score, whether the detail is a type,
  // label, then detail text. Weaker keys often point the other way, so that the stronger one must
  // win: the first row has the lower score and the later label, yet its flag puts it in front.
  struct Case {
    RenderedPair first, second;
    const char* why;
  } cases[] = {
      {rp(true, 1, "z", {}), rp(false, 9, "a", {}), "qualified first"},
      {rp(false, 5, "z", {}), rp(false, 3, "a", {}), "higher score"},
      {rp(false, 5, "zz", ":: Int"), rp(false, 5, "a", "from M"), "typed before module detail"},
      {rp(false, 5, "zz", ":: Int"), rp(false, 5, "a", {}), "typed before no detail"},
      {rp(false, 5, "map", {}), rp(false, 5, "mapM", {}), "proper prefix"},
      {rp(false, 5, "f", {}), rp(false, 5, "f", ""), "absent detail before empty"},
      {rp(false, 5, "f", "from A"), rp(false, 5, "f", "from B"), "detail text"},
  };
  for (const auto& c : cases) {
    // Both directions are checked, and the sort then starts from the wrong order, so a comparison
    // that always answered the same way would fail.
    EXPECT_TRUE(completionOrder(c.first, c.second) < 0) << c.why;
    EXPECT_TRUE(completionOrder(c.second, c.first) > 0) << c.why;
    std::vector<RenderedPair> v{c.second, c.first};
    sortCompletions(v);
    EXPECT_EQ(v[0].original.second.label, c.first.original.second.label) << c.why;
  }
  // Equal in every key: the sort keeps the merged order.
  std::vector<RenderedPair> same{rp(false, 1, "f", "from A"), rp(false, 1, "f", "from A")};
  // The kind is not a sort key, so it can mark which of two equal items came first.
  same[0].original.second.kind = CompletionItemKind::Function;
  sortCompletions(same);
  EXPECT_EQ(same[0].original.second.kind, CompletionItemKind::Function);
  // On random lists: a stable sort by completionOrder, ties in input order.
  // Short lists of short labels, and long lists of labels that share their
  // first eight bytes or more, or differ past them, in bytes above 0x7f or
  // after a NUL byte.
  std::mt19937 rng(11);
  const std::optional<std::string> ds[] = {std::nullopt, "", ":: Int", "from A", "from B"};
  // The field longest is an exclusive bound: with 10, lists hold 0 to 9 items. Few labels and
  // scores make ties common. The label with a NUL needs its explicit length of 10, because a plain
  // literal would end at the NUL and become "mapWithK".
  struct Lists {
    std::vector<std::string> labels;
    int rounds;
    std::size_t longest;
    long scores;
  } lists[] = {
      {{"f", "g", "fg"}, 2000, 10, 3},
      {{"mapWithKey", "mapWithKeyM", "mapWithK", "mapWith", "mapWithKey\xc3\xa9",
        std::string("mapWithK\0y", 10), "\xc3\xa9t\xc3\xa9", "zip"},
       200,
       300,
       2},
  };
  for (const auto& l : lists)
    for (int round = 0; round < l.rounds; ++round) {
      std::vector<RenderedPair> v;
      for (std::size_t n = rng() % l.longest; n > 0; --n) {
        v.push_back(rp(rng() % 2 == 0, static_cast<long>(rng()) % l.scores,
                       l.labels[rng() % l.labels.size()], ds[rng() % 5]));
        // Records the position in the input, starting at 1, so that items with equal keys can
        // still be told apart and a broken tie order shows.
        v.back().original.second.sortText = std::to_string(v.size());
      }
      auto expected = v;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto& a, const auto& b) { return completionOrder(a, b) < 0; });
      sortCompletions(v);
      ASSERT_EQ(v.size(), expected.size());
      for (std::size_t i = 0; i < v.size(); ++i) {
        ASSERT_EQ(v[i].original.second.sortText, expected[i].original.second.sortText)
            << "round " << round;
        ASSERT_EQ(v[i].original.second.label, expected[i].original.second.label);
      }
    }
  // The flag has done its work once the order is settled; dropping it leaves the item with its
  // score.
  EXPECT_EQ(dropFlag(rp(true, 4, "x", {})).original.label, "x");
  EXPECT_EQ(tagWithFalse(Scored<int>{2, 5}).original, (std::pair<bool, int>{false, 5}));
}

// The answer's end, ordered on the candidates before they are rendered,
// against the steps one after another: duplicates by the rule checked one by
// one, rendering, the merge after the rendered lists, the stable sort and the
// flags dropped. Long rounds take the parallel paths; labels share their
// first eight bytes or are shorter, details tie across rendered items and
// candidates, and some lists are not in score order.
TEST(CompletionOrder, AnswerEqualsTheStepsInTurn) {
  ghc::Interner in;
  ghc::Module mod{{ghc::UnitKind::RealUnit, ghc::UnitId{in.intern("main")}, nullptr},
                  ghc::ModuleName{in.intern("A")}};
  const vesk::plugin::PluginId plugin{"tessel-completions"};
  std::mt19937 rng(37);
  // The last label is "f" followed by a NUL, given with its length: it must sort as longer than
  // "f" and not be taken for the same text.
  const std::string labels[] = {"f",       "fo",  "mapWithKey",         "mapWithKeyM",
                                "mapWith", "M.x", std::string("f\0", 2)};
  const std::optional<std::string> types[] = {std::nullopt, "", "Int", "Int -> Int"};
  const std::optional<std::string> details[] = {std::nullopt, "", ":: Int", "from A", "from B"};
  ghc::SrcSpan span = ghc::RealSrcSpan{in.intern("/p/A.hs"), 3, 1, 3, 2};
  // Draws an element by reference from an array or a vector; std::size works for both.
  auto pick = [&](const auto& xs) -> const auto& {
    return xs[rng() % std::size(xs)];
  };
  for (int round = 0; round < 60; ++round) {
    // Every third round leaves the lists unsorted. The long rounds are 0, 10, 20, 30, 40 and 50,
    // of which 0 and 30 are unsorted, so the large size is met in both states. Other rounds have 0
    // to 39 candidates.
    const bool sorted = round % 3 != 0;
    const std::size_t n = round % 10 == 0 ? 3000 : rng() % 40;
    // Does nothing in unsorted rounds. The stable sort keeps items of equal score in the order
    // they were drawn.
    auto descending = [&](auto& v) {
      if (sorted)
        std::stable_sort(v.begin(), v.end(),
                         [](const auto& a, const auto& b) { return a.score > b.score; });
    };
    // Two lists of already rendered items, of 0 to 5 each, that take part in the merge ahead of
    // the candidates. Their flags are all false, while candidates can have true.
    std::vector<std::vector<RenderedPair>> before(2);
    for (auto& l : before) {
      for (std::size_t k = rng() % 6; k > 0; --k) {
        l.push_back(rp(false, static_cast<long>(rng() % 5), pick(labels), pick(details)));
        // Which item it is, where the keys tie.
        l.back().original.second.sortText =
            std::to_string(&l - before.data()) + ":" + std::to_string(l.size());
      }
      descending(l);
    }
    std::vector<Scored<Candidate>> xs;
    for (std::size_t i = 0; i < n; ++i) {
      CompItem c;
      c.label = pick(labels);
      c.insertText = rng() % 2 ? c.label : c.label + " ${1:x}";
      c.compKind = rng() % 2 ? CompletionItemKind::Function : CompletionItemKind::Constructor;
      switch (rng() % 3) {
      case 0:
        c.provenance = ImportedFrom{rng() % 2 ? "A" : "B"};
        break;
      case 1:
        c.provenance = DefinedIn{"A"};
        break;
      default:
        c.provenance = Local{span};
      }
      c.typeText = pick(types);
      c.isLocalCompletion = rng() % 4 == 0;
      // Infix candidates render as plain text without insert text, even in rounds with snippets
      // on, so both forms appear in one answer.
      if (rng() % 3 == 0) c.isInfix = Backtick::LeftSide;
      if (rng() % 4 == 0)
        c.nameDetails = NameDetails{mod, ghc::OccName{ghc::NameSpace::VarName, in.intern("f")}};
      if (rng() % 5 == 0) c.additionalTextEdits = ExtendImport{kDoc, c.label, {}, "A", {}};
      xs.push_back({static_cast<long>(rng() % 5), {rng() % 4 == 0, std::move(c)}});
    }
    // Sorting comes before the duplicate rule, which keeps the first of equals: in sorted rounds
    // that is the one with the highest score.
    descending(xs);
    const bool snippets = rng() % 2 == 0;

    // A copy, because the merge below consumes its lists and the originals are still needed for
    // the call under test.
    auto lists = before;
    // The rendered candidates form the third and last list, so at equal score the merge puts them
    // after the two earlier ones. The reference stays valid because nothing is added to lists
    // afterwards.
    auto& rendered = lists.emplace_back();
    for (std::size_t k : bruteForceKept(xs)) {
      auto item = renderCompletionItem(plugin, kDoc, xs[k].original.second);
      if (!snippets) item = dropSnippet(std::move(item));
      rendered.push_back({xs[k].score, {xs[k].original.first, std::move(item)}});
    }
    // The merged order decides what the stable sort does with items whose keys all tie, so it has
    // to come before that sort.
    auto expected = mergeByScore(std::move(lists));
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return completionOrder(a, b) < 0; });

    const auto got = completionAnswer(plugin, kDoc, before, xs, snippets);
    // Sizes must agree before the loop indexes both lists.
    ASSERT_EQ(got.size(), expected.size()) << "round " << round;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].score, expected[i].score) << "round " << round << " item " << i;
      // The answer holds bare items while the expected list still has the flag beside them, hence
      // the extra step on one side. Comparing the JSON covers everything the client would receive,
      // including the sort text that marks the items of the first two lists.
      ASSERT_EQ(nlohmann::json(got[i].original), nlohmann::json(expected[i].original.second))
          << "round " << round << " item " << i;
    }
  }
}

} // namespace
} // namespace Ruvudizaraz::ODU::Plugin::Completions::Logic
