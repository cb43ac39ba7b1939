// Local scopes and binding sites of a module compiled by the installed GHC:
// exact and fuzzy queries at places of the fixture, compiler-made names, the
// recorded types, and the interval map against a plain scan.
#include "Ruvudizaraz/ODU/Spans/LocalBindings.hpp"
#include "SpansTestSupport.hpp"
#include "ghc/PprType.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace Ruvudizaraz::ODU::Spans {
namespace {

using namespace Spans::test;

std::set<std::string> occs(const std::vector<BoundName>& xs) {
  std::set<std::string> out;
  for (const auto& [n, t] : xs)
    out.insert(occText(n));
  return out;
}

bool hasOcc(const std::vector<BoundName>& xs, std::string_view occ) {
  return std::any_of(xs.begin(), xs.end(), [&](const auto& p) { return occText(p.first) == occ; });
}

// The fixture Local.hs compiled once for all cases of this file.
class LocalBindingsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    compileModules(*dir_, {"Local.hs"});
    names_ = std::make_shared<ghc::NameCache>();
    hie_ = loadHie(*names_, *dir_ / "Local.hie");
  }
  static void TearDownTestSuite() {
    hie_.reset();
    names_.reset();
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(hie_);
    b_ = bindings(Core::generateReferencesMap(hie_->hie_asts), {hie_, names_});
  }

  ghc::RealSrcSpan at(std::string_view needle, int nth = 0) {
    return spanOf(*names_, file(), hie_->hie_hs_src, needle, nth);
  }
  Types::Position pos(std::string_view needle, int nth = 0) {
    ghc::RealSrcSpan s = at(needle, nth);
    return {static_cast<lsp::UInt>(s.srcSpanStartLine - 1),
            static_cast<lsp::UInt>(s.srcSpanStartCol - 1)};
  }
  std::string file() { return hie_->hie_asts.getAsts.at(0).first.str(); }

  static ScratchDir* dir_;
  static std::shared_ptr<ghc::NameCache> names_;
  static std::shared_ptr<const ghc::HieFile> hie_;
  Bindings b_;
};
ScratchDir* LocalBindingsTest::dir_ = nullptr;
std::shared_ptr<ghc::NameCache> LocalBindingsTest::names_;
std::shared_ptr<const ghc::HieFile> LocalBindingsTest::hie_;

TEST_F(LocalBindingsTest, LetNamesAreInScopeInsideTheLetOnly) {
  auto body = occs(getLocalScope(b_, at("m + u + w")));
  for (const char* n : {"n", "m", "u", "w"})
    EXPECT_TRUE(body.count(n)) << n;
  // Top-level names never enter the scope map.
  EXPECT_FALSE(body.count("scoped"));
  EXPECT_FALSE(body.count("addOne"));

  auto elsewhere = occs(getLocalScope(b_, at("x + 1")));
  EXPECT_TRUE(elsewhere.count("x"));
  EXPECT_FALSE(elsewhere.count("m"));
  EXPECT_FALSE(elsewhere.count("n"));
  EXPECT_FALSE(hasOcc(getFuzzyScope(b_, pos("x + 1"), pos("x + 1")), "addOne"));
}

TEST_F(LocalBindingsTest, PatternBindingNamesReachBothScopes) {
  // u is bound by the pattern (u, w): in scope in the let's body and in the
  // sibling bindings' right-hand sides.
  EXPECT_TRUE(hasOcc(getLocalScope(b_, at("m + u + w")), "u"));
  EXPECT_TRUE(hasOcc(getLocalScope(b_, at("(m, n)")), "u"));
}

