// The compile step and the typecheck around it.
#include "Ruvudizaraz/ODU/Core/Compile/Typecheck.hpp"

#include "Control/Concurrent/Strict.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/CompileMemo.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Parse.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/TypecheckSignatures.hpp"
#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"
#include "ghc/Cpp.hpp"
#include "ghc/EditorCopy.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/Name.hpp"
#include "ghc/ProcessGhc.hpp"
#include "ghc/Worker.hpp"
#include "vesk-graph/Types.hpp"

#include <algorithm>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

namespace fs = std::filesystem;
using GHC::Compat::HscEnv;

constexpr std::string_view kDeferredReasons[] = {"Opt_WarnDeferredTypeErrors", "Opt_WarnTypedHoles",
                                                 "Opt_WarnDeferredOutOfScopeVariables"};

// Unused code: the editor greys it out.
constexpr std::string_view kUnnecessary[] = {
    "Opt_WarnUnusedTopBinds",      "Opt_WarnUnusedLocalBinds",      "Opt_WarnUnusedPatternBinds",
    "Opt_WarnUnusedImports",       "Opt_WarnUnusedMatches",         "Opt_WarnUnusedTypePatterns",
    "Opt_WarnUnusedForalls",       "Opt_WarnUnusedRecordWildcards", "Opt_WarnInaccessibleCode",
    "Opt_WarnWarningsDeprecations"};

template <std::size_t N> bool among(const std::string_view (&xs)[N], std::string_view x) {
  return std::find(std::begin(xs), std::end(xs), x) != std::end(xs);
}

GHC::GhcException programError(std::string text) {
  return GHC::GhcException{GHC::ghcexception::ProgramError{std::move(text)}};
}

void addTag(lsp::Diagnostic& d, lsp::DiagnosticTag t) {
  if (!d.tags) d.tags.emplace();
  d.tags->insert(d.tags->begin(), t);
}

bool runsSplices(const ghc::DynFlags& f) {
  return f.extensionOn("TemplateHaskell") || f.extensionOn("QuasiQuotes");
}

// A run that ended because its task was cancelled is not the module's
// failure: the cancellation goes on to the caller.
void throwIfCancelled(const std::stop_token& stop, const ghc::GhcRun& run) {
  if (stop.stop_requested() ||
      std::holds_alternative<ghc::termination::Cancelled>(run.process.termination))
    throw vesk::graph::Cancelled();
}

std::string ghcExecutable(const HscEnv& session) {
  return GHC::Compat::ghcProgram(session);
}

// The command line after the program name, the source last.
std::vector<std::string> compileArguments(const HscEnv& session, const ghc::DynFlags& flags,
                                          const std::vector<std::string>& extra,
                                          const fs::path& source) {
  return GHC::Compat::oneShotArguments(session, flags, extra, source);
}

ghc::GhcRun runCompile(const HscEnv& session, const ghc::DynFlags& flags,
                       const std::vector<std::string>& extra, const fs::path& source,
                       const CompileOptions& o) {
  ghc::ProcessSpec spec;
  spec.argv = {ghcExecutable(session)};
  for (auto& a : compileArguments(session, flags, extra, source))
    spec.argv.push_back(std::move(a));
  // Splices that run home code need that code loaded afresh, which a warm
  // session's linker would not do: those compiles stay plain.
  ghc::GhcRun run = o.workers && session.hsc_ghc && !runsSplices(flags)
                        ? ghc::decodeGhcRun(spec, o.workers->run(spec, session.hsc_ghc->libdir,
                                                                 session.hsc_ghc->globalPackageDb(),
                                                                 o.stop, o.slots))
                        : ghc::runGhc(spec, o.stop, o.slots);
  throwIfCancelled(o.stop, run);
  return run;
}

// `iface` when the caller has read the published interface already.
std::shared_ptr<const CompileResult> readCompileOutputs(const CompileOutputs& published,
                                                        std::shared_ptr<ghc::NameCache> cache,
                                                        std::optional<std::string> sourceHash,
                                                        std::optional<ghc::ModIface> iface = {}) {
  auto result = std::make_shared<CompileResult>();
  result->names = cache;
  ghc::NameCache& names = *cache;
  result->sourceHash = std::move(sourceHash);
  result->hiFile = published.hiFile;
  result->hieFile = published.hieFile;
  result->objectFile = published.objFile;
  result->dynObjectFile = published.dynObjFile;
  if (result->hiFile && !iface)
    if (auto read = ghc::readModIface(result->hiFile->string(), names))
      iface = std::move(read).value();
  if (iface) {
    for (const auto& u : iface->mi_usages)
      if (auto* f = std::get_if<ghc::UsageFile>(&u))
        result->dependentFiles.push_back(f->usg_file_path);
    result->iface = std::make_shared<const ghc::ModIface>(std::move(*iface));
  }
  if (result->hieFile) {
    auto hie = ghc::readHieFile(result->hieFile->string(), names);
    if (hie)
      result->hie = std::make_shared<const ghc::HieFile>(std::move(hie.value().hie_file_result));
  }
  return result;
}

} // namespace

