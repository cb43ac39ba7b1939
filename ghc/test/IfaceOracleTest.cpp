// The .hi reader and the type printer against `ghc --show-iface`: for every
// interface of the installed base, containers, text and filepath packages and of the
// fixtures, the exports, the declarations (each matched by its fingerprint,
// values and class methods with their types rendered in the oracle's style)
// and the declaration docs must agree.
#include "HieTestSupport.hpp"
#include "IfaceTestSupport.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/PprType.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ghc {
namespace {
namespace fs = std::filesystem;
using ifacetest::collapse;

// Compares whole packages with ghc's own listing: each test gathers .hi files, and checkAll shares
// them among worker threads that run checkOne on one file at a time. checkOne decodes the file,
// asks the oracle about it and renders exports, warnings, signatures and docs as text to compare.
// hasCast searches a type recursively for casts and coercions, and value types containing one are
// counted instead of compared. The workers share one NameCache and one Tally; mismatches gather
// there as strings and become test failures only after the threads have joined, so one bad file
// does not stop the others.
bool hasCast(const IfaceTypePtr& t) {
  if (!t) return false;
  return std::visit(
      [](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        auto args = [](const IfaceAppArgs& as) {
          for (const auto& a : as)
            if (hasCast(a.type)) return true;
          return false;
        };
        // Node kinds without a branch of their own count as leaves. A new kind that holds other
        // types needs a branch here, or a cast inside it goes unnoticed.
        if constexpr (std::is_same_v<T, IfaceCastTy> || std::is_same_v<T, IfaceCoercionTy>)
          return true;
        else if constexpr (std::is_same_v<T, IfaceForAllTy>)
          return hasCast(ifaceBndrType(n.bndr.var)) || hasCast(n.body);
        else if constexpr (std::is_same_v<T, IfaceFunTy>)
          return hasCast(n.arg) || hasCast(n.res);
        else if constexpr (std::is_same_v<T, IfaceAppTy>)
          return hasCast(n.fun) || args(n.args);
        else if constexpr (std::is_same_v<T, IfaceTyConApp> || std::is_same_v<T, IfaceTupleTy>)
          return args(n.args);
        else
          return false;
      },
      t->node);
}

// Operators get parentheses, as in a Haskell signature: <+> becomes (<+>), while area stays as it
// is.
std::string declBndr(const Name& n) {
  const std::string& occ = n.nameOccName.occNameFS.str();
  return isSymOcc(n.nameOccName) ? "(" + occ + ")" : occ;
}

std::string signature(const Name& n, const IfaceTypePtr& t, const PprOptions& o) {
  return collapse(declBndr(n) +
                  " :: " + ppr::render(pprIfaceSigmaType(ShowForAllFlag::ShowForAllWhen, t, o)));
}

// Writes a parent with its exported parts in braces. Pieces T and A with field f give T{A f}; if T
// itself is not exported, piece A alone gives T|{A}; T with nothing else is just T.
std::string exportText(const AvailInfo& a, const PprOptions& o) {
  auto nm = [&](const Name& n) { return ppr::render(pprName(n, o)); };
  // A field exported alone shows as its label (9.6).
  if (const auto* av = std::get_if<Avail>(&a))
    return av->field ? av->field->flLabel.str() : nm(av->name);
  const auto& tc = std::get<AvailTC>(a);
  std::vector<std::string> items;
  // Only the first piece is looked at, so this relies on an exported parent standing at the front
  // of its pieces. The loop then starts at 1 to keep it out of the braces.
  bool selfFirst = !tc.pieces.empty() && tc.pieces[0] == tc.name;
  for (std::size_t i = selfFirst ? 1 : 0; i < tc.pieces.size(); ++i)
    items.push_back(nm(tc.pieces[i]));
  for (const auto& f : tc.fields)
    items.push_back(f.flLabel.str());
  std::string out = nm(tc.name) + (selfFirst ? "" : "|");
  if (!items.empty()) {
    out += "{";
    for (std::size_t i = 0; i < items.size(); ++i)
      out += (i ? " " : "") + items[i];
    out += "}";
  }
  return out;
}

// Shared by all workers: the counters are atomic, and the mutex guards the list of problems. Code
// that reads problems directly must wait until the workers have joined.
struct Tally {
  std::atomic<int> files{0}, values{0}, methods{0}, docs{0}, castSkipped{0}, withValueInfo{0},
      warnings{0};
  std::mutex m;
  std::vector<std::string> problems;
  void problem(std::string s) {
    std::lock_guard l(m);
    problems.push_back(std::move(s));
  }
};

// Records mismatches instead of asserting, and carries on after most of them to report as much as
// it can about one file. It gives up early only when the file does not decode, the oracle has no
// output or the version has no known keys, since the later steps need all three.
void checkOne(const fs::path& hi, const fs::path& cwd, NameCache& names, Tally& t) {
  auto mine = readModIface(hi.string(), names);
  if (!mine) return t.problem(hi.string() + ": " + mine.error().text());
  const ModIface& m = mine.value();
  ifacetest::Oracle o = ifacetest::showIface(hi, cwd);
  if (!o.ok) return t.problem(hi.string() + ": no oracle output");
  // Counted only once both sides have been read, so checkAll can tell from the total whether a
  // file dropped out.
  ++t.files;
  const ModuleName& self = m.mi_module.moduleName;
  const auto compiler = knownKeyVersion(m.version);
  if (!compiler) return t.problem(hi.string() + ": no known keys for version " + m.version);
  const PprOptions style = PprOptions::dumpStyle(self, *compiler);
  const std::string where = hi.string() + ": ";
  if (self.moduleNameFS.str() != o.module) t.problem(where + "module " + self.moduleNameFS.str());

  std::vector<std::string> exports;
  for (const auto& a : m.mi_exports)
    exports.push_back(exportText(a, style));
  if (exports != o.exports) {
    std::string d = where + "exports differ:";
    // Runs to the longer length, with "-" standing in for an entry one side lacks, and stops at
    // the first difference: one missing export would shift all later ones and flood the report.
    for (std::size_t i = 0; i < std::max(exports.size(), o.exports.size()); ++i) {
      std::string a = i < exports.size() ? exports[i] : "-",
                  b = i < o.exports.size() ? o.exports[i] : "-";
      if (a != b) {
        d += "\n  mine: " + a + "\n  ghc:  " + b;
        break;
      }
    }
    t.problem(d);
  }

  {
    // GHC shows one string quoted, several as a list; with the pragma's
    // source text around them when the file kept it.
    auto txt = [](const WarningTxt& w) {
      std::string msg;
      // A single message old prints as "old"; two messages a and b print as [ "a", "b" ].
      if (w.messages.size() == 1)
        msg = "\"" + w.messages[0] + "\"";
      else {
        for (const auto& l : w.messages)
          msg += (msg.empty() ? "[ \"" : ", \"") + l + "\"";
        msg += " ]";
      }
      return w.sourceText.empty() ? msg : w.sourceText + " " + msg + " #-}";
    };
    std::string mine;
    if (m.mi_warns.warnAll) mine = "Warn all " + txt(*m.mi_warns.warnAll);
    // The heading is added only while the text is still empty, so it appears once, before the
    // first entry.
    for (const auto& [occ, w] : m.mi_warns.warnSome)
      mine += (mine.empty() ? "Warnings " : "\n") + occ.occNameFS.str() + " " + txt(w);
    if (collapse(mine) != o.warnings)
      t.problem(where + "warnings\n  mine: " + collapse(mine) + "\n  ghc:  " + o.warnings);
    if (!mine.empty()) ++t.warnings;
  }

  // The map points into o.decls, which must stay unchanged while it is in use. Fingerprints serve
  // as keys because a type and its constructor can share a name.
  std::unordered_map<std::string, const ifacetest::OracleDecl*> byFingerprint;
  for (const auto& d : o.decls)
    byFingerprint[d.fingerprint] = &d;
  // The loop below looks up only our declarations in the oracle's list, so one that ghc shows and
  // we lack is noticed only through this count.
  if (m.mi_decls.size() != o.decls.size())
    t.problem(where + "declaration count " + std::to_string(m.mi_decls.size()) + " vs " +
              std::to_string(o.decls.size()));
  bool anyValue = false;
  for (const auto& [fp, decl] : m.mi_decls) {
    auto it = byFingerprint.find(fp.text());
    const std::string& occ = ifaceDeclName(decl).nameOccName.occNameFS.str();
    if (it == byFingerprint.end()) {
      t.problem(where + "no oracle declaration with fingerprint " + fp.text() + " (" + occ + ")");
      continue;
    }
    const ifacetest::OracleDecl& od = *it->second;
    // A data instance prints as its family applied, not by its own name.
    std::string shown = occ;
    if (const auto* data = std::get_if<IfaceData>(&decl.decl))
      if (const auto* inst = std::get_if<IfDataInstance>(&data->ifParent))
        shown = inst->family.ifaceTyConName.nameOccName.occNameFS.str();
    // For declarations that are neither values nor classes, this name search is the only check on
    // the text beyond the matching fingerprint.
    if (od.text.find(shown) == std::string::npos)
      t.problem(where + fp.text() + ": name " + shown + " not in: " + od.text.substr(0, 200));
    if (const auto* id = std::get_if<IfaceId>(&decl.decl)) {
      anyValue = true;
      // The flag above is already set, so a module whose value types all contain casts still
      // counts towards withValueInfo.
      if (hasCast(id->ifType)) {
        ++t.castSkipped;
        continue;
      }
      ++t.values;
      std::string sig = signature(id->ifName, id->ifType, style);
      if (sig != od.signature) t.problem(where + "\n  mine: " + sig + "\n  ghc:  " + od.signature);
    } else if (const auto* cls = std::get_if<IfaceClass>(&decl.decl)) {
      for (const auto& op : cls->ifSigs) {
        ++t.methods;
        std::string sig = signature(op.name, op.type, style);
        // A class prints as one block of text, so each method's signature is searched for inside
        // it, whereas a value's signature must match exactly.
        if (od.text.find(sig) == std::string::npos)
          t.problem(where + "method\n  mine: " + sig + "\n  in:   " + od.text.substr(0, 300));
      }
    }
  }
  if (anyValue) ++t.withValueInfo;

  if (m.mi_decl_docs.size() != o.declDocs.size())
    t.problem(where + "doc count " + std::to_string(m.mi_decl_docs.size()) + " vs " +
              std::to_string(o.declDocs.size()));
  // Two declarations may print alike (a type and its constructor), so match
  // each of ours with one unused oracle entry of the same name and text.
  auto unused = o.declDocs;
  // Each match is erased from unused, so two identical docs on our side need two entries on the
  // oracle's.
  for (const auto& [n, doc] : m.mi_decl_docs) {
    std::string key = ppr::render(pprName(n, style));
    auto it = std::find(unused.begin(), unused.end(), std::make_pair(key, doc));
    if (it == unused.end()) {
      t.problem(where + "no oracle doc for " + key + " with the same text");
    } else {
      unused.erase(it);
      ++t.docs;
    }
  }
}

void checkAll(const std::vector<fs::path>& files, const char* label) {
  // An empty list, as from a package that was not found, would otherwise pass without comparing
  // anything.
  ASSERT_FALSE(files.empty());
  NameCache names;
  Tally t;
  std::atomic<std::size_t> next{0};
  {
    // The jthread destructors join at the end of this block, so everything read after it is final.
    std::vector<std::jthread> workers;
    // Between two and eight workers: 16 hardware threads give 8, and a reported 0, which the
    // standard allows for unknown, gives 2.
    unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned w = 0; w < n; ++w) {
      // scratchDir empties the directory it returns, so each worker needs a name of its own. The
      // path is captured by value because it ends with this loop pass, while the objects captured
      // by reference outlive the threads.
      fs::path cwd = hietest::scratchDir(std::string("iface-oracle-") + label + std::to_string(w));
      workers.emplace_back([&, cwd] {
        // The atomic increment hands each index to exactly one worker. With 3 files and 2 workers,
        // 0 to 2 are processed, and drawing 3 and 4 ends the two loops.
        for (std::size_t i; (i = next++) < files.size();)
          checkOne(files[i], cwd, names, t);
      });
    }
  }
  std::cout << label << ": " << t.files << " interfaces, " << t.values << " value types, "
            << t.methods << " method types, " << t.docs << " docs, " << t.warnings
            << " modules' warnings agree; " << t.withValueInfo
            << " skipped value details by position, " << t.castSkipped
            << " types with casts not compared\n";
  EXPECT_EQ(t.files, static_cast<int>(files.size()));
  // Workers finish in no fixed order; sorting keeps the report the same from run to run.
  std::sort(t.problems.begin(), t.problems.end());
  // Prints at most 250 problems; the final check still fails with the full number.
  for (std::size_t i = 0; i < std::min<std::size_t>(t.problems.size(), 250); ++i)
    ADD_FAILURE() << t.problems[i];
  EXPECT_EQ(t.problems.size(), 0u);
}

TEST(IfaceOracle, BaseAgreesWithShowIface) {
  checkAll(ifacetest::packageInterfaces("base"), "base");
}

TEST(IfaceOracle, ContainersAgreesWithShowIface) {
  checkAll(ifacetest::packageInterfaces("containers"), "containers");
}

TEST(IfaceOracle, TextAgreesWithShowIface) {
  checkAll(ifacetest::packageInterfaces("text"), "text");
}

TEST(IfaceOracle, FilepathAgreesWithShowIface) {
  checkAll(ifacetest::packageInterfaces("filepath"), "filepath");
}

TEST(IfaceOracle, FixturesAgreeWithShowIface) {
  // The order in which the directory is listed is unspecified, which does not matter here, as the
  // files are shared out among threads anyway and the problems are sorted.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(ifacetest::fixtureInterfaces()))
    if (e.path().extension() == ".hi") files.push_back(e.path());
  checkAll(files, "fixtures");
}

} // namespace
} // namespace ghc