TEST_F(LocalBindingsTest, DefiningBindingsIncludeTopLevelAndLocalSites) {
  auto inM = occs(getDefiningBindings(b_, at("n * 2")));
  EXPECT_TRUE(inM.count("m"));
  EXPECT_TRUE(inM.count("scoped")); // its binding site is recorded too
  EXPECT_FALSE(inM.count("addOne"));
  EXPECT_FALSE(inM.count("u"));

  auto fuzzy = occs(getFuzzyDefiningBindings(b_, pos("x + 1"), pos("n * 2")));
  EXPECT_TRUE(fuzzy.count("addOne"));
  EXPECT_TRUE(fuzzy.count("scoped"));
}

TEST_F(LocalBindingsTest, FuzzyScopeMeetsTheStretchAndItsEnds) {
  Types::Position inLet = pos("m + u + w");
  Types::Position inAddOne = pos("x + 1");
  // a == b: every scope containing the point.
  EXPECT_EQ(occs(getFuzzyScope(b_, inLet, inLet)), occs(getLocalScope(b_, at("m + u + w"))));
  // A stretch over two functions meets both functions' scopes.
  auto both = occs(getFuzzyScope(b_, inAddOne, inLet));
  EXPECT_TRUE(both.count("x"));
  EXPECT_TRUE(both.count("m"));
  // Reversed ends: only scopes containing the whole stretch, and no local
  // scope spans two top-level functions.
  EXPECT_TRUE(getFuzzyScope(b_, inLet, inAddOne).empty());

  // The position just after a scope's last character is still inside it.
  std::optional<Interval<Types::Position>> xScope;
  for (const auto& [iv, env] : b_.getLocalBindings->entries())
    for (const auto& [u, bn] : env)
      if (occText(bn.first) == "x") xScope = iv;
  ASSERT_TRUE(xScope);
  EXPECT_TRUE(hasOcc(getFuzzyScope(b_, xScope->high, xScope->high), "x"));
  Types::Position past = xScope->high;
  past.character += 1;
  EXPECT_FALSE(hasOcc(getFuzzyScope(b_, past, past), "x"));
}

TEST_F(LocalBindingsTest, CompilerMadeNamesStayOutOfTheFuzzyScope) {
  auto exact = getLocalScope(b_, at("show v ++"));
  auto madeUp = std::count_if(exact.begin(), exact.end(),
                              [](const BoundName& p) { return isSystemName(p.first); });
  EXPECT_GT(madeUp, 0) << "the Show dictionary of showBoth";
  EXPECT_TRUE(hasOcc(exact, "v"));

  auto fuzzy = getFuzzyScope(b_, pos("show v ++"), pos("show v ++"));
  EXPECT_TRUE(hasOcc(fuzzy, "v"));
  EXPECT_TRUE(std::none_of(fuzzy.begin(), fuzzy.end(),
                           [](const BoundName& p) { return isSystemName(p.first); }));
}

TEST_F(LocalBindingsTest, OccurrencesCarryTheirTypesInUniqueOrder) {
  auto scope = getLocalScope(b_, at("y * y"));
  ASSERT_TRUE(hasOcc(scope, "y"));
  for (const auto& [n, t] : scope)
    if (occText(n) == "y") {
      ASSERT_TRUE(t);
      EXPECT_EQ(ghc::printOutputable(*t), "Int");
    }
  auto body = getLocalScope(b_, at("m + u + w"));
  EXPECT_TRUE(std::is_sorted(body.begin(), body.end(), [](const auto& a, const auto& b) {
    return a.first.nameUnique < b.first.nameUnique;
  }));
}

TEST_F(LocalBindingsTest, CombinationKeepsEveryEntry) {
  Bindings twice = combineBindings({b_, b_});
  EXPECT_EQ(twice.getLocalBindings->size(), 2 * b_.getLocalBindings->size());
  EXPECT_EQ(twice.getBindingSites->size(), 2 * b_.getBindingSites->size());
  EXPECT_EQ(occs(getLocalScope(twice, at("m + u + w"))), occs(getLocalScope(b_, at("m + u + w"))));

  Bindings empty = combineBindings(std::vector<Bindings>{});
  EXPECT_TRUE(getLocalScope(empty, at("m + u + w")).empty());
  EXPECT_TRUE(getDefiningBindings(empty, at("m + u + w")).empty());
  EXPECT_TRUE(getFuzzyScope(empty, {0, 0}, {100, 0}).empty());
  EXPECT_TRUE(getFuzzyDefiningBindings(empty, {0, 0}, {100, 0}).empty());
  EXPECT_EQ(showBindings(b_, 11), "<bindings>");
  EXPECT_EQ(showBindingsList({b_, empty}), "[<bindings>,<bindings>]");
}