bool isParseError(std::string_view message) {
  return message.rfind("parse error", 0) == 0 || message.rfind("lexical error", 0) == 0 ||
         message.find("\nparse error") != std::string_view::npos;
}

ghc::DynFlags compileFlags(ghc::DynFlags settings) {
  std::erase_if(settings.warningFlags, [](const std::string& w) { return isBlankedSwitch(w); });
  return settings;
}

ghc::DynFlags addDeferralFlags(ghc::DynFlags flags) {
  for (auto g : {"defer-type-errors", "defer-typed-holes", "defer-out-of-scope-variables"})
    flags.setGeneralFlag(g, true);
  for (auto w : {"-Wdeferred-type-errors", "-Wtyped-holes", "-Wdeferred-out-of-scope-variables"})
    flags.warningFlags.push_back(w);
  return flags;
}

CompileStep compileModule(const HscEnv& session, const GHC::ModSummary& summary,
                          const CompileOptions& o) {
  CompileStep step;
  const fs::path realPath = summary.ms_location.hsFile.value_or(fs::path(summary.ms_hspp_file));
  const bool literate = ghc::isLiterate(realPath);
  std::optional<std::string> original;
  if (summary.ms_editor_text)
    original = *summary.ms_editor_text;
  else if (!literate)
    original = readFileBytes(realPath);
  BlankedHeader blanked;
  if (original && !literate) blanked = blankHeaderWarningFlags(*original);
  step.headerFatal = blanked.fatal;

  const ghc::DynFlags& settings = summary.ms_hspp_opts;
  fs::path scratchRoot =
      settings.hiDir ? fs::path(*settings.hiDir) : summary.ms_location.hiFile.parent_path();
  if (scratchRoot.empty()) scratchRoot = fs::temp_directory_path();
  auto scratch = CompileScratch::create(scratchRoot);
  if (!scratch) {
    step.outcome = programError(scratch.error().message + ": " + scratch.error().path);
    return step;
  }
  const fs::path& dir = scratch->path();

  // Editor text, and text whose header switches were blanked, compile from
  // a copy that names the real file in its LINE pragma.
  std::optional<ghc::EditorCopy> copy;
  if (summary.ms_editor_text || blanked.changed) {
    auto c = ghc::EditorCopy::create(realPath, blanked.changed ? blanked.text : *original, dir);
    if (!c) {
      step.outcome = programError(c.error().message + ": " + c.error().path);
      return step;
    }
    copy.emplace(std::move(c).value());
  }
  const fs::path source = copy ? copy->path() : realPath;

  ghc::DynFlags flags = compileFlags(settings);
  for (const auto& w : forcedSignatureFlags())
    flags.warningFlags.push_back(w);
  // One-shot mode finds a home module's interface on the import path and
  // then reads it from -hidir: the cache's interface directory is both.
  if (flags.hiDir) flags.importPaths.push_back(*flags.hiDir);
  // The compile sees the text the editor's preprocessing saw.
  flags.addOptP("-D__TESSEL__");
  // The copy lives elsewhere: #include "..." still looks next to the real file.
  if (copy) flags.addIncludePathsQuote(realPath.parent_path().string());
  flags.hieDir = (dir / "hie").string();
  flags = GHC::Compat::setBackend(
      o.objectCode ? GHC::Compat::Backend::NCG : GHC::Compat::Backend::NoBackend, std::move(flags));

  CompileOutputs out;
  out.hiFile = dir / "out.hi";
  fs::path hie = dir / "hie" / ghc::moduleNameSlashes(summary.ms_mod.moduleName.moduleNameFS.str());
  // GHC names a boot module's extended interface with the boot suffix.
  hie += "." + flags.hieSuffix.value_or("hie") +
         (summary.ms_hsc_src == GHC::HscSource::HsBootFile ? "-boot" : "");
  out.hieFile = hie;
  std::vector<std::string> extra = {"-fwrite-interface", "-fwrite-ide-info", "-haddock", "-ohi",
                                    out.hiFile->string()};
  if (o.objectCode) {
    out.objFile = dir / "out.o";
    extra.insert(extra.end(), {"-o", out.objFile->string()});
  }

  std::shared_ptr<ghc::NameCache> names =
      o.nameCache ? o.nameCache : std::make_shared<ghc::NameCache>();
  // What GHC reads as the module: the copy's text, else the file's.
  std::optional<std::string> compiledText =
      copy ? std::optional(blanked.changed ? blanked.text : *original)
           : (original ? original : readFileBytes(realPath));
  std::optional<std::string> sourceHash;
  if (original || compiledText) sourceHash = md5Hex(original ? *original : *compiledText);
  std::optional<CompileInputs> memo;
  std::optional<std::string> memoKey;
  if (compiledText) memoKey = memoText(*compiledText, settings, summary.ms_hspp_buf.get());
  if (memoKey) {
    ghc::DynFlags keyFlags = flags;
    keyFlags.hieDir.reset(); // a scratch place
    std::vector<std::string> keyExtra = {"-fwrite-interface", "-fwrite-ide-info", "-haddock"};
    std::vector<std::string> imports;
    for (const auto& imp : summary.ms_textual_imps)
      imports.push_back(imp.name.unLoc.moduleNameFS.str());
    const std::vector<std::string> ordinary = imports;
    std::vector<std::string> bootOnly;
    for (const auto& imp : summary.ms_srcimps) {
      imports.push_back(imp.name.unLoc.moduleNameFS.str());
      if (std::find(ordinary.begin(), ordinary.end(), imports.back()) == ordinary.end())
        bootOnly.push_back(imports.back());
    }
    std::string program = ghcExecutable(session);
    if (session.hsc_ghc) program += " " + session.hsc_ghc->version;
    memo = compileInputs(
        program,
        compileArguments(session, keyFlags, keyExtra,
                         copy ? fs::path("<editor copy of " + realPath.string() + ">") : realPath),
        *memoKey, o.objectCode, std::move(imports));
    memo->bootImports = std::move(bootOnly);
  }
  std::optional<fs::path> copyPath;
  if (copy) copyPath = copy->path();
  const ghc::UnitState* units =
      session.hsc_unit_env ? session.hsc_unit_env->ue_units.get() : nullptr;
  // Spans mapped back to the real file, the messages logged when asked. A
  // run that ends in a source error or a compiler exception makes that the
  // step's outcome and answers true.
  // The forced signature warnings are kept whole and logged as the module's
  // own switches would have them, once the exports they depend on are known.
  auto showSignatures = [&](const ghc::ModIface* iface) {
    std::optional<ExportedNames> exports;
    if (iface) exports = exportedNames(*iface);
    GHC::Compat::logMessages(session.hsc_logger, *session.hsc_interner,
                             asOwnSignatureWarnings(settings, step.missingSignatures, exports));
  };
  auto failed = [&](ghc::GhcRun run, bool logThem) {
    if (copy) copy->fixSpans(run.messages);
    auto forced =
        std::stable_partition(run.messages.begin(), run.messages.end(),
                              [](const ghc::GhcMessage& m) { return !isSignatureWarning(m); });
    if (logThem)
      step.missingSignatures.assign(std::make_move_iterator(forced),
                                    std::make_move_iterator(run.messages.end()));
    run.messages.erase(forced, run.messages.end());
    if (logThem) GHC::Compat::logMessages(session.hsc_logger, *session.hsc_interner, run.messages);
    auto classified = GHC::classifyRun(*session.hsc_interner, std::move(run));
    if (auto* e = std::get_if<GHC::SourceError>(&classified)) {
      if (logThem) showSignatures(nullptr);
      step.outcome = std::move(*e);
      return true;
    }
    if (auto* e = std::get_if<GHC::GhcException>(&classified)) {
      if (logThem) showSignatures(nullptr);
      step.outcome = std::move(*e);
      return true;
    }
    return false;
  };

  const std::string moduleName = summary.ms_mod.moduleName.moduleNameFS.str();
  auto explain = [&](const std::string& why) {
    if (o.explain) o.explain("Compiling " + moduleName + " (" + realPath.string() + "): " + why);
  };
  if (!memo)
    explain(compiledText ? "not replayable: a -F preprocessor runs, or the C preprocessor's "
                           "output is not at hand"
                         : "not replayable: the source cannot be read");
  if (memo) {
    auto reused = reusableCompile(summary.ms_location, settings, *memo, units, *names, copyPath);
    if (auto* why = std::get_if<std::string>(&reused)) explain("not replayed: " + *why);
    if (auto* stored = std::get_if<ReusedCompile>(&reused)) {
      ghc::ProcessSpec spec;
      spec.argv = {ghcExecutable(session)};
      if (failed(ghc::decodeGhcRun(spec, std::move(stored->run)), true)) return step;
      CompileOutputs at;
      at.hiFile = summary.ms_location.hiFile;
      at.hieFile = summary.ms_location.hieFile;
      if (o.objectCode) {
        at.objFile = summary.ms_location.objFile;
        at.dynObjFile = summary.ms_location.dynObjFile;
      }
      step.outcome = readCompileOutputs(at, names, sourceHash, std::move(stored->iface));
      showSignatures(std::get<std::shared_ptr<const CompileResult>>(step.outcome)->iface.get());
      return step;
    }
  }

  ghc::GhcRun first = runCompile(session, flags, extra, source, o);
  ghc::ProcessResult firstRun = first.process;
  if (failed(std::move(first), true)) return step;

  if (o.objectCode) {
    // GHC 9.0 writes both ways' interfaces to one -ohi path under
    // -dynamic-too, so the dynamic way is a run of its own. Its messages
    // repeat the first run's and are not logged again.
    out.dynHiFile = dir / "out.dyn_hi";
    out.dynObjFile = dir / "out.dyn_o";
    std::vector<std::string> dyn = {"-dynamic",
                                    "-hisuf",
                                    "dyn_hi",
                                    "-osuf",
                                    "dyn_o",
                                    "-fwrite-interface",
                                    "-fno-write-ide-info",
                                    "-ohi",
                                    out.dynHiFile->string(),
                                    "-o",
                                    out.dynObjFile->string()};
    if (failed(runCompile(session, flags, dyn, source, o), false)) return step;
  }

  auto published = publishCompileOutputs(out, summary.ms_location);
  if (!published) {
    step.outcome = programError(published.error().message + ": " + published.error().path);
    return step;
  }

  step.outcome = readCompileOutputs(*published, names, sourceHash);
  const auto& compiled = std::get<std::shared_ptr<const CompileResult>>(step.outcome);
  showSignatures(compiled->iface.get());
  // Remembered only when the file GHC read is still the text hashed.
  if (memo && compiled->iface && (copy || readFileBytes(realPath) == compiledText))
    if (auto why = rememberCompile(summary.ms_location, *memo, units, *compiled->iface, firstRun,
                                   copyPath))
      explain("no memo kept: " + *why);
  return step;
}

