// Module summaries from the header.
#include "Ruvudizaraz/ODU/Core/Compile/Summary.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/HeaderScan.hpp"
#include "Ruvudizaraz/ODU/Core/Preprocessor.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "Ruvudizaraz/ODU/Import/FindImports.hpp"
#include "ghc/ModLocation.hpp"
#include "ghc/Parse.hpp"
#include "ghc/ParseLimits.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

namespace fs = std::filesystem;

bool isBootPath(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  return ext.size() >= 5 && ext.compare(ext.size() - 5, 5, "-boot") == 0;
}

// A span of the preprocessed text, in the file and at the line it was
// written at.
ghc::SrcSpan toSpan(ghc::Interner& interner, const MarkedText& marked, const std::string& file,
                    const ghc::SyntaxSpan& s) {
  PlacedSpan p = placeSpan(marked, file, s);
  return ghc::RealSrcSpan{interner.intern(p.file), p.startLine, p.startCol, p.endLine, p.endCol};
}

GHC::ImportOf importOf(ghc::Interner& interner, const MarkedText& marked, const std::string& file,
                       const ghc::ImportDecl& d) {
  return GHC::ImportOf{d.package,
                       GHC::LocatedModuleName{ghc::ModuleName{interner.intern(d.moduleName.text)},
                                              toSpan(interner, marked, file, d.moduleName.span)}};
}

// The imports GHC reads in the text: the parse's, and when the parse failed
// (a construct our grammar does not know may swallow them), those written at
// the start of a line as well, so that no import of the module goes unseen.
std::vector<ghc::ImportDecl> headerImports(const ghc::ParsedModule& parsed, std::string_view text) {
  std::vector<ghc::ImportDecl> imports = parsed.imports;
  if (!parsed.parseFailed()) return imports;
  for (auto& d : lexicalImports(text)) {
    bool known = std::any_of(imports.begin(), imports.end(), [&](const ghc::ImportDecl& i) {
      return i.moduleName.text == d.moduleName.text && i.source == d.source &&
             i.package == d.package;
    });
    if (!known) imports.push_back(std::move(d));
  }
  return imports;
}

} // namespace

// The directories imports are looked for in, as the located imports have them.
std::vector<std::string> importDirectories(const GHC::HscEnvEq& session,
                                           const ghc::DynFlags& flags) {
  if (const auto& paths = session.envImportPaths()) return {paths->begin(), paths->end()};
  return flags.effectiveImportPaths();
}

std::string locationName(const std::string& moduleName, const std::string& path) {
  if (moduleName != "Main") return moduleName;
  ghc::Fingerprint f = GHC::fingerprintString(path);
  return fmt::format("Main-{:016x}{:016x}", f.hi, f.lo);
}