// UTF-16 code units of a UTF-8 text: two for a character beyond the Basic
// Multilingual Plane.
lsp::UInt utf16Length(std::string_view s) {
  lsp::UInt n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

// As the compile step compiles an editor's text: from a copy that opens with
// a LINE pragma naming the real file. Columns count UTF-16 units.
TEST(LocalBindingsFromCopy, LinePragmaCopyAndWideCharacters) {
  ScratchDir dir;
  fs::create_directories(dir / "copy");
  std::string real = (dir / "Wide.hs").string();
  std::string text = GHC::test::readFile(spansFixture("Wide.hs"));
  GHC::test::writeFile(real, text);
  GHC::test::writeFile(dir / "copy/Wide.hs", "{-# LINE 1 \"" + real + "\" #-}\n" + text);
  ghc::ProcessSpec spec;
  spec.argv = {"ghc",
               "-c",
               "-fno-code",
               "-fwrite-ide-info",
               "-hiedir",
               dir.path().string(),
               "-hidir",
               dir.path().string(),
               (dir / "copy/Wide.hs").string()};
  auto run = ghc::runGhc(spec, {});
  ASSERT_TRUE(run.succeeded()) << run.process.stderrBytes;
  auto names = std::make_shared<ghc::NameCache>();
  auto hie = loadHie(*names, dir / "Wide.hie");
  ASSERT_TRUE(hie);
  ASSERT_EQ(hie->hie_asts.getAsts.at(0).first.str(), real);
  Bindings b = bindings(Core::generateReferencesMap(hie->hie_asts), {hie, names});

  // q's scope ends at the end of its line, counted in UTF-16 units.
  std::string_view line4 = text;
  for (int i = 0; i < 3; ++i)
    line4 = line4.substr(line4.find('\n') + 1);
  line4 = line4.substr(0, line4.find('\n'));
  Types::Position end{3, utf16Length(line4)};
  EXPECT_TRUE(hasOcc(getFuzzyScope(b, end, end), "q"));
  Types::Position past{3, end.character + 1};
  EXPECT_FALSE(hasOcc(getFuzzyScope(b, past, past), "q"));
  // The exact query converts its span with the same text.
  ghc::RealSrcSpan lastQ = spanOf(*names, real, text, "++ q");
  EXPECT_TRUE(hasOcc(getLocalScope(b, lastQ), "q"));
}

TEST(IntervalMap, QueriesAgreeWithAScan) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(0, 60);
  std::vector<std::pair<Interval<int>, int>> entries;
  for (int i = 0; i < 400; ++i) {
    int a = d(rng), b = d(rng);
    entries.push_back({{std::min(a, b), std::max(a, b)}, i});
  }
  IntervalMap<int, int> m(entries);
  for (int x = -1; x <= 61; ++x)
    for (int y = -1; y <= 61; y += 3) {
      std::vector<int> got, want;
      m.forEachWith(x, y, [&](const auto& e) { got.push_back(e.second); });
      std::vector<std::pair<Interval<int>, int>> sorted = entries;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const auto& p, const auto& q) { return p.first < q.first; });
      for (const auto& [iv, v] : sorted)
        if (iv.low <= x && iv.high >= y) want.push_back(v);
      ASSERT_EQ(got, want) << x << " " << y;
    }
}

} // namespace
} // namespace Ruvudizaraz::ODU::Spans
