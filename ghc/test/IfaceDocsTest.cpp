// Documentation lookup in interfaces against GHCi's `:doc`: a documented name,
// an undocumented one, and a module compiled without -haddock, whose failure
// text must be GHC's.
#include "HieTestSupport.hpp"
#include "IfaceTestSupport.hpp"
#include "ghc/IfaceBinary.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace ghc {
namespace {
namespace fs = std::filesystem;

const fs::path kShapes = fs::path(TESSEL_SOURCE_DIR) / "test/data/iface/Shapes.hs";

// GHCi's answers to `:doc NAME` for the fixture, separated by "==" lines.
std::vector<std::string> ghciDocs(const std::vector<std::string>& names, bool haddock,
                                  const fs::path& dir) {
  std::vector<std::string> argv = {"ghc", "-fobject-code", "-outputdir", dir.string()};
  if (haddock) argv.push_back("-haddock");
  for (const auto& n : names) {
    argv.insert(argv.end(), {"-e", ":doc " + n, "-e", "putStrLn \"==\""});
  }
  argv.push_back(kShapes.string());
  auto r = hietest::run(argv, dir);
  std::vector<std::string> out;
  std::string cur;
  std::size_t start = 0;
  while (start <= r.output.size()) {
    std::size_t end = r.output.find('\n', start);
    std::string line =
        r.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line == "==") {
      out.push_back(cur);
      cur.clear();
    } else if (!line.empty() || !cur.empty()) {
      cur += (cur.empty() ? "" : "\n") + line;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // An error ends the run before its separator is printed.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// GHCi 9.6's `:doc` shows the name's type and where it is defined before
// the comment, which it prints as written ("-- | text"): the comment's text.
std::string docOfAnswer9066(const std::string& answer) {
  std::vector<std::string> lines;
  std::istringstream in(answer);
  bool inDoc = false;
  for (std::string l; std::getline(in, l);) {
    inDoc = inDoc || l.rfind("--", 0) == 0 || l.rfind("{-", 0) == 0;
    if (inDoc) lines.push_back(l);
  }
  return lines.empty() ? answer : ifacetest::unpackDoc9066(lines);
}

const Name* findName(const ModIface& m, std::string_view occ) {
  for (const auto& [fp, d] : m.mi_decls)
    if (ifaceDeclName(d).nameOccName.occNameFS.view() == occ) return &ifaceDeclName(d);
  return nullptr;
}

TEST(IfaceDocsTest, DocumentedAndUndocumentedNamesAgreeWithGhci) {
  NameCache names;
  auto r = readModIface((ifacetest::fixtureInterfaces() / "Shapes.hi").string(), names);
  ASSERT_TRUE(r) << r.error().text();
  auto answers =
      ghciDocs({"area", "evalExpr", "strictSum"}, true, hietest::scratchDir("docs-ghci"));
  ASSERT_EQ(answers.size(), 3u);
  std::size_t i = 0;
  for (const char* occ : {"area", "evalExpr", "strictSum"}) {
    const Name* n = findName(r.value(), occ);
    ASSERT_TRUE(n) << occ;
    auto docs = getNameDocs(r.value(), *n);
    ASSERT_TRUE(std::holds_alternative<NameDocs>(docs)) << occ;
    const auto& d = std::get<NameDocs>(docs);
    std::string shown = d.declDoc ? *d.declDoc : "<has no documentation>";
    const std::string& ghci = answers[i++];
    EXPECT_EQ(shown, r.value().version == "9066" ? docOfAnswer9066(ghci) : ghci) << occ;
  }
  const Name* sum = findName(r.value(), "strictSum");
  EXPECT_EQ(std::get<NameDocs>(getNameDocs(r.value(), *sum)).argDocs.size(), 2u);

  Name local = names.internalName(OccName{NameSpace::VarName, names.intern("x")}, UnhelpfulSpan{});
  auto failure = getNameDocs(r.value(), local);
  ASSERT_TRUE(std::holds_alternative<GetDocsFailure>(failure));
  EXPECT_TRUE(std::holds_alternative<NameHasNoModule>(std::get<GetDocsFailure>(failure)));
}

TEST(IfaceDocsTest, InterfaceWithoutDocsGivesGhcsFailureText) {
  fs::path dir = hietest::scratchDir("docs-none");
  auto built = hietest::run(
      {"ghc", "-fno-code", "-fwrite-interface", "-hidir", dir.string(), kShapes.string()}, dir);
  ASSERT_EQ(built.status, 0) << built.output;
  NameCache names;
  auto r = readModIface((dir / "Shapes.hi").string(), names);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r.value().hasDocs);
  const Name* area = findName(r.value(), "area");
  ASSERT_TRUE(area);
  auto docs = getNameDocs(r.value(), *area);
  ASSERT_TRUE(std::holds_alternative<GetDocsFailure>(docs));
  auto& f = std::get<GetDocsFailure>(docs);
  ASSERT_TRUE(std::holds_alternative<NoDocsInIface>(f));
  // GHCi loads the module, so its text says "loaded"; ours for a compiled one says "compiled".
  std::get<NoDocsInIface>(f).compiled = false;
  auto answers = ghciDocs({"area"}, false, hietest::scratchDir("docs-none-ghci"));
  ASSERT_EQ(answers.size(), 1u);
  std::string ghci = answers[0];
  while (ghci.starts_with("<interactive>: "))
    ghci.erase(0, 15);
  while (ghci.ends_with("\n"))
    ghci.pop_back();
  EXPECT_EQ(getDocsFailureText(f), ghci);
}

} // namespace
} // namespace ghc
