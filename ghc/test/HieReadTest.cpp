// Tests of the .hie reader against GHC's own reader (the oracle dumper), and
// its error values on corrupt, truncated and foreign files.
#include "ghc/HieRead.hpp"

#include "HieDumpText.hpp"
#include "HieTestSupport.hpp"
#include "ghc/HieQuery.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace ghc {
namespace {

namespace fs = std::filesystem;

using hietest::Corpus;
using hietest::corpus;
using hietest::firstDifference;

const fs::path& oracle() {
  return hietest::oracleDumper();
}

// Every file of `c` reads as GHC's own reader reads it; the number of files
// with more than one AST path.
std::size_t expectAgreesWithOracle(const Corpus& c, NameCache& cache) {
  std::size_t multiFile = 0;
  for (const auto& [source, hie] : c.hie) {
    auto expected = hietest::run({oracle().string(), hie.string()}, c.dir);
    EXPECT_EQ(expected.status, 0) << expected.output;
    auto ours = readHieFile(hie.string(), cache);
    EXPECT_TRUE(ours.ok()) << ours.error().text();
    if (!ours.ok()) continue;
    const std::string dump = hietest::dumpHieFile(ours.value());
    EXPECT_EQ(dump, expected.output) << source << ": " << firstDifference(dump, expected.output);
    EXPECT_EQ(ours.value().hie_file_result.hie_hs_src, hietest::readText(c.dir / source)) << source;
    if (ours.value().hie_file_result.hie_asts.getAsts.size() > 1) ++multiFile;
  }
  return multiFile;
}

TEST(HieRead, AgreesWithGhcsOwnReaderOnTheCorpus) {
  const Corpus& c = corpus();
  ASSERT_TRUE(c.error.empty()) << c.error;
  ASSERT_FALSE(oracle().empty());
  NameCache cache;
  EXPECT_GE(expectAgreesWithOracle(c, cache), 1u)
      << "the CPP fixture's include should give a second AST path";
  // A LINE pragma: the ASTs are keyed by the file it names, the source path stays.
  auto line = readHieFile(c.hie.at("LinePragma.hs").string(), cache);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value().hie_file_result.hie_hs_file, "LinePragma.hs");
  ASSERT_EQ(line.value().hie_file_result.hie_asts.getAsts.size(), 1u);
  EXPECT_EQ(line.value().hie_file_result.hie_asts.getAsts[0].first.view(), "src/Edited.hs");
}

TEST(HieRead, ThreadsSharingOneCacheAgreeOnNames) {
  const Corpus& c = corpus();
  ASSERT_TRUE(c.error.empty()) << c.error;
  NameCache cache;
  std::mutex m;
  std::map<std::string, HieFileResult> results;
  {
    std::vector<std::jthread> threads;
    for (const auto& [source, hie] : c.hie) {
      threads.emplace_back([&, source, hie] {
        auto r = readHieFile(hie.string(), cache);
        std::lock_guard lock(m);
        if (r.ok()) results.emplace(source, std::move(r).value());
      });
    }
  }
  ASSERT_EQ(results.size(), c.hie.size());
  // mkConst is exported by THLib and used by TH: one name, one unique.
  auto exported = [](const HieFile& f, std::string_view occ) -> std::optional<Name> {
    for (const auto& a : f.hie_exports)
      if (auto v = std::get_if<Avail>(&a); v && v->name.nameOccName.occNameFS.view() == occ)
        return v->name;
    return std::nullopt;
  };
  auto def = exported(results.at("THLib.hs").hie_file_result, "mkConst");
  ASSERT_TRUE(def);
  bool found = false;
  std::vector<const HieAST*> stack;
  for (const auto& [p, root] : results.at("TH.hs").hie_file_result.hie_asts.getAsts)
    stack.push_back(&root);
  while (!stack.empty()) {
    const HieAST* n = stack.back();
    stack.pop_back();
    for (const auto& [o, ni] : n->sourcedNodeInfo.getSourcedNodeInfo)
      for (const auto& [id, d] : ni.nodeIdentifiers)
        if (auto nm = std::get_if<Name>(&id); nm && nm->nameOccName.occNameFS.view() == "mkConst") {
          EXPECT_EQ(nm->nameUnique, def->nameUnique);
          found = true;
        }
    for (const auto& ch : n->nodeChildren)
      stack.push_back(&ch);
  }
  EXPECT_TRUE(found);
}

