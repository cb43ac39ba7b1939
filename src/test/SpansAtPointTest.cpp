// The queries at a point over ASTs and interfaces the installed GHC wrote for
// a small project (Types, Lib, Uses, Main): hover texts against GHCi's
// `:type` and `:info`, package and kind lines, columns after tabs and wide
// characters, definitions and type definitions, highlights, and references
// from open files and a real index of the closed ones.
#include "GhciCommands.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Summary.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "Ruvudizaraz/ODU/Spans/AtPoint.hpp"
#include "Ruvudizaraz/ODU/Spans/Documentation.hpp"
#include "Ruvudizaraz/ODU/Spans/HieText.hpp"
#include "Ruvudizaraz/ODU/Spans/TypeScope.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "SpansTestSupport.hpp"
#include "ghc/HieQuery.hpp"
#include "ghc/PprHie.hpp"
#include "ghc/PprType.hpp"
#include "hiedb/Index.hpp"
#include "hiedb/Query.hpp"

#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>

namespace Ruvudizaraz::ODU::Spans {
namespace {

using namespace Spans::test;

// The LSP position (UTF-16) of the `nth` occurrence of `needle` in `text`,
// moved `skip` bytes into it.
lsp::Position lspPos(std::string_view text, std::string_view needle, int nth = 0,
                     std::size_t skip = 0) {
  std::size_t at = text.find(needle);
  for (int i = 0; i < nth && at != std::string_view::npos; ++i)
    at = text.find(needle, at + 1);
  EXPECT_NE(at, std::string_view::npos) << needle;
  if (at == std::string_view::npos) return {};
  at += skip;
  std::size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  std::uint32_t line =
      static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + at, '\n'));
  std::uint32_t units = 0;
  for (std::size_t i = lineStart; i < at; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
  }
  return {line, units};
}

// GHCi's answers to the given commands, one `ghc -e` for all, each answer
// with its continuation lines as GHCi laid them out.
std::vector<std::string> ghci(const fs::path& dir, const std::string& module,
                              const std::vector<std::string>& commands,
                              bool explicitForalls = true) {
  ghc::ProcessSpec spec;
  spec.argv = {"ghc", "-w", "-i" + dir.string()};
  if (explicitForalls) spec.argv.push_back("-fprint-explicit-foralls");
  for (const auto& c : commands) {
    spec.argv.push_back("-e");
    spec.argv.push_back(c);
  }
  spec.argv.push_back((dir / module).string());
  spec.workingDirectory = dir;
  auto run = ghc::runGhc(spec, {});
  EXPECT_TRUE(run.succeeded()) << run.process.stderrBytes;
  std::vector<std::string> out;
  std::string_view rest = run.process.stdoutBytes;
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!out.empty()) out.back() += "\n" + std::string(line);
    } else {
      out.emplace_back(line);
    }
  }
  return out;
}

// "name-version" of the installed package, as the compiler's own package
// tool names the newest one in its global database.
std::string installedPackage(const std::string& name) {
  ghc::ProcessSpec spec;
  spec.argv = {"ghc-pkg", "--global", "latest", name};
  auto run = ghc::runGhc(spec, {});
  EXPECT_TRUE(run.succeeded()) << run.process.stderrBytes;
  std::string out = run.process.stdoutBytes;
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
    out.pop_back();
  return out;
}

// A laid-out text on one line: each line break with the indentation after
// it becomes one space.
std::string oneLine(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t'))
      ++i;
    out += ' ';
  }
  return out;
}

// "L:C" of the first "Defined at F:L:C" in a text.
std::string definedAt(const std::string& text) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex("Defined at [^ *]*:([0-9]+:[0-9]+)"))) return m[1];
  return "<none>";
}

std::string docLines(const SpanDoc& d) {
  std::string out;
  for (const auto& line : hoverDocLines(d))
    out += line + "\n";
  return out;
}

class AtPointTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    compileModules(*dir_, {"Types.hs", "Lib.hs", "Uses.hs", "Main.hs"});
    names_ = new ghc::NameCache;
    for (const char* m : {"Types", "Lib", "Uses", "Main"}) {
      hies_[m] = loadHie(*names_, *dir_ / (std::string(m) + ".hie"));
      ifaces_[m] = loadIface(*names_, *dir_ / (std::string(m) + ".hi"));
    }
    env_ = new GHC::Compat::HscEnv;
    env_->hsc_ghc = GHC::test::installedGhc();
    env_->hsc_dflags = ghc::DynFlags::parse(
        {"-i" + dir_->path().string(), "-hidir", dir_->path().string()}, *env_->hsc_ghc);
    auto units = GHC::Compat::initUnitEnv(env_->hsc_dflags, *env_->hsc_ghc);
    ASSERT_TRUE(units.ok());
    env_->hsc_unit_env = units.value();
    // The index of every module, as the server keeps it.
    auto db = hiedb::HieDb::open((*dir_ / "index.hiedb").string());
    ASSERT_TRUE(db.ok());
    db_ = new hiedb::HieDb(std::move(db).value());
    for (const char* m : {"Types", "Lib", "Uses", "Main"}) {
      std::string hiePath = (*dir_ / (std::string(m) + ".hie")).string();
      auto hash = hiedb::fileHash(hiePath);
      ASSERT_TRUE(hash.ok());
      ASSERT_TRUE(hiedb::addRefsFromLoaded(*db_, hiePath, hiedb::RealFile{path(m)}, hash.value(),
                                           *hies_.at(m))
                      .ok());
    }
  }
  static void TearDownTestSuite() {
    hies_.clear();
    ifaces_.clear();
    delete db_;
    delete env_;
    delete names_;
    delete dir_;
  }

  static Core::HieAstResult har(const std::string& m, bool fresh = true) {
    auto hie = hies_.at(m);
    Core::HieAstResult r;
    r.hieModule = Core::Lazy<ghc::Module>::ready(hie->hie_module);
    r.hieAst = Core::HieAstHandle(hie);
    r.refMap = Core::Lazy<Core::RefMap>::ready(Core::generateReferencesMap(hie->hie_asts));
    if (fresh) {
      r.typeRefs =
          Core::Lazy<TypeReferences>::ready(computeTypeReferences(hie->hie_asts, hie->hie_types));
      r.hieKind = Core::HieFresh{};
    } else {
      r.hieKind = Core::HieFromDisk{};
    }
    return r;
  }

  static Core::DocAndKindMap docMap(const std::string& m) {
    DocSession session = sessionDocSession(*env_, std::make_shared<ghc::IfaceCache>(*names_));
    return mkDocMap(session, Core::generateReferencesMap(hies_.at(m)->hie_asts),
                    tcGblEnvFromIface(*ifaces_.at(m)));
  }

  static std::string_view src(const std::string& m) { return hies_.at(m)->hie_hs_src; }
  static std::string path(const std::string& m) { return (*dir_ / (m + ".hs")).string(); }

  std::optional<Hover> hover(const std::string& m, lsp::Position p, const Core::DocAndKindMap& d,
                             const GHC::Compat::HscEnv* env = nullptr,
                             std::function<bool(std::string_view)> typeInScope = {}) {
    return atPoint(Types::IdeOptions{}, har(m), d, env ? *env : *env_, *names_, p,
                   lsp::MarkupKind::Markdown, std::move(typeInScope));
  }

  // The module's scope of type names as the server gives it to hover: made
  // from the module's summary (its imports, the implicit Prelude's too) and
  // its own things, where the compiler ticks by the scope.
  static std::function<bool(std::string_view)> scopeOf(const std::string& m,
                                                       const Core::DocAndKindMap& docs) {
    if (!promotionTicksFollowScope(env_->hsc_dflags.compilerVersion)) return {};
    auto r = Core::Compile::getModSummaryFromImports(
        *GHC::newHscEnvEqPreserveImportPaths(*env_, {}), path(m), std::nullopt);
    auto* summary = std::get_if<1>(&r);
    EXPECT_TRUE(summary) << m;
    if (!summary) return {};
    return typeNamesInScope(*env_, *names_, summary->msrImports.get(),
                            ownTypeNames(docs, hies_.at(m)->hie_module));
  }

  static lsp::Location loc(const std::string& m, lsp::Range r) {
    return {lsp::fromNormalizedUri(
                Types::filePathToUriPrime(Types::toNormalizedFilePathPrime(path(m)))),
            r};
  }

  // Counts its runs.
  HieDbRunner runner() {
    return [this](const std::function<hiedb::Status(hiedb::HieDb&)>& act) {
      ++queries_;
      return act(*db_);
    };
  }
  int queries_ = 0;

  static ScratchDir* dir_;
  static hiedb::HieDb* db_;
  static ghc::NameCache* names_;
  static GHC::Compat::HscEnv* env_;
  static std::map<std::string, std::shared_ptr<const ghc::HieFile>> hies_;
  static std::map<std::string, std::shared_ptr<const ghc::ModIface>> ifaces_;
};
ScratchDir* AtPointTest::dir_ = nullptr;
hiedb::HieDb* AtPointTest::db_ = nullptr;
ghc::NameCache* AtPointTest::names_ = nullptr;
GHC::Compat::HscEnv* AtPointTest::env_ = nullptr;
std::map<std::string, std::shared_ptr<const ghc::HieFile>> AtPointTest::hies_;
std::map<std::string, std::shared_ptr<const ghc::ModIface>> AtPointTest::ifaces_;

