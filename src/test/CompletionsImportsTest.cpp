// The import environment and the candidates of imports, with the installed
// GHC as the oracle: every candidate offered without an edit, under every
// qualifier it is offered under, compiles; every candidate that carries an
// edit is out of scope; the in-scope names equal GHCi's own list; imports
// GHC rejects give no environment.
#include "CompileTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/ImportEnv.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/CacheData.hpp"
#include "ghc/Process.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace Ruvudizaraz::ODU;
using Core::Compile::GlobalRdrEnv;
using Core::Compile::ImportItemSpec;
using Core::Compile::test::Project;
using Plugin::Completions::Types::CachedCompletions;
using Plugin::Completions::Types::CompItem;
using K = ImportItemSpec::Kind;

// Checks parseImportItem over one table: an import item's text goes in, and its kind, name,
// children and a flag come out, or nullopt when the text is not exactly one item. The flag is true
// for the rows written with the type keyword and false for the others, pattern items included.
TEST(ImportItems, Parse) {
  struct Case {
    const char* text;
    std::optional<ImportItemSpec> item;
  };
  // T and T() differ: the first is a bare Thing, the second a ThingWith whose child list is empty.
  // Operators lose their parentheses, among the children too, so T((:<|), b) gives ":<|" and "b".
  // The pattern keyword counts only as a whole word, which makes patterns a plain Var, and
  // leftover text as in "T x" fails the whole item.
  const std::vector<Case> cases = {
      {"x", ImportItemSpec{K::Var, "x", {}, false}},
      {"foldl'", ImportItemSpec{K::Var, "foldl'", {}, false}},
      {"(<+>)", ImportItemSpec{K::Var, "<+>", {}, false}},
      {"( .: )", ImportItemSpec{K::Var, ".:", {}, false}},
      {"T", ImportItemSpec{K::Thing, "T", {}, false}},
      {"(:+:)", ImportItemSpec{K::Thing, ":+:", {}, false}},
      {"T(..)", ImportItemSpec{K::ThingAll, "T", {}, false}},
      {"C (..)", ImportItemSpec{K::ThingAll, "C", {}, false}},
      {"T(a, b)", ImportItemSpec{K::ThingWith, "T", {"a", "b"}, false}},
      {"T((:<|), b)", ImportItemSpec{K::ThingWith, "T", {":<|", "b"}, false}},
      {"T()", ImportItemSpec{K::ThingWith, "T", {}, false}},
      {"pattern P", ImportItemSpec{K::Pattern, "P", {}, false}},
      {"pattern (:<|)", ImportItemSpec{K::Pattern, ":<|", {}, false}},
      {"type (+)", ImportItemSpec{K::Thing, "+", {}, true}},
      {"type (:+:)(..)", ImportItemSpec{K::ThingAll, ":+:", {}, true}},
      {"patterns", ImportItemSpec{K::Var, "patterns", {}, false}},
      {"", std::nullopt},
      {"(oops", std::nullopt},
      {"T x", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Core::Compile::parseImportItem(c.text), c.item) << c.text;
}

// Decides by the first byte alone: a letter or an underscore starts an ordinary name, anything
// else an operator. So "foldl'" is a name and ":+:" an operator.
bool isOperator(const std::string& s) {
  // An empty string is treated as a name. The cast is needed because std::isalpha is undefined for
  // negative char values.
  unsigned char c = s.empty() ? 'a' : static_cast<unsigned char>(s[0]);
  return !(std::isalpha(c) || c == '_');
}

// A name used under a qualifier, operators in parentheses.
std::string use(const std::optional<std::string>& q, const std::string& name) {
  // The qualifier goes inside the parentheses, as Haskell wants it: M and "!" give (M.!). The
  // operator test below looks at the bare name, since the qualified text starts with the module's
  // letter.
  std::string n = q ? *q + "." + name : name;
  return isOperator(name) ? "(" + n + ")" : n;
}

// One probe module's imports, together with the session and caches needed to resolve them. The
// caches live as long as the object, so its environments share them. names must stay declared
// before ifaces, which is constructed from it.
struct Imports {
  Project project;
  ghc::NameCache names;
  ghc::IfaceCache ifaces{names};
  std::vector<ghc::ImportDecl> imports;
  ghc::Module module;

  // The imports of `header` as the module summary has them (the implicit
  // Prelude added).
  explicit Imports(const std::string& header, const std::string& name = "Probe") {
    // The file is there for the summary to read the import declarations from. The interfaces of
    // the imported modules are not asked for until env() runs, so a test may still compile such a
    // module after constructing this object.
    auto file = project.cache / (name + ".hs");
    GHC::test::writeFile(file, header + "\n_unused = ()\n");
    auto s = project.summary(file);
    imports = s.msrImports.get();
    module = s.msrModSummary->ms_mod;
  }
  // Resolves the imports to an environment, or to an error text. With global set, each explicit
  // import list is dropped first, so the result also holds what the lists leave out; without it,
  // the imports count as written.
  result::Result<GlobalRdrEnv, std::string> env(bool global) {
    // Works on a copy: imports must keep its lists for the next call and for completions().
    std::vector<ghc::ImportDecl> ds = imports;
    if (global)
      for (auto& d : ds)
        d = Core::Compile::dropExplicitImportList(d);
    return Core::Compile::importEnvironment(project.session->hscEnv(), ifaces, ds);
  }
  // Builds the candidates from both environments. A name found in the global one but not in the
  // one as written is what ends up carrying an edit. Gives nullopt when either environment fails.
  std::optional<CachedCompletions> completions() {
    // The order matters further down: the producer takes the global environment first and the one
    // as written second.
    auto g = env(true), w = env(false);
    if (!g || !w) return std::nullopt;
    return Plugin::Completions::cacheDataProducer(lsp::Uri{"file:///probe/Probe.hs"}, {}, module,
                                                  g.value(), w.value(), imports);
  }
};

// Runs ghc with the given arguments and returns its exit status and both output streams. Nothing
// is checked here, so each caller has to test exitedWith itself.
ghc::ProcessResult ghcRun(std::vector<std::string> args) {
  ghc::ProcessSpec spec;
  spec.argv = {"ghc"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return ghc::runProcess(spec, {});
}

// The probe module: `header` (pragmas and imports), the given types in the
// export list and one binding per value.
ghc::ProcessResult compileProbe(const std::filesystem::path& dir, const std::string& header,
                                const std::vector<std::string>& types,
                                const std::vector<std::string>& values,
                                const std::vector<std::string>& typeUses = {}) {
  std::string head = header.substr(0, header.find("\nimport"));
  std::string rest = header.substr(head.size());
  std::string text = head + "\nmodule Probe (";
  for (std::size_t i = 0; i < types.size(); ++i)
    text += (i ? ", " : "") + types[i];
  text += ") where\n" + rest + "\n";
  // Each value gets a line of its own, _p0, _p1 and so on, and the type uses below do the same
  // with P0, P1. That lets a caller trace an error's line number back to a single use.
  for (std::size_t i = 0; i < values.size(); ++i)
    text += "_p" + std::to_string(i) + " = " + values[i] + "\n";
  for (std::size_t i = 0; i < typeUses.size(); ++i)
    text += "type P" + std::to_string(i) + " = " + typeUses[i] + "\n";
  // Each call with the same dir overwrites this file, so a caller that wants to read the probe
  // back must do so before the next call.
  auto file = dir / "probe" / "Probe.hs";
  GHC::test::writeFile(file, text);
  // Bindings without signatures generalise, so class methods type-check;
  // names that exist only to fail with a custom type error (Data.Map.fold)
  // are in scope, so type errors are deferred, scope errors not.
  return ghcRun({"-c", "-fno-code", "-XNoMonomorphismRestriction", "-fdefer-type-errors",
                 "-fno-defer-out-of-scope-variables", "-outputdir", (dir / "probe").string(),
                 file.string()});
}

const std::string kHeader = "{-# LANGUAGE ImportQualifiedPost, PackageImports, PatternSynonyms, "
                            "TypeOperators, ExplicitNamespaces, ConstraintKinds, MagicHash #-}\n"
                            "import Data.List (sortOn, foldl')\n"
                            "import Data.Maybe hiding (fromJust)\n"
                            "import Data.Functor.Identity (Identity(..))\n"
                            "import Data.Monoid (Sum(getSum))\n"
                            "import Data.Sequence (pattern Empty)\n"
                            "import GHC.Generics (type (:+:)(..))\n"
                            "import qualified Data.Map as M\n"
                            "import Data.Set qualified as S\n"
                            "import Data.Char as C (toUpper)\n"
                            "import \"containers\" Data.IntMap (IntMap)\n"
                            "import Data.Tree (Tree(Node))";

// Uses of the candidates without an edit (types in the export list) and the
// unqualified uses of those with one. A label in scope unqualified through
// another entity (Data.Sequence's `drop` beside the Prelude's) names that
// entity when written, so it is not among the uses expected to fail.
struct Uses {
  // The first two lists must compile, the two edit lists must not. labelsWithEdit holds bare
  // labels and is not thinned out like the edit lists, so it still has a label whose unqualified
  // use is already in scope.
  std::vector<std::string> types, values, editTypes, editValues;
  std::set<std::string> labelsWithEdit;
};
// Sorts the candidates into the texts a probe module can contain, the unqualified pool first and
// then each qualifier's items.
Uses usesOf(const CachedCompletions& cc) {
  Uses u;
  auto add = [&](const CompItem& c, const std::optional<std::string>& q) {
    // A record snippet has the same label as its constructor, and the constructor's own candidate
    // already covers that name.
    if (c.compKind == lsp::CompletionItemKind::Snippet) return;
    bool type = c.isTypeCompl;
    std::string text = use(q, c.label);
    if (c.additionalTextEdits) {
      // The probes for names out of scope are written unqualified, so a candidate with an edit
      // under a qualifier adds nothing here.
      if (q) return;
      u.labelsWithEdit.insert(c.label);
      (type ? u.editTypes : u.editValues).push_back(use(std::nullopt, c.label));
      return;
    }
    // These types go into the export list, where an operator needs the type keyword: ":+:" becomes
    // "type (:+:)". The edit types are used on the right of a type synonym instead, where that
    // keyword would not parse, so they are stored without it.
    if (type)
      u.types.push_back(isOperator(c.label) ? "type " + text : text);
    else
      u.values.push_back(text);
  };
  for (const auto& c : cc.unqualCompls)
    add(c, std::nullopt);
  for (const auto& [q, items] : cc.qualCompls.getQualCompls)
    for (const auto& c : items)
      add(c, q);
  // The unqualified uses that are in scope already. An edit use with the same text would compile
  // and must not be expected to fail; the loop below removes those and also keeps one copy of a
  // use that several modules offer.
  std::set<std::string> plain;
  for (const auto& c : cc.unqualCompls)
    if (!c.additionalTextEdits) plain.insert(use(std::nullopt, c.label));
  for (auto* list : {&u.editTypes, &u.editValues}) {
    std::set<std::string> seen;
    std::erase_if(*list,
                  [&](const std::string& x) { return plain.count(x) || !seen.insert(x).second; });
  }
  return u;
}

// The two directions need different proof. One successful compile shows that all the offered uses
// are in scope, but a failed compile only shows that some use is not, so the rejected ones are
// checked line by line against GHC's messages.
TEST(ImportCompletions, GhcAcceptsWhatIsOfferedInScopeAndRejectsTheRest) {
  Imports in(kHeader);
  auto cc = in.completions();
  ASSERT_TRUE(cc);
  Uses u = usesOf(*cc);
  // A sample of what must be there, with and without edits.
  for (const char* v : {"sortOn", "fromMaybe", "runIdentity", "getSum", "Empty", "L1", "M.insert",
                        "S.member", "toUpper", "C.toUpper", "map", "Node", "Data.List.sortOn"})
    EXPECT_NE(std::find(u.values.begin(), u.values.end(), v), u.values.end()) << v;
  // Spelled the way usesOf writes them, with the qualifier in front and the keyword before an
  // operator type.
  for (const char* t : {"IntMap", "Identity", "M.Map", "type (:+:)", "Maybe", "Tree"})
    EXPECT_NE(std::find(u.types.begin(), u.types.end(), t), u.types.end()) << t;
  // Each of these is exported by an imported module but left out of its list. rootLabel, for
  // instance, is a field of Tree, while the header asks for Tree(Node).
  for (const char* e : {"isDigit", "intercalate", "getProduct", "Seq", "rootLabel"})
    EXPECT_TRUE(u.labelsWithEdit.count(e)) << e;
  // A hiding list holds in both runs: what it hides is never offered.
  for (const auto& c : cc->unqualCompls)
    EXPECT_NE(c.label, "fromJust");

  GHC::test::ScratchDir dir;
  auto ok = compileProbe(dir.path(), kHeader, u.types, u.values);
  EXPECT_TRUE(ok.exitedWith(0)) << ok.stderrBytes;

  // Each candidate with an edit is out of scope as written. A type out of
  // scope stops GHC before the values are looked at: two probes.
  for (bool types : {false, true}) {
    auto bad = types ? compileProbe(dir.path(), kHeader, {}, {}, u.editTypes)
                     : compileProbe(dir.path(), kHeader, {}, u.editValues);
    EXPECT_FALSE(bad.exitedWith(0));
    std::set<int> errorLines;
    // GHC 9.6 names the error's code after "error:" ("[GHC-88464]").
    std::regex at(R"(Probe\.hs:(\d+):[^\n]*error:(?: \[GHC-\d+\])?[^A-Za-z]*)"
                  R"((?:Variable |Data constructor )?[Nn]ot in scope)");
    // The run of non-letters in the pattern also matches line breaks, bullets and indentation, so
    // the message may begin on the line after "error:". The first capture is the line number in
    // the probe.
    for (std::sregex_iterator m(bad.stderrBytes.begin(), bad.stderrBytes.end(), at), end; m != end;
         ++m)
      errorLines.insert(std::stoi((*m)[1]));
    // The probe is read back rather than its line numbers computed, because they depend on the
    // length of the header. lineNo is raised before use and so counts from 1, as GHC does.
    std::istringstream probe(GHC::test::readFile(dir / "probe" / "Probe.hs"));
    int lineNo = 0, uses = 0;
    for (std::string l; std::getline(probe, l);) {
      ++lineNo;
      if (!l.starts_with("_p") && !l.starts_with("type P")) continue;
      ++uses;
      EXPECT_TRUE(errorLines.count(lineNo)) << l << " is in scope";
    }
    // Guards the loop above: if the prefixes it looks for no longer matched what compileProbe
    // writes, lines would be skipped and the test would pass without having checked them.
    EXPECT_EQ(uses, static_cast<int>(types ? u.editTypes.size() : u.editValues.size()));
  }
}

// GHCi's completion list for the same imports: every name in scope, under
// every qualifier.
// Hiding a type hides its same-named constructor; items name constructors,
// fields and class methods; re-exports come from their defining modules.
const std::string kHidingHeader =
    "{-# LANGUAGE ExplicitNamespaces #-}\n"
    "import Data.Functor.Identity hiding (Identity)\n"
    "import Data.Monoid hiding (Sum(..), First)\n"
    "import qualified Data.List.NonEmpty as NE (NonEmpty((:|)), head)\n"
    "import Data.Ord (Down(Down, getDown))\n"
    "import Control.Exception (ArithException(..), SomeException)\n"
    "import Data.Bits (Bits((.&.), shiftL))\n"
    "import Data.Kind (type Type)";

// The parameter is the header text whose imports are compared.
class InScopeNames : public ::testing::TestWithParam<std::string> {};

TEST_P(InScopeNames, EqualGhcisList) {
  const std::string& header = GetParam();
  Imports in(header);
  auto w = in.env(false);
  ASSERT_TRUE(w) << w.error();
  std::set<std::string> ours;
  for (const auto& e : w.value().elts()) {
    // An entry that has a field label is listed under that label instead of its occurrence name.
    std::string n = e.fieldLabel ? *e.fieldLabel : e.name.nameOccName.occNameFS.str();
    // Each spec is one way the name was imported. The qualified form is always in scope, the bare
    // one only if the import is not qualified: "import Data.Char as C (toUpper)" gives toUpper and
    // C.toUpper, while "import qualified Data.Map as M" gives M.insert alone.
    for (const auto& s : e.specs) {
      if (!s.qualified) ours.insert(n);
      ours.insert(s.qualifier + "." + n);
    }
  }
  std::vector<std::string> args = {"-XImportQualifiedPost", "-XPackageImports", "-XPatternSynonyms",
                                   "-XTypeOperators"};
  std::istringstream lines(header);
  for (std::string l; std::getline(lines, l);)
    if (l.starts_with("import")) {
      args.push_back("-e");
      args.push_back(l);
    }
  // Must follow the imports, since GHC runs the -e arguments in order. The empty string matches
  // every name, and the upper bound has to stay above their number: a list cut short would make
  // the missing names look like ours alone.
  args.push_back("-e");
  args.push_back(":complete repl 0-100000 \"\"");
  auto r = ghcRun(args);
  ASSERT_TRUE(r.exitedWith(0)) << r.stderrBytes;
  std::set<std::string> ghci;
  std::istringstream out(r.stdoutBytes);
  std::string line;
  std::getline(out, line); // the count line
  for (std::string l; std::getline(out, l);)
    if (l.size() >= 2) {
      // Shown strings: only the backslash and the quote are escaped here.
      std::string name;
      // Starts behind the opening quote and stops before the closing one. A backslash is dropped
      // and the character after it taken as it is, so the four backslashes GHCi shows for
      // Data.Map's difference operator become two.
      for (std::size_t i = 1; i + 1 < l.size(); ++i)
        name += l[i] == '\\' ? l[++i] : l[i];
      ghci.insert(name);
    }
  // Both directions are compared, so a name too many and a name too few each fail with their own
  // list. set_difference needs sorted input, which the two sets provide.
  std::vector<std::string> onlyOurs, onlyGhci;
  std::set_difference(ours.begin(), ours.end(), ghci.begin(), ghci.end(),
                      std::back_inserter(onlyOurs));
  std::set_difference(ghci.begin(), ghci.end(), ours.begin(), ours.end(),
                      std::back_inserter(onlyGhci));
  // Shows at most 40 names, to keep a failure readable.
  auto show = [](const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size() && i < 40; ++i)
      s += v[i] + " ";
    return s;
  };
  EXPECT_TRUE(onlyOurs.empty()) << show(onlyOurs);
  EXPECT_TRUE(onlyGhci.empty()) << show(onlyGhci);
}
INSTANTIATE_TEST_SUITE_P(ImportCompletions, InScopeNames, ::testing::Values(kHeader, kHidingHeader),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The index follows the order of the values above. A third header would
                           // need a name of its own here, because GoogleTest wants the names in a
                           // suite to be unique.
                           return info.index == 0 ? std::string("ItemForms")
                                                  : std::string("HidingAndChildren");
                         });