std::pair<bool, Types::FileDiagnostic> processWarning(const ghc::DynFlags& moduleSettings,
                                                      const FatalWarnings& headerFatal,
                                                      const GHC::CapturedWarning& warning) {
  const auto& [reason, diag] = warning;
  Types::FileDiagnostic d = diag;
  const auto* flagged =
      reason ? std::get_if<GHC::Compat::reason::WarningWithFlag>(&*reason) : nullptr;
  std::optional<std::string> name;
  if (flagged)
    if (auto n = ghc::warningFlagName(flagged->flag)) name = std::string(*n);
  if (flagged) {
    if (flagged->flag == "Opt_WarnWarningsDeprecations")
      addTag(d.diagnostic, lsp::DiagnosticTag::Deprecated);
    else if (among(kUnnecessary, flagged->flag))
      addTag(d.diagnostic, lsp::DiagnosticTag::Unnecessary);
  }
  const bool deferred = flagged && among(kDeferredReasons, flagged->flag);
  // A deferred error is never hidden: a module's -w must not turn a type
  // error into nothing at all.
  if (name && !deferred && warningSwitchedOff(moduleSettings, *name))
    d.visibility = Types::ShowDiagnostic::HideDiag;
  if (deferred) return {true, promoteWarningToError(std::move(d))};
  if (headerFatal.fatal(name)) return {false, promoteWarningToError(std::move(d))};
  return {false, std::move(d)};
}