TEST_F(AtPointTest, HoverOfADocumentedFunctionIsTheWholeSectionWithGhcisLocation) {
  auto docs = docMap("Lib");
  auto h = hover("Lib", lspPos(src("Lib"), "f (f 0)"), docs);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->range, (lsp::Range{{34, 8}, {34, 9}}));
  ASSERT_EQ(h->sections.size(), 1u); // one name, its one type shown in the signature

  const ghc::Name* f = nullptr;
  for (const auto& [n, d] : docs.getDocMap)
    if (occText(n) == "f") f = &n;
  ASSERT_TRUE(f);
  const SpanDoc& doc = *docs.getDocMap.at(*f);
  ASSERT_TRUE(std::holds_alternative<SpanDocString>(doc.doc));
  EXPECT_EQ(std::get<SpanDocString>(doc.doc).docs,
            std::vector<std::string>{" Doubles its argument."});

  std::vector<std::string> info = ghci(dir_->path(), "Lib.hs", {":info f"});
  ASSERT_EQ(info.size(), 1u);
  std::string at = definedAt(info[0]);
  EXPECT_EQ(h->sections[0], "\n```haskell\nf :: Int -> Int\n```\n\n*Defined at " + path("Lib") +
                                ":" + at + "*\n\n" + docLines(doc) + "\n");
}

