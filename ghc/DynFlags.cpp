// Parsing and rendering GHC command lines; see DynFlags.hpp.
#include "ghc/DynFlags.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <openssl/evp.h>

namespace ghc {
namespace {

// Turns a GHC command line into a DynFlags value, answers questions about it, edits it and writes
// it back as argv. parse sorts each word into one group of fields, and render emits the groups in
// a fixed order, so order survives within a group but not between groups. Flag tables at the top
// drive parse, render and takesSeparateArgument, which keeps the three in step. fingerprint hashes
// what render returns, so an edit that reorders a list changes it too. The setters therefore leave
// a list untouched when it already says what is asked.
bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Flags of ours whose argument is the next word.
struct SepArg {
  // The word is matched whole, and the member pointer lets one loop in parse and one in render
  // serve all of these fields.
  std::string_view flag;
  std::optional<std::string> DynFlags::*field;
};

// render walks this table in order, so moving a row changes the rendered argv and with it the
// fingerprint. A row added here is at once parsed, rendered and known to takesSeparateArgument.
const SepArg kDirFlags[] = {
    {"-hidir", &DynFlags::hiDir},
    {"-hiedir", &DynFlags::hieDir},
    {"-odir", &DynFlags::objectDir},
    {"-tmpdir", &DynFlags::tmpDir},
    {"-stubdir", &DynFlags::stubDir},
    {"-dumpdir", &DynFlags::dumpDir},
    {"-hisuf", &DynFlags::hiSuffix},
    {"-hiesuf", &DynFlags::hieSuffix},
    {"-osuf", &DynFlags::objectSuffix},
    {"-dynhisuf", &DynFlags::dynHiSuffix},
    {"-dynosuf", &DynFlags::dynObjectSuffix},
    {"-this-unit-id", &DynFlags::thisUnitId},
};

// HideAllPackages and DistrustAll have no row because they take no argument; parse and render
// handle them by hand.
const std::pair<std::string_view, PackageFlag::Kind> kPackageFlags[] = {
    {"-package", PackageFlag::Kind::Package},
    {"-package-id", PackageFlag::Kind::PackageId},
    {"-hide-package", PackageFlag::Kind::HidePackage},
    {"-ignore-package", PackageFlag::Kind::IgnorePackage},
    {"-trust", PackageFlag::Kind::Trust},
    {"-distrust", PackageFlag::Kind::Distrust},
};

// NoUser has two spellings. render takes the first row whose kind matches, so
// "-no-user-package-conf" comes back as "-no-user-package-db"; the order of those two rows decides
// which spelling is written.
const std::pair<std::string_view, PackageDbFlag::Kind> kDbFlags[] = {
    {"-clear-package-db", PackageDbFlag::Kind::Clear},
    {"-no-user-package-db", PackageDbFlag::Kind::NoUser},
    {"-no-user-package-conf", PackageDbFlag::Kind::NoUser},
    {"-no-global-package-db", PackageDbFlag::Kind::NoGlobal},
    {"-user-package-db", PackageDbFlag::Kind::User},
    {"-global-package-db", PackageDbFlag::Kind::Global},
};

// Other flags of GHC whose argument is the next word: kept together in
// `other`.
constexpr std::array<std::string_view, 17> kOtherSepArgs = {"-o",
                                                            "-ohi",
                                                            "-x",
                                                            "-main-is",
                                                            "-package-env",
                                                            "-hcsuf",
                                                            "-instantiated-with",
                                                            "-this-component-id",
                                                            "-package-name",
                                                            "-framework",
                                                            "-framework-path",
                                                            "-e",
                                                            "-ghci-script",
                                                            "-dep-suffix",
                                                            "-dep-makefile",
                                                            "-plugin-package",
                                                            "-plugin-package-id"};

// Preprocessor flags that take their argument attached or as the next word.
constexpr std::array<std::string_view, 3> kPreprocessorSepArgs = {"-pgmF", "-optF", "-optP"};

// These names arrive with the same -X prefix as extensions but choose a whole default set, so
// parse keeps them in `language` instead of `extensions`.
bool isLanguage(std::string_view name) {
  return name == "Haskell98" || name == "Haskell2010" || name == "GHC2021";
}

// "NoX" switches X off; "NondecreasingIndentation" is an extension of its
// own, hence the capital after "No".
bool isNegated(std::string_view name) {
  return name.size() > 2 && startsWith(name, "No") &&
         std::isupper(static_cast<unsigned char>(name[2]));
}

// Gives both spellings of an extension one key: "NoCPP" and "CPP" yield "CPP", while
// "NondecreasingIndentation" comes back whole.
std::string_view extensionBase(std::string_view name) {
  return isNegated(name) ? name.substr(2) : name;
}

} // namespace

// The tests run from special to general and the first match takes the word, so their order
// matters. A word that no test claims lands in `other`, which is how unknown flags and targets
// survive a round trip.
DynFlags DynFlags::parse(const std::vector<std::string>& argv, const GhcProbe& ghc) {
  DynFlags f;
  f.compilerVersion = ghc.version;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Taking the argument advances i, so the loop does not read that word again as a flag. `a` is
    // bound to the element and not to the index, so it still names the flag afterwards. When the
    // flag is the last word, i stays put and nothing is returned.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 < argv.size()) return argv[++i];
      return std::nullopt;
    };
    // An -X name this GHC does not support fails the test and falls through to `other`, still
    // rendered as it was given.
    if (startsWith(a, "-X") && ghc.supportsExtension(a.substr(2))) {
      std::string name = a.substr(2);
      // The last language given wins, as there is one slot for it; render puts it ahead of the
      // extensions.
      if (isLanguage(name))
        f.language = name;
      else
        f.extensions.push_back(name);
      continue;
    }
    // "-Wl," introduces linker options, not a warning, so such a word is left to fall through to
    // `other`.
    if (a == "-w" || (startsWith(a, "-W") && a != "-W" && !startsWith(a, "-Wl,")) ||
        startsWith(a, "-fwarn-") || startsWith(a, "-fno-warn-") || a == "-W") {
      f.warningFlags.push_back(a);
      continue;
    }
    if (startsWith(a, "-O")) {
      f.generalFlags.push_back(a);
      continue;
    }
    if (startsWith(a, "-f")) {
      // The value is cut off before the lookup, since the flag is looked up by its bare name:
      // "-frefinement-level-hole-fits=1" is looked up as "-frefinement-level-hole-fits". The whole
      // word is what gets stored. An -f word GHC does not list falls through to the later tests.
      std::string base = a.substr(0, a.find('='));
      if (ghc.hasOption(base)) {
        f.generalFlags.push_back(a);
        continue;
      }
    }
    // Drops the directories collected so far but not later ones: "-ia -i -ib" leaves just b, with
    // the default "." gone.
    if (a == "-i") {
      f.importPathsCleared = true;
      f.importPaths.clear();
      continue;
    }
    // Long flags such as "-ignore-package" also begin with -i. The lookup keeps those GHC lists
    // from being read as a directory named "gnore-package".
    if (startsWith(a, "-i") && !ghc.hasOption(a)) {
      std::string_view dirs = std::string_view(a).substr(2);
      std::size_t start = 0;
      // Splits at colons and drops empty pieces, so "-ia::b" adds a and b. The bound is <= because
      // a trailing colon leaves start equal to the size, where substr still yields an empty piece.
      while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        std::string_view d =
            dirs.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (!d.empty()) f.importPaths.emplace_back(d);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
      }
      continue;
    }
    // The separate form has to be tested before the attached one, whose prefix test would also
    // match a bare "-optP" and store an empty option. Both forms store the bare option, and render
    // writes it attached.
    if (a == "-optP") {
      if (auto v = next()) f.optP.push_back(*v);
      continue;
    }
    if (startsWith(a, "-optP")) {
      f.optP.push_back(a.substr(5));
      continue;
    }
    // Here the flag and its argument stay two neighbouring words, since preprocessorFlags is
    // rendered as it stands. The attached forms are caught by the prefix tests further down.
    if (a == "-pgmF" || a == "-optF") {
      f.preprocessorFlags.push_back(a);
      if (auto v = next()) f.preprocessorFlags.push_back(*v);
      continue;
    }
    if (a == "-cpp" || a == "-F" || startsWith(a, "-D") || startsWith(a, "-U") ||
        startsWith(a, "-I") || startsWith(a, "-pgmF") || startsWith(a, "-optF")) {
      f.preprocessorFlags.push_back(a);
      continue;
    }
    if (a == "-outputdir") {
      // One flag fills five fields and is not remembered itself: "-outputdir out" renders as
      // -hidir, -hiedir, -odir, -stubdir and -dumpdir, each followed by out. A later "-odir obj"
      // overrides just its own field. tmpDir is not touched.
      if (auto d = next()) f.hiDir = f.hieDir = f.objectDir = f.stubDir = f.dumpDir = *d;
      continue;
    }
    // Both spellings become Kind::Path, which render writes as "-package-db".
    if (a == "-package-db" || a == "-package-conf") {
      if (auto d = next()) f.packageDbs.push_back({PackageDbFlag::Kind::Path, *d});
      continue;
    }
    // A `continue` inside the table loops would continue those loops and not the one over argv, so
    // a match is noted here and acted on after the last table.
    bool done = false;
    for (auto [flag, kind] : kDbFlags)
      if (a == flag) {
        f.packageDbs.push_back({kind, {}});
        done = true;
      }
    if (a == "-hide-all-packages") {
      f.packageFlags.push_back({PackageFlag::Kind::HideAllPackages, {}});
      done = true;
    } else if (a == "-distrust-all-packages") {
      f.packageFlags.push_back({PackageFlag::Kind::DistrustAll, {}});
      done = true;
    }
    for (auto [flag, kind] : kPackageFlags)
      if (!done && a == flag) {
        if (auto p = next()) f.packageFlags.push_back({kind, *p});
        done = true;
      }
    for (const auto& d : kDirFlags)
      if (!done && a == d.flag) {
        if (auto v = next()) f.*(d.field) = *v;
        done = true;
      }
    if (done) continue;
    f.other.push_back(a);
    // The argument is stored right behind its flag, so that "-o" and its file name stay together
    // and the name is not parsed as a flag of its own.
    if (std::find(kOtherSepArgs.begin(), kOtherSepArgs.end(), a) != kOtherSepArgs.end())
      if (auto v = next()) f.other.push_back(*v);
  }
  return f;
}

