// Compiler generation, settings edits, extended-interface and syntax helpers.
#include "Ruvudizaraz/ODU/GHC/Compat.hpp"

#include "ghc/EditorCopy.hpp"
#include "ghc/HieQuery.hpp"
#include "ghc/Process.hpp"
#include "ghc/Unlit.hpp"
#include "pretty/Show.hpp"

#include <algorithm>
#include <fstream>

namespace Ruvudizaraz::ODU::GHC {

// Adapts the compiler layer to the types used here: it names compiler generations, returns edited
// copies of settings, and reads interface and syntax nodes mostly by forwarding to the layer. The
// settings edits take flags by value and give the changed copy back, so an edit counts only if the
// caller keeps the result. The two preprocessing phases at the end work on files instead and
// report failures as a DriverError.
std::string_view show(GhcVersion v) {
  // Indexed by the enum's value, so the order must match GhcVersion and a new generation needs its
  // name at the same place.
  static constexpr std::string_view names[] = {"GHC810", "GHC90", "GHC92", "GHC94", "GHC96"};
  return names[static_cast<int>(v)];
}

std::optional<GhcVersion> ghcVersionOf(std::string_view v) {
  auto starts = [&](std::string_view p) {
    // The prefix must end the text or be followed by a dot: "9.2" and "9.2.8" match "9.2", but
    // "9.20" does not.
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
  f.setUpTypedHoles();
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
  // Follows Haskell's show: function application binds at 10, so from 11 on, as a constructor's
  // argument, the text needs parentheses.
  return prec >= 11 ? "(" + s + ")" : s;
}

std::vector<std::pair<ghc::SrcSpan, ghc::Name>> hieExportNames(const ghc::HieFile& hie) {
  return ghc::hieExportNames(hie);
}

// The node helpers are the reader's own (ghc/HieQuery), so that the
// navigation code and these names answer alike.
ghc::HieAST mkAstNode(ghc::NodeInfo info, ghc::RealSrcSpan span, std::vector<ghc::HieAST> kids) {
  return ghc::mkAstNode(std::move(info), std::move(span), std::move(kids));
}

static std::optional<ghc::NodeInfo> copied(const ghc::NodeInfo* info) {
  // Copies the node's information, so the result stays valid after the node is gone; a null
  // pointer becomes an empty optional.
  return info ? std::optional(*info) : std::nullopt;
}

std::optional<ghc::NodeInfo> sourceNodeInfo(const ghc::HieAST& node) {
  return copied(ghc::sourceNodeInfo(node));
}

std::optional<ghc::NodeInfo> generatedNodeInfo(const ghc::HieAST& node) {
  return copied(ghc::generatedNodeInfo(node));
}

ghc::RealSrcSpan combineRealSrcSpans(const ghc::RealSrcSpan& a, const ghc::RealSrcSpan& b) {
  return ghc::combineRealSrcSpans(a, b);
}

ghc::IdentifierDetails combineIdentifierDetails(const ghc::IdentifierDetails& a,
                                                const ghc::IdentifierDetails& b) {
  return ghc::combineIdentifierDetails(a, b);
}

ghc::NodeInfo nodeInfoPrime(const ghc::HieAST& node) {
  return ghc::nodeInfoPrime(node);
}

std::vector<std::pair<ghc::Identifier, ghc::IdentifierDetails>> getNodeIds(const ghc::HieAST& n) {
  return ghc::getNodeIds(n);
}

std::set<std::pair<FastStringCompat, FastStringCompat>> nodeAnnotations(const ghc::NodeInfo& i) {
  // The set orders the pairs by first and then second string, and equal pairs collapse into one.
  std::set<std::pair<FastStringCompat, FastStringCompat>> out;
  for (const auto& [c, t] : i.nodeAnnotations)
    out.emplace(FastStringCompat{c}, FastStringCompat{t});
  return out;
}

bool isAnnotationInNodeInfo(const std::pair<FastStringCompat, FastStringCompat>& a,
                            const ghc::NodeInfo& i) {
  return ghc::isAnnotationInNodeInfo({a.first.fs, a.second.fs}, i);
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
  // Tests against the one unqualified form, so every other form counts as qualified.
  return d.qualified != ghc::ImportQualified::NotQualified;
}

const std::vector<ghc::ConDecl>& extract_cons(const ghc::DataDecl& d) {
  // The reference points into d and is valid only as long as d lives and its constructors are not
  // changed.
  return d.constructors;
}

ghc::Outcome<bool> runUnlit(const std::filesystem::path& input,
                            const std::filesystem::path& output) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return ghc::DriverError{"cannot read the literate source", input.string()};
  std::string text{std::istreambuf_iterator<char>(in), {}};
  ghc::UnlitResult r = ghc::unlit(text);
  // Checked before the output is opened, so a malformed literate source leaves an existing output
  // file alone. The text reads as path, line and message, such as "A.lhs:12: ...".
  if (r.error)
    return ghc::DriverError{input.string() + ":" + std::to_string(r.error->line) + ": " +
                                r.error->message,
                            input.string()};
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << ghc::linePragma(input) << r.text;
  // Covers both an output that could not be opened and a write that failed.
  if (!out) return ghc::DriverError{"cannot write the unlit source", output.string()};
  return true;
}

ghc::Outcome<bool> runPp(const ghc::DynFlags& flags, const std::string& sourceName,
                         const std::filesystem::path& input, const std::filesystem::path& output,
                         std::stop_token stop) {
  std::optional<std::string> program;
  std::vector<std::string> options;
  for (const auto& f : flags.preprocessorFlags) {
    // rfind from position 0 can match only at the start, so this is a prefix test. Both prefixes
    // are five characters long: "-pgmFfoo" gives "foo". A later -pgmF replaces an earlier one,
    // while the -optF options add up in order.
    if (f.rfind("-pgmF", 0) == 0)
      program = f.substr(5);
    else if (f.rfind("-optF", 0) == 0)
      options.push_back(f.substr(5));
  }
  // A bare "-pgmF" gives an empty name and is treated like no preprocessor at all.
  if (!program || program->empty()) return ghc::DriverError{"no custom preprocessor (-pgmF)", {}};
  ghc::ProcessSpec spec;
  spec.argv = {*program};
  spec.argv.insert(spec.argv.end(), options.begin(), options.end());
  spec.argv.insert(spec.argv.end(), {sourceName, input.string(), output.string()});
  ghc::ProcessResult r = ghc::runProcess(spec, stop);
  // Only exit code 0 is success. The preprocessor's error output goes into the message on failure
  // and is dropped otherwise.
  if (!r.exitedWith(0))
    return ghc::DriverError{
        "the preprocessor " + ghc::describe(r.termination) + ": " + r.stderrBytes, *program};
  return true;
}

} // namespace Ruvudizaraz::ODU::GHC