// The hover's type is GHC's rendering of the type alone, which breaks
// lines where the type is long; GHCi lays out `expr :: type` as one
// document. So the texts are compared on one line, and the line breaks by
// laying the same type out as GHCi does. GHCi hides a forall that says
// nothing unless -fprint-explicit-foralls is given: hover follows the
// session's setting, so both are compared.
TEST_F(AtPointTest, HoverTypesAreGhcisTypes) {
  std::string_view text = src("Uses");
  std::vector<std::pair<std::string, lsp::Position>> uses;
  std::regex binding("u[0-9]+ = (.+)");
  std::string all(text);
  for (std::sregex_iterator it(all.begin(), all.end(), binding), end; it != end; ++it) {
    std::string name = (*it)[1];
    std::size_t skip = it->position(1) - it->position(0) + (name[0] == '(' ? 1 : 0);
    uses.emplace_back(name, lspPos(text, it->str(), 0, skip));
  }
  ASSERT_GE(uses.size(), 30u);
  std::vector<std::string> commands{"import Data.List", "import Data.Maybe",
                                    "import Data.Typeable"};
  for (const auto& [name, p] : uses)
    commands.push_back(GHC::test::ghciTypeCommand() + name);

  auto har = this->har("Uses");
  auto kinds = docMap("Uses");
  auto scope = scopeOf("Uses", kinds);
  GHC::TextOf texts = hieSourceTexts(hies_.at("Uses"));
  ghc::HieTypeConverter convert(hies_.at("Uses")->hie_types, names_->interner());
  std::map<bool, std::vector<std::string>> shownBy;
  for (bool explicitForalls : {false, true}) {
    SCOPED_TRACE(explicitForalls ? "-fprint-explicit-foralls" : "default");
    std::vector<std::string> answers = ghci(dir_->path(), "Uses.hs", commands, explicitForalls);
    ASSERT_EQ(answers.size(), uses.size());
    GHC::Compat::HscEnv env = *env_;
    if (explicitForalls) env.hsc_dflags.generalFlags.push_back("-fprint-explicit-foralls");
    const auto foralls =
        explicitForalls ? ghc::ShowForAllFlag::ShowForAllMust : ghc::ShowForAllFlag::ShowForAllWhen;
    int multiLine = 0, untyped = 0;
    for (std::size_t i = 0; i < uses.size(); ++i) {
      const auto& [name, p] = uses[i];
      auto h = hover("Uses", p, kinds, &env, scope);
      ASSERT_TRUE(h && !h->sections.empty()) << name;
      const std::string& s = h->sections[0];
      shownBy[explicitForalls].push_back(s);

      // The type hover shows: the identifier's own, else its thing's in the
      // kind map (which holds this module's things and type-level names).
      std::optional<ghc::Name> shown; // a copy: the node's identifiers are a temporary
      ghc::IfaceTypePtr type;
      for (const ghc::HieAST* node : nodesAtPoint(*har.hieAst, texts, p))
        for (const auto& [ident, details] : ghc::getNodeIds(*node)) {
          const auto* n = std::get_if<ghc::Name>(&ident);
          if (shown || !n ||
              std::any_of(details.identInfo.begin(), details.identInfo.end(),
                          ghc::isEvidenceContext))
            continue;
          shown = *n;
          if (details.identType) {
            type = convert(*details.identType);
          } else if (auto it = kinds.getKindMap.find(*n); it != kinds.getKindMap.end()) {
            if (auto t = safeTyThingType(*it->second, *names_)) type = *t;
          }
        }
      ASSERT_TRUE(shown) << name;
      std::size_t from = s.find(" :: "), to = s.find("\n```\n");
      if (!type) {
        // An imported constructor: its use carries no type and it is no
        // type-level name, so the signature is the name alone.
        EXPECT_EQ(shown->nameOccName.occNameSpace, ghc::NameSpace::DataName) << name;
        EXPECT_NE(shown->nameModule, hies_.at("Uses")->hie_module) << name;
        EXPECT_TRUE(s.starts_with("\n```haskell\n" + GHC::printOutputable(*shown) + "\n```\n"))
            << s;
        ++untyped;
        continue;
      }
      ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << name << ": " << s;
      std::string ours = s.substr(from + 4, to - from - 4);
      std::string theirs = answers[i].substr(answers[i].find(" :: ") + 4);
      EXPECT_EQ(oneLine(ours), oneLine(theirs)) << name;

      // GHCi's `:type` prints `sep [expr, nest 2 (":: " type)]`.
      namespace ppr = ghc::ppr;
      ghc::PprOptions star;
      star.starIsType = true;
      star.typeInScope = scope;
      std::string laidOut = GHC::printOutputable(
          ppr::sep({ppr::text(name),
                    ppr::nest(2, ppr::besideSp(ppr::text("::"),
                                               ghc::pprIfaceSigmaType(foralls, type, star)))}));
      EXPECT_EQ(laidOut, answers[i]) << name;
      multiLine += answers[i].find('\n') != std::string::npos;
    }
    EXPECT_GE(uses.size() - untyped, 30u);
    // Long types (foldr's, sequence's) are among them.
    EXPECT_GT(multiLine, 0);
  }
  // The setting shows in some of the answers (the polymorphic ones).
  ASSERT_EQ(shownBy[false].size(), shownBy[true].size());
  int differ = 0;
  for (std::size_t i = 0; i < shownBy[false].size(); ++i)
    differ += shownBy[false][i] != shownBy[true][i];
  EXPECT_GT(differ, 0);
}

