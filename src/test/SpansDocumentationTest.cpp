// Documentation lookup over interfaces written by the installed GHC with
// -haddock: the documentation and kind maps of a module (its own
// declarations, a home import, a package import), link finding beside haddock interface files,
// failing batches, and the type references of a fresh AST.
#include "Ruvudizaraz/ODU/Spans/AtPoint.hpp"
#include "Ruvudizaraz/ODU/Spans/Documentation.hpp"
#include "SpansTestSupport.hpp"
#include "ghc/Compilers.hpp"
#include "ghc/PprType.hpp"
#include "ghc/Probe.hpp"
#include "ghc/TyThing.hpp"
#include "lsp/Uri.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Spans {
namespace {

using namespace Spans::test;

const ghc::Name* findName(const Core::RefMap& refs, std::string_view occ,
                          std::optional<std::string_view> module = std::nullopt) {
  for (const auto& [ident, occurrences] : refs)
    if (const auto* n = std::get_if<ghc::Name>(&ident))
      if (occText(*n) == occ &&
          (!module || (n->nameModule && n->nameModule->moduleName.moduleNameFS.view() == *module)))
        return n;
  return nullptr;
}

std::string docText(const Core::DocAndKindMap& m, const ghc::Name& n) {
  auto it = m.getDocMap.find(n);
  if (it == m.getDocMap.end()) return "<absent>";
  if (const auto* s = std::get_if<SpanDocString>(&it->second->doc)) {
    std::string all;
    for (const auto& d : s->docs)
      all += d;
    return all;
  }
  return "<no text>";
}

class DocumentationTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    compileModules(*dir_, {"DocLib.hs", "Docs.hs"});
    names_ = std::make_shared<ghc::NameCache>();
    hie_ = loadHie(*names_, *dir_ / "Docs.hie");
    iface_ = loadIface(*names_, *dir_ / "Docs.hi");
  }
  static void TearDownTestSuite() {
    hie_.reset();
    iface_.reset();
    names_.reset();
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(hie_ && iface_);
    refs_ = Core::generateReferencesMap(hie_->hie_asts);
  }

  DocSession session() {
    GHC::Compat::HscEnv env;
    env.hsc_ghc = GHC::test::installedGhc();
    env.hsc_dflags = ghc::DynFlags::parse({"-hidir", dir_->path().string()}, *env.hsc_ghc);
    auto units = GHC::Compat::initUnitEnv(env.hsc_dflags, *env.hsc_ghc);
    EXPECT_TRUE(units.ok());
    if (units.ok()) env.hsc_unit_env = units.value();
    return sessionDocSession(env, std::make_shared<ghc::IfaceCache>(*names_));
  }

  static ScratchDir* dir_;
  static std::shared_ptr<ghc::NameCache> names_;
  static std::shared_ptr<const ghc::HieFile> hie_;
  static std::shared_ptr<const ghc::ModIface> iface_;
  Core::RefMap refs_;
};
ScratchDir* DocumentationTest::dir_ = nullptr;
std::shared_ptr<ghc::NameCache> DocumentationTest::names_;
std::shared_ptr<const ghc::HieFile> DocumentationTest::hie_;
std::shared_ptr<const ghc::ModIface> DocumentationTest::iface_;

TEST_F(DocumentationTest, MapHoldsOwnDocumentedNamesAndEveryImportedName) {
  const Core::DocAndKindMap m = mkDocMap(session(), refs_, tcGblEnvFromIface(*iface_));

  const ghc::Name* paint = findName(refs_, "paint");
  const ghc::Name* plain = findName(refs_, "plain");
  const ghc::Name* local = findName(refs_, "c");
  const ghc::Name* mix = findName(refs_, "mix", "DocLib");
  const ghc::Name* colour = findName(refs_, "Colour", "DocLib");
  const ghc::Name* map = findName(refs_, "map");
  ASSERT_TRUE(paint && plain && local && mix && colour && map);

  EXPECT_NE(docText(m, *paint).find("Paints twice."), std::string::npos);
  EXPECT_EQ(docText(m, *plain), "<absent>"); // own and undocumented
  EXPECT_EQ(docText(m, *local), "<absent>"); // no module
  EXPECT_NE(docText(m, *mix).find("Mixes two colours."), std::string::npos);
  EXPECT_NE(docText(m, *colour).find("A colour of paint."), std::string::npos);
  // A package name's documentation, from base's own interface.
  ASSERT_TRUE(map->nameModule);
  EXPECT_NE(docText(m, *map), "<absent>");
  EXPECT_NE(docText(m, *map), "<no text>");
  // Local declarations never get links; no pages are installed for base.
  EXPECT_EQ(spanDocUris(*m.getDocMap.at(*paint)), SpanDocUris{});
}