TEST(ImportCompletions, NoImplicitPreludeOffersNoPrelude) {
  const std::string header = "{-# LANGUAGE NoImplicitPrelude #-}\nimport Data.Maybe (fromMaybe)";
  Imports in(header);
  auto cc = in.completions();
  ASSERT_TRUE(cc);
  Uses u = usesOf(*cc);
  // Compared as an exact list: no Prelude name may slip in, and the unqualified use comes first
  // because usesOf visits that pool first.
  EXPECT_EQ(u.values, (std::vector<std::string>{"fromMaybe", "Data.Maybe.fromMaybe"}));
  // maybe is exported by Data.Maybe but not in the import's list, so it is offered with an edit.
  // map would have to come from the Prelude, which this module does not import.
  EXPECT_TRUE(u.labelsWithEdit.count("maybe"));
  EXPECT_FALSE(u.labelsWithEdit.count("map"));
  GHC::test::ScratchDir dir;
  auto ok = compileProbe(dir.path(), header, u.types, u.values);
  EXPECT_TRUE(ok.exitedWith(0)) << ok.stderrBytes;
}

// Each row goes through importEnvironment and through GHC itself, so the expected column is
// checked against the compiler as well.
TEST(ImportCompletions, ImportsGhcRejectsGiveNoEnvironment) {
  struct Case {
    const char* imports;
    bool ok;
  };
  // One unknown item or child rejects the whole import, even beside valid ones such as sortOn.
  // Hiding a name that does not exist is accepted, and so is an empty list.
  const std::vector<Case> cases = {
      {"import Data.List (nosuch)", false},
      {"import Data.List (sortOn, Maybe)", false},
      {"import Data.Maybe (Maybe(Nothing, Nope))", false},
      {"import No.Such.Module", false},
      {"import \"no-such-package\" Data.List", false},
      {"import Data.List hiding (nosuch)", true},
      {"import Data.Maybe hiding (Maybe(Nope))", true},
      {"import Data.List ()", true},
  };
  for (const auto& c : cases) {
    Imports in(std::string("{-# LANGUAGE PackageImports #-}\n") + c.imports);
    auto w = in.env(false);
    EXPECT_EQ(w.ok(), c.ok) << c.imports << (w.ok() ? "" : ": " + w.error());
    GHC::test::ScratchDir dir;
    auto r = compileProbe(dir.path(), std::string("{-# LANGUAGE PackageImports #-}\n") + c.imports,
                          {}, {});
    EXPECT_EQ(r.exitedWith(0), c.ok) << c.imports << r.stderrBytes;
  }
}

