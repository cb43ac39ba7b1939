// The .hi reader: header hashes, dependencies and usages against
// `ghc --show-iface`, the parts it steps over, and damaged files (truncated,
// bytes flipped, wrong magic or version), which must give error values.
#include "ghc/IfaceBinary.hpp"

#include "HieTestSupport.hpp"
#include "IfaceTestSupport.hpp"
#include "ghc/KnownKey.hpp"
#include "ghc/PprType.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

namespace ghc {
namespace {
namespace fs = std::filesystem;
using ifacetest::collapse;

// Holds decoded interfaces up against what ghc prints for the same files, then feeds the decoder
// altered copies of one fixture. For the comparison, decoded structures are turned back into the
// printed wording by joined and usageText, and the first test walks both sides part by part over
// the files sampleInterfaces picks. The damage tests load Shapes.hi as raw bytes through bytesOf
// and alter copies in memory or in a scratch directory, so the fixture itself stays as it was.
// Expected failures are checked as error values, not as exceptions.
std::string joined(const std::vector<std::string>& xs) {
  std::string out;
  for (const auto& x : xs)
    out += (out.empty() ? "" : " ") + x;
  return out;
}

// Rebuilds one usage line in the oracle's wording, so the order of the parts and the spaces
// between them matter. The alternatives are tried in turn and the last is taken with std::get,
// which throws if a newly added alternative reaches it.
std::string usageText(const Usage& u) {
  auto safe = [](bool s) { return std::string(s ? "import safe " : "import -/ "); };
  if (const auto* p = std::get_if<UsagePackageModule>(&u))
    return safe(p->usg_safe) + p->usg_mod.moduleName.moduleNameFS.str() + " " +
           p->usg_mod_hash.text();
  if (const auto* h = std::get_if<UsageHomeModule>(&u)) {
    // 9.6 names the home unit too ("base:GHC.Base").
    const std::string unit = h->usg_unit_id ? h->usg_unit_id->unitIdFS.str() + ":" : "";
    // With unit base, module GHC.Base and no safe import, the line starts "import -/
    // base:GHC.Base" and goes on with the module hash. The export hash and the entity hashes
    // follow only where the usage has them.
    std::string s = safe(h->usg_safe) + unit + h->usg_mod_name.moduleNameFS.str() + " " +
                    h->usg_mod_hash.text();
    if (h->usg_exports) s += " exports: " + h->usg_exports->text();
    for (const auto& [occ, fp] : h->usg_entities)
      s += " " + occ.occNameFS.str() + " " + fp.text();
    return s;
  }
  if (const auto* f = std::get_if<UsageFile>(&u))
    return "addDependentFile \"" + f->usg_file_path + "\" " + f->usg_file_hash.text();
  const auto& m = std::get<UsageMergedRequirement>(u);
  return "merged " + m.usg_mod.moduleName.moduleNameFS.str() + " " + m.usg_mod_hash.text();
}

// Picks four interfaces from base, one from containers and two fixtures; the caller insists on
// exactly these seven, so a package that is not found shows up as a wrong count. Each suffix
// starts with a slash so that a whole file name must match: /GHC/Base.hi does not accept a path
// ending in /GHC/XBase.hi.
std::vector<fs::path> sampleInterfaces() {
  std::vector<fs::path> out;
  for (const auto& p : ifacetest::packageInterfaces("base")) {
    std::string s = p.generic_string();
    for (const char* m :
         {"/Data/Maybe.hi", "/Data/Foldable.hi", "/GHC/Base.hi", "/GHC/Generics.hi"})
      if (s.ends_with(m)) out.push_back(p);
  }
  for (const auto& p : ifacetest::packageInterfaces("containers"))
    if (p.generic_string().ends_with("/Data/Map/Internal.hi")) out.push_back(p);
  out.push_back(ifacetest::fixtureInterfaces() / "Shapes.hi");
  out.push_back(ifacetest::fixtureInterfaces() / "Splices.hi"); // TH, a dependent file
  return out;
}

TEST(IfaceBinaryTest, HashesDependenciesAndUsagesAgreeWithShowIface) {
  NameCache names;
  fs::path cwd = hietest::scratchDir("iface-binary");
  auto files = sampleInterfaces();
  ASSERT_EQ(files.size(), 7u);
  for (const auto& hi : files) {
    SCOPED_TRACE(hi.string());
    auto r = readModIface(hi.string(), names);
    // An ASSERT leaves the whole test, so the first file that cannot be decoded also ends the loop
    // over the remaining samples.
    ASSERT_TRUE(r) << r.error().text();
    const ModIface& m = r.value();
    auto o = ifacetest::showIface(hi, cwd);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.header["interface hash"], m.mi_iface_hash.text());
    EXPECT_EQ(o.header["ABI hash"], m.mi_mod_hash.text());
    EXPECT_EQ(o.header["export-list hash"], m.mi_exp_hash.text());
    EXPECT_EQ(o.header["orphan hash"], m.mi_orphan_hash.text());
    EXPECT_EQ(o.header["flag hash"], m.mi_flag_hash.text());
    EXPECT_EQ(o.header["opt_hash"], m.mi_opt_hash.text());
    EXPECT_EQ(o.header["hpc_hash"], m.mi_hpc_hash.text());
    EXPECT_EQ(o.header["plugin_hash"], m.mi_plugin_hash.text());
    EXPECT_EQ(o.header["used TH splices"], m.mi_used_th ? "True" : "False");
    EXPECT_EQ(o.header["sig of"], "Nothing");
    // The source hash is compared only for version 9066; for other versions it goes unchecked
    // here.
    if (m.version == "9066") {
      EXPECT_EQ(o.header["src_hash"], m.mi_src_hash.text());
    }
    // The short route to the ABI hash must give the same printed value that the full decode was
    // compared with above.
    auto abi = readIfaceAbiHash(hi.string());
    ASSERT_TRUE(abi) << abi.error().text();
    EXPECT_EQ(abi.value().text(), o.header["ABI hash"]);

    std::vector<std::string> mods, pkgs, orphs, finsts;
    for (const auto& d : m.mi_deps.dep_mods)
      mods.push_back((d.unit ? d.unit->unitIdFS.str() + ":" : "") +
                     d.moduleName.moduleNameFS.str() + (d.isBoot ? " [boot]" : ""));
    for (const auto& [u, trusted] : m.mi_deps.dep_pkgs)
      pkgs.push_back(u.unitIdFS.str() + (trusted ? "*" : ""));
    for (const auto& x : m.mi_deps.dep_orphs)
      orphs.push_back(x.moduleName.moduleNameFS.str());
    for (const auto& x : m.mi_deps.dep_finsts)
      finsts.push_back(x.moduleName.moduleNameFS.str());
    // The oracle shows wired-in units with their version ("ghc-prim-0.7.0")
    // where the file holds the bare unit id ("ghc-prim").
    auto sameUnit = [](const std::string& mine, const std::string& shown) {
      // The dash belongs to the test: "text" accepts "text-2.0" but not "texture-1".
      return mine == shown || (shown.size() > mine.size() && shown.starts_with(mine + "-"));
    };
    if (m.version == "9066") {
      // 9.6: "unit:Module" with the unit as the oracle names it.
      std::istringstream w(o.moduleDeps);
      std::vector<std::string> shown{std::istream_iterator<std::string>(w), {}};
      // The oracle's text is split at white space, so our entries must be split the same way: "u:M
      // [boot]" counts as two words on both sides.
      std::vector<std::string> words;
      for (const auto& d : mods) {
        std::istringstream dw(d);
        for (std::string x; dw >> x;)
          words.push_back(x);
      }
      // Equal counts are required first because the loop below indexes both lists with the same k.
      ASSERT_EQ(shown.size(), words.size()) << o.moduleDeps;
      for (std::size_t k = 0; k < words.size(); ++k) {
        const auto c = words[k].find(':'), sc = shown[k].find(':');
        // A word without a colon, such as "[boot]", has to match exactly. Otherwise only the unit
        // before the colon may differ by a version; the rest, colon included, must be equal.
        if (c == std::string::npos || sc == std::string::npos) {
          EXPECT_EQ(words[k], shown[k]);
          continue;
        }
        EXPECT_TRUE(sameUnit(words[k].substr(0, c), shown[k].substr(0, sc)) &&
                    words[k].substr(c) == shown[k].substr(sc))
            << words[k] << " vs " << shown[k];
      }
    } else {
      EXPECT_EQ(o.moduleDeps, joined(mods));
    }
    {
      std::istringstream w(o.packageDeps);
      std::vector<std::string> shown{std::istream_iterator<std::string>(w), {}};
      ASSERT_EQ(shown.size(), pkgs.size()) << o.packageDeps;
      for (std::size_t k = 0; k < pkgs.size(); ++k) {
        std::string a = pkgs[k], b = shown[k];
        // The star of a trusted package comes after the version, so it is taken off before the
        // prefix is built: "ghc-prim*" gives "ghc-prim-", which "ghc-prim-0.7.0*" starts with.
        bool versioned = b.size() > a.size() &&
                         b.starts_with(a.substr(0, a.size() - (a.ends_with("*") ? 1 : 0)) + "-");
        EXPECT_TRUE(a == b || versioned) << a << " vs " << b;
      }
    }
    EXPECT_EQ(o.orphans, joined(orphs));
    EXPECT_EQ(o.familyInstanceModules, joined(finsts));

    std::vector<std::string> usages;
    for (const auto& u : m.mi_usages)
      usages.push_back(collapse(usageText(u)));
    // Whole vectors are compared, so a usage that is missing, extra or out of order fails too. The
    // next check rules out agreement between two empty lists.
    EXPECT_EQ(usages, o.usages);
    EXPECT_FALSE(m.mi_usages.empty());
    // These facts are fixed for the Splices fixture, so the sample is known to exercise the splice
    // flag, a file usage and a deprecation. The size is asserted before element 0 is read.
    if (hi.filename() == "Splices.hi") {
      EXPECT_TRUE(m.mi_used_th);
      EXPECT_TRUE(std::any_of(m.mi_usages.begin(), m.mi_usages.end(),
                              [](const Usage& u) { return std::holds_alternative<UsageFile>(u); }));
      ASSERT_EQ(m.mi_warns.warnSome.size(), 1u);
      EXPECT_TRUE(m.mi_warns.warnSome[0].second.deprecated);
    }
  }
}

// Runs no oracle: the expected values are literals from the fixture's source. The four listed
// parts must be recorded as skipped while the fields checked after them still hold their real
// contents.
TEST(IfaceBinaryTest, ReportsTheStructureItSkipsAndKeepsTheRest) {
  NameCache names;
  auto r = readModIface((ifacetest::fixtureInterfaces() / "Shapes.hi").string(), names);
  ASSERT_TRUE(r) << r.error().text();
  const ModIface& m = r.value();
  for (SkippedPart p : {SkippedPart::IdDetailsAndInfo, SkippedPart::Annotations, SkippedPart::Rules,
                        SkippedPart::ExtensibleFields})
    EXPECT_NE(std::find(m.skipped.begin(), m.skipped.end(), p), m.skipped.end());
  EXPECT_EQ(m.mi_module.moduleName.moduleNameFS.str(), "Shapes");
  ASSERT_TRUE(m.mi_doc_hdr.has_value());
  EXPECT_NE(m.mi_doc_hdr->find("Declarations that exercise"), std::string::npos);
  // Argument docs: strictSum's two documented arguments, by position.
  bool found = false;
  // The found flag makes a missing strictSum fail; without it the loop would pass having checked
  // nothing. Positions count from zero, and the size is asserted first because at() throws for an
  // absent one.
  for (const auto& [n, args] : m.mi_arg_docs) {
    if (n.nameOccName.occNameFS.str() != "strictSum") continue;
    found = true;
    ASSERT_EQ(args.size(), 2u);
    EXPECT_NE(args.at(0).find("the numbers"), std::string::npos);
    EXPECT_NE(args.at(1).find("where to start"), std::string::npos);
  }
  EXPECT_TRUE(found);
  // The fixity declared for (<+>).
  bool fixity = false;
  for (const auto& [occ, f] : m.mi_fixities)
    if (occ.occNameFS.str() == "<+>")
      fixity = f.precedence == 5 && f.direction == FixityDirection::InfixR;
  EXPECT_TRUE(fixity);
  // An instance of a class from another module, with its dictionary function.
  bool inst = false;
  // Class and dictionary function must match in the same instance; finding each in a different one
  // is not enough.
  for (const auto& i : m.mi_insts)
    if (i.ifInstCls.nameOccName.occNameFS.str() == "Show" &&
        i.ifDFun.nameOccName.occNameFS.str() == "$fShowShape")
      inst = true;
  EXPECT_TRUE(inst);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, which the size check in the damage test catches.
std::vector<std::uint8_t> bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IfaceBinaryTest, DamagedFilesGiveErrorValues) {
  auto bytes = bytesOf(ifacetest::fixtureInterfaces() / "Shapes.hi");
  ASSERT_GT(bytes.size(), 1000u);
  NameCache names;
  // Every truncation fails: the symbol table and dictionary sit at the end.
  for (std::size_t n = 0; n < bytes.size(); n += 97) {
    std::span<const std::uint8_t> cut(bytes.data(), n);
    auto r = decodeModIface(cut, names, "cut.hi");
    EXPECT_FALSE(r) << "truncated at " << n;
    if (!r) {
      // The name passed to the decoder must appear in the error text, so that a reader of the
      // message knows which file failed.
      EXPECT_NE(r.error().text().find("cut.hi"), std::string::npos);
    }
  }
  // Flipped bytes either decode to something or fail; they never crash.
  int failures = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 13) {
    // A fresh copy each time keeps the damage to one byte. XOR with a nonzero mask always changes
    // it: 0x00 becomes 0xA5 and 0xFF becomes 0x5A.
    auto copy = bytes;
    copy[at] ^= 0xA5;
    if (!decodeModIface(copy, names, "flipped.hi")) ++failures;
  }
  // Some flips may still decode, so no exact count is expected, but a decoder that accepted every
  // one of them would fail here.
  EXPECT_GT(failures, 0);
}