// Matches whole words: "-optP" takes the next word, "-optPfoo" carries its argument already. The
// three flags spelled out here are the ones parse handles outside the tables; one added there by
// hand must be added here too.
bool takesSeparateArgument(std::string_view flag) {
  // The tables have different row types, so each caller passes a function that picks the flag name
  // out of a row.
  auto in = [flag](const auto& table, auto key) {
    return std::any_of(std::begin(table), std::end(table),
                       [&](const auto& e) { return key(e) == flag; });
  };
  auto self = [](std::string_view f) { return f; };
  return flag == "-outputdir" || flag == "-package-db" || flag == "-package-conf" ||
         in(kDirFlags, [](const SepArg& d) { return d.flag; }) ||
         in(kPackageFlags, [](const auto& p) { return p.first; }) || in(kOtherSepArgs, self) ||
         in(kPreprocessorSepArgs, self);
}

std::vector<std::string> DynFlags::render() const {
  std::vector<std::string> out;
  // compilerVersion is left out on purpose of this list, so two values that differ in nothing else
  // render, and fingerprint, alike.
  if (language) out.push_back("-X" + *language);
  for (const auto& e : extensions)
    out.push_back("-X" + e);
  out.insert(out.end(), warningFlags.begin(), warningFlags.end());
  out.insert(out.end(), generalFlags.begin(), generalFlags.end());
  // Must come before the directories, because a bare -i clears the ones given ahead of it.
  if (importPathsCleared) out.push_back("-i");
  for (const auto& d : importPaths)
    out.push_back("-i" + d);
  for (const auto& db : packageDbs) {
    if (db.kind == PackageDbFlag::Kind::Path) {
      out.push_back("-package-db");
      out.push_back(db.path);
      continue;
    }
    for (auto [flag, kind] : kDbFlags)
      if (kind == db.kind) {
        out.emplace_back(flag);
        // Without the break NoUser would be written twice, once for each spelling in the table.
        break;
      }
  }
  for (const auto& p : packageFlags) {
    if (p.kind == PackageFlag::Kind::HideAllPackages) {
      out.push_back("-hide-all-packages");
      continue;
    }
    if (p.kind == PackageFlag::Kind::DistrustAll) {
      out.push_back("-distrust-all-packages");
      continue;
    }
    for (auto [flag, kind] : kPackageFlags)
      if (kind == p.kind) {
        out.emplace_back(flag);
        out.push_back(p.argument);
        break;
      }
  }
  for (const auto& d : kDirFlags)
    if (this->*(d.field)) {
      out.emplace_back(d.flag);
      out.push_back(*(this->*(d.field)));
    }
  // These come ahead of the plain optP entries. Parsing the result puts them into optP as
  // "-iquote<dir>", not back into quoteIncludes.
  for (const auto& q : quoteIncludes)
    out.push_back("-optP-iquote" + q);
  for (const auto& o : optP)
    out.push_back("-optP" + o);
  out.insert(out.end(), preprocessorFlags.begin(), preprocessorFlags.end());
  out.insert(out.end(), other.begin(), other.end());
  return out;
}