// First candidate with this label and kind, or nullptr. The kind is part of the search because a
// record constructor and its snippet share a label. The pointer refers into items and lasts only
// as long as that vector is left alone.
const CompItem* find(const std::vector<CompItem>& items, const std::string& label,
                     lsp::CompletionItemKind kind = lsp::CompletionItemKind::Function) {
  for (const auto& c : items)
    if (c.label == label && c.compKind == kind) return &c;
  return nullptr;
}

TEST(ImportCompletions, ExtendImportEdits) {
  {
    Imports in("import Data.Map (insert)");
    auto cc = in.completions();
    ASSERT_TRUE(cc);
    const CompItem* del = find(cc->unqualCompls, "delete");
    ASSERT_TRUE(del && del->additionalTextEdits);
    EXPECT_EQ(del->additionalTextEdits->importName, "Data.Map");
    EXPECT_EQ(del->additionalTextEdits->newThing, "delete");
    EXPECT_EQ(del->additionalTextEdits->importQual, std::nullopt);
    const CompItem* ins = find(cc->unqualCompls, "insert");
    ASSERT_TRUE(ins);
    EXPECT_FALSE(ins->additionalTextEdits);
  }
  {
    Imports in("import qualified Data.Map as M (insert)");
    auto cc = in.completions();
    ASSERT_TRUE(cc);
    // A qualified import puts nothing in the unqualified pool; its candidates, with or without an
    // edit, are under M.
    EXPECT_EQ(find(cc->unqualCompls, "delete"), nullptr);
    const CompItem* del = find(cc->qualCompls.getQualCompls.at("M"), "delete");
    ASSERT_TRUE(del && del->additionalTextEdits);
    EXPECT_EQ(del->additionalTextEdits->importQual, std::optional<std::string>("M"));
    // The implicit Prelude is listed first, and Data.Map appears under its alias instead of its
    // own name.
    EXPECT_EQ(cc->allModNamesAsNS, (std::vector<std::string>{"Prelude", "M"}));
  }
  {
    // In scope as M.insert: no edit there, but written unqualified it needs
    // one, which names the unqualified import.
    Imports in("import Data.Map (Map)\nimport qualified Data.Map as M");
    auto cc = in.completions();
    ASSERT_TRUE(cc);
    const CompItem* qualified = find(cc->qualCompls.getQualCompls.at("M"), "insert");
    ASSERT_TRUE(qualified);
    EXPECT_FALSE(qualified->additionalTextEdits);
    const CompItem* ins = find(cc->unqualCompls, "insert");
    ASSERT_TRUE(ins && ins->additionalTextEdits);
    EXPECT_EQ(ins->additionalTextEdits->importName, "Data.Map");
    EXPECT_EQ(ins->additionalTextEdits->importQual, std::nullopt);
    EXPECT_FALSE(
        find(cc->unqualCompls, "Map", lsp::CompletionItemKind::Struct)->additionalTextEdits);
  }
  {
    // An alias is the only qualifier GHC accepts.
    Imports in("import Data.Map as M");
    auto cc = in.completions();
    ASSERT_TRUE(cc);
    EXPECT_TRUE(cc->qualCompls.getQualCompls.count("M"));
    EXPECT_FALSE(cc->qualCompls.getQualCompls.count("Data.Map"));
    EXPECT_TRUE(find(cc->unqualCompls, "insert"));
  }
}

