// Compiler generation, settings edits, extended-interface and syntax helpers.
#include "Ruvudizaraz/ODU/GHC/Compat.hpp"

#include "ghc/EditorCopy.hpp"
#include "ghc/Process.hpp"
#include "ghc/Unlit.hpp"
#include "pretty/Show.hpp"

#include <algorithm>
#include <fstream>

namespace Ruvudizaraz::ODU::GHC {
namespace {

// The ascending union of two sets kept as vectors (sorted again, in case a
// file kept another order).
template <class T> std::vector<T> unionSorted(const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<T> out = a;
  out.insert(out.end(), b.begin(), b.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void eraseFlags(ghc::DynFlags& f, std::initializer_list<std::string_view> prefixes) {
  std::erase_if(f.generalFlags, [&](const std::string& g) {
    for (auto p : prefixes)
      if (g.rfind(p, 0) == 0) return true;
    return false;
  });
}

} // namespace

std::string_view show(GhcVersion v) {
  static constexpr std::string_view names[] = {"GHC810", "GHC90", "GHC92", "GHC94", "GHC96"};
  return names[static_cast<int>(v)];
}

std::optional<GhcVersion> ghcVersionOf(std::string_view v) {
  auto starts = [&](std::string_view p) {
    return v.substr(0, p.size()) == p && (v.size() == p.size() || v[p.size()] == '.');
  };
  if (starts("8.10")) return GhcVersion::GHC810;
  if (starts("9.0")) return GhcVersion::GHC90;
  if (starts("9.2")) return GhcVersion::GHC92;
  if (starts("9.4")) return GhcVersion::GHC94;
  if (starts("9.6")) return GhcVersion::GHC96;
  return std::nullopt;
}

std::optional<GhcVersion> ghcVersion(const ghc::GhcProbe& ghc) {
  return ghcVersionOf(ghc.version);
}

std::string ghcVersionStr(const ghc::GhcProbe& ghc) {
  return ghc.version;
}

ghc::DynFlags disableWarningsAsErrors(ghc::DynFlags flags) {
  flags.disableWarningsAsErrors();
  return flags;
}

ghc::DynFlags setUpTypedHoles(ghc::DynFlags f) {
  eraseFlags(f, {"-fmax-valid-hole-fits", "-fno-max-valid-hole-fits", "-fmax-refinement-hole-fits",
                 "-fno-max-refinement-hole-fits", "-frefinement-level-hole-fits",
                 "-fno-refinement-level-hole-fits"});
  f.generalFlags.push_back("-fno-max-valid-hole-fits");
  f.generalFlags.push_back("-fmax-refinement-hole-fits=10");
  f.generalFlags.push_back("-frefinement-level-hole-fits=1");
  f.setGeneralFlag("sort-valid-hole-fits", false);
  // sort-by-size-hole-fits keeps what the project asked for.
  f.setGeneralFlag("sort-by-subsumption-hole-fits", true);
  for (auto off :
       {"abstract-refinement-hole-fits", "unclutter-valid-hole-fits", "show-type-app-of-hole-fits",
        "show-type-app-vars-of-hole-fits", "show-docs-of-hole-fits", "show-type-of-hole-fits",
        "show-provenance-of-hole-fits", "show-hole-matches-of-hole-fits"})
    f.setGeneralFlag(off, false);
  return f;
}

ghc::DynFlags dontWriteHieFiles(ghc::DynFlags flags) {
  flags.setGeneralFlag("write-ide-info", false);
  return flags;
}

ghc::DynFlags setHieDir(std::string dir, ghc::DynFlags flags) {
  flags.setHieDir(std::move(dir));
  return flags;
}

ghc::DynFlags addIncludePathsQuote(std::string path, ghc::DynFlags flags) {
  flags.addIncludePathsQuote(std::move(path));
  return flags;
}

std::string show(const FastStringCompat& f, int prec) {
  std::string s = "FastStringCompat " + pretty::showString(f.fs.view());
  return prec >= 11 ? "(" + s + ")" : s;
}

std::vector<std::pair<ghc::SrcSpan, ghc::Name>> hieExportNames(const ghc::HieFile& hie) {
  std::vector<std::pair<ghc::SrcSpan, ghc::Name>> out;
  for (const auto& a : hie.hie_exports) {
    if (auto* one = std::get_if<ghc::Avail>(&a)) {
      out.emplace_back(one->name.nameSrcSpan, one->name);
      continue;
    }
    const auto& tc = std::get<ghc::AvailTC>(a);
    for (const auto& n : tc.pieces)
      out.emplace_back(n.nameSrcSpan, n);
    // A field's selector is a name of its own only without duplicate
    // record fields.
    for (const auto& fl : tc.fields)
      if (!fl.flIsOverloaded) out.emplace_back(fl.flSelector.nameSrcSpan, fl.flSelector);
  }
  return out;
}

ghc::HieAST mkAstNode(ghc::NodeInfo info, ghc::RealSrcSpan span, std::vector<ghc::HieAST> kids) {
  ghc::HieAST n;
  n.sourcedNodeInfo.getSourcedNodeInfo.emplace_back(ghc::NodeOrigin::GeneratedInfo,
                                                    std::move(info));
  n.nodeSpan = std::move(span);
  n.nodeChildren = std::move(kids);
  return n;
}

static std::optional<ghc::NodeInfo> infoOf(const ghc::HieAST& node, ghc::NodeOrigin o) {
  for (const auto& [origin, info] : node.sourcedNodeInfo.getSourcedNodeInfo)
    if (origin == o) return info;
  return std::nullopt;
}

std::optional<ghc::NodeInfo> sourceNodeInfo(const ghc::HieAST& node) {
  return infoOf(node, ghc::NodeOrigin::SourceInfo);
}

std::optional<ghc::NodeInfo> generatedNodeInfo(const ghc::HieAST& node) {
  return infoOf(node, ghc::NodeOrigin::GeneratedInfo);
}

ghc::RealSrcSpan combineRealSrcSpans(const ghc::RealSrcSpan& a, const ghc::RealSrcSpan& b) {
  return ghc::combineRealSrcSpans(a, b);
}

ghc::IdentifierDetails combineIdentifierDetails(const ghc::IdentifierDetails& a,
                                                const ghc::IdentifierDetails& b) {
  ghc::IdentifierDetails out;
  out.identType = a.identType ? a.identType : b.identType;
  out.identInfo = a.identInfo;
  for (const auto& c : b.identInfo)
    if (std::find(out.identInfo.begin(), out.identInfo.end(), c) == out.identInfo.end())
      out.identInfo.push_back(c);
  return out;
}

// Map union: an identifier on both sides gets both details combined, the
// accumulated first. The file's own order is the compiler's, not ours, so
// the result is sorted afresh.
static std::vector<std::pair<ghc::Identifier, ghc::IdentifierDetails>>
mergeIds(std::vector<std::pair<ghc::Identifier, ghc::IdentifierDetails>> acc,
         const std::vector<std::pair<ghc::Identifier, ghc::IdentifierDetails>>& next) {
  for (const auto& [id, details] : next) {
    auto it = std::find_if(acc.begin(), acc.end(), [&](const auto& e) { return e.first == id; });
    if (it == acc.end())
      acc.emplace_back(id, details);
    else
      it->second = combineIdentifierDetails(it->second, details);
  }
  std::stable_sort(acc.begin(), acc.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  return acc;
}

ghc::NodeInfo nodeInfoPrime(const ghc::HieAST& node) {
  ghc::NodeInfo acc;
  auto origins = node.sourcedNodeInfo.getSourcedNodeInfo;
  std::stable_sort(origins.begin(), origins.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [origin, info] : origins) {
    acc.nodeAnnotations = unionSorted(acc.nodeAnnotations, info.nodeAnnotations);
    acc.nodeType = unionSorted(acc.nodeType, info.nodeType);
    acc.nodeIdentifiers = mergeIds(acc.nodeIdentifiers, info.nodeIdentifiers);
  }
  return acc;
}

std::vector<std::pair<ghc::Identifier, ghc::IdentifierDetails>> getNodeIds(const ghc::HieAST& n) {
  return nodeInfoPrime(n).nodeIdentifiers;
}

std::set<std::pair<FastStringCompat, FastStringCompat>> nodeAnnotations(const ghc::NodeInfo& i) {
  std::set<std::pair<FastStringCompat, FastStringCompat>> out;
  for (const auto& [c, t] : i.nodeAnnotations)
    out.emplace(FastStringCompat{c}, FastStringCompat{t});
  return out;
}

bool isAnnotationInNodeInfo(const std::pair<FastStringCompat, FastStringCompat>& a,
                            const ghc::NodeInfo& i) {
  return nodeAnnotations(i).count(a) > 0;
}

std::vector<ghc::ModuleName> getDependentMods(const ghc::ModIface& iface) {
  std::vector<ghc::ModuleName> out;
  for (const auto& d : iface.mi_deps.dep_mods)
    out.push_back(d.moduleName);
  return out;
}

ghc::Fingerprint getModuleHash(const ghc::ModIface& iface) {
  return iface.mi_mod_hash;
}

bool isQualifiedImport(const ghc::ImportDecl& d) {
  return d.qualified != ghc::ImportQualified::NotQualified;
}

const std::vector<ghc::ConDecl>& extract_cons(const ghc::DataDecl& d) {
  return d.constructors;
}

ghc::Outcome<bool> runUnlit(const std::filesystem::path& input,
                            const std::filesystem::path& output) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return ghc::DriverError{"cannot read the literate source", input.string()};
  std::string text{std::istreambuf_iterator<char>(in), {}};
  ghc::UnlitResult r = ghc::unlit(text);
  if (r.error)
    return ghc::DriverError{input.string() + ":" + std::to_string(r.error->line) + ": " +
                                r.error->message,
                            input.string()};
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << ghc::linePragma(input) << r.text;
  if (!out) return ghc::DriverError{"cannot write the unlit source", output.string()};
  return true;
}

ghc::Outcome<bool> runPp(const ghc::DynFlags& flags, const std::string& sourceName,
                         const std::filesystem::path& input, const std::filesystem::path& output,
                         std::stop_token stop) {
  std::optional<std::string> program;
  std::vector<std::string> options;
  for (const auto& f : flags.preprocessorFlags) {
    if (f.rfind("-pgmF", 0) == 0)
      program = f.substr(5);
    else if (f.rfind("-optF", 0) == 0)
      options.push_back(f.substr(5));
  }
  if (!program || program->empty()) return ghc::DriverError{"no custom preprocessor (-pgmF)", {}};
  ghc::ProcessSpec spec;
  spec.argv = {*program};
  spec.argv.insert(spec.argv.end(), options.begin(), options.end());
  spec.argv.insert(spec.argv.end(), {sourceName, input.string(), output.string()});
  ghc::ProcessResult r = ghc::runProcess(spec, stop);
  if (!r.exitedWith(0))
    return ghc::DriverError{
        "the preprocessor " + ghc::describe(r.termination) + ": " + r.stderrBytes, *program};
  return true;
}

} // namespace Ruvudizaraz::ODU::GHC