// Type-level characters, fields without selectors, a field exported alone,
// record dot syntax: what 9.6 writes and 9.0 cannot.
TEST(HieRead, AgreesWithGhcsOwnReaderOnNewerForms) {
  const Corpus& c = hietest::newerFormsCorpus();
  if (!c.skipped.empty()) GTEST_SKIP() << c.skipped;
  ASSERT_TRUE(c.error.empty()) << c.error;
  ASSERT_FALSE(oracle().empty());
  NameCache cache;
  expectAgreesWithOracle(c, cache);
  auto modern = readHieFile(c.hie.at("Modern.hs").string(), cache);
  auto fields = readHieFile(c.hie.at("PatFields.hs").string(), cache);
  ASSERT_TRUE(modern.ok() && fields.ok());
  // The forms are there, not only read past.
  bool charLit = false;
  for (const auto& t : modern.value().hie_file_result.hie_types)
    if (auto l = std::get_if<HLitTy>(&t); l && std::holds_alternative<IfaceCharTyLit>(l->lit))
      charLit = std::get<IfaceCharTyLit>(l->lit).value == U'q';
  EXPECT_TRUE(charLit);
  std::vector<std::string> alone;
  for (const auto& a : fields.value().hie_file_result.hie_exports)
    if (auto v = std::get_if<Avail>(&a); v && v->field)
      alone.push_back(v->field->flLabel.str() + "=" + v->name.nameOccName.occNameFS.str());
  EXPECT_EQ(alone, std::vector<std::string>{"first=first"});
}

std::vector<std::uint8_t> bytesOf(const fs::path& p) {
  auto b = readFileBytes(p.string());
  return b.ok() ? b.value() : std::vector<std::uint8_t>{};
}

TEST(HieRead, ForeignAndBrokenHeadersAreErrorsNamingTheFile) {
  const Corpus& c = corpus();
  ASSERT_TRUE(c.error.empty()) << c.error;
  auto good = bytesOf(c.hie.at("Operators.hs"));
  ASSERT_FALSE(good.empty());
  NameCache cache;
  auto withHeader = [&](std::string header) {
    std::vector<std::uint8_t> b(header.begin(), header.end());
    b.insert(b.end(), good.begin() + 14, good.end());
    return b;
  };
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  for (const Case& k : {Case{"other version", withHeader("HIE8107\n8.10.7\n"),
                             "unsupported .hie format version 8107"},
                        Case{"bad magic", withHeader("HIX9002\n9.0.2\n"), "bad magic"},
                        Case{"no version", withHeader("HIEabcd\n9.0.2\n"), "bad .hie version line"},
                        Case{"empty", {}, "bad magic"}}) {
    auto r = readHieFileFromBytes(k.bytes, "/some/where/X.hie", cache);
    ASSERT_FALSE(r.ok()) << k.what;
    EXPECT_NE(r.error().text().find("/some/where/X.hie"), std::string::npos) << k.what;
    EXPECT_NE(r.error().message.find(k.message), std::string::npos)
        << k.what << ": " << r.error().message;
  }
  auto missing = readHieFile((c.dir / "nope.hie").string(), cache);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("nope.hie"), std::string::npos);
  auto header = readHieFileHeader(c.hie.at("Operators.hs").string());
  ASSERT_TRUE(header.ok());
  const std::string& ghc = hietest::installedGhcVersion();
  EXPECT_EQ(header.value().version, ghc == "9.6.6" ? kHieVersion9066 : kHieVersion9002);
  EXPECT_EQ(header.value().ghcVersion, ghc);
}

// Corrupt files (truncated, or with bytes overwritten) must give error values
// or, when the damage happens to stay well-formed, a file; never a crash.
TEST(HieRead, CorruptFilesGiveErrorsNotCrashes) {
  const Corpus& c = corpus();
  ASSERT_TRUE(c.error.empty()) << c.error;
  NameCache cache;
  std::mt19937 rng(20260101);
  std::size_t errors = 0, runs = 0;
  for (const auto& [source, hie] : c.hie) {
    auto good = bytesOf(hie);
    ASSERT_FALSE(good.empty());
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 97) {
      std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
      auto r = readHieFileFromBytes(part, source, cache);
      EXPECT_FALSE(r.ok()) << source << " cut at " << cut;
      ++runs;
    }
    for (int trial = 0; trial < 150; ++trial) {
      auto bad = good;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; ++i) {
        const std::size_t at = 14 + rng() % (bad.size() - 14);
        bad[at] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
      }
      auto r = readHieFileFromBytes(bad, source, cache);
      if (!r.ok()) {
        ++errors;
        EXPECT_EQ(r.error().file, source);
        EXPECT_LE(r.error().offset, bad.size());
      } else {
        // What still reads as a file must be safe to query.
        const HieFile& f = r.value().hie_file_result;
        generateReferencesMap(f.hie_asts);
        for (const auto& [p, root] : f.hie_asts.getAsts)
          nodeInfoPrime(root);
        hieExportNames(f);
      }
      ++runs;
    }
  }
  EXPECT_GT(errors, runs / 10); // the damage is noticed, not silently absorbed
}

