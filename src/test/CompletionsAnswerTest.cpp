// The completion answer over hand-made candidate sets: the import-line
// reading, backticks and the record dot in UTF-16 units, duplicates,
// qualifiers, keywords, caps, snippets and the numbering of the answer.
#include "Ruvudizaraz/ODU/Plugin/Completions.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Answer.hpp"

#include <gtest/gtest.h>
#include <set>

namespace Ruvudizaraz::ODU::Plugin::Completions::Answer {
namespace {

using Json = nlohmann::json;
const lsp::Uri kDoc{"file:///p/A.hs"};

CompItem item(std::string label, Provenance from, bool local = false, bool type = false) {
  CompItem c;
  c.compKind = type ? CompletionItemKind::Struct : CompletionItemKind::Function;
  c.insertText = label;
  c.label = std::move(label);
  c.provenance = std::move(from);
  c.isLocalCompletion = local;
  c.isTypeCompl = type;
  return c;
}

lsp::ClientCapabilities snippetClient() {
  return Json{{"textDocument", {{"completion", {{"completionItem", {{"snippetSupport", true}}}}}}}}
      .get<lsp::ClientCapabilities>();
}

// One request's inputs over `cached`, the cursor at the end of `line`.
struct Request {
  IdePlugins plugins;
  ODU::Types::IdeOptions options = ODU::Types::defaultIdeOptions({});
  CachedCompletions cached;
  ModuleExports exports;
  CompletionInputs in;