std::string DynFlags::fingerprint() const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  for (const auto& arg : render()) {
    std::uint64_t n = arg.size();
    // The length is written lowest byte first by shifting, so the digest does not depend on the
    // host's byte order: a length of 258 gives the bytes 2, 1 and six zeros.
    unsigned char len[8];
    for (int k = 0; k < 8; ++k)
      len[k] = static_cast<unsigned char>(n >> (8 * k));
    EVP_DigestUpdate(ctx, len, sizeof len);
    EVP_DigestUpdate(ctx, arg.data(), arg.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // SHA-1 yields 20 bytes, so the result has 40 characters, the high half of each byte first.
  for (unsigned int k = 0; k < size; ++k) {
    out.push_back(hex[digest[k] >> 4]);
    out.push_back(hex[digest[k] & 15]);
  }
  return out;
}

// Both tables are built on the first call and live until the program ends, so the returned
// reference stays valid.
const std::vector<std::array<std::string_view, 3>>&
extensionFacts(std::string_view compilerVersion) {
  static const std::vector<std::array<std::string_view, 3>> facts9002 = {
#include "ghc/DynFlagsExtensions.inc"
  };
  static const std::vector<std::array<std::string_view, 3>> facts9066 = {
#include "ghc/DynFlagsExtensions9066.inc"
  };
  return compilerVersion == "9.6.6" ? facts9066 : facts9002;
}

std::set<std::string> DynFlags::enabledExtensions() const {
  std::set<std::string> on;
  std::string_view lang = language ? std::string_view(*language) : "default";
  const auto& facts = extensionFacts(compilerVersion);
  // The default rows go in as they are; implications are followed just for what the flags below
  // switch on.
  for (const auto& f : facts)
    if (f[0] == lang) on.insert(std::string(f[1]));
  // Switching on applies the implications (later table entries first, as
  // GHC folds them); switching off implies nothing.
  auto set = [&](auto& self, std::string_view ext, int depth) -> void {
    // Stops the recursion if the implications form a cycle.
    if (depth > 16) return;
    if (isNegated(ext)) {
      on.erase(std::string(ext.substr(2)));
      return;
    }
    on.insert(std::string(ext));
    // The implied name may itself be "NoX", in which case the recursive call erases X instead of
    // inserting it.
    for (auto it = facts.rbegin(); it != facts.rend(); ++it)
      if ((*it)[0] == "implies" && (*it)[1] == ext) self(self, (*it)[2], depth + 1);
  };
  // Applied before the -X flags wherever "-cpp" stood on the command line, so a NoCPP among the
  // extensions still switches it off.
  if (std::find(preprocessorFlags.begin(), preprocessorFlags.end(), "-cpp") !=
      preprocessorFlags.end())
    set(set, "CPP", 0);
  for (const auto& e : extensions) {
    // Safe Haskell modes share the -X spelling but are no extension.
    if (e == "Safe" || e == "Trustworthy" || e == "Unsafe") continue;
    set(set, e, 0);
  }
  return on;
}

bool DynFlags::extensionOn(std::string_view name) const {
  return enabledExtensions().count(std::string(name)) > 0;
}

// Reads the explicit flags and no defaults: a flag nobody mentioned counts as off, and "-fx=3"
// does not match the name "x".
bool DynFlags::generalFlagOn(std::string_view name) const {
  bool on = false;
  for (const auto& g : generalFlags) {
    std::string_view v = g;
    // substr(2) throws on a shorter string, so entries need at least two characters; those from
    // parse begin with -O or -f. This test comes first so that the name "no-code" finds
    // "-fno-code" switched on, while the name "code" finds it off.
    if (v.substr(2) == name && startsWith(v, "-f"))
      on = true;
    else if (startsWith(v, "-fno-") && v.substr(5) == name)
      on = false;
  }
  return on;
}

// Looks at the two global switches alone; "-Werror=tabs" makes one warning fatal and does not
// count here.
bool DynFlags::warningsAreErrors() const {
  bool on = false;
  for (const auto& w : warningFlags) {
    if (w == "-Werror")
      on = true;
    else if (w == "-Wwarn")
      on = false;
  }
  return on;
}

std::vector<std::string> DynFlags::effectiveImportPaths() const {
  std::vector<std::string> out;
  if (!importPathsCleared) out.push_back(".");
  out.insert(out.end(), importPaths.begin(), importPaths.end());
  return out;
}

// `on` alone decides the direction, so a name given as "NoCPP" is treated as "CPP". Unless exactly
// one entry concerns the extension and already says what is wanted, all its entries go and one is
// appended: {"CPP", "GADTs", "NoCPP"} switched on becomes {"GADTs", "CPP"}.
void DynFlags::setExtension(std::string_view name, bool on) {
  std::string base(extensionBase(name));
  std::string want = on ? base : "No" + base;
  if (std::count_if(extensions.begin(), extensions.end(),
                    [&](const std::string& e) { return extensionBase(e) == base; }) == 1 &&
      std::find(extensions.begin(), extensions.end(), want) != extensions.end())
    return; // already so: keep the order, and with it the fingerprint
  std::erase_if(extensions, [&](const std::string& e) { return extensionBase(e) == base; });
  extensions.push_back(on ? base : "No" + base);
}

// Works like setExtension, on the pair "-fX" and "-fno-X". Entries with a value, such as "-fX=3",
// match neither spelling and stay.
void DynFlags::setGeneralFlag(std::string_view name, bool on) {
  std::string yes = "-f" + std::string(name), no = "-fno-" + std::string(name);
  if (std::count_if(generalFlags.begin(), generalFlags.end(),
                    [&](const std::string& g) { return g == yes || g == no; }) == 1 &&
      std::find(generalFlags.begin(), generalFlags.end(), on ? yes : no) != generalFlags.end())
    return; // already so: keep the order, and with it the fingerprint
  std::erase_if(generalFlags, [&](const std::string& g) { return g == yes || g == no; });
  generalFlags.push_back(on ? yes : no);
}

// The cleared mark makes `dirs` the complete list: an empty one leaves no search path at all, not
// even ".".
void DynFlags::setImportPaths(std::vector<std::string> dirs) {
  importPathsCleared = true;
  importPaths = std::move(dirs);
}

// Repeated calls end up in reverse: adding a and then b renders b before a.
void DynFlags::addOptP(std::string option) {
  optP.insert(optP.begin(), std::move(option));
}

// As with addOptP, the directory added last comes first, and so is searched first.
void DynFlags::addIncludePathsQuote(std::string dir) {
  quoteIncludes.insert(quoteIncludes.begin(), std::move(dir));
}

void DynFlags::disableWarningsAsErrors() {
  std::vector<std::string> kept;
  for (const auto& w : warningFlags) {
    if (w == "-Werror") continue;
    // "-Werror=" has eight characters, so "-Werror=tabs" becomes "-Wtabs" in the same place. The
    // "-Wno-error" forms are dropped, since no fatal warning is left for them to soften.
    if (startsWith(w, "-Werror="))
      kept.push_back("-W" + w.substr(8));
    else if (startsWith(w, "-Wno-error"))
      continue;
    else
      kept.push_back(w);
  }
  warningFlags = std::move(kept);
}

} // namespace ghc