// The ABI hash is read from the file's first bytes: an interface cut short
// after them still gives it, one cut inside the header gives an error.
TEST(IfaceBinaryTest, AbiHashComesFromTheFirstBytesAlone) {
  const fs::path hi = ifacetest::fixtureInterfaces() / "Shapes.hi";
  auto bytes = bytesOf(hi);
  NameCache names;
  auto whole = readModIface(hi.string(), names);
  ASSERT_TRUE(whole);
  fs::path dir = hietest::scratchDir("iface-abi");
  // 120 bytes reach past the ABI hash and 30 do not; both are too few for a full read, which must
  // fail in either case.
  for (std::size_t keep : {std::size_t(120), std::size_t(30)}) {
    const fs::path cut = dir / ("cut-" + std::to_string(keep) + ".hi");
    {
      // The inner block closes the stream, which flushes the bytes to disk before the readers open
      // the file.
      std::ofstream o(cut, std::ios::binary);
      o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(keep));
    }
    EXPECT_FALSE(readModIface(cut.string(), names));
    auto abi = readIfaceAbiHash(cut.string());
    if (keep == 120) {
      ASSERT_TRUE(abi) << abi.error().text();
      EXPECT_EQ(abi.value(), whole.value().mi_mod_hash);
    } else {
      EXPECT_FALSE(abi);
    }
  }
  // A missing file is the same error a full read gives.
  auto missing = readIfaceAbiHash((dir / "Missing.hi").string());
  auto missingWhole = readModIface((dir / "Missing.hi").string(), names);
  ASSERT_FALSE(missing);
  ASSERT_FALSE(missingWhole);
  EXPECT_EQ(missing.error().text(), missingWhole.error().text());
}