TEST_F(DocumentationTest, KindMapHoldsOwnThingsAndImportedTypesOnly) {
  const Core::DocAndKindMap m = mkDocMap(session(), refs_, tcGblEnvFromIface(*iface_));
  auto thingOf = [&](std::string_view occ, std::string_view module,
                     ghc::NameSpace space) -> const ghc::TyThing* {
    for (const auto& [name, thing] : m.getKindMap)
      if (occText(name) == occ && name.nameOccName.occNameSpace == space && name.nameModule &&
          name.nameModule->moduleName.moduleNameFS.view() == module)
        return thing.get();
    return nullptr;
  };
  using Kind = ghc::TyThing::Kind;
  struct Case {
    std::string_view occ, module;
    ghc::NameSpace space;
    Kind kind;
  };
  // The module's own things (its type environment) and the type
  // constructors it names from a home module and from base, looked up in
  // their interfaces.
  for (const Case& c : {Case{"Shade", "Docs", ghc::NameSpace::TcClsName, Kind::ATyCon},
                        Case{"Shade", "Docs", ghc::NameSpace::DataName, Kind::AConLike},
                        Case{"paint", "Docs", ghc::NameSpace::VarName, Kind::AnId},
                        Case{"Colour", "DocLib", ghc::NameSpace::TcClsName, Kind::ATyCon},
                        Case{"Maybe", "GHC.Maybe", ghc::NameSpace::TcClsName, Kind::ATyCon}}) {
    const ghc::TyThing* t = thingOf(c.occ, c.module, c.space);
    ASSERT_TRUE(t) << c.module << "." << c.occ;
    EXPECT_EQ(t->kind, c.kind) << c.module << "." << c.occ;
    EXPECT_EQ(t->name.nameOccName.occNameFS.view(), c.occ);
  }
  // Names of other modules enter only as types: no mix, map or Red.
  for (const auto& [name, thing] : m.getKindMap) {
    if (name.nameModule && name.nameModule->moduleName != iface_->mi_module.moduleName) {
      EXPECT_EQ(name.nameOccName.occNameSpace, ghc::NameSpace::TcClsName) << occText(name);
    }
  }
}

TEST_F(DocumentationTest, FailuresGiveEmptyDocumentation) {
  // No documentation section at all: no own documentation, but imported
  // documentation and the kind map stay.
  TcGblEnv bare = tcGblEnvFromIface(*iface_);
  bare.tcg_decl_docs.reset();
  const Core::DocAndKindMap noDocs = mkDocMap(session(), refs_, bare);
  const ghc::Name* paint = findName(refs_, "paint");
  ASSERT_TRUE(paint);
  EXPECT_EQ(docText(noDocs, *paint), "<absent>");
  EXPECT_FALSE(noDocs.getKindMap.empty());

  DocSession s = session();
  EXPECT_TRUE(getDocumentationsTryGhc(s, {}).empty());
  // An interface that cannot be found fails the whole batch.
  ghc::Module gone{iface_->mi_module.moduleUnit, {names_->intern("Nowhere.To.Be.Found")}};
  ghc::Name missing = names_->externalName(gone, {ghc::NameSpace::VarName, names_->intern("f")},
                                           ghc::UnhelpfulSpan{});
  const ghc::Name* mix = findName(refs_, "mix", "DocLib");
  ASSERT_TRUE(mix);
  EXPECT_TRUE(getDocumentationsTryGhc(s, {*mix, missing}).empty());
  EXPECT_EQ(getDocumentationTryGhc(s, missing), emptySpanDoc());
  // A local name is a per-name failure: no text, no links.
  const ghc::Name* local = findName(refs_, "c");
  ASSERT_TRUE(local);
  auto two = getDocumentationsTryGhc(s, {*local, *mix});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], emptySpanDoc());
  EXPECT_TRUE(std::holds_alternative<SpanDocString>(two[1].doc));
}

