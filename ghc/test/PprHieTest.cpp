// The `.hie` type table rendered by our converter and printer against GHC's
// own `recoverFullType`, `hieTypeToIface` and user-style printer (the oracle
// program test/data/iface/oracle/PprHieTypes.hs): every entry of every
// fixture's table must render to the same text, line breaks included.
#include "ghc/PprHie.hpp"

#include "HieTestSupport.hpp"
#include "IfaceTestSupport.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/PprType.hpp"
#include "pretty/Show.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace ghc {
namespace {
namespace fs = std::filesystem;

// Haskell's `show` of a string, the form the oracle prints.
std::string shown(const std::string& s) {
  return pretty::showString(s);
}

// A failed setup shows in which fields are empty: if the oracle does not build, both `oracle` and
// `hies` stay empty; if only the fixtures fail to compile, `oracle` is set and `hies` is empty.
struct HieFixtures {
  fs::path dir;
  fs::path oracle;
  std::vector<fs::path> hies;
};

const HieFixtures& setup() {
  // The static local runs the lambda on the first call only, so later callers get the same paths
  // without starting the compiler again.
  static const HieFixtures s = [] {
    HieFixtures r;
    r.dir = hietest::scratchDir("ppr-hie");
    auto built =
        hietest::run({"ghc", "-package", "ghc", "-outputdir", (r.dir / "oracle").string(), "-o",
                      (r.dir / "PprHieTypes").string(),
                      std::string(TESSEL_SOURCE_DIR) + "/test/data/iface/oracle/PprHieTypes.hs"},
                     r.dir);
    if (built.status != 0) {
      ADD_FAILURE() << built.output;
      return r;
    }
    r.oracle = r.dir / "PprHieTypes";
    std::vector<std::string> sources = {std::string(TESSEL_SOURCE_DIR) +
                                        "/test/data/iface/Shapes.hs"};
    for (const char* f : {"Classes", "Families", "Gadts", "Operators", "PatSyns", "Records",
                          "Unicode", "Deriving", "Locals"})
      sources.push_back(std::string(TESSEL_SOURCE_DIR) + "/test/data/hie/corpus/" + f + ".hs");
    auto compiled = hietest::compileForHie(r.dir, sources);
    if (compiled.status != 0) {
      ADD_FAILURE() << compiled.output;
      return r;
    }
    for (const auto& e : fs::directory_iterator(r.dir / "hie"))
      if (e.path().extension() == ".hie") r.hies.push_back(e.path());
    // Directory iteration has no specified order; sorting keeps failure reports in the same order
    // from run to run.
    std::sort(r.hies.begin(), r.hies.end());
    return r;
  }();
  return s;
}

TEST(PprHieTest, EveryTypeTableEntryRendersAsGhcRendersIt) {
  const HieFixtures& s = setup();
  ASSERT_FALSE(s.oracle.empty());
  ASSERT_GE(s.hies.size(), 8u);
  auto libdir = hietest::run({"ghc", "--print-libdir"}, s.dir);
  // The output ends in a newline that must not become part of the path argument. Without a
  // newline, `find` gives `npos` and the whole text is kept.
  std::string lib = libdir.output.substr(0, libdir.output.find('\n'));
  std::size_t compared = 0;
  for (const auto& hie : s.hies) {
    NameCache names;
    auto file = readHieFile(hie.string(), names);
    ASSERT_TRUE(file) << file.error().text();
    const auto& table = file.value().hie_file_result.hie_types;
    auto out = hietest::run({s.oracle.string(), lib, hie.string()}, s.dir);
    ASSERT_EQ(out.status, 0) << out.output;
    std::istringstream in(out.output);
    std::string line;
    std::size_t mismatches = 0;
    HieTypeConverter convert(table, names.interner());
    while (std::getline(in, line)) {
      // Each oracle line is an index, a tab and the `show` form of the text. Since `show` escapes
      // line breaks, a type printed over several lines still takes one line here.
      auto tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      TypeIndex i = std::stoi(line.substr(0, tab));
      ASSERT_LT(static_cast<std::size_t>(i), table.size());
      std::string mine = shown(printOutputable(convert(i)));
      // The counter is raised only when the texts differ, because `&&` stops early. The first five
      // differences of a file are printed in full, and later ones only add to the count checked
      // after the loop.
      if (mine != line.substr(tab + 1) && ++mismatches <= 5)
        ADD_FAILURE() << hie.filename() << " type " << i << "\n  mine:   " << mine
                      << "\n  oracle: " << line.substr(tab + 1);
      ++compared;
    }
    EXPECT_EQ(mismatches, 0u) << hie.filename();
  }
  std::cout << compared << " type table entries compared\n";
}

TEST(PprHieTest, MalformedTablesGivePlaceholdersNotCrashes) {
  // An entry that refers to itself, and one that refers past the end.
  std::vector<HieTypeFlat> table;
  // Entry 0 names itself as its function and entry 1 as its argument. Entry 1 refers to 5, 0 and 7
  // in a table of two, so printing from 1 meets both an index out of range and a cycle.
  table.push_back(HAppTy{0, HieArgs{{{true, 1}}}});
  table.push_back(HFunTy{5, 0, 7});
  std::string r = printHieType(table, 1);
  EXPECT_NE(r.find("<bad type index>"), std::string::npos) << r;
  EXPECT_NE(r.find("<cyclic type>"), std::string::npos) << r;
  EXPECT_EQ(printHieType(table, 9), "<bad type index>");

  // A chain far deeper than any real type ends in a placeholder.
  std::vector<HieTypeFlat> chain(100001, HieTypeFlat{HCastTy{0}});
  // Entry i points to i - 1, so printing entry 100000 would follow 100000 links before reaching
  // entry 0. The depth limit has to act first, and the placeholder is then the whole text.
  for (TypeIndex i = 1; i <= 100000; ++i)
    std::get<HCastTy>(chain[static_cast<std::size_t>(i)]).ty = i - 1;
  EXPECT_EQ(printHieType(chain, 100000), "<type too deep>");
}

} // namespace
} // namespace ghc