TEST(ImportCompletions, RecordSnippetsNameTheConstructorsOwnFields) {
  Imports in("import Rec");
  GHC::test::ScratchDir src;
  GHC::test::writeFile(src / "Rec.hs", "{-# LANGUAGE TypeOperators #-}\nmodule Rec where\ndata T = "
                                       "A { x :: Int, z :: Int } | B { y :: Int } | "
                                       "C Int\ndata (:.:) = (:.:) { (.:) :: Int }\n");
  // The interface has to be written where the session looks for interfaces, so the session's own
  // directory is passed on as -hidir.
  auto hi = *in.project.session->hscEnv().hsc_dflags.hiDir;
  // With -fno-code GHC writes no interface unless -fwrite-interface is given too. This has to
  // succeed before completions() runs, which resolves the import of Rec.
  auto r = ghcRun({"-c", "-fno-code", "-fwrite-interface", "-outputdir", src.path().string(),
                   "-hidir", hi, (src / "Rec.hs").string()});
  ASSERT_TRUE(r.exitedWith(0)) << r.stderrBytes;
  auto cc = in.completions();
  ASSERT_TRUE(cc);
  using lsp::CompletionItemKind;
  const CompItem* a = find(cc->unqualCompls, "A", CompletionItemKind::Snippet);
  const CompItem* b = find(cc->unqualCompls, "B", CompletionItemKind::Snippet);
  ASSERT_TRUE(a && b);
  // Tab stops count from 1 in field order, and each placeholder is the field's name behind an
  // underscore. A gets x and z but not y, which belongs to B.
  EXPECT_EQ(a->insertText, "A {x=${1:_x}, z=${2:_z}}");
  EXPECT_EQ(b->insertText, "B {y=${1:_y}}");
  // C has a positional argument and no fields, so there is nothing to fill in by name.
  EXPECT_EQ(find(cc->unqualCompls, "C", CompletionItemKind::Snippet), nullptr);
  const CompItem* op = find(cc->unqualCompls, ":.:", CompletionItemKind::Snippet);
  ASSERT_TRUE(op);
  // Constructor and field are operators and stand in parentheses. The placeholder is a bare
  // underscore, since an underscore followed by an operator would not be a name.
  EXPECT_EQ(op->insertText, "(:.:) {(.:)=${1:_}}");
  // Operators keep their whole name as label.
  EXPECT_TRUE(find(cc->unqualCompls, ".:"));
  EXPECT_TRUE(find(cc->unqualCompls, ":.:", CompletionItemKind::Constructor));
}

} // namespace

