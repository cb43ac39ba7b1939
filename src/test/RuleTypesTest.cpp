// Rule keys as build-graph keys (display, equality, hashing, the two keys
// with a flag), the cutoff encodings of results, their display forms, and
// results computed once on first read.
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"

#include "Ruvudizaraz/ODU/Types/Shake.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace Ruvudizaraz::ODU::Core {
namespace {

using Types::toKey;
using Types::toNoFileKey;

lsp::NormalizedFilePath file() {
  return lsp::toNormalizedFilePath("/p/A.hs");
}

// The display text depends on the rule and the file, while the hash is that of the rule key alone,
// without the file.
template <class K> std::pair<std::string, std::size_t> shownAndHash(const K& k) {
  return {toKey(k, file()).text(), std::hash<K>{}(k)};
}

TEST(RuleTypes, KeyDisplayForms) {
  // Each row pairs the actual text with the expected one. A key without a file keeps the
  // separator, as in "GetKnownTargets; ". GetModificationTime and GhcSessionDeps without an
  // underscore are ready-made values of the types that end in one.
  const std::vector<std::pair<std::string, std::string>> table = {
      {shownAndHash(GetParsedModule{}).first, "GetParsedModule; /p/A.hs"},
      {shownAndHash(GetParsedModuleWithComments{}).first, "GetParsedModuleWithComments; /p/A.hs"},
      {shownAndHash(GetLocatedImports{}).first, "GetLocatedImports; /p/A.hs"},
      {shownAndHash(ReportImportCycles{}).first, "ReportImportCycles; /p/A.hs"},
      {shownAndHash(TypeCheck{}).first, "TypeCheck; /p/A.hs"},
      {shownAndHash(GetModIfaceFromDiskAndIndex{}).first, "GetModIfaceFromDiskAndIndex; /p/A.hs"},
      {shownAndHash(GetModSummaryWithoutTimestamps{}).first,
       "GetModSummaryWithoutTimestamps; /p/A.hs"},
      {shownAndHash(NeedsCompilation{}).first, "NeedsCompilation; /p/A.hs"},
      {shownAndHash(IsFileOfInterest{}).first, "IsFileOfInterest; /p/A.hs"},
      {shownAndHash(GetModificationTime_{false}).first, "GetModificationTime; /p/A.hs"},
      {shownAndHash(GetModificationTime).first, "GetModificationTime; /p/A.hs"},
      {shownAndHash(GhcSessionDeps).first, "GhcSessionDeps; /p/A.hs"},
      {shownAndHash(GhcSessionDeps_{true}).first, "GhcSessionDepsFull; /p/A.hs"},
      {toNoFileKey(GetKnownTargets{}).text(), "GetKnownTargets; "},
      {toNoFileKey(GetModuleGraph{}).text(), "GetModuleGraph; "},
      {showKeys(std::vector{GhcSessionDeps, GhcSessionDeps_{true}}),
       "[GhcSessionDeps,GhcSessionDepsFull]"},
      {GhcSessionDeps_{true}.show(11), "GhcSessionDepsFull"},
  };
  for (const auto& [shown, expected] : table)
    EXPECT_EQ(shown, expected);
}

TEST(RuleTypes, KeyEqualityAndHashing) {
  // The flag of GetModificationTime_ is no part of the key.
  EXPECT_EQ(GetModificationTime_{false}, GetModificationTime);
  // Keys that compare equal must hash equal, or a hash table could hold the same key twice.
  EXPECT_EQ(std::hash<GetModificationTime_>{}(GetModificationTime_{false}),
            std::hash<GetModificationTime_>{}(GetModificationTime));
  // With no flag mixed in, the salt comes back unchanged: 42 in, 42 out.
  EXPECT_EQ(GetModificationTime.hashWithSalt(42), 42u);
  EXPECT_EQ(toKey(GetModificationTime_{false}, file()), toKey(GetModificationTime, file()));
  // The flag can still be read from the key itself, so a rule can act on it even though equality
  // ignores it.
  EXPECT_TRUE(matchesGetModificationTime(GetModificationTime));
  EXPECT_FALSE(matchesGetModificationTime(GetModificationTime_{false}));

  // That of GhcSessionDeps_ makes two keys.
  EXPECT_NE(GhcSessionDeps, GhcSessionDeps_{true});
  // The hash is the flag as a number, 0 or 1, which agrees with the inequality above.
  EXPECT_EQ(std::hash<GhcSessionDeps_>{}(GhcSessionDeps), 0u);
  EXPECT_EQ(std::hash<GhcSessionDeps_>{}(GhcSessionDeps_{true}), 1u);
  // The flag must also reach the salted hash, which is the one used when a key is combined with
  // other data.
  EXPECT_NE(GhcSessionDeps.hashWithSalt(7), GhcSessionDeps_{true}.hashWithSalt(7));
  EXPECT_NE(toKey(GhcSessionDeps, file()), toKey(GhcSessionDeps_{true}, file()));
  EXPECT_TRUE(matchesGhcSessionDeps(GhcSessionDeps));
  EXPECT_FALSE(matchesGhcSessionDeps(GhcSessionDeps_{true}));

  // Keys without fields hash alike under one salt; only the type tells them
  // apart.
  EXPECT_EQ(TypeCheck{}.hashWithSalt(9), GetHieAst{}.hashWithSalt(9));
  // The salt does count, so equal hashes for two field-less types do not mean that the hash is a
  // constant.
  EXPECT_NE(TypeCheck{}.hashWithSalt(9), TypeCheck{}.hashWithSalt(10));
  EXPECT_EQ(std::hash<TypeCheck>{}(TypeCheck{}), std::hash<GetHieAst>{}(GetHieAst{}));
  // A build-graph key compares the rule's type as well as its hash, so these colliding keys stay
  // two entries.
  EXPECT_NE(toKey(TypeCheck{}, file()), toKey(GetHieAst{}, file()));
  EXPECT_EQ(toKey(TypeCheck{}, file()), toKey(TypeCheck{}, file()));
  // These checks run at compile time: changing a rule's result type breaks the build here before
  // any test starts.
  static_assert(Types::RuleKey<GetFileExists> && Types::RuleKey<GhcSessionDeps_>);
  static_assert(std::is_same_v<KeyResult<GetModuleGraph>,
                               std::shared_ptr<const Import::DependencyInformation>>);
  static_assert(std::is_same_v<KeyResult<NeedsCompilation>, std::optional<LinkableType>>);
}

TEST(RuleTypes, CutoffEncodings) {
  // A missing linkable has its own code, so going from none to either kind changes the cutoff
  // value.
  EXPECT_EQ(encodeLinkableType(std::nullopt), "0");
  EXPECT_EQ(encodeLinkableType(LinkableType::BCOLinkable), "1");
  EXPECT_EQ(encodeLinkableType(LinkableType::ObjectLinkable), "2");
  // The comparison order is the reverse of the codes: object code sorts below byte code but is
  // written "2" against "1". Deriving one from the other would swap them.
  EXPECT_LT(LinkableType::ObjectLinkable, LinkableType::BCOLinkable);

  GHC::Fingerprint hash{1, 2};
  // The summary and the interface may be null here because these checks depend on the interface
  // hash and the core part alone.
  auto make = [&](std::optional<std::pair<CoreFile, std::string>> core) {
    return mkHiFileResult(nullptr, nullptr, hash, {}, {}, std::move(core));
  };
  auto plain = make(std::nullopt);
  ASSERT_TRUE(std::holds_alternative<HiFileResult>(plain));
  // The length is given because the text holds zero bytes, and without it the string would end
  // after the first byte. It is the words 1 and 2, each in eight bytes with the lowest byte first.
  const std::string ifaceBytes("\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0", 16);
  EXPECT_EQ(hiFileFingerPrint(std::get<HiFileResult>(plain)), ifaceBytes);

  // The core file names the interface hash it belongs to, here the matching one, while the second
  // member carries the fingerprint of the core itself.
  auto withCore = [&](GHC::Fingerprint coreHash) {
    return make(std::pair{CoreFile{hash, "/p/A.o"}, GHC::fingerprintToBS(coreHash)});
  };
  auto c1 = withCore({3, 4}), c2 = withCore({3, 5});
  ASSERT_TRUE(std::holds_alternative<HiFileResult>(c1));
  auto fp1 = hiFileFingerPrint(std::get<HiFileResult>(c1));
  // Sixteen bytes of interface hash are followed by sixteen of core hash, so a change in either
  // part changes the whole.
  EXPECT_EQ(fp1.size(), 32u);
  EXPECT_EQ(fp1.substr(0, 16), ifaceBytes);
  // The two core hashes differ in their second word only, 4 against 5, and that has to be enough.
  EXPECT_NE(fp1, hiFileFingerPrint(std::get<HiFileResult>(c2)));
  // A core file of another interface gives no result.
  EXPECT_TRUE(std::holds_alternative<CoreFileMismatch>(
      make(std::pair{CoreFile{{1, 3}, "/p/A.o"}, std::string(16, 'x')})));

  // Only an editor version yields a number; a modification time yields nothing, even though it
  // also holds one.
  EXPECT_EQ(vfsVersion(VFSVersion{7}), 7);
  EXPECT_EQ(vfsVersion(ModificationTime{123}), std::nullopt);
  // The kind is compared before the number, so even a huge modification time sorts below an editor
  // version of -3.
  EXPECT_LT(FileVersion(ModificationTime{1'000'000'000'000}), FileVersion(VFSVersion{-3}));
}

TEST(RuleTypes, ResultDisplayForms) {
  ghc::Interner in;
  // One module serves the five results below, which all display as its name; the unit "main" is
  // left out of the text.
  ghc::Module mod{{ghc::UnitKind::RealUnit, {in.intern("main")}, nullptr}, {in.intern("Data.Foo")}};
  auto summary = std::make_shared<GHC::ModSummary>();
  summary->ms_mod = mod;
  // The parsed module is handed over as a value already computed, so showing the result has
  // nothing to run.
  TcModuleResult tc;
  tc.tmrParsed = Lazy<ParsedModule>::ready(ParsedModule{summary, nullptr, {}});
  HieAstResult hie{Lazy<ghc::Module>::ready(mod), nullptr, {}, {}, HieFresh{}};
  LinkableResult link{HomeModInfo{mod, nullptr, {}, std::nullopt}, "h"};
  // Without a core file there is no hash to disagree with, so taking the result alternative
  // directly cannot throw here.
  auto hi = std::get<HiFileResult>(mkHiFileResult(summary, nullptr, {}, {}, {}, std::nullopt));
  ImportMap im;
  im.importMap[{in.intern("B")}] = lsp::toNormalizedFilePath("/p/B.hs");

  // The argument 11 is the precedence of a constructor's argument in Haskell's show: a value with
  // fields gets parentheses there, while a bare name such as OnDisk or NotFOI does not. Negative
  // numbers are wrapped as well, as in "VFSVersion (-3)".
  const std::vector<std::pair<std::string, std::string>> table = {
      {showTcModuleResult(tc), "Data.Foo"},
      {showHieAstResult(hie), "Data.Foo"},
      {showLinkableResult(link), "Data.Foo"},
      {showHiFileResult(hi), "Data.Foo"},
      {showModSummaryResult({}), "<ModSummaryResult>"},
      {showDocAndKindMap({}), "docmap"},
      {showIdeGhcSession({}), "IdeGhcSession"},
      {showLinkableType(LinkableType::ObjectLinkable), "ObjectLinkable"},
      {showFileOfInterestStatus(OnDisk{}, 11), "OnDisk"},
      {showFileOfInterestStatus(Modified{true}), "Modified {firstOpen = True}"},
      {showIsFileOfInterestResult(IsFOI{OnDisk{}}), "IsFOI OnDisk"},
      {showIsFileOfInterestResult(IsFOI{Modified{false}}, 11),
       "(IsFOI (Modified {firstOpen = False}))"},
      {showIsFileOfInterestResult(NotFOI{}, 11), "NotFOI"},
      {showImportMap(im), "ImportMap {importMap = fromList [(B,NormalizedFilePath \"/p/B.hs\")]}"},
      {showFileVersion(VFSVersion{3}), "VFSVersion 3"},
      {showFileVersion(VFSVersion{-3}), "VFSVersion (-3)"},
  };
  for (const auto& [shown, expected] : table)
    EXPECT_EQ(shown, expected);
}

TEST(RuleTypes, LazyFieldsAreComputedOnceOnFirstRead) {
  // The counter is atomic so that a faulty double run on two threads would be counted correctly
  // and not be a data race.
  std::atomic<int> runs{0};
  Lazy<int> lazy([&] {
    ++runs;
    // The pause keeps the first computation going long enough for other readers to arrive in the
    // middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 42;
  });
  EXPECT_FALSE(lazy.forced());
  {
    std::vector<std::jthread> readers;
    // Each reader writes its own slot, so the vector needs no lock.
    std::vector<int> seen(8);
    for (int i = 0; i < 8; ++i)
      readers.emplace_back([&, i] { seen[i] = lazy.get(); });
    // Destroying a jthread joins it, so the values are read after the last write. It must happen
    // inside this block as well, since seen is declared later than readers and would be destroyed
    // first.
    readers.clear();
    for (int v : seen)
      EXPECT_EQ(v, 42);
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(lazy.forced());
}

TEST(RuleTypes, SplicesCombineLeftFirstAndLazily) {
  // Builds a set with a single splice that maps a text to the same text with a quote mark, so "z"
  // gives "z'". The spans are alike, which leaves the text to tell the entries apart.
  auto one = [](const std::string& text) {
    SpliceExpr e{ghc::UnhelpfulSpan{}, text};
    return exprSplicesL().set(Splices{}, {{e, text + "'"}});
  };
  auto ab = combineSplices(one("a"), one("b"));
  ASSERT_EQ(ab.exprSplices->size(), 2u);
  EXPECT_EQ((*ab.exprSplices)[0].first.text, "a");
  // An empty side adds nothing, whichever side it is on.
  EXPECT_EQ(combineSplices(Splices{}, one("a")).exprSplices->size(), 1u);
  EXPECT_EQ(combineSplices(one("a"), Splices{}).exprSplices->size(), 1u);
  // Three sets are joined in list order, so index 2 holds the entry of the last one.
  auto all = combineSplices({one("x"), one("y"), one("z")});
  EXPECT_EQ((*all.exprSplices)[2].second, "z'");
  EXPECT_TRUE(combineSplices(std::vector<Splices>{}).exprSplices->empty());

  // Deep forcing leaves the annotation list pending.
  bool ran = false;
  Splices s;
  // The function records that it ran, which checks the laziness independently of what forced()
  // reports.
  s.awSplices = Lazy<ExprSpliceList>([&] {
    ran = true;
    return ExprSpliceList{};
  });
  forceSplices(s);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(s.awSplices.forced());
  EXPECT_TRUE(s.exprSplices.forced());
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core