// The scope of type names GHC 9.6's promotion ticks ask about: the module's
// own, the implicit Prelude's, those of an import list and of a home
// module, never a qualified or a hidden one's, nor a data constructor's. A
// module whose imports GHC would reject ticks every name.
TEST_F(AtPointTest, TypeNamesInScopeAreTheUnqualifiedTypes) {
  auto scope = [&](const std::string& imports) {
    const fs::path file = *dir_ / "Scope.hs";
    std::ofstream(file) << "module Scope where\n" << imports << "data Own = Own\n";
    auto r = Core::Compile::getModSummaryFromImports(
        *GHC::newHscEnvEqPreserveImportPaths(*env_, {}), file.string(), std::nullopt);
    auto* summary = std::get_if<1>(&r);
    EXPECT_TRUE(summary);
    return typeNamesInScope(*env_, *names_,
                            summary ? summary->msrImports.get() : std::vector<ghc::ImportDecl>{},
                            {"Own"});
  };
  auto inScope = scope("import qualified Data.Map as M\n"
                       "import Data.List.NonEmpty (NonEmpty)\n"
                       "import Data.Functor.Identity hiding (Identity)\n"
                       "import Types\n");
  const std::pair<const char*, bool> cases[] = {
      {"Own", true},  {"Maybe", true},     {"NonEmpty", true}, {"Box", true},
      {"Map", false}, {"Identity", false}, {"Nothing", false}, {"Light", false},
  };
  for (const auto& [occ, want] : cases)
    EXPECT_EQ(inScope(occ), want) << occ;
  auto rejected = scope("import Nowhere.To.Be.Found\n");
  EXPECT_TRUE(rejected("Map"));
  EXPECT_TRUE(rejected("Light"));

  const std::pair<const char*, bool> versions[] = {{"9.0.2", false}, {"", false}, {"9.6.6", true}};
  for (const auto& [version, follows] : versions)
    EXPECT_EQ(promotionTicksFollowScope(version), follows) << version;
}

TEST_F(AtPointTest, HoverPackagesKindsAndModules) {
  auto libDocs = docMap("Lib");
  auto section = [&](const char* needle, std::size_t skip = 0) {
    auto h = hover("Lib", lspPos(src("Lib"), needle, 0, skip), libDocs);
    return h && !h->sections.empty() ? h->sections[0] : std::string("<none>");
  };
  const std::string base = installedPackage("base");
  std::string sortOn = section("sortOn negate");
  EXPECT_NE(sortOn.find("\n```\n\n*Defined in \u2018Data.OldList\u2019* *(" + base + ")*\n"),
            std::string::npos)
      << sortOn;
  const SpanDoc* sortDoc = nullptr;
  for (const auto& [n, d] : libDocs.getDocMap)
    if (occText(n) == "sortOn") sortDoc = d.get();
  ASSERT_TRUE(sortDoc);
  ASSERT_TRUE(std::holds_alternative<SpanDocString>(sortDoc->doc));
  EXPECT_FALSE(std::get<SpanDocString>(sortDoc->doc).docs.empty());
  EXPECT_TRUE(sortOn.ends_with("*\n\n" + docLines(*sortDoc) + "\n")) << sortOn;

  // Kinds as GHCi's :kind prints them (StarIsType is on by default).
  EXPECT_TRUE(section("Maybe [Int]").starts_with("\n```haskell\nMaybe :: * -> *\n```\n"));
  std::string intSection = section("Int -> Int");
  EXPECT_TRUE(intSection.starts_with("\n```haskell\nInt :: *\n```\n")) << intSection;
  EXPECT_NE(intSection.find("*Defined in \u2018GHC.Types\u2019* *(" + installedPackage("ghc-prim") +
                            ")*\n"),
            std::string::npos)
      << intSection;

  // A dictionary passed to `show` is no section of its own.
  auto shown = hover("Lib", lspPos(src("Lib"), "show x"), libDocs);
  ASSERT_TRUE(shown);
  for (const auto& s : shown->sections)
    EXPECT_EQ(s.find("$d"), std::string::npos) << s;
  EXPECT_TRUE(shown->sections[0].starts_with("\n```haskell\nshow :: Show a => a -> String"));

  Core::DocAndKindMap none;
  auto dataList = hover("Main", lspPos(src("Main"), "Data.List"), none);
  ASSERT_TRUE(dataList);
  EXPECT_EQ(dataList->sections, std::vector<std::string>{"Data.List\n\n" + base});
  auto types = hover("Main", lspPos(src("Main"), "import Types", 0, 7), none);
  ASSERT_TRUE(types);
  EXPECT_EQ(types->sections, std::vector<std::string>{"Types"});
  EXPECT_FALSE(hover("Main", {400, 0}, none));
}