std::variant<std::vector<Types::FileDiagnostic>, ModSummaryResult>
getModSummaryFromImports(const GHC::HscEnvEq& sessionEq, const std::string& path,
                         const std::optional<std::string>& text, std::stop_token stop,
                         ghc::WorkerPool* workers) {
  auto pp = preprocessor(sessionEq.hscEnv(), path, text, workers);
  if (auto* ds = std::get_if<0>(&pp)) return std::move(*ds);
  PreprocessedSource source = std::move(std::get<1>(pp));
  GHC::Compat::HscEnv& env = source.session;
  const ghc::DynFlags& flags = env.hsc_dflags;
  ghc::Interner& interner = *env.hsc_interner;

  // The in-process parser reads the header; the body's syntax errors are
  // GHC's to report, at the compile. The C preprocessor's line markers are
  // not Haskell: the parser reads the text without them.
  MarkedText marked = markLines(source.text, path);
  auto parse = ghc::parseModuleText(marked.text, stop);
  if (!parse) return std::vector<Types::FileDiagnostic>{};
  // Text nested too deep for the in-process parser: the file is refused, with
  // the reason where the nesting went too deep; the project goes on.
  if (const ghc::ParseProblem* why = ghc::refusal(*parse)) {
    ghc::SourceLines lines(marked.text);
    return GHC::diagFromString(GHC::textOf(path, lines), "parser", lsp::DiagnosticSeverity::Error,
                               toSpan(interner, marked, path, why->span), why->description);
  }
  auto parsedShared = std::make_shared<const ghc::ParsedModule>(std::move(*parse));
  const ghc::ParsedModule& parsed = *parsedShared;
  std::optional<ghc::LocatedName> name =
      parsed.header ? std::optional(parsed.header->name) : lexicalModuleName(marked.text);
  // Only a module whose first token is not `module` has no header.
  std::string moduleName = name ? name->text : "Main";
  // An import of the name the file's place gives it would find it: GHC
  // refuses the file there, at its header, and so do we (else its importers
  // would only say that the module cannot be found).
  if (name && moduleName != "Main")
    if (auto expected =
            Import::mismatchedModuleName(importDirectories(sessionEq, flags), path, moduleName)) {
      ghc::SourceLines lines(marked.text);
      return GHC::diagFromString(
          GHC::textOf(path, lines), "compiler", lsp::DiagnosticSeverity::Error,
          toSpan(interner, marked, path, name->span),
          Import::fileNameMismatchText(moduleName, *expected, flags.compilerVersion));
    }
  std::vector<ghc::ImportDecl> headerImps = headerImports(parsed, marked.text);

  std::vector<ghc::ImportDecl> imports;
  bool explicitPrelude = false;
  for (const auto& i : headerImps)
    if (i.moduleName.text == "Prelude" && !i.package) explicitPrelude = true;
  if (flags.extensionOn("ImplicitPrelude") && moduleName != "Prelude" && !explicitPrelude) {
    ghc::ImportDecl prelude;
    prelude.moduleName.text = "Prelude";
    if (name)
      prelude.span = prelude.moduleName.span = parsed.header ? parsed.header->span : name->span;
    imports.push_back(std::move(prelude));
  }
  const std::size_t implicitCount = imports.size();
  imports.insert(imports.end(), headerImps.begin(), headerImps.end());

  auto summary = std::make_shared<GHC::ModSummary>();
  std::string unit = GHC::Compat::homeUnitId_(flags);
  summary->ms_mod =
      ghc::Module{ghc::Unit{ghc::UnitKind::RealUnit, ghc::UnitId{interner.intern(unit)}, nullptr},
                  ghc::ModuleName{interner.intern(moduleName)}};
  summary->ms_hsc_src = isBootPath(path) ? GHC::HscSource::HsBootFile : GHC::HscSource::HsSrcFile;
  for (std::size_t k = 0; k < imports.size(); ++k) {
    const auto& d = imports[k];
    if (d.source) {
      summary->ms_srcimps.push_back(importOf(interner, marked, path, d));
    } else if (d.moduleName.text == "GHC.Prim") {
      summary->ms_ghc_prim_import = true;
    } else {
      GHC::ImportOf i = importOf(interner, marked, path, d);
      if (k < implicitCount && !name)
        i.name.span = ghc::UnhelpfulSpan{ghc::UnhelpfulSpanReason::UnhelpfulGenerated, {}};
      summary->ms_textual_imps.push_back(std::move(i));
    }
  }
  summary->ms_location = ghc::homeModLocation(flags, locationName(moduleName, path), path);
  summary->ms_hspp_file = path;
  summary->ms_hspp_opts = flags;
  summary->ms_hspp_buf = std::make_shared<const std::string>(std::move(source.text));
  summary->ms_hs_hash = source.fingerprint;
  summary->ms_parsed = std::move(parsedShared);
  if (text) summary->ms_editor_text = std::make_shared<const std::string>(*text);

  // Everything later steps read of the summary, except the text itself: the
  // path, the module, its imports with their packages, the header options.
  ghc::Fingerprint names = GHC::fingerprintFromPut([&](std::string& out) {
    auto put = [&](const std::string& s) {
      out += std::to_string(s.size());
      out += ':';
      out += s;
    };
    put(moduleName);
    for (const auto* list : {&summary->ms_srcimps, &summary->ms_textual_imps})
      for (const auto& i : *list) {
        put(i.name.unLoc.moduleNameFS.str());
        put(i.package ? "pkg:" + *i.package : "");
      }
    put(summary->ms_ghc_prim_import ? "prim" : "");
  });
  std::vector<ghc::Fingerprint> parts = {GHC::fingerprintString(path), names};
  for (const auto& o : source.options)
    parts.push_back(GHC::fingerprintString(o));

  ModSummaryResult r;
  r.msrModSummary = summary;
  r.msrImports = Lazy<std::vector<ghc::ImportDecl>>::ready(std::move(imports));
  r.msrFingerprint = GHC::fingerprintFingerprints(parts);
  r.msrHscEnv = GHC::updateHscEnvEq(sessionEq, std::move(source.session));
  return r;
}

std::filesystem::path ml_core_file(const ghc::ModLocation& location) {
  std::filesystem::path p = location.hiFile;
  p += ".core";
  return p;
}

ghc::ModIface shareUsages(ghc::ModIface iface,
                          const std::function<std::string(const std::string&)>& share) {
  for (auto& u : iface.mi_usages)
    if (auto* f = std::get_if<ghc::UsageFile>(&u)) f->usg_file_path = share(f->usg_file_path);
  return iface;
}

} // namespace Ruvudizaraz::ODU::Core::Compile
