// Tests of the AST queries: GHC's own reference map, scopes, bind sites and
// smallest-node lookups (through the oracle) against ours on the corpus, plus
// the merge rules of node information over origins.
#include "ghc/HieQuery.hpp"

#include "HieDumpText.hpp"
#include "HieTestSupport.hpp"
#include "ghc/HieRead.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace ghc {
namespace {

namespace fs = std::filesystem;

// Our answers to the queries the oracle's --queries mode asks GHC, same form.
std::string queries(const HieFile& f) {
  // Each identifier gives one line, and the lines are sorted at the end, so the order in which the
  // reference map yields them does not matter.
  std::vector<std::string> refs;
  for (const auto& [id, occs] : generateReferencesMap(f.hie_asts)) {
    std::string line = "ref " + hietest::identText(id) + " => ";
    for (std::size_t i = 0; i < occs.size(); ++i) {
      const auto& [sp, d] = occs[i];
      // Each context adds one entry to all three lists, which are then sorted separately. They
      // therefore have equal length, but entry i of one need not belong to entry i of another.
      std::vector<std::string> cs, scopes, binds;
      for (const auto& c : d.identInfo) {
        cs.push_back(hietest::contextText(c));
        auto sc = getScopeFromContext(c);
        // A context without scopes gives "-", while one with an empty list of scopes would give
        // "[]"; the two answers are kept distinct.
        if (!sc) {
          scopes.push_back("-");
        } else {
          std::string s = "[";
          for (std::size_t k = 0; k < sc->size(); ++k)
            s += (k ? "," : "") + hietest::scopeText((*sc)[k]);
          scopes.push_back(s + "]");
        }
        auto b = getBindSiteFromContext(c);
        binds.push_back(b ? hietest::spanText(*b) : "-");
      }
      for (auto* v : {&cs, &scopes, &binds})
        std::sort(v->begin(), v->end());
      auto join = [](const std::vector<std::string>& v) {
        return "[" + fmt::format("{}", fmt::join(v, ",")) + "]";
      };
      line += (i ? " ; " : "") + hietest::spanText(sp) + " " +
              (d.identType ? std::to_string(*d.identType) : "-") + " " + join(cs) +
              " scopes=" + join(scopes) + " bind=" + join(binds);
    }
    refs.push_back(line);
  }
  std::sort(refs.begin(), refs.end());
  std::string out;
  for (auto& r : refs)
    out += r + "\n";
  for (const auto& [path, root] : f.hie_asts.getAsts) {
    // The lookups are tried at the start of each node. A parent and its first child often start at
    // the same place, and the set drops such repeats and orders the points by line, then column.
    std::set<std::pair<int, int>> starts;
    // An explicit stack visits the whole tree. The visiting order has no effect on the output
    // because the set orders the points.
    std::vector<const HieAST*> stack{&root};
    while (!stack.empty()) {
      const HieAST* n = stack.back();
      stack.pop_back();
      starts.emplace(n->nodeSpan.srcSpanStartLine, n->nodeSpan.srcSpanStartCol);
      for (const auto& c : n->nodeChildren)
        stack.push_back(&c);
    }
    // The lookup takes a whole collection of trees, so each tree is put alone into one. The answer
    // then concerns this path only, and the first result is the one wanted.
    HieASTs one;
    one.getAsts.emplace_back(path, root);
    for (auto [l, c] : starts) {
      out += fmt::format("point {}:{}:{} -> ", path.view(), l, c);
      auto found = smallestContainingPoint(one, l, c);
      // A point without a containing node is still printed, so a disagreement with the oracle
      // about it becomes visible.
      if (found.empty()) {
        out += "none\n";
        continue;
      }
      std::vector<std::string> ids;
      for (const auto& [id, d] : getNodeIds(*found[0])) {
        std::vector<std::string> cs;
        for (const auto& x : d.identInfo)
          cs.push_back(hietest::contextText(x));
        std::sort(cs.begin(), cs.end());
        ids.push_back(hietest::identText(id) + " " +
                      (d.identType ? std::to_string(*d.identType) : "-") + " [" +
                      fmt::format("{}", fmt::join(cs, ",")) + "]");
      }
      // Both the contexts within an identifier and the identifiers themselves are sorted as text,
      // matching the treatment of the references above.
      std::sort(ids.begin(), ids.end());
      out += hietest::spanText(found[0]->nodeSpan) + " ids=[" +
             fmt::format("{}", fmt::join(ids, ",")) + "]\n";
    }
  }
  return out;
}

// Compares whole outputs as strings, so wording, spacing and order all count. The message adds the
// first differing line, which spares a reader two long dumps.
TEST(HieQuery, ReferencesScopesAndPointLookupsAgreeWithGhc) {
  const hietest::Corpus& c = hietest::corpus();
  ASSERT_TRUE(c.error.empty()) << c.error;
  const fs::path oracle = hietest::oracleDumper();
  ASSERT_FALSE(oracle.empty());
  // One cache serves all files of both corpora, so the later files are read with a cache already
  // filled by the earlier ones.
  NameCache cache;
  // The newer forms' corpus too, where the compiler has them.
  std::vector<const hietest::Corpus*> corpora{&c};
  // Only a skip is tolerated here; a corpus that was tried and failed to compile is still added
  // and fails the assertion on its error in the loop.
  if (hietest::newerFormsCorpus().skipped.empty()) corpora.push_back(&hietest::newerFormsCorpus());
  for (const hietest::Corpus* k : corpora) {
    ASSERT_TRUE(k->error.empty()) << k->error;
    for (const auto& [s, hie] : k->hie) {
      auto expected = hietest::run({oracle.string(), "--queries", hie.string()}, k->dir);
      ASSERT_EQ(expected.status, 0) << expected.output;
      auto r = readHieFile(hie.string(), cache);
      ASSERT_TRUE(r.ok()) << r.error().text();
      const std::string ours = queries(r.value().hie_file_result);
      EXPECT_EQ(ours, expected.output)
          << s << ": " << hietest::firstDifference(ours, expected.output);
    }
  }
}

// Leaves the annotations empty; a test that needs them sets them afterwards.
NodeInfo info(std::vector<TypeIndex> types,
              std::vector<std::pair<Identifier, IdentifierDetails>> ids = {}) {
  NodeInfo ni;
  ni.nodeType = std::move(types);
  ni.nodeIdentifiers = std::move(ids);
  return ni;
}

// The origins hold four identifier entries between them, with x in both, so the merged node must
// show three: the module name, x and y.
TEST(HieQuery, NodeInfoMergesOriginsSourceFirst) {
  NameCache cache;
  auto file = cache.intern("M.hs");
  RealSrcSpan sp{file, 1, 1, 1, 10};
  const Name x = cache.internalName(OccName{NameSpace::VarName, cache.intern("x")}, sp);
  const Name y = cache.internalName(OccName{NameSpace::VarName, cache.intern("y")}, sp);
  const ModuleName m{cache.intern("Data.List")};
  // The two details for x differ on purpose: the source one has no type and a use, the generated
  // one has type 7 and a binding.
  IdentifierDetails useX{std::nullopt, {Use{}}};
  IdentifierDetails bindX{7, {ValBind{BindType::RegularBind, ModuleScope{}, sp}}};

  HieAST node;
  node.nodeSpan = sp;
  node.sourcedNodeInfo.getSourcedNodeInfo = {
      {NodeOrigin::SourceInfo, info({1, 3, 5}, {{x, useX}})},
      {NodeOrigin::GeneratedInfo,
       info({2, 3, 6}, {{m, IdentifierDetails{}}, {x, bindX}, {y, useX}})}};
  node.sourcedNodeInfo.getSourcedNodeInfo[0].second.nodeAnnotations = {
      {cache.intern("HsVar"), cache.intern("HsExpr")}};
  const NodeInfo merged = nodeInfoPrime(node);
  // {1, 3, 5} and {2, 3, 6} merge into one ascending list in which the shared 3 appears once.
  EXPECT_EQ(merged.nodeType, (std::vector<TypeIndex>{1, 2, 3, 5, 6}));
  ASSERT_EQ(merged.nodeIdentifiers.size(), 3u);
  EXPECT_TRUE(
      std::holds_alternative<ModuleName>(merged.nodeIdentifiers[0].first)); // module names first
  // x: once, the generated type filling in the source's absent one, both contexts.
  const auto& [xid, xd] = merged.nodeIdentifiers[1];
  EXPECT_EQ(std::get<Name>(xid), x);
  EXPECT_EQ(xd.identType, std::optional<TypeIndex>(7));
  EXPECT_EQ(xd.identInfo.size(), 2u);
  EXPECT_EQ(getNodeIds(node), merged.nodeIdentifiers);
  EXPECT_TRUE(isAnnotationInNodeInfo({cache.intern("HsVar"), cache.intern("HsExpr")}, merged));
  // The pair must match as a whole: "HsVar" is present, but not together with "HsType".
  EXPECT_FALSE(isAnnotationInNodeInfo({cache.intern("HsVar"), cache.intern("HsType")}, merged));

  HieAST empty;
  EXPECT_EQ(nodeInfoPrime(empty), NodeInfo{});
  // A node made by mkAstNode files its information under the generated origin, so the source
  // lookup finds nothing, and merging a single origin gives it back unchanged.
  auto built = mkAstNode(info({4}), sp, {});
  EXPECT_EQ(nodeInfoPrime(built), info({4}));
  ASSERT_NE(generatedNodeInfo(built), nullptr);
  EXPECT_EQ(sourceNodeInfo(built), nullptr);
}

// The two modules declare the same record and differ in the DuplicateRecordFields extension. The
// field f must be among the exports of the first and absent from those of the second.
TEST(HieQuery, ExportNamesLeaveOutOverloadedFieldSelectors) {
  auto dir = hietest::scratchDir("exports");
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the compiler runs.
  std::ofstream(dir / "Plain.hs")
      << "module Plain (R (..), g) where\ndata R = R { f :: Int }\ng :: Int\ng = 1\n";
  std::ofstream(dir / "Dup.hs")
      << "{-# LANGUAGE DuplicateRecordFields #-}\nmodule Dup (R (..)) where\n"
         "data R = R { f :: Int }\n";
  auto rc = hietest::compileForHie(dir, {"Plain.hs", "Dup.hs"});
  ASSERT_EQ(rc.status, 0) << rc.output;
  NameCache cache;
  // A file that cannot be read gives an empty set, which then fails the comparisons below.
  auto names = [&](const char* mod) {
    auto r = readHieFile((dir / "hie" / (std::string(mod) + ".hie")).string(), cache);
    std::set<std::string> out;
    if (!r.ok()) return out;
    for (const auto& [sp, n] : hieExportNames(r.value().hie_file_result)) {
      EXPECT_EQ(sp, n.nameSrcSpan);
      // The name space prefix keeps the type R and its constructor R apart as "tc:R" and "d:R";
      // without it the set would merge them.
      out.insert(std::string(nameSpaceName(n.nameOccName.occNameSpace)) + ":" +
                 n.nameOccName.occNameFS.str());
    }
    return out;
  };
  EXPECT_EQ(names("Plain"), (std::set<std::string>{"tc:R", "d:R", "v:f", "v:g"}));
  EXPECT_EQ(names("Dup"), (std::set<std::string>{"tc:R", "d:R"}));
}

} // namespace
} // namespace ghc