TEST_F(AtPointTest, ColumnsAfterTabsAndWideCharacters) {
  Core::DocAndKindMap none;
  // A tab before `f`: the editor's character 9 is GHC's column 17.
  auto tab = hover("Lib", lspPos(src("Lib"), "\tf 1", 0, 1), none);
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->range, (lsp::Range{{28, 9}, {28, 10}}));
  EXPECT_TRUE(tab->sections[0].starts_with("\n```haskell\nf :: Int -> Int")) << tab->sections[0];
  // Two characters of two UTF-16 units each before `f`.
  lsp::Position p = lspPos(src("Lib"), "f 2");
  EXPECT_EQ(p, (lsp::Position{31, 16}));
  auto wide = hover("Lib", p, none);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->range, (lsp::Range{{31, 16}, {31, 17}}));
  EXPECT_TRUE(wide->sections[0].starts_with("\n```haskell\nf :: Int -> Int")) << wide->sections[0];
  // Highlights convert back the same way.
  auto lib = har("Lib");
  auto hs = documentHighlight(*lib.hieAst, *lib.refMap, hieSourceTexts(hies_.at("Lib")),
                              lsp::toNormalizedFilePath(path("Lib")), p);
  std::set<lsp::Range> ranges;
  for (const auto& h : hs)
    ranges.insert(h.range);
  EXPECT_TRUE(ranges.count({{28, 9}, {28, 10}}) && ranges.count({{31, 16}, {31, 17}}));
}

TEST_F(AtPointTest, DefinitionsAndTypeDefinitions) {
  HieDbRunner index = runner();
  GHC::TextOf texts = preferTexts(hieSourceTexts(hies_.at("Main")), GHC::noTexts());
  std::map<ghc::ModuleName, lsp::NormalizedFilePath> imports{
      {ghc::ModuleName{names_->intern("Types")}, lsp::toNormalizedFilePath(path("Types"))}};
  auto at = [&](std::string_view needle, std::size_t skip = 0) {
    auto r = gotoDefinition(index, {}, {}, imports, hies_.at("Main")->hie_asts, texts,
                            lspPos(src("Main"), needle, 0, skip));
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Locations{};
  };
  std::vector<std::string> info =
      ghci(dir_->path(), "Lib.hs", {":info f", ":info P", ":info Pair"});
  // GHCi 9.0 answers a type with its kind signature, its declaration (with
  // the site) and its instances: find the declarations by their text.
  auto declared = [&](std::string_view start) {
    for (const auto& answer : info)
      if (answer.starts_with(start)) return definedAt(answer);
    ADD_FAILURE() << start;
    return std::string("0:0");
  };
  const std::string fAt = declared("f :: "), pAt = declared("data P "),
                    pairAt = declared("data Pair ");
  auto infoRange = [](const std::string& lineCol, std::uint32_t width) {
    auto colon = lineCol.find(':');
    std::uint32_t l = std::stoul(lineCol.substr(0, colon)) - 1;
    std::uint32_t c = std::stoul(lineCol.substr(colon + 1)) - 1;
    return lsp::Range{{l, c}, {l, c + width}};
  };
  EXPECT_EQ(at("f 3"), Locations{loc("Lib", infoRange(fAt, 1))});
  EXPECT_EQ(at("import Types", 7), Locations{loc("Types", {})});
  EXPECT_EQ(at("Data.List"), Locations{}); // a package module: not in the import map

  auto typeDef = [&](const std::string& m, std::string_view needle, bool fresh) {
    auto h = har(m, fresh);
    auto r =
        gotoTypeDefinition(index, {}, {}, h, hieSourceTexts(hies_.at(m)), lspPos(src(m), needle));
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Locations{};
  };
  for (bool fresh : {true, false}) {
    // Int is wired into the compiler: nowhere to go.
    EXPECT_EQ(typeDef("Main", "n = f", fresh), Locations{});
    // [P]: the list type is wired in, P comes once.
    Locations p = typeDef("Lib", "ps =", fresh);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].uri, loc("Types", {}).uri);
    EXPECT_EQ(p[0].range.start.line, infoRange(pAt, 0).start.line);
    // Pair P (Pair P P): the constructor first, then its argument, once each.
    Locations pair = typeDef("Lib", "pairs _", fresh);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].uri, loc("Types", {}).uri);
    EXPECT_EQ(pair[0].range.start.line, infoRange(pairAt, 0).start.line);
    EXPECT_EQ(pair[1], p[0]);
  }
}

