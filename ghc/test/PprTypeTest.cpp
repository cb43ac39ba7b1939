// The type printer against GHCi's `:type +v` for names of base and of the
// fixture: each name's type is read from the interface that defines it and
// rendered as a signature; GHCi's answer, with the module qualifiers it adds
// for names out of scope removed, must be the same text.
#include "ghc/PprType.hpp"

#include "HieTestSupport.hpp"
#include "IfaceTestSupport.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/KnownKey.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>

namespace ghc {
namespace {
namespace fs = std::filesystem;
using ifacetest::collapse;

// The cast matters because `std::isalnum` is undefined for negative values, which a plain `char`
// holds for non-ASCII bytes. Haskell identifiers may contain underscores and primes.
bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\'';
}

// Removes `M.N.` qualifiers in front of names: a run of capitalised
// components each followed by a dot, directly followed by a name or operator.
std::string unqualify(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // A qualifier can start only where no word is already running. The test looks at the input,
    // not at `out`: after a module prefix is skipped the previous character is a dot, so the name
    // itself is copied and not scanned again. A tick does count as a boundary, which is how
    // `'Shapes.S` becomes `'S`.
    bool boundary = i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) ||
                                s[i - 1] == '_' || s[i - 1] == '.');
    if (boundary && std::islower(static_cast<unsigned char>(s[i]))) {
      // A package qualifier, "base-4.15.1.0:" (GHC 9.0) or "base:" (9.6), in
      // front of a module.
      std::size_t j = i;
      while (j < s.size() &&
             (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '-' || s[j] == '.'))
        ++j;
      // Only a colon directly followed by a capital marks a package. For `base:Data.X` the index
      // moves to `D`, and as a colon is a boundary the next round strips the module too. An
      // ordinary word such as `forall` fails this test and is copied.
      if (j + 1 < s.size() && s[j] == ':' && std::isupper(static_cast<unsigned char>(s[j + 1]))) {
        i = j + 1;
        continue;
      }
    }
    if (boundary && std::isupper(static_cast<unsigned char>(s[i]))) {
      std::size_t j = i, lastDot = std::string::npos;
      // Each round takes one capitalised component and remembers the dot after it. For
      // `Data.Proxy.Proxy t` the dots at 4 and 10 are recorded, the last `Proxy` has none after it
      // and ends the loop, and copying resumes at 11. With an operator, as in
      // `Data.Type.Equality.:~:`, the loop ends because `:` is not a capital.
      while (j < s.size() && std::isupper(static_cast<unsigned char>(s[j]))) {
        std::size_t k = j;
        while (k < s.size() && isIdentChar(s[k]))
          ++k;
        // A dot before a space or a closing parenthesis has no name after it, so it is not taken
        // as the end of a qualifier and stays in the text.
        if (k < s.size() && s[k] == '.' && k + 1 < s.size() && s[k + 1] != ' ' && s[k + 1] != ')') {
          lastDot = k;
          j = k + 1;
        } else {
          break;
        }
      }
      if (lastDot != std::string::npos) {
        i = lastDot + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

TEST(PprTypeTest, UnqualifyStripsModulePrefixesOnly) {
  EXPECT_EQ(unqualify("Data.Proxy.Proxy t -> GHC.Types.Int"), "Proxy t -> Int");
  EXPECT_EQ(unqualify("a Data.Type.Equality.:~: a"), "a :~: a");
  EXPECT_EQ(unqualify("forall x. [x] -> Maybe x"), "forall x. [x] -> Maybe x");
  EXPECT_EQ(unqualify("Vec ('Shapes.S n1) a"), "Vec ('S n1) a");
  EXPECT_EQ(unqualify("base-4.15.1.0:Data.Typeable.Internal.Typeable a"), "Typeable a");
  EXPECT_EQ(unqualify("base:Data.Typeable.Internal.Typeable a"), "Typeable a");
}

// An empty `module` leaves the name unqualified in the question to GHCi, while the interface
// lookup uses `Shapes` in its place.
struct Case {
  std::string module; // the module that exports the name ("" for the fixture)
  std::string occ;
};

// Where each module's interface lives: the library packages and the fixture.
class Interfaces {
public:
  Interfaces() {
    for (const char* pkg : {"base", "ghc-prim", "ghc-bignum"})
      for (const auto& p : ifacetest::packageInterfaces(pkg))
        add(p);
    for (const auto& e : fs::directory_iterator(ifacetest::fixtureInterfaces()))
      if (e.path().extension() == ".hi") add(e.path());
  }

  // Gives null for a module that was not found among the interfaces. The pointer stays valid for
  // the life of this object, since inserting into a `std::map` does not move its elements.
  const ModIface* get(const std::string& module) {
    auto it = paths_.find(module);
    if (it == paths_.end()) return nullptr;
    auto c = cache_.find(module);
    if (c == cache_.end()) {
      auto r = readModIface(it->second.string(), names_);
      if (!r) return nullptr;
      c = cache_.emplace(module, std::move(r).value()).first;
    }
    return &c->second;
  }

  // The type of `occ` as exported by `module`, read where it is defined; with
  // `kind`, the kind of the type-level `occ`.
  IfaceTypePtr typeOf(const std::string& module, const std::string& occ, bool kind = false) {
    // The lookup takes two steps: the export list of `module` gives the full name, and that name's
    // own module says which interface holds the declaration. So `foldl'` asked of `Data.List` is
    // read from `Data.Foldable`. Null is returned if either interface or the export is missing.
    const ModIface* exporter = get(module);
    if (!exporter) return nullptr;
    for (const auto& a : exporter->mi_exports) {
      std::vector<Name> names;
      if (const auto* av = std::get_if<Avail>(&a))
        names.push_back(av->name);
      else {
        // A type or class export carries its constructors or methods in `pieces`, but record
        // fields are listed apart, so their selectors are added to make names like `runIdentity`
        // findable.
        const auto& tc = std::get<AvailTC>(a);
        names = tc.pieces;
        for (const auto& f : tc.fields)
          names.push_back(f.flSelector);
      }
      for (const auto& n : names) {
        // One spelling can name both a type and a constructor. `Proxy` of `Data.Proxy` is asked
        // for in both senses by the tests below: with `kind` false the constructor matches, with
        // `kind` true the type does.
        bool isType = n.nameOccName.occNameSpace == NameSpace::TcClsName;
        if (n.nameOccName.occNameFS.str() != occ || isType != kind) continue;
        const ModIface* def = get(n.nameModule->moduleName.moduleNameFS.str());
        if (!def) return nullptr;
        return kind ? ifaceTypeKind(*def, occ, names_) : ifaceValueType(*def, occ);
      }
    }
    return nullptr;
  }

private:
  void add(const fs::path& p) {
    auto m = readModIface(p.string(), names_);
    if (!m) return;
    // The module name is copied out before the interface is moved into the cache. It comes from
    // the interface itself and not from its path.
    std::string mod = m.value().mi_module.moduleName.moduleNameFS.str();
    // `emplace` keeps an existing entry, so if two interfaces have the same module name the first
    // one read stays in both maps.
    paths_.emplace(mod, p);
    cache_.emplace(mod, std::move(m).value());
  }

  // One name cache serves all interfaces read here, and the kind lookup in `typeOf` is given the
  // same one.
  NameCache names_;
  std::map<std::string, fs::path> paths_;
  std::map<std::string, ModIface> cache_;
};

// The installed compiler's version.
const std::string& ghcVersion() {
  static const std::string version = [] {
    auto r = hietest::run({"ghc", "--numeric-version"}, fs::temp_directory_path());
    return collapse(r.output);
  }();
  return version;
}

// GHCi 9.6 has no `:type +v`: its `:type` shows the specified type.
std::string typeCommand() {
  return ghcVersion() == "9.0.2" ? ":type +v" : ":type";
}

// Asks all the questions in one `ghc` process, since starting one for each would be slow. An
// answer may run over several lines, so a `==` line is printed after each to mark its end, and the
// result has one string per marker, in the order of `exprs`.
std::vector<std::string> askGhci(const std::vector<std::string>& exprs,
                                 const std::vector<std::string>& extra,
                                 const std::string& scratchName, const std::string& command) {
  fs::path dir = hietest::scratchDir(scratchName);
  // Object code goes to the scratch directory, which keeps build products out of the source tree
  // when `extra` names a source file.
  std::vector<std::string> argv = {"ghc", "-fobject-code", "-outputdir", dir.string()};
  for (const auto& e : exprs) {
    argv.push_back("-e");
    argv.push_back(command + " " + e);
    argv.push_back("-e");
    argv.push_back("putStrLn \"==\"");
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto r = hietest::run(argv, dir);
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> out;
  std::istringstream in(r.output);
  std::string line, cur;
  while (std::getline(in, line)) {
    if (line == "==") {
      // Text is gathered until the marker arrives, so anything after the last marker is dropped.
      out.push_back(collapse(cur));
      cur.clear();
    } else {
      cur += line + "\n";
    }
  }
  return out;
}

// GHCi 9.6 ticks a promoted name only where a type of that name is in its
// scope, which GHCi itself says: `:kind S` succeeds only then, in a session
// of `ghc` with these arguments. None under 9.0, which ticks every one.
std::function<bool(std::string_view)> ghciTypeScope(const std::vector<std::string>& session,
                                                    const fs::path& dir) {
  // An empty function tells the caller's options that there is no scope to consult, which is the
  // printer's default.
  if (ghcVersion() == "9.0.2") return nullptr;
  // A `std::function` may be copied, and the shared pointer lets every copy use the same answers.
  // `std::less<>` allows lookup by `string_view` without building a string.
  auto known = std::make_shared<std::map<std::string, bool, std::less<>>>();
  return [known, session, dir](std::string_view occ) {
    auto it = known->find(occ);
    if (it == known->end()) {
      std::vector<std::string> argv{"ghc"};
      argv.insert(argv.end(), session.begin(), session.end());
      argv.insert(argv.end(), {"-e", ":kind " + std::string(occ)});
      // The exit status is the answer. Failures are stored as well as successes, so a given name
      // costs one `ghc` run at most.
      it = known->emplace(std::string(occ), hietest::run(argv, dir).status == 0).first;
    }
    return it->second;
  };
}

// GHCi is asked about all cases first; then each answer is matched by index with the type read
// from the interface and printed by our printer. With `kinds` set, both sides look at the
// type-level name.
void compareWithGhci(const std::vector<Case>& cases, const std::vector<std::string>& extra,
                     const std::string& label, bool kinds = false) {
  Interfaces ifaces;
  std::vector<std::string> exprs;
  for (const auto& c : cases) {
    std::string q = c.module.empty() ? c.occ : c.module + "." + c.occ;
    // The operator test uses the bare name, because the qualified one starts with a letter. `map`
    // is sent as `GHC.Base.map`, and `++` as `(GHC.Base.++)`.
    exprs.push_back(isLexSym(c.occ) ? "(" + q + ")" : q);
  }
  auto answers = askGhci(exprs, extra, label, kinds ? ":kind" : typeCommand());
  // Answers are paired with cases by position alone, so a missing one would shift all that follow;
  // the comparison stops here instead.
  ASSERT_EQ(answers.size(), cases.size());
  PprOptions style;
  style.starIsType = true; // a GHCi session's default
  const fs::path scope = hietest::scratchDir(label + "-scope");
  std::vector<std::string> session{"-fobject-code", "-outputdir", scope.string()};
  // The scope questions must be put to a session with the same `extra` arguments as the type
  // questions, or a fixture type would seem out of scope and its tick would be judged wrongly.
  session.insert(session.end(), extra.begin(), extra.end());
  style.typeInScope = ghciTypeScope(session, scope);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string module = c.module.empty() ? "Shapes" : c.module;
    IfaceTypePtr t = ifaces.typeOf(module, c.occ, kinds);
    if (!t) {
      ADD_FAILURE() << module << "." << c.occ << " not found";
      continue;
    }
    std::string ghci = answers[i];
    // GHCi repeats the expression before the type. The first ` :: ` is the separator, and any
    // later one belongs to a kind annotation inside the type; the 4 skips the separator itself.
    auto at = ghci.find(" :: ");
    ASSERT_NE(at, std::string::npos) << ghci;
    // Only GHCi's text is unqualified, since `style` sets no qualifier and our printer then writes
    // bare names.
    EXPECT_EQ(collapse(printSigmaType(t, style)), unqualify(ghci.substr(at + 4)))
        << module << "." << c.occ;
  }
}

TEST(PprTypeTest, BaseTypesAgreeWithGhci) {
  // No file is loaded here, so every case names its module: GHCi resolves fully qualified names
  // without an import.
  compareWithGhci(
      {
          {"GHC.Base", "map"},
          {"GHC.Base", "++"},
          {"GHC.Base", "fmap"},
          {"GHC.Base", "<$"},
          {"GHC.Base", "pure"},
          {"GHC.Base", "<*>"},
          {"GHC.Base", ">>="},
          {"GHC.Base", "$"},
          {"GHC.Base", "."},
          {"GHC.Base", "id"},
          {"GHC.Base", "const"},
          {"GHC.Base", "flip"},
          {"GHC.Base", "<>"},
          {"GHC.Base", "mempty"},
          {"GHC.Base", "liftA2"},
          {"Data.Functor.Identity", "Identity"},
          {"Data.Either", "Left"},
          {"Data.Either", "either"},
          {"Data.Maybe", "maybe"},
          {"Data.Maybe", "mapMaybe"},
          {"Data.Foldable", "foldr"},
          {"Data.Foldable", "foldMap"},
          {"Data.Foldable", "traverse_"},
          {"Data.Traversable", "traverse"},
          {"GHC.List", "zipWith"},
          {"GHC.List", "lookup"},
          {"GHC.Show", "showsPrec"},
          {"GHC.Real", "fromIntegral"},
          {"GHC.Real", "realToFrac"},
          {"GHC.Num", "+"},
          {"GHC.Classes", "=="},
          {"GHC.Classes", "compare"},
          {"GHC.Err", "undefined"},
          {"GHC.Err", "error"},
          {"GHC.ST", "runST"},
          {"Data.Function", "fix"},
          {"Data.Function", "on"},
          {"Data.Functor.Identity", "runIdentity"},
          {"Data.Proxy", "Proxy"},
          {"Data.Type.Equality", "Refl"},
          {"Data.Typeable", "typeRep"},
          {"GHC.TypeLits", "natVal"},
          {"GHC.TypeLits", "symbolVal"},
          {"Control.Monad", "forM_"},
          {"Control.Exception", "catch"},
          {"GHC.Exts", "the"},
          {"Data.List", "foldl'"},
          {"Data.Functor.Const", "Const"},
          {"Control.Monad.ST", "stToIO"},
      },
      {}, "ghci-base");
}

TEST(PprTypeTest, FixtureTypesAgreeWithGhci) {
  // Passing the source file loads the fixture into the session, which lets these names be asked
  // for without a module.
  compareWithGhci(
      {
          {"", "applyAll"},
          {"", "withLen"},
          {"", "VCons"},
          {"", "If"},
          {"", "firstOf"},
          {"", "knownLen"},
          {"", "insert"},
          {"", "Origin"},
          {"", "unboxed"},
          {"", "<+>"},
          {"", "L"},
          {"", "radius"},
          {"", "nums"},
          {"", "symbols"},
          {"", "Circle"},
          {"", "convert"},
          {"", "toL"},
      },
      {(fs::path(TESSEL_SOURCE_DIR) / "test/data/iface/Shapes.hs").string()}, "ghci-fixture");
}

TEST(PprTypeTest, NamePrintingContextChoosesQualifiers) {
  Interfaces ifaces;
  IfaceTypePtr t = ifaces.typeOf("Data.Foldable", "foldMap");
  ASSERT_TRUE(t);
  PprOptions o;
  // As an editor module with `import qualified Data.Monoid as Mo` might see it.
  o.qualifier = [](const Name& n) -> std::optional<std::string> {
    // `Monoid` is defined in `GHC.Base` and gets the prefix, although the alias stands for another
    // module. `Foldable` falls through to `nullopt` and stays bare.
    if (n.nameModule->moduleName.moduleNameFS.str() == "GHC.Base") return "Mo";
    return std::nullopt;
  };
  EXPECT_EQ(printSigmaType(t, o), "(Foldable t, Mo.Monoid m) => (a -> m) -> t a -> m");
  EXPECT_EQ(printSigmaType(t), "(Foldable t, Monoid m) => (a -> m) -> t a -> m");
}

TEST(PprTypeTest, KindsAgreeWithGhci) {
  compareWithGhci({{"Data.Functor.Compose", "Compose"},
                   {"Data.Proxy", "Proxy"},
                   {"GHC.Base", "Functor"},
                   {"GHC.Base", "Monad"},
                   {"GHC.Generics", "M1"},
                   {"GHC.Generics", "Generic1"},
                   {"Data.Functor.Const", "Const"},
                   {"GHC.ST", "ST"},
                   {"Data.Functor.Identity", "Identity"},
                   {"Data.Monoid", "Ap"},
                   {"GHC.TypeLits", "KnownSymbol"},
                   {"", "Vec"},
                   {"", "Expr"},
                   {"", "Proxy'"},
                   {"", "Container"},
                   {"", "Convert"},
                   {"", "Pair"},
                   {"", "Elem"},
                   {"", "Shape"},
                   {"", "Item"}},
                  {(fs::path(TESSEL_SOURCE_DIR) / "test/data/iface/Shapes.hs").string()},
                  "ghci-kinds", true);
}

} // namespace
} // namespace ghc