namespace {

TEST(ImportCompletions, SourceImportsReadTheBootInterfaceAndNamesStayModuleNames) {
  Imports in("import {-# SOURCE #-} Boot");
  GHC::test::ScratchDir src;
  // The boot file declares booted alone, while the full module also exports later. That difference
  // shows which of the two interfaces was read.
  GHC::test::writeFile(src / "Boot.hs-boot", "module Boot where\nbooted :: Int\n");
  GHC::test::writeFile(src / "Boot.hs", "module Boot where\nbooted, later :: Int\nbooted = 1\n"
                                        "later = 2\n");
  auto hi = *in.project.session->hscEnv().hsc_dflags.hiDir;
  for (const char* f : {"Boot.hs-boot", "Boot.hs"}) {
    auto r = ghcRun({"-c", "-fno-code", "-fwrite-interface", "-outputdir", src.path().string(),
                     "-hidir", hi, (src / f).string()});
    ASSERT_TRUE(r.exitedWith(0)) << r.stderrBytes;
  }
  auto w = in.env(false);
  ASSERT_TRUE(w) << w.error();
  std::set<std::string> names;
  // The environment also holds the names of the implicit Prelude, so only the entries that came
  // through Boot are collected.
  for (const auto& e : w.value().elts())
    if (e.specs.front().moduleName == "Boot") names.insert(e.name.nameOccName.occNameFS.str());
  EXPECT_EQ(names, (std::set<std::string>{"booted"}));

  // A module name that is no conid(.conid)* never becomes a path.
  ghc::ImportDecl odd;
  odd.moduleName.text = "../../" + hi;
  // The declaration is made by hand and passed in directly, since no Haskell source could import a
  // module of this name.
  auto r = Core::Compile::importEnvironment(in.project.session->hscEnv(), in.ifaces, {odd});
  ASSERT_FALSE(r);
  // The refusal reads like that for a missing module, with the name unchanged between curly
  // quotes, which are spelled out here as UTF-8 bytes.
  EXPECT_EQ(r.error(), "Could not find module \xE2\x80\x98../../" + hi + "\xE2\x80\x99");
}

} // namespace