// A minimal .hie file written by hand in GHC 9.0.2's encoding: module main:M,
// no names, the given type table (pre-encoded entries) and one AST node with
// the given type indices.
std::vector<std::uint8_t> handMadeHie(const std::vector<std::vector<std::uint8_t>>& types,
                                      const std::vector<std::int64_t>& nodeTypes) {
  std::vector<std::uint8_t> b{'H',  'I', 'E', '9', '0', '0', '2',
                              '\n', '9', '.', '0', '.', '2', '\n'};
  auto sleb = [&](std::int64_t v) {
    for (bool more = true; more;) {
      std::uint8_t x = v & 0x7F;
      v >>= 7;
      more = !((v == 0 && !(x & 0x40)) || (v == -1 && (x & 0x40)));
      b.push_back(more ? x | 0x80 : x);
    }
  };
  auto ptrAt = [&](std::size_t at, std::size_t value) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
  };
  const std::size_t dictPtr = b.size();
  b.insert(b.end(), 8, 0); // dictionary and name table pointers
  sleb(4);                 // hs_file "M.hs"
  for (char c : std::string("M.hs"))
    b.push_back(static_cast<std::uint8_t>(c));
  b.insert(b.end(), {0, 0, 1}); // module: RealUnit "main" (string 0), name "M" (string 1)
  sleb(0);                      // type table bounds (0, n-1)
  sleb(static_cast<std::int64_t>(types.size()) - 1);
  sleb(static_cast<std::int64_t>(types.size()));
  for (const auto& t : types)
    b.insert(b.end(), t.begin(), t.end());
  sleb(1);        // one AST
  b.push_back(2); // its path: string 2
  sleb(1);        // one origin
  b.push_back(0); // SourceInfo
  sleb(0);        // no annotations
  sleb(static_cast<std::int64_t>(nodeTypes.size()));
  for (auto t : nodeTypes)
    sleb(t);
  sleb(0);        // no identifiers
  b.push_back(2); // span: file string 2, 1:1-1:2
  for (int v : {1, 1, 1, 2})
    sleb(v);
  sleb(0); // no children
  sleb(0); // no exports
  sleb(0); // no source bytes
  ptrAt(dictPtr + 4, b.size());
  sleb(0); // empty name table
  ptrAt(dictPtr, b.size());
  sleb(3);
  for (std::string s : {"main", "M", "M.hs"}) {
    sleb(static_cast<std::int64_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}

TEST(HieRead, TypeTableReferencesMustPointBackwards) {
  const std::vector<std::uint8_t> coercion{8}, castTo0{7, 0}, castTo1{7, 1};
  NameCache cache;
  struct Case {
    std::string what;
    std::vector<std::vector<std::uint8_t>> types;
    std::vector<std::int64_t> nodeTypes;
    std::string error; // empty: reads
  };
  for (const Case& k :
       {Case{"well formed", {coercion, castTo0}, {0, 1}, ""},
        Case{"refers to itself", {castTo0}, {0}, "type 0 refers to type 0"},
        Case{"refers forward", {castTo1, coercion}, {}, "type 0 refers to type 1"},
        Case{"node type out of range", {coercion}, {3}, "type index 3 out of range"}}) {
    auto r = readHieFileFromBytes(handMadeHie(k.types, k.nodeTypes), "M.hie", cache);
    if (k.error.empty()) {
      ASSERT_TRUE(r.ok()) << k.what << ": " << r.error().text();
      EXPECT_EQ(r.value().hie_file_result.hie_types.size(), k.types.size());
      EXPECT_TRUE(std::holds_alternative<HCastTy>(r.value().hie_file_result.hie_types[1]));
    } else {
      ASSERT_FALSE(r.ok()) << k.what;
      EXPECT_NE(r.error().message.find(k.error), std::string::npos)
          << k.what << ": " << r.error().message;
    }
  }
}

// An out-of-range name index inside otherwise valid data is reported.
TEST(HieRead, OutOfRangeTableIndexIsReported) {
  const Corpus& c = corpus();
  ASSERT_TRUE(c.error.empty()) << c.error;
  auto good = bytesOf(c.hie.at("Operators.hs"));
  // Shrink the name table's count to zero: every name reference is now out of range.
  BinReader in(good);
  in.getBytes(14);
  in.getBinPtr();
  const std::size_t namesAt = in.getBinPtr();
  auto bad = good;
  ASSERT_LT(namesAt, bad.size());
  // The count is an SLEB128 Int; overwrite it with a one-byte 0 and keep the length
  // by turning the rest of its bytes into... it is one byte for small tables.
  ASSERT_LT(good[namesAt], 0x40) << "name table count takes one byte";
  bad[namesAt] = 0;
  NameCache cache;
  auto r = readHieFileFromBytes(bad, "Operators.hie", cache);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("name index"), std::string::npos) << r.error().message;
}

} // namespace
} // namespace ghc