TEST(IfaceBinaryTest, WrongMagicOrVersionIsReported) {
  auto bytes = bytesOf(ifacetest::fixtureInterfaces() / "Shapes.hi");
  NameCache names;
  // The untouched header is checked first, so the failures below can be put down to the single
  // byte each copy changes.
  auto header = readIfaceHeader(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header.value().magic, kIfaceMagic64);
  // Any installed compiler other than Ghc9066 is expected to write 9002, so support for a further
  // version has to extend this choice.
  const std::string version =
      ifacetest::installedKnownKeys() == KnownKeyVersion::Ghc9066 ? "9066" : "9002";
  EXPECT_EQ(header.value().version, version);
  EXPECT_EQ(header.value().way, "");

  auto badMagic = bytes;
  badMagic[3] ^= 1;
  auto r = decodeModIface(badMagic, names);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("magic number mismatch"), std::string::npos);

  auto badVersion = bytes;
  // The length byte at offset 4 puts the four digits at offsets 5 to 8, so offset 8 is the last
  // digit. Writing '4' there turns 9066 into 9064 or 9002 into 9004, and the message must name
  // that altered version.
  ASSERT_EQ(badVersion[8], version[3]); // the version after the length byte at offset 4
  badVersion[8] = '4';
  r = decodeModIface(badVersion, names);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("mismatched interface file versions"), std::string::npos);
  EXPECT_NE(r.error().message.find(version.substr(0, 3) + "4"), std::string::npos);

  auto missing = readModIface("/nonexistent/dir/X.hi", names);
  EXPECT_FALSE(missing);
}

} // namespace
} // namespace ghc