namespace ghc {
namespace {

// The wired-in type constructors no interface declares: their kinds come
// from the generated known-key table.
TEST(PprTypeTest, WiredInKindsAgreeWithGhci) {
  const std::vector<std::pair<std::string, std::string>> tycons{
      {"GHC.Types", "Int"}, {"GHC.Types", "Char"},       {"GHC.Types", "Bool"},
      {"GHC.Types", "[]"},  {"GHC.Types", "Constraint"}, {"GHC.Types", "RuntimeRep"},
      {"GHC.Types", "~"},   {"GHC.Types", "Coercible"},  {"GHC.Types", "Word"},
      {"GHC.Prim", "Int#"}, {"GHC.Prim", "TYPE"}};
  // The cache starts out with the installed compiler's known keys, so that a name can be fetched
  // by its unique without reading an interface.
  NameCache names(ifacetest::installedKnownKeys());
  std::vector<std::string> exprs;
  std::vector<IfaceKind> kinds;
  for (const auto& [module, occ] : tycons) {
    // Found by module, spelling and namespace together; the namespace keeps a data constructor of
    // the same spelling from matching. It stays empty if the table has no such entry, and the
    // assertion below then stops the test.
    std::optional<Name> name;
    // 9.6 names the list type "List" (it still prints as "[]").
    for (const auto& e : knownKeyTable(ifacetest::installedKnownKeys()))
      if (e.module == module && (e.occ == occ || (occ == "[]" && e.occ == "List")) &&
          e.nameSpace == NameSpace::TcClsName)
        name = names.knownKeyName(mkUnique(e.tag, e.number));
    ASSERT_TRUE(name) << occ;
    kinds.push_back(wiredInTyConKind(*name, names));
    ASSERT_TRUE(kinds.back()) << occ;
    // `[]` is named separately so that it is also sent in parentheses, as `([])`, like an operator
    // such as `(~)`.
    exprs.push_back(isLexSym(occ) || occ == "[]" ? "(" + occ + ")" : occ);
  }
  // Hover's style: `Type`, not `*`.
  const std::vector<std::string> session{
      "-XMagicHash", "-XNoStarIsType", "-fprint-explicit-foralls", "-e", "import GHC.Types",
      "-e",          "import GHC.Prim"};
  const fs::path dir = hietest::scratchDir("ghci-wired-kinds");
  std::vector<std::string> argv{"ghc"};
  // The session arguments come first because `-e` commands run in order, and the imports must be
  // done before a `:kind` question uses their names.
  argv.insert(argv.end(), session.begin(), session.end());
  for (const auto& e : exprs) {
    argv.push_back("-e");
    argv.push_back(":kind " + e);
  }
  auto r = hietest::run(argv, dir);
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream in(r.output);
  std::vector<std::string> answers;
  for (std::string line; std::getline(in, line);)
    answers.push_back(line);
  // There are no markers in this session, so each answer has to fit on one line. A wrapped or
  // missing answer changes the count and is caught here.
  ASSERT_EQ(answers.size(), tycons.size()) << r.output;
  PprOptions style;
  style.typeInScope = ghciTypeScope(session, dir);
  for (std::size_t i = 0; i < tycons.size(); ++i) {
    auto at = answers[i].find(" :: ");
    ASSERT_NE(at, std::string::npos) << answers[i];
    // GHCi's text is compared as it stands, without `unqualify`: the imports bring the names into
    // scope, so they are printed bare.
    EXPECT_EQ(ppr::render(pprIfaceType(kinds[i], style)), answers[i].substr(at + 4))
        << tycons[i].second;
  }
  // Anything but a wired-in type constructor has none.
  Name plain = names.externalName(Module{{}, ModuleName{names.intern("M")}},
                                  OccName{NameSpace::TcClsName, names.intern("T")}, {});
  EXPECT_FALSE(wiredInTyConKind(plain, names));
}

// Promoted names with GHC 9.6's rule and without a scope: the texts are what
// GHCi 9.6's `:type` and 9.0's `:type +v` print for these types in a module
// with `data A = A; data B = C` (a type `A` in scope, none named `C`).
TEST(PprTypeTest, PromotionTicksFollowTheScope) {
  NameCache names;
  auto name = [&](const char* mod, NameSpace ns, const char* occ) {
    return names.externalName(Module{{}, ModuleName{names.intern(mod)}},
                              OccName{ns, names.intern(occ)}, UnhelpfulSpan{});
  };
  // Builds a promoted data constructor applied to `args`. The namespace and the promotion flag
  // both mark it as a constructor used in a type.
  auto con = [&](const char* mod, const char* occ, IfaceAppArgs args = {}) {
    IfaceTyCon tc{name(mod, NameSpace::DataName, occ),
                  IfaceTyConInfo{PromotionFlag::IsPromoted, IfaceNormalTyCon{}}};
    return mkIfaceType(IfaceTyConApp{tc, std::move(args)});
  };
  const IfaceTypePtr kind = mkIfaceType(
      IfaceTyConApp{IfaceTyCon{name("P", NameSpace::TcClsName, "A"), IfaceTyConInfo{}}, {}});
  const IfaceTypePtr a = con("P", "A"), c = con("P", "C"), yes = con("GHC.Types", "True");
  // Builds a promoted list from its cons cells, last item first. `list({a, a})` starts with `[]`
  // at `kind` and wraps it twice in `:`, each cell holding the kind, the item and the rest. A
  // given `tail` replaces the `[]`, leaving a list with an open end.
  auto list = [&](std::vector<IfaceTypePtr> items, IfaceTypePtr tail = nullptr) {
    IfaceTypePtr t = tail ? tail : con("GHC.Types", "[]", {{kind, ArgFlag::Specified}});
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      t = con("GHC.Types", ":",
              {{kind, ArgFlag::Specified}, {*it, ArgFlag::Required}, {t, ArgFlag::Required}});
    return t;
  };
  // A promoted pair carries the kinds of its components before the components, so there are four
  // arguments, of which only the two marked `Required` are to be printed.
  const IfaceTypePtr pair = mkIfaceType(IfaceTupleTy{TupleSort::BoxedTuple,
                                                     PromotionFlag::IsPromoted,
                                                     {{kind, ArgFlag::Specified},
                                                      {kind, ArgFlag::Specified},
                                                      {a, ArgFlag::Required},
                                                      {c, ArgFlag::Required}}});
  struct Case {
    IfaceTypePtr type;
    std::string inScope, unscoped;
  };
  // A name loses its tick only if no type of that name is in scope, so `A` keeps it and `C` does
  // not. With a scope, a list of two items drops the list tick, but an empty or one-item list
  // keeps it, since `[C]` would read as the list type. The space in `'[ 'A` keeps the second tick
  // from being read as part of a character literal. An open tail cannot be bracketed and prints
  // with `:`.
  const Case cases[] = {
      {a, "'A", "'A"},
      {c, "C", "'C"},
      {list({yes}), "'[True]", "'[ 'True]"},
      {list({}), "'[]", "'[]"},
      {list({a, a}), "['A, 'A]", "'[ 'A, 'A]"},
      {pair, "'( 'A, C)", "'( 'A, 'C)"},
      {list({list({c})}), "'[ '[C]]", "'[ '[ 'C]]"},
      {list({c, c}, mkIfaceType(IfaceTyVar{names.intern("p")})), "C : C : p", "'C : 'C : p"},
  };
  PprOptions scoped;
  // Stands in for the module described above, where `A` is a type and `C` is only a constructor.
  scoped.typeInScope = [](std::string_view occ) { return occ == "A"; };
  for (const auto& k : cases) {
    EXPECT_EQ(printSigmaType(k.type, scoped), k.inScope);
    EXPECT_EQ(printSigmaType(k.type), k.unscoped);
  }
}

TEST(PprTypeTest, NameDefinitionSites) {
  NameCache names;
  Module m{{}, ModuleName{names.intern("Data.OldList")}};
  Name real = names.externalName(m, OccName{NameSpace::VarName, names.intern("sortOn")},
                                 RealSrcSpan{names.intern("src/A.hs"), 3, 5, 3, 11});
  EXPECT_EQ(pprNameDefnLoc(real), "at src/A.hs:3:5");
  // Without a real span, an external name is placed by its module instead.
  Name external =
      names.externalName(m, OccName{NameSpace::VarName, names.intern("insert")}, UnhelpfulSpan{});
  // Whatever the server's locale, the quotes are GHC's Unicode ones.
  EXPECT_EQ(pprNameDefnLoc(external), "in \u2018Data.OldList\u2019");
  // An internal name has no module to fall back on, so the reason held in its span is printed.
  Name local = names.internalName(OccName{NameSpace::VarName, names.intern("x")},
                                  UnhelpfulSpan{UnhelpfulSpanReason::UnhelpfulGenerated, {}});
  EXPECT_EQ(pprNameDefnLoc(local), "at <generated>");
}

} // namespace
} // namespace ghc
