// Tests of the Binary decoding primitives: LEB128 limits, bounds checks, and
// the dictionary and name table of a .hie file written by the installed ghc.
#include "ghc/Binary.hpp"

#include "HieTestSupport.hpp"
#include "IfaceTestSupport.hpp"
#include "ghc/KnownKey.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace ghc {
namespace {

// Checks the binary reader from two sides: short byte strings built by hand, whose right answer is
// known, and files that the installed ghc writes into a scratch directory. The two encoders here
// make the input for the number tests, so that BinReader is measured against separate code. The
// tests on real files follow one order: header, dictionary, setDictionary, then the table of names
// found through the next pointer. Failures are mostly looked for in the reader itself, through
// ok() and error(), because a failed read still returns a value.
std::vector<std::uint8_t> uleb(std::uint64_t v) {
  std::vector<std::uint8_t> out;
  // The test is at the end so that 0 still gives one byte, 0x00. Seven bits go out at a time, low
  // ones first: 128 gives 0x80 0x01.
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
  return out;
}

// Stops once what is left of v is only the sign: 0 with bit 6 of the last byte clear, or -1 with
// it set. So 63 is the single byte 0x3F, while 64 becomes 0xC0 0x00, since 0x40 alone reads as
// -64. The right shift has to keep the sign, or a negative v would never reach -1.
std::vector<std::uint8_t> sleb(std::int64_t v) {
  std::vector<std::uint8_t> out;
  bool more = true;
  while (more) {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    more = !((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40)));
    if (more) b |= 0x80;
    out.push_back(b);
  }
  return out;
}

TEST(HieBinary, Leb128RoundTripsAtTheLimits) {
  // The values sit where the length changes: 127 is the last to fit one byte, 128 takes two and ~0
  // takes ten. The atEnd() check catches a reader that gets the value right but stops short of its
  // last byte.
  for (std::uint64_t v : {0ULL, 127ULL, 128ULL, 0xFFFFFFFFULL, ~0ULL}) {
    auto bytes = uleb(v);
    BinReader r(bytes);
    EXPECT_EQ(r.getULEB128(64), v);
    EXPECT_TRUE(r.ok() && r.atEnd());
  }
  for (std::int64_t v :
       std::initializer_list<std::int64_t>{0, -1, 63, -64, 64, INT64_MIN, INT64_MAX}) {
    auto bytes = sleb(v);
    BinReader r(bytes);
    EXPECT_EQ(r.getInt(), v);
    EXPECT_TRUE(r.ok() && r.atEnd());
  }
  // A Word32 that does not fit and an endless continuation are errors.
  auto big = uleb(std::uint64_t{1} << 32);
  // 2^32 takes five bytes, as many as the largest Word32 does, so the reader cannot refuse it by
  // length and has to look at the bits of the fifth byte.
  BinReader r32(big);
  r32.getWord32();
  EXPECT_FALSE(r32.ok());
  // Ten bytes are enough for any 64-bit value. Here eleven all have the continuation bit set, so
  // the number never ends.
  std::vector<std::uint8_t> endless(11, 0x80);
  BinReader re(endless);
  re.getInt();
  EXPECT_FALSE(re.ok());
}

TEST(HieBinary, TruncationAndHugeLengthsAreErrorsAtTheirOffset) {
  std::vector<std::uint8_t> bytes{0x00, 0x00, 0x01};
  BinReader r(bytes, "x.hie");
  r.getByte();
  // Four bytes are wanted from offset 1 and two are left. The result is 0 and not a part of the
  // number, and the error names the offset where the read began, not the end of the data at 3.
  EXPECT_EQ(r.getWord32BE(), 0u);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().offset, 1u);
  EXPECT_NE(r.error().text().find("x.hie"), std::string::npos);
  // Later reads keep the first error.
  r.getByte();
  EXPECT_EQ(r.error().offset, 1u);

  // A list that claims 10^12 elements and holds none. The length comes from the input, so it must
  // lead to an error and an empty list, not to an allocation of that size.
  auto len = sleb(1'000'000'000'000LL);
  BinReader rl(len);
  EXPECT_TRUE(rl.getList([&] { return rl.getByte(); }).empty());
  EXPECT_FALSE(rl.ok());
}

TEST(HieBinary, IntegerBeyondSixtyFourBits) {
  // 2^64 + 5 as GHC writes a large Integer: tag 2, little-endian bytes.
  std::vector<std::uint8_t> bytes{2};
  // The count of magnitude bytes comes first, as a signed LEB128. The nine bytes then give 5 + 1 *
  // 256^8, which is 2^64 + 5, one byte more than a 64-bit integer holds.
  auto n = sleb(9);
  bytes.insert(bytes.end(), n.begin(), n.end());
  std::vector<std::uint8_t> mag{5, 0, 0, 0, 0, 0, 0, 0, 1};
  bytes.insert(bytes.end(), mag.begin(), mag.end());
  BinReader r(bytes);
  EXPECT_EQ(r.getInteger(), "18446744073709551621");
  // Tag 1 is the negative form: the magnitude stays as it is and only the sign of the result
  // changes.
  bytes[0] = 1;
  BinReader rn(bytes);
  EXPECT_EQ(rn.getInteger(), "-18446744073709551621");
}