  Request(CachedCompletions cc, const std::string& line, lsp::UInt character = ~0u)
      : cached(std::move(cc)) {
    in.plugins = &plugins;
    in.options = &options;
    in.cached = {&cached};
    in.moduleExports = &exports;
    in.bindings = {nullptr, Core::zeroMapping()};
    in.capabilities = snippetClient();
    in.doc = kDoc;
    lsp::Rope text(line);
    lsp::UInt end = 0;
    for (unsigned char b : line)
      end += (b & 0xC0) == 0x80 ? 0 : (b >= 0xF0 ? 2 : 1);
    in.prefix = Logic::getCompletionPrefix({0, character == ~0u ? end : character}, text);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& s : getCompletions(in))
      out.push_back(s.original.label);
    return out;
  }
};

using Labels = std::vector<std::string>;

TEST(CompletionAnswer, ImportLineModule) {
  struct Case {
    std::string line, module;
  } cases[] = {
      {"import Data.Map (", "Data.Map"},
      {"import Data.Map(", "Data.Map"},
      {"import qualified Data.Map as M (", "Data.Map"},
      {"import Data.Map qualified as M (ins", "Data.Map"},
      {"import {-# SOURCE #-} qualified A.B (x", "A.B"},
      {"import safe \"base\" Data.List hiding (", "Data.List"},
      {"import  \t qualified\tX (", "X"},
      {"import (", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(importLineModule(c.line), c.module) << c.line;
}

TEST(CompletionAnswer, ModulesUnderAQualifier) {
  auto imp = [](std::string m, ghc::ImportQualified q, std::optional<std::string> as) {
    ghc::ImportDecl d;
    d.moduleName.text = std::move(m);
    d.qualified = q;
    if (as) d.alias = ghc::LocatedName{*as, {}};
    return d;
  };
  using Q = ghc::ImportQualified;
  const std::vector<ghc::ImportDecl> imports = {
      imp("Data.List", Q::QualifiedPre, "L"),
      imp("Data.List.NonEmpty", Q::QualifiedPre, "NE"),
      imp("Data.Map", Q::QualifiedPre, "M"),
      imp("Data.Map.Strict", Q::NotQualified, "M"),
      imp("Data.Char", Q::NotQualified, std::nullopt),
  };
  struct Case {
    std::string qualifier;
    std::set<std::string> modules;
  } cases[] = {
      {"L", {"Data.List"}},
      {"M", {"Data.Map", "Data.Map.Strict"}},
      {"Data.Char", {"Data.Char"}},
      // Imported only under an alias: its own name reaches nothing of it.
      {"Data.List", {"Data.List"}},
      // Not imported at all: the module a new import would bring.
      {"Data.Text", {"Data.Text"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(modulesUnderQualifier(imports, c.qualifier), c.modules) << c.qualifier;
}

TEST(CompletionAnswer, BackticksAndTheRecordDotCountUtf16Units) {
  auto at = [](const std::string& line, lsp::UInt c) {
    return Logic::getCompletionPrefix({0, c}, lsp::Rope(line));
  };
  // U+1D465 takes two units: the backtick after it is unit 6, not 5.
  const std::string wide = "\xf0\x9d\x91\xa5 = x `el";
  EXPECT_EQ(backtickContext(at(wide, 10)), Backtick::LeftSide);
  EXPECT_EQ(backtickContext(at(wide + "`", 10)), Backtick::Surrounded);
  // Counted in code points, the backtick would be looked for one too early.
  EXPECT_EQ(backtickContext(at("\xf0\x9d\x91\xa5`el", 5)), Backtick::LeftSide);
  EXPECT_EQ(backtickContext(at("x `M.el` y", 7)), Backtick::Surrounded);
  EXPECT_EQ(backtickContext(at("x el", 4)), std::nullopt);
  EXPECT_EQ(backtickContext(at("el", 2)), std::nullopt);

  EXPECT_EQ(recordDotPosition(at("p.fi", 4)), (lsp::Position{0, 1}));
  EXPECT_EQ(recordDotPosition(at(wide + ".fi", 13)), (lsp::Position{0, 10}));
  // No room for a dot before the field: no position, not a wrapped one.
  PosPrefixInfo early{"ab", "M", "ab", {0, 1}};
  EXPECT_EQ(recordDotPosition(early), std::nullopt);
}

TEST(CompletionAnswer, ImportLines) {
  ghc::Interner in;
  ModuleExports exports;
  auto ident = [&](const char* n) {
    return ODU::Types::IdentInfo{ghc::OccName{ghc::NameSpace::VarName, in.intern(n)}, std::nullopt,
                                 ghc::ModuleName{in.intern("Data.Map")}};
  };
  exports[ghc::ModuleName{in.intern("Data.Map")}] = {ident("insert"), ident("insertWith"),
                                                     ident("lookup")};
  CachedCompletions cc;
  cc.importableModules = {"Data.Map", "Data.Maybe", "Control.Monad", "Data.List"};

  auto answer = [&](const std::string& line) {
    Request r(cc, line);
    r.exports = exports;
    return getCompletions(r.in);
  };
  auto list = answer("import Data.Map (ins");
  ASSERT_EQ(list.size(), 2u);
  for (const auto& s : list) {
    EXPECT_EQ(s.original.kind, CompletionItemKind::Function);
    EXPECT_EQ(s.original.detail, "Data.Map");
  }
  // Equal scores keep the index's order: compare as a set.
  EXPECT_EQ((std::set<std::string>{list[0].original.label, list[1].original.label}),
            (std::set<std::string>{"insert", "insertWith"}));
  // The qualified header names the same module.
  auto qualified = answer("import qualified Data.Map as M (ins");
  ASSERT_EQ(qualified.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    EXPECT_EQ(qualified[i].original.label, list[i].original.label);
  EXPECT_TRUE(answer("import Data.Set (ins").empty());

  auto modules = answer("import Data.Ma");
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].original.label, "Map");
  EXPECT_EQ(modules[0].original.detail, "Data.Map");
  EXPECT_EQ(modules[1].original.label, "Maybe");
  EXPECT_EQ(modules[0].original.kind, CompletionItemKind::Module);

  EXPECT_TRUE(Request(cc, "{-# LANGUAGE La").labels().empty());
  // Not at the start of the line: an ordinary line, keywords offered.
  EXPECT_EQ(Request(cc, " {-# LANGUAGE whe").labels(), (Labels{"where"}));
}

TEST(CompletionAnswer, PoolDuplicatesAndQualifiers) {
  CachedCompletions cc;
  cc.unqualCompls = {item("sortOn", Local{}, true), item("sortOn", ImportedFrom{"Data.List"}),
                     item("lookup", ImportedFrom{"Data.Map"}),
                     item("lookup", ImportedFrom{"Data.List"}),
                     item("Map", ImportedFrom{"Data.Map"}, false, true)};
  cc.qualCompls.getQualCompls["M"] = {item("insert", ImportedFrom{"Data.Map"}),
                                      item("insertWith", ImportedFrom{"Data.Map"})};
  cc.anyQualCompls = {[](const std::optional<std::string>& q) {
    CompItem c = item("inside", DefinedIn{"Other"});
    c.additionalTextEdits = ExtendImport{kDoc, "inside", std::nullopt, "Other", q};
    return c;
  }};
  cc.allModNamesAsNS = {"M", "M.Inner"};

  // The local one hides the imported one of its label; two modules' stay.
  EXPECT_EQ(Request(cc, "x = sortO").labels(), (Labels{"sortOn"}));
  auto lookups = getCompletions(Request(cc, "x = looku").in);
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_NE(lookups[0].original.detail, lookups[1].original.detail);

  // Under a qualifier: its own names first, the any-qualifier one with the
  // qualifier in its edit, module names below it, no keyword.
  Request q(cc, "x = M.ins");
  auto qualified = getCompletions(q.in);
  Labels got;
  for (const auto& s : qualified)
    got.push_back(s.original.label);
  EXPECT_EQ(got, (Labels{"insert", "insertWith", "inside"}));
  EXPECT_EQ(Request(cc, "x = M.In").labels(), (Labels{"Inner"}));
  EXPECT_EQ(Request(cc, "x = M.whe").labels(), (Labels{}));
  EXPECT_EQ(Request(cc, "whe").labels(), (Labels{"where"}));

  // Backticks reach every candidate: plain text, no insert text.
  Request infix(cc, "x `sortO");
  auto ticked = getCompletions(infix.in);
  ASSERT_FALSE(ticked.empty());
  EXPECT_FALSE(ticked[0].original.insertText);

  // Caps per source; a negative cap is none.
  Request one(cc, "x = ");
  one.in.config.maxCompletions = 1;
  EXPECT_LE(getCompletions(one.in).size(), 3u);
  one.in.config.maxCompletions = -5;
  EXPECT_TRUE(getCompletions(one.in).empty());

  // A client without snippets gets no insert text anywhere.
  Request plain(cc, "x = sortO");
  plain.in.capabilities = {};
  for (const auto& s : getCompletions(plain.in))
    EXPECT_FALSE(s.original.insertText) << s.original.label;
}

TEST(CompletionAnswer, SnippetTextOfAnOperatorName) {
  CachedCompletions cc;
  CompItem op = item("\\\\", ImportedFrom{"Data.List"});
  op.insertText = Logic::escapeSnippetText("\\\\");
  cc.unqualCompls = {op};
  Request r(cc, "x = ");
  r.options.optKeywords.clear();
  auto got = getCompletions(r.in);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].original.insertText, "\\\\\\\\");
  EXPECT_EQ(got[0].original.insertTextFormat, lsp::InsertTextFormat::Snippet);
}

TEST(CompletionAnswer, NumberedInListOrder) {
  auto numbered = [](std::size_t n) {
    std::vector<Scored<lsp::CompletionItem>> items(n);
    for (std::size_t i = 0; i < n; ++i)
      items[i].original.label = "i" + std::to_string(i);
    std::vector<std::string> out;
    for (const auto& j : numberCompletions(items)) {
      EXPECT_EQ(j["label"], "i" + std::to_string(out.size()));
      out.push_back(j["sortText"]);
    }
    return out;
  };
  EXPECT_TRUE(numbered(0).empty());
  EXPECT_EQ(numbered(3), (Labels{"0", "1", "2"}));
  auto twelve = numbered(12);
  EXPECT_EQ(twelve.front(), "00");
  EXPECT_EQ(twelve[9], "09");
  EXPECT_EQ(twelve.back(), "11");
  EXPECT_EQ(numbered(100)[7], "007");
}

} // namespace
} // namespace Ruvudizaraz::ODU::Plugin::Completions::Answer