std::pair<std::vector<Types::FileDiagnostic>, std::optional<TcModuleResult>>
typecheckModule(Types::IdeDefer defer, const HscEnv& session, const TypecheckHelpers& helpers,
                const ParsedModule& parsed) {
  const GHC::ModSummary& ms = *parsed.pm_mod_summary;
  const ghc::DynFlags& own = ms.ms_hspp_opts;
  ghc::DynFlags flags = defer.value ? addDeferralFlags(own) : own;
  GHC::ModSummary typechecked = ms;
  typechecked.ms_hspp_opts = flags;

  // Splices run home code through GHC's loader, which needs the home
  // dependencies' object files: have them compiled first.
  ModuleEnv<std::string> runtimeModules;
  if (runsSplices(own) && helpers.getLinkables) {
    std::vector<Types::NormalizedFilePath> files;
    for (const auto& [unit, hpt] : session.hsc_HUG)
      for (const auto& [name, info] : hpt)
        if (info.hm_src == ghc::HscSource::HsSrcFile && !info.hm_source_file.empty())
          files.push_back(Types::toNormalizedFilePathPrime(info.hm_source_file.string()));
    if (!files.empty())
      for (auto& l : helpers.getLinkables(files))
        runtimeModules.insert_or_assign(l.linkableHomeMod.hm_module, l.linkableHash);
  }

  const std::string realPath = ms.ms_location.hsFile.value_or(fs::path(ms.ms_hspp_file)).string();
  std::vector<std::pair<std::string, std::string>> texts;
  if (ms.ms_editor_text) texts.emplace_back(realPath, *ms.ms_editor_text);
  CompileOptions options{helpers.objectCode, helpers.stop,    helpers.slots,
                         helpers.nameCache,  helpers.workers, helpers.explain};
  auto [captured, step] = GHC::withWarnings(
      std::string(sourceTypecheck),
      [&](const GHC::EnvTransformer& capture) {
        return compileModule(capture(GHC::Compat::hscSetFlags(flags, session)), typechecked,
                             options);
      },
      texts);

  std::vector<Types::FileDiagnostic> diagnostics;
  bool deferred = false;
  for (const auto& w : captured) {
    // Errors are reported with the failure they caused, below.
    if (w.second.diagnostic.severity == lsp::DiagnosticSeverity::Error) continue;
    auto [isDeferred, d] = processWarning(own, step.headerFatal, w);
    deferred = deferred || isDeferred;
    diagnostics.push_back(std::move(d));
  }
  GHC::DiskTexts disk;
  for (auto& [file, text] : texts)
    disk.setText(file, text);
  if (auto* e = std::get_if<GHC::SourceError>(&step.outcome)) {
    std::vector<GHC::MsgEnvelope> errors;
    for (const auto& m : e->srcErrorMessages)
      if (m.errMsgSeverity == GHC::Severity::SevError) errors.push_back(m);
    auto ds = GHC::diagFromErrMsgs(disk.asTextOf(), std::string(sourceTypecheck), flags, errors);
    // Our parser never fails: GHC's syntax errors are the module's parse
    // errors, and they say so.
    for (auto& d : ds)
      if (isParseError(d.diagnostic.message)) d.diagnostic.source = std::string(sourceParser);
    diagnostics.insert(diagnostics.end(), ds.begin(), ds.end());
    return {std::move(diagnostics), std::nullopt};
  }
  if (auto* e = std::get_if<GHC::GhcException>(&step.outcome)) {
    auto ds = GHC::diagFromGhcException(std::string(sourceTypecheck), flags, *e);
    diagnostics.insert(diagnostics.end(), ds.begin(), ds.end());
    return {std::move(diagnostics), std::nullopt};
  }
  auto compiled = std::make_shared<CompileResult>(
      *std::get<std::shared_ptr<const CompileResult>>(step.outcome));
  compiled->diagnostics = diagnostics;
  compiled->deferredErrors = deferred;
  for (const auto& m : step.missingSignatures)
    compiled->missingSignatures.push_back(GHC::diagFromText(
        disk.asTextOf(), std::string(sourceTypecheck), lsp::DiagnosticSeverity::Warning,
        GHC::toSrcSpan(*session.hsc_interner, m.span), m.text));

  TcModuleResult r;
  r.tmrParsed = Lazy<ParsedModule>::ready(
      ParsedModule{std::make_shared<const GHC::ModSummary>(std::move(typechecked)),
                   parsed.pm_parsed_source, parsed.pm_extra_src_files});
  r.tmrRenamed = Lazy<std::shared_ptr<const ghc::HieFile>>::ready(compiled->hie);
  r.tmrTypechecked = Lazy<std::shared_ptr<const CompileResult>>::ready(compiled);
  r.tmrDeferredError = deferred;
  r.tmrRuntimeModules = std::move(runtimeModules);
  return {std::move(diagnostics), std::move(r)};
}

} // namespace Ruvudizaraz::ODU::Core::Compile