namespace ghc {

void DynFlags::setUpTypedHoles() {
  static constexpr std::string_view kBounds[] = {"max-valid-hole-fits", "max-refinement-hole-fits",
                                                 "refinement-level-hole-fits"};
  auto isBound = [](const std::string& g) {
    std::string_view v = g;
    // "-fno-" is tested first because "-f" matches it as well. Both "-fno-max-valid-hole-fits" and
    // "-fmax-valid-hole-fits=5" reduce to "max-valid-hole-fits"; "-O2" loses nothing and matches
    // no bound.
    v.remove_prefix(startsWith(v, "-fno-") ? 5 : startsWith(v, "-f") ? 2 : 0);
    v = v.substr(0, v.find('='));
    return std::find(std::begin(kBounds), std::end(kBounds), v) != std::end(kBounds);
  };
  const std::vector<std::string> wanted = {"-fno-max-valid-hole-fits",
                                           "-fmax-refinement-hole-fits=10",
                                           "-frefinement-level-hole-fits=1"};
  std::vector<std::string> present;
  // Collected in list order, so the comparison with `wanted` also notices duplicates, other values
  // and a different order.
  std::copy_if(generalFlags.begin(), generalFlags.end(), std::back_inserter(present), isBound);
  // Left alone when already so, so that the edit is idempotent (the
  // fingerprint names cache directories).
  if (present != wanted) {
    // All old bounds go before the new ones are appended, so no earlier value is left beside them.
    std::erase_if(generalFlags, isBound);
    generalFlags.insert(generalFlags.end(), wanted.begin(), wanted.end());
  }
  // GHC's typed-hole flag group in enumeration order, after show-valid:
  // sorting is left to subsumption; by-size keeps what it was.
  setGeneralFlag("sort-valid-hole-fits", false);
  // setGeneralFlag skips a flag that is already right, so a second run of this whole method
  // changes nothing.
  setGeneralFlag("sort-by-subsumption-hole-fits", true);
  for (const char* off :
       {"abstract-refinement-hole-fits", "unclutter-valid-hole-fits", "show-type-app-of-hole-fits",
        "show-type-app-vars-of-hole-fits", "show-docs-of-hole-fits", "show-type-of-hole-fits",
        "show-provenance-of-hole-fits", "show-hole-matches-of-hole-fits"})
    setGeneralFlag(off, false);
}

} // namespace ghc