TEST(DocumentationLinks, OperatorAnchorsAsHaddockWritesThem) {
  EXPECT_EQ(haddockAnchor("mapMaybe"), "mapMaybe");
  EXPECT_EQ(haddockAnchor("<$>"), "-60--36--62-");
  EXPECT_EQ(haddockAnchor("a'"), "a-39-");
  // The installed page of Data.Functor (of the compiler's own base) has
  // that anchor.
  auto ghc = ghc::ProbeCache().probe("ghc");
  ASSERT_TRUE(ghc) << ghc.error().message;
  const ghc::SupportedCompiler* compiler = ghc::supportedCompiler(ghc.value()->version);
  ASSERT_TRUE(compiler);
  std::ifstream page("/usr/share/doc/ghc-doc/html/libraries/base-" +
                     std::string(compiler->baseVersion) + "/Data-Functor.html");
  ASSERT_TRUE(page) << "ghc-doc is not installed";
  std::string html((std::istreambuf_iterator<char>(page)), {});
  EXPECT_NE(html.find("id=\"v:" + haddockAnchor("<$>") + "\""), std::string::npos);
}

TEST_F(DocumentationTest, InstalledPagesOfBaseAreLinked) {
  // ghc-doc keeps base's pages under its haddock-html directory.
  const ghc::Name* map = findName(refs_, "map");
  ASSERT_TRUE(map && map->nameModule);
  DocSession s = session();
  ghc::Module maybe{map->nameModule->moduleUnit, {names_->intern("Data.Maybe")}};
  auto mapMaybe = names_->externalName(maybe, {ghc::NameSpace::VarName, names_->intern("mapMaybe")},
                                       ghc::UnhelpfulSpan{});
  SpanDocUris links = nameDocLinks(s, mapMaybe);
  ASSERT_TRUE(links.spanDocUriDoc);
  EXPECT_NE(links.spanDocUriDoc->find("Data-Maybe.html#v:mapMaybe"), std::string::npos)
      << *links.spanDocUriDoc;
  ASSERT_TRUE(links.spanDocUriSrc);
  EXPECT_NE(links.spanDocUriSrc->find("#mapMaybe"), std::string::npos) << *links.spanDocUriSrc;
}

TEST(DocumentationLinks, ModuleFileNamesLongestPrefixFirst) {
  EXPECT_EQ(moduleFileNames("A.B.C"),
            (std::vector<std::string>{"A.B.C", "A-B-C", "A.B", "A-B", "A", "A"}));
  EXPECT_EQ(moduleFileNames("Main"), (std::vector<std::string>{"Main", "Main"}));
}

TEST(DocumentationLinks, PagesBesideHaddockInterfaces) {
  ScratchDir dir;
  fs::create_directories(dir / "one/src");
  fs::create_directories(dir / "two");
  fs::create_directories(dir / "html");
  for (const char* page : {"one/A-B-C.html", "one/A.B.html", "one/src/A.html", "two/A.B.C.html",
                           "html/A.B.C.html", "html/Z.html"})
    GHC::test::writeFile(dir / page, "<html/>");

  ghc::NameCache names;
  ghc::UnitInfo unit;
  unit.id = "pkg-1.0";
  unit.haddockInterfaces = {(dir / "one/pkg.haddock").string(), (dir / "two/pkg.haddock").string()};
  // Pages kept apart from the interfaces, as Debian keeps them.
  unit.haddockHtml = {(dir / "html").string()};
  int lookups = 0;
  DocSession s;
  s.lookupUnit = [&](const ghc::Unit&) -> const ghc::UnitInfo* {
    ++lookups;
    return &unit;
  };
  ghc::Module mod{{ghc::UnitKind::RealUnit, {names.intern("pkg-1.0")}, nullptr},
                  {names.intern("A.B.C")}};

  // The longer prefix wins before the separator style, and the first
  // directory before a longer match in the second.
  auto doc = findHaddockPage(docPagePath, s, mod);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, fs::canonical(dir / "one/A-B-C.html"));
  // The HTML directories come after the interfaces' ones.
  ghc::Module z{mod.moduleUnit, {names.intern("Z")}};
  EXPECT_EQ(findHaddockPage(docPagePath, s, z), fs::canonical(dir / "html/Z.html"));

  auto fn =
      names.externalName(mod, {ghc::NameSpace::VarName, names.intern("go")}, ghc::UnhelpfulSpan{});
  auto ty =
      names.externalName(mod, {ghc::NameSpace::TcClsName, names.intern("T")}, ghc::UnhelpfulSpan{});
  std::string docUri = lsp::filePathToUri(fs::canonical(dir / "one/A-B-C.html").string()).getUri;
  std::string srcUri = lsp::filePathToUri(fs::canonical(dir / "one/src/A.html").string()).getUri;
  EXPECT_EQ(nameDocLinks(s, fn), (SpanDocUris{docUri + "#v:go", srcUri + "#go"}));
  EXPECT_EQ(nameDocLinks(s, ty), (SpanDocUris{docUri + "#t:T", srcUri + "#T"}));

  // A module's pages are searched once per session: a page removed since
  // is still linked until the session is new.
  fs::remove(dir / "one/src/A.html");
  lookups = 0;
  EXPECT_EQ(nameDocLinks(s, fn), (SpanDocUris{docUri + "#v:go", srcUri + "#go"}));
  EXPECT_EQ(lookups, 0);
  // Without a source page only the documentation link is there.
  s.pages = std::make_shared<PageMemo>();
  EXPECT_EQ(nameDocLinks(s, fn), (SpanDocUris{docUri + "#v:go", std::nullopt}));

  // A local name touches neither the units nor the disk.
  lookups = 0;
  auto local =
      names.internalName({ghc::NameSpace::VarName, names.intern("x")}, ghc::UnhelpfulSpan{});
  EXPECT_EQ(nameDocLinks(s, local), SpanDocUris{});
  EXPECT_EQ(lookups, 0);
}