TEST_F(AtPointTest, HighlightsOfALetBoundVariable) {
  auto main = har("Main");
  GHC::TextOf texts = hieSourceTexts(hies_.at("Main"));
  auto file = lsp::toNormalizedFilePath(path("Main"));
  using K = lsp::DocumentHighlightKind;
  std::vector<lsp::DocumentHighlight> expected{{{{8, 6}, {8, 7}}, K::Write},
                                               {{{9, 10}, {9, 11}}, K::Read},
                                               {{{9, 14}, {9, 15}}, K::Read},
                                               {{{10, 32}, {10, 33}}, K::Read}};
  for (auto p : {lspPos(src("Main"), "n = f"), lspPos(src("Main"), "n + n", 0, 4)}) {
    auto hs = documentHighlight(*main.hieAst, *main.refMap, texts, file, p);
    ASSERT_EQ(hs.size(), expected.size());
    for (std::size_t i = 0; i < hs.size(); ++i) {
      EXPECT_EQ(hs[i].range, expected[i].range) << i;
      EXPECT_EQ(hs[i].kind, expected[i].kind) << i;
    }
  }
  // `show` shares its node with the dictionary it is given; only `show`'s
  // two uses are marked.
  auto lib = har("Lib");
  auto shows =
      documentHighlight(*lib.hieAst, *lib.refMap, hieSourceTexts(hies_.at("Lib")),
                        lsp::toNormalizedFilePath(path("Lib")), lspPos(src("Lib"), "show x"));
  ASSERT_EQ(shows.size(), 2u);
  for (const auto& h : shows)
    EXPECT_EQ(h.kind, K::Read);
  // Another document's name: nothing of this file matches.
  EXPECT_TRUE(documentHighlight(*main.hieAst, *main.refMap, texts,
                                lsp::toNormalizedFilePath(path("Lib")),
                                lspPos(src("Main"), "n = f"))
                  .empty());
  // The same file under another spelling (a symlinked checkout) has the
  // same highlights.
  const std::filesystem::path link = dir_->path().string() + "-link";
  std::filesystem::remove(link);
  std::filesystem::create_directory_symlink(dir_->path(), link);
  auto linked = documentHighlight(*main.hieAst, *main.refMap, texts,
                                  lsp::toNormalizedFilePath((link / "Main.hs").string()),
                                  lspPos(src("Main"), "n = f"));
  std::filesystem::remove(link);
  ASSERT_EQ(linked.size(), expected.size());
  for (std::size_t i = 0; i < linked.size(); ++i)
    EXPECT_EQ(linked[i].range, expected[i].range) << i;
}

TEST_F(AtPointTest, ReferencesFromOpenFilesAndTheIndex) {
  FOIReferences foi;
  foi.files.emplace(lsp::toNormalizedFilePath(path("Main")),
                    std::pair{har("Main"), Core::zeroMapping()});
  foi.files.emplace(lsp::toNormalizedFilePath(path("Lib")),
                    std::pair{har("Lib"), Core::zeroMapping()});
  auto refs = [&](const std::string& m, std::string_view needle) {
    auto r = referencesAtPoint(runner(), lsp::toNormalizedFilePath(path(m)), lspPos(src(m), needle),
                               foi, GHC::noTexts());
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Locations{};
  };
  auto inFile = [&](const Locations& ls, const std::string& m) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < ls.size(); ++i)
      if (ls[i].uri == loc(m, {}).uri) at.push_back(i);
    return at;
  };

  // `f`: both open files' uses, Lib's before Main's whatever the hash map's
  // order, then the closed Uses from the index.
  Locations f = refs("Main", "f 3");
  auto lib = inFile(f, "Lib"), main = inFile(f, "Main"), uses = inFile(f, "Uses");
  ASSERT_FALSE(lib.empty() || main.empty() || uses.empty());
  EXPECT_LT(lib.back(), main.front());
  EXPECT_LT(main.back(), uses.front());
  EXPECT_EQ(uses.size(), 1u);
  EXPECT_EQ(f[uses[0]], loc("Uses", {lspPos(src("Uses"), "f\n"), lspPos(src("Uses"), "\nu26")}));

  // The type P: its uses, and the places whose types mention it, among them
  // the closed Uses' binder `u33 :: [P]` from the index's type references.
  Locations p = refs("Lib", "P]\npoints");
  std::set<lsp::Location> unique(p.begin(), p.end());
  EXPECT_EQ(unique.size(), p.size());
  lsp::Position u33 = lspPos(src("Uses"), "u33");
  EXPECT_TRUE(unique.count(loc("Uses", {u33, {u33.line, u33.character + 3}})));
  EXPECT_FALSE(inFile(p, "Types").empty());

  // A file that is not open answers nothing and asks nothing.
  int before = queries_;
  EXPECT_EQ(refs("Uses", "f\n"), Locations{});
  EXPECT_EQ(queries_, before);
}