// Line and 1-based column where `needle` first occurs.
std::pair<int, int> definitionSite(const std::string& src, const std::string& needle) {
  int line = 1;
  std::size_t start = 0;
  while (start < src.size()) {
    auto end = src.find('\n', start);
    if (end == std::string::npos) end = src.size();
    auto text = src.substr(start, end - start);
    if (auto col = text.find(needle); col != std::string::npos)
      return {line, static_cast<int>(col) + 1};
    ++line;
    start = end + 1;
  }
  // Not found. Real lines and columns start at 1, so a needle missing from the source cannot match
  // a span by chance.
  return {0, 0};
}

TEST(HieBinary, ReadsTheTablesOfARealHieFile) {
  auto dir = hietest::scratchDir("binary-tables");
  const std::string src = "module Tables (foo, T(..)) where\n"
                          "data T = MkT { fld :: Int }\n"
                          "foo :: Int -> Int\n"
                          "foo x = x + fld (MkT 1)\n";
  std::ofstream(dir / "Tables.hs") << src;
  auto rc = hietest::compileForHie(dir, {"Tables.hs"});
  ASSERT_EQ(rc.status, 0) << rc.output;
  auto bytes = readFileBytes((dir / "hie" / "Tables.hie").string());
  ASSERT_TRUE(bytes.ok());

  BinReader in(bytes.value(), "Tables.hie");
  // Eight bytes of magic and six of version, each with its newline, as in HIE9066 and 9.6.6. The
  // count is fixed, so it fits only versions written with five characters.
  auto header = in.getBytes(14);
  const std::string& ghc = ifacetest::installedGhcVersion();
  EXPECT_EQ(std::string(header.begin(), header.end()),
            (ghc == "9.6.6" ? "HIE9066\n" : "HIE9002\n") + ghc + "\n");
  NameCache cache(ifacetest::installedKnownKeys());
  auto dict = readDictionaryAt(in, cache.interner());
  ASSERT_TRUE(in.ok()) << in.error().text();
  in.setDictionary(&dict);
  // The pointer to the name table follows the one to the dictionary, so readDictionaryAt must come
  // back to its starting place after the jump, and these two reads cannot change places.
  const std::size_t symtab = in.getBinPtr();
  ASSERT_TRUE(in.seek(symtab));
  auto names = readHieNameTable(in, cache);
  ASSERT_TRUE(in.ok()) << in.error().text();

  struct Want {
    std::string occ;
    NameSpace ns;
    std::string site;
  };
  for (const Want& w :
       {Want{"T", NameSpace::TcClsName, "data T"}, Want{"MkT", NameSpace::DataName, "MkT"},
        Want{"fld", NameSpace::VarName, "fld"}, Want{"foo", NameSpace::VarName, "foo x"}}) {
    // The name space is compared too, because a type and its constructor may be spelled alike, as
    // in data T = T.
    auto it = std::find_if(names.begin(), names.end(), [&](const Name& n) {
      return n.nameOccName.occNameFS.view() == w.occ && n.nameOccName.occNameSpace == w.ns;
    });
    ASSERT_NE(it, names.end()) << w.occ;
    ASSERT_TRUE(it->nameModule);
    EXPECT_EQ(moduleString(*it->nameModule), "main:Tables");
    ASSERT_TRUE(isGoodSrcSpan(it->nameSrcSpan)) << w.occ;
    const auto& span = std::get<RealSrcSpan>(it->nameSrcSpan);
    auto [line, col] = definitionSite(src, w.site);
    EXPECT_EQ(span.srcSpanStartLine, line) << w.occ;
    EXPECT_EQ(span.srcSpanStartCol, col) << w.occ;
    // A name's span is its whole declaration: from the site on, covering the occurrence.
    if (w.occ == "fld") {
      // The end column is exclusive, so the three letters of fld give a difference of 3.
      EXPECT_EQ(span.srcSpanEndCol - span.srcSpanStartCol, 3);
    }
  }
  // `+` and `Int` come from base, by known key or by module and name.
  auto plus = std::find_if(names.begin(), names.end(),
                           [](const Name& n) { return n.nameOccName.occNameFS.view() == "+"; });
  ASSERT_NE(plus, names.end());
  ASSERT_TRUE(plus->nameModule);
  EXPECT_EQ(plus->nameModule->moduleName.moduleNameFS.view(), "GHC.Num");
  auto intTy = std::find_if(names.begin(), names.end(),
                            [](const Name& n) { return n.nameOccName.occNameFS.view() == "Int"; });
  ASSERT_NE(intTy, names.end());
  // A wired-in name is built into the compiler and has no place in a source file, so its span
  // holds a reason instead of a position.
  EXPECT_TRUE(intTy->isWiredInName());
  EXPECT_EQ(std::get<UnhelpfulSpan>(intTy->nameSrcSpan).reason,
            UnhelpfulSpanReason::UnhelpfulWiredIn);

  // Every truncation of the file fails cleanly.
  for (std::size_t cut = 0; cut < bytes.value().size(); cut += 7) {
    std::span<const std::uint8_t> part(bytes.value().data(), cut);
    BinReader t(part);
    t.getBytes(14);
    auto d = readDictionaryAt(t, cache.interner());
    t.setDictionary(&d);
    if (t.seek(t.getBinPtr())) readHieNameTable(t, cache);
    EXPECT_FALSE(t.ok()) << cut;
  }
}

} // namespace
} // namespace ghc