TEST(DocumentationMarkdown, LinksAndTextForms) {
  SpanDocUris both{"file:///d.html#v:f", "file:///s.html#f"};
  EXPECT_EQ(spanDocUrisToMarkdown(both),
            (std::vector<std::string>{"[Documentation](file:///d.html#v:f)",
                                      "[Source](file:///s.html#f)"}));
  EXPECT_TRUE(spanDocUrisToMarkdown({}).empty());
  EXPECT_EQ(showSpanDoc(emptySpanDoc()),
            "SpanDocText [] (SpanDocUris {spanDocUriDoc = Nothing, spanDocUriSrc = Nothing})");
  EXPECT_EQ(showSpanDoc(SpanDoc{SpanDocString{{"a\"b"}, {"u", std::nullopt}}}, 11),
            "(SpanDocString [HsDocString \"a\\\"b\"] (SpanDocUris {spanDocUriDoc = Just \"u\", "
            "spanDocUriSrc = Nothing}))");
}

TEST_F(DocumentationTest, TypeReferencesPointAtTheBindingNodes) {
  TypeReferences refs = computeTypeReferences(hie_->hie_asts, hie_->hie_types);
  const ghc::Name* colour = findName(refs_, "Colour", "DocLib");
  ASSERT_TRUE(colour);
  auto it = refs.find(*colour);
  ASSERT_NE(it, refs.end());
  // `twice :: Colour -> (Colour, Colour)` mentions Colour three times; the
  // spans are those of the node carrying the binding identifier.
  std::string file = hie_->hie_asts.getAsts.at(0).first.str();
  ghc::RealSrcSpan bind = spanOf(*names_, file, hie_->hie_hs_src, "twice c");
  auto atTwice = std::count_if(it->second.begin(), it->second.end(), [&](const auto& s) {
    return s.srcSpanStartLine == bind.srcSpanStartLine && s.srcSpanStartCol == bind.srcSpanStartCol;
  });
  EXPECT_GE(atTwice, 3);
  // Uses alone contribute nothing: the `c` of `(c, Red)` has type Colour.
  ghc::RealSrcSpan use = spanOf(*names_, "", hie_->hie_hs_src, "c, Red");
  for (const auto& s : it->second)
    EXPECT_FALSE(s.srcSpanStartLine == use.srcSpanStartLine &&
                 s.srcSpanStartCol == use.srcSpanStartCol);
  // Out-of-range indices give nothing rather than crash.
  EXPECT_TRUE(namesInType(hie_->hie_types, -1).empty());
  EXPECT_TRUE(
      namesInType(hie_->hie_types, static_cast<ghc::TypeIndex>(hie_->hie_types.size())).empty());
}

} // namespace
} // namespace Ruvudizaraz::ODU::Spans