// The type or kind hover shows for a thing of the type environment, for
// every thing a module declares, against GHCi's `:type` and `:kind`.
TEST(AtPointThings, SafeTyThingTypeIsGhcisTypeOrKind) {
  ScratchDir dir;
  compileModules(dir, {"Things.hs"});
  ghc::NameCache names;
  auto iface = loadIface(names, dir / "Things.hi");
  ASSERT_TRUE(iface);
  std::vector<std::string> commands, ours;
  int patSyns = 0, axioms = 0;
  for (const auto& [name, thing] : tcGblEnvFromIface(*iface).tcg_type_env) {
    std::string occ = GHC::printOutputable(name);
    if (occ.starts_with("$")) continue; // the compiler's own: matchers, type representations
    auto type = safeTyThingType(*thing, names);
    bool patSyn = thing->decl && std::holds_alternative<ghc::IfacePatSyn>(thing->decl->decl);
    if (thing->kind == ghc::TyThing::Kind::ACoAxiom || patSyn) {
      EXPECT_FALSE(type) << occ;
      (patSyn ? patSyns : axioms) += 1;
      continue;
    }
    ASSERT_TRUE(type) << occ;
    bool typeLevel = thing->kind == ghc::TyThing::Kind::ATyCon;
    commands.push_back((typeLevel ? ":kind " : GHC::test::ghciTypeCommand()) + occ);
    // Printed as hover prints it: kinds as GHCi shows them by default.
    ghc::PprOptions star;
    star.starIsType = true;
    ours.push_back(oneLine(ghc::ppr::render(ghc::pprIfaceType(*type, star))));
  }
  EXPECT_EQ(patSyns, 1); // Zero
  EXPECT_GE(axioms, 1);  // the type instance's
  std::vector<std::string> answers = ghci(dir.path(), "Things.hs", commands);
  ASSERT_EQ(answers.size(), commands.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(ours[i], oneLine(answers[i].substr(answers[i].find(" :: ") + 4))) << commands[i];
  EXPECT_GE(commands.size(), 15u);
}

TEST(AtPointRows, SymbolsAndRowRanges) {
  auto row = [](ghc::NameSpace ns, hiedb::Span span, std::optional<std::string> src) {
    hiedb::WithModule<hiedb::DefRow> r;
    r.row.occ = {ns, "x"};
    r.row.span = span;
    r.module.srcFile = std::move(src);
    return r;
  };
  const std::vector<std::pair<ghc::NameSpace, int>> kinds{{ghc::NameSpace::VarName, 13},
                                                          {ghc::NameSpace::DataName, 9},
                                                          {ghc::NameSpace::TvName, 1},
                                                          {ghc::NameSpace::TcClsName, 23}};
  for (const auto& [ns, kind] : kinds) {
    auto s = defRowToSymbolInfo(row(ns, {1, 1, 1, 2}, "/p/A.hs"), GHC::noTexts());
    ASSERT_TRUE(s);
    EXPECT_EQ(static_cast<int>(s->kind), kind);
    EXPECT_EQ(s->location.range, (lsp::Range{{0, 0}, {0, 1}}));
    EXPECT_FALSE(s->tags || s->containerName || s->deprecated);
  }
  EXPECT_FALSE(defRowToSymbolInfo(row(ghc::NameSpace::VarName, {1, 1, 1, 2}, {}), GHC::noTexts()));
  // Values the index never writes stay inside the document.
  EXPECT_EQ(rowRange(GHC::noTexts(), "/p/A.hs", {0, 0, 0, 0}), (lsp::Range{{0, 0}, {0, 0}}));
  // Columns convert through the file's text.
  ghc::SourceLines lines("\tx = \"\xF0\x9D\x84\x9E\" y\n");
  GHC::TextOf texts = GHC::textOf("/p/A.hs", lines);
  EXPECT_EQ(rowRange(texts, "/p/A.hs", {1, 9, 1, 10}), (lsp::Range{{0, 1}, {0, 2}}));
  EXPECT_EQ(rowRange(texts, "/p/A.hs", {1, 17, 1, 18}), (lsp::Range{{0, 10}, {0, 11}}));
}

} // namespace
} // namespace Ruvudizaraz::ODU::Spans