namespace ghc {
namespace {

// The .hi symbol table and name references, on an interface written by ghc.
TEST(HieBinary, ReadsTheSymbolTableOfARealInterface) {
  auto dir = hietest::scratchDir("iface-symtab");
  std::ofstream(dir / "Sym.hs")
      << "module Sym (T (..), foo) where\ndata T = MkT Int\nfoo :: T -> Maybe Int\n"
         "foo (MkT n) = Just (n + 1)\n";
  auto rc = hietest::run({"ghc", "-c", "-O0", "Sym.hs"}, dir);
  ASSERT_EQ(rc.status, 0) << rc.output;
  auto bytes = readFileBytes((dir / "Sym.hi").string());
  ASSERT_TRUE(bytes.ok());
  BinReader in(bytes.value(), "Sym.hi");
  EXPECT_EQ(in.getWord32BE(), 33214052u); // GHC's interface magic
  // The version the installed compiler writes, and its known keys.
  const std::string version = in.getString();
  const auto keys = knownKeyVersion(version);
  ASSERT_TRUE(keys) << version;
  EXPECT_EQ(*keys, ifacetest::installedKnownKeys());
  in.getString(); // the way
  // Header fields carry no tags and are told apart by position alone. Skipping these two words on
  // 9.0, or leaving them unread on 9.6, would make the pointers below come from the wrong bytes.
  if (*keys == KnownKeyVersion::Ghc9066) {
    in.getWord64(); // 9.6 keeps the source's hash in the header
    in.getWord64();
  }
  in.getBinPtr(); // the extensible fields, at the end
  NameCache cache(*keys);
  auto dict = readDictionaryAt(in, cache.interner());
  in.setDictionary(&dict);
  ASSERT_TRUE(in.seek(in.getBinPtr()));
  auto symtab = readIfaceSymbolTable(in, cache);
  ASSERT_TRUE(in.ok()) << in.error().text();
  std::set<std::string> names;
  for (const Name& n : symtab)
    names.insert(moduleString(*n.nameModule) + "." + n.nameOccName.occNameFS.str());
  for (const char* want : {"main:Sym.T", "main:Sym.MkT", "main:Sym.foo"})
    EXPECT_TRUE(names.contains(want)) << want;

  // References: an index, a known key (Maybe's Just is wired in), and junk.
  auto ref = [&](std::uint32_t word) {
    std::vector<std::uint8_t> b;
    do {
      std::uint8_t x = word & 0x7F;
      word >>= 7;
      if (word) x |= 0x80;
      b.push_back(x);
    } while (word);
    return b;
  };
  auto table = knownKeyTable(*keys);
  auto just = std::find_if(table.begin(), table.end(), [](const KnownKeyEntry& k) {
    return k.occ == "Just" && k.nameSpace == NameSpace::DataName;
  });
  ASSERT_NE(just, table.end());
  // Bit 31 marks a known key, the tag character fills bits 22 to 29 and the number the 22 bits
  // below. Tag 'a' (0x61) with number 5 would give 0x98400005. The cast through unsigned char
  // keeps a negative char from spreading ones into the upper bits.
  const std::uint32_t knownWord =
      0x80000000u | (static_cast<std::uint32_t>(static_cast<unsigned char>(just->tag)) << 22) |
      static_cast<std::uint32_t>(just->number);
  // In order: a valid index, the known key, the first index past the end of the table, and a word
  // whose top bits are 01, which is neither a known key nor an index in range.
  auto b1 = ref(1), b2 = ref(knownWord), b3 = ref(static_cast<std::uint32_t>(symtab.size())),
       b4 = ref(0x40000000u);
  BinReader r1(b1), r2(b2), r3(b3), r4(b4);
  EXPECT_EQ(readIfaceNameRef(r1, symtab, cache), symtab[1]);
  const Name j = readIfaceNameRef(r2, symtab, cache);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(j.nameOccName.occNameFS.view(), "Just");
  EXPECT_TRUE(j.isWiredInName());
  readIfaceNameRef(r3, symtab, cache);
  EXPECT_FALSE(r3.ok());
  readIfaceNameRef(r4, symtab, cache);
  EXPECT_FALSE(r4.ok());
}

} // namespace
} // namespace ghc
