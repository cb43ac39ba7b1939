// The compile step and the typecheck around it.
#include "Ruvudizaraz/ODU/Core/Compile/Typecheck.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/CompileMemo.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/LaterHie.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Parse.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/TypecheckSignatures.hpp"
#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"
#include "ghc/Cpp.hpp"
#include "ghc/EditorCopy.hpp"
#include "ghc/FileStamp.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/Name.hpp"
#include "ghc/ProcessGhc.hpp"
#include "ghc/Worker.hpp"
#include "process/JobSlots.hpp"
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

// With `later`, a worker may answer before the extended interface is
// written (`later` says when it is); `plainOut` is then told the command
// line that writes everything as a plain process.
ghc::GhcRun runCompile(const HscEnv& session, const ghc::DynFlags& flags,
                       const std::vector<std::string>& extra, const fs::path& source,
                       const CompileOptions& o,
                       const std::shared_ptr<ghc::LaterOutputs>& later = nullptr,
                       ghc::ProcessSpec* plainOut = nullptr, const std::string& affinity = {}) {
  ghc::ProcessSpec spec;
  spec.argv = {ghcExecutable(session)};
  for (auto& a : compileArguments(session, flags, extra, source))
    spec.argv.push_back(std::move(a));
  // In a plain ghc process a splice's output would land among GHC's
  // messages on its standard output: there splices run in an interpreter
  // process of their own. A worker keeps user code's output apart itself.
  ghc::ProcessSpec plain = spec;
  if (runsSplices(flags) && session.hsc_ghc) {
    auto interpreter = ghc::spliceInterpreterArguments(session.hsc_ghc->libdir);
    plain.argv.insert(plain.argv.end() - 1, interpreter.begin(), interpreter.end());
  }
  // The slot is held for the whole compile, a worker's or a plain run's.
  if (o.slots && !o.slots->acquire(o.stop, o.priority)) throw vesk::graph::Cancelled();
  process::SlotHold hold(o.slots);
  // Splices run on workers too: a worker unloads the home code a compile
  // loaded before the next one.
  if (plainOut) *plainOut = plain;
  ghc::ProcessSpec asked = spec;
  if (later) asked.argv.insert(asked.argv.begin() + 1, std::string(ghc::kHieLaterArgument));
  ghc::GhcRun run = o.workers && session.hsc_ghc
                        ? ghc::decodeGhcRun(spec, o.workers->run(asked, *session.hsc_ghc, o.stop,
                                                                 nullptr, &plain, later, affinity))
                        : ghc::runGhc(plain, o.stop, nullptr);
  if (later && !(o.workers && session.hsc_ghc)) later->settle(true);
  throwIfCancelled(o.stop, run);
  return run;
}

// The published extended interface as read once: its bytes serve the
// result and their hash the memo.
struct HieRead {
  std::vector<std::uint8_t> bytes;
  std::string md5;
};

std::optional<HieRead> readHie(const fs::path& file) {
  auto bytes = ghc::readFileBytes(file.string());
  if (!bytes) return std::nullopt;
  HieRead r{std::move(bytes).value(), {}};
  r.md5 = md5Hex(std::string_view(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()));
  return r;
}

// `iface` and `hie` when the caller has read the published files already;
// `hieMd5` is told the hash of the extended interface read.
std::shared_ptr<const CompileResult>
readCompileOutputs(const CompileOutputs& published, std::shared_ptr<ghc::NameCache> cache,
                   std::optional<std::string> sourceHash, std::optional<ghc::ModIface> iface = {},
                   std::optional<HieRead> hie = {}, std::optional<std::string>* hieMd5 = nullptr) {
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
      if (auto* f = std::get_if<ghc::UsageFile>(&u); f && !inCompileScratch(f->usg_file_path))
        result->dependentFiles.push_back(f->usg_file_path);
    result->iface = std::make_shared<const ghc::ModIface>(std::move(*iface));
  }
  if (result->hieFile && !hie) hie = readHie(*result->hieFile);
  if (result->hieFile && hie) {
    if (hieMd5) *hieMd5 = hie->md5;
    result->hie = std::make_shared<const ghc::CompactHie>(result->hieFile->string(),
                                                          std::move(hie->bytes), cache);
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

namespace {

// The module's text as GHC will read it, in the compile's scratch place.
// Members are destroyed in reverse: the copy inside the scratch goes first.
struct PreparedSource {
  fs::path realPath;
  // The editor's or the file's text; none for a literate file on disk.
  std::optional<std::string> original;
  BlankedHeader blanked;
  // Shared with an extended interface still being written there.
  std::shared_ptr<CompileScratch> scratch;
  // Editor text, and text whose header switches were blanked, compile from
  // a copy that names the real file in its LINE pragma.
  std::shared_ptr<ghc::EditorCopy> copy;
  fs::path source; // what GHC is given: the copy, else the real file
  // What GHC reads as the module: the copy's text, else the file's.
  std::optional<std::string> compiledText;
  std::optional<std::string> sourceHash; // of the user's text
  // The file's state before it was read (when GHC reads the file itself):
  // the same after the compile, the file GHC read is the text hashed.
  std::optional<std::string> readStamp;
};

// One-shot GHC reads the boot interface of the module it compiles beside
// that module's -ohi output ("out.hi-boot"), once an interface it loads
// names the module's boot types: the published ones are put there. A
// module whose boot file is gone has none, as under ghc --make.
void placeOwnBootInterfaces(const GHC::ModSummary& summary, const PreparedSource& p) {
  std::error_code ec;
  fs::path bootSource = p.realPath;
  bootSource += "-boot";
  if (!fs::exists(bootSource, ec)) return;
  const std::pair<fs::path, const char*> ways[] = {
      {summary.ms_location.hiFile, "out.hi-boot"},
      {summary.ms_location.dynHiFile, "out.dyn_hi-boot"}};
  for (const auto& [hi, name] : ways) {
    fs::path published = hi;
    published += "-boot";
    // Hard links share the bytes; a copy serves across file systems.
    fs::create_hard_link(published, p.scratch->path() / name, ec);
    if (ec) fs::copy_file(published, p.scratch->path() / name, ec);
  }
}

std::variant<PreparedSource, GHC::GhcException> prepareSource(const GHC::ModSummary& summary) {
  PreparedSource p;
  p.realPath = summary.ms_location.hsFile.value_or(fs::path(summary.ms_hspp_file));
  const bool literate = ghc::isLiterate(p.realPath);
  if (!summary.ms_editor_text) p.readStamp = ghc::fileStamp(p.realPath);
  if (summary.ms_editor_text)
    p.original = *summary.ms_editor_text;
  else if (!literate)
    p.original = readFileBytes(p.realPath);
  const ghc::DynFlags& settings = summary.ms_hspp_opts;
  if (p.original && !literate) {
    p.blanked = blankHeaderWarningFlags(*p.original);
    // The header GHC applies is the C preprocessor's output's.
    if (settings.extensionOn("CPP") && summary.ms_hspp_buf)
      p.blanked.fatal = blankHeaderWarningFlags(*summary.ms_hspp_buf).fatal;
  }

  fs::path scratchRoot =
      settings.hiDir ? fs::path(*settings.hiDir) : summary.ms_location.hiFile.parent_path();
  if (scratchRoot.empty()) scratchRoot = fs::temp_directory_path();
  auto scratch = CompileScratch::create(scratchRoot);
  if (!scratch) return programError(scratch.error().message + ": " + scratch.error().path);
  p.scratch = std::make_shared<CompileScratch>(std::move(scratch).value());
  if (summary.ms_hsc_src == GHC::HscSource::HsSrcFile) placeOwnBootInterfaces(summary, p);

  if (summary.ms_editor_text || p.blanked.changed) {
    auto c = ghc::EditorCopy::create(p.realPath, p.blanked.changed ? p.blanked.text : *p.original,
                                     p.scratch->path(), settings.extensionOn("CPP"));
    if (!c) return programError(c.error().message + ": " + c.error().path);
    p.copy = std::make_shared<ghc::EditorCopy>(std::move(c).value());
  }
  p.source = p.copy ? p.copy->path() : p.realPath;
  p.compiledText = p.copy ? std::optional(p.blanked.changed ? p.blanked.text : *p.original)
                          : (p.original ? p.original : readFileBytes(p.realPath));
  if (p.original || p.compiledText)
    p.sourceHash = md5Hex(p.original ? *p.original : *p.compiledText);
  return p;
}

// The settings and the output arguments of the compile's first run.
struct CompileCommand {
  ghc::DynFlags flags;
  CompileOutputs out;
  std::vector<std::string> extra;
  // Object code of both ways comes from this one run (-dynamic-too), not
  // from a second, dynamic one.
  bool bothWays = false;
};

// Object code of both ways in one run. GHC 9.0 writes both interfaces of
// -dynamic-too to the one -ohi path, so the outputs are named by -hidir and
// -odir with their suffixes instead: the scratch directory, in which the
// cache's interfaces are linked, as one-shot mode reads an import's
// interface from under -hidir.
bool compileBothWays(CompileCommand& c, const GHC::ModSummary& summary, const fs::path& dir) {
  if (!c.flags.hiDir) return false;
  ghc::DynFlags at = c.flags;
  at.hiDir = at.objectDir = dir.string();
  ghc::ModLocation out =
      ghc::mkHomeModLocation(at, summary.ms_mod.moduleName.moduleNameFS.str(), fs::path("M.hs"));
  if (summary.ms_hsc_src == GHC::HscSource::HsBootFile)
    out = ghc::addBootSuffixLocnOut(std::move(out), at.compilerVersion);
  if (!linkInterfaces(*c.flags.hiDir, dir, c.flags, {out.hiFile, out.dynHiFile})) return false;
  // The home code the module's splices run is loaded from there too.
  if (c.flags.objectDir &&
      !linkObjectFiles(*c.flags.objectDir, dir, c.flags, {out.objFile, out.dynObjFile}))
    return false;
  c.flags.hiDir = c.flags.objectDir = dir.string();
  c.out.hiFile = out.hiFile;
  c.out.dynHiFile = out.dynHiFile;
  c.out.objFile = out.objFile;
  c.out.dynObjFile = out.dynObjFile;
  c.extra = {"-fwrite-interface", "-fwrite-ide-info", "-haddock", "-ddump-timings", "-dynamic-too"};
  c.bothWays = true;
  return true;
}

CompileCommand compileCommand(const GHC::ModSummary& summary, const PreparedSource& p,
                              bool objectCode) {
  CompileCommand c;
  c.flags = compileFlags(summary.ms_hspp_opts);
  for (const auto& w : forcedSignatureFlags())
    c.flags.warningFlags.push_back(w);
  // One-shot mode finds a home module's interface on the import path and
  // then reads it from -hidir: the cache's interface directory is both.
  if (c.flags.hiDir) c.flags.importPaths.push_back(*c.flags.hiDir);
  // The compile sees the text the editor's preprocessing saw.
  c.flags.addOptP("-D__TESSEL__");
  // The copy lives elsewhere: #include "..." still looks next to the real file.
  if (p.copy) c.flags.addIncludePathsQuote(p.realPath.parent_path().string());
  const fs::path& dir = p.scratch->path();
  c.flags.hieDir = (dir / "hie").string();
  c.flags = GHC::Compat::setBackend(
      objectCode ? GHC::Compat::Backend::NCG : GHC::Compat::Backend::NoBackend, std::move(c.flags));

  c.out.hiFile = dir / "out.hi";
  fs::path hie = dir / "hie" / ghc::moduleNameSlashes(summary.ms_mod.moduleName.moduleNameFS.str());
  // GHC names a boot module's extended interface with the boot suffix.
  hie += "." + c.flags.hieSuffix.value_or("hie") +
         (summary.ms_hsc_src == GHC::HscSource::HsBootFile ? "-boot" : "");
  c.out.hieFile = hie;
  if (objectCode && compileBothWays(c, summary, dir)) return c;
  // -ddump-timings marks the phases, which tell where a failure happened.
  c.extra = {"-fwrite-interface",   "-fwrite-ide-info", "-haddock", "-ddump-timings", "-ohi",
             c.out.hiFile->string()};
  if (objectCode) {
    c.out.objFile = dir / "out.o";
    c.extra.insert(c.extra.end(), {"-o", c.out.objFile->string()});
  }
  return c;
}

// What a memo of this compile is keyed by; none when it cannot be named.
std::optional<CompileInputs> memoKey(const HscEnv& session, const GHC::ModSummary& summary,
                                     const PreparedSource& p, const CompileCommand& c,
                                     bool objectCode) {
  if (!p.compiledText) return std::nullopt;
  auto text = memoText(*p.compiledText, summary.ms_hspp_opts, summary.ms_hspp_buf.get());
  if (!text) return std::nullopt;
  ghc::DynFlags keyFlags = c.flags;
  keyFlags.hieDir.reset(); // a scratch place
  // Outputs of both ways go to the scratch place too.
  keyFlags.hiDir = summary.ms_hspp_opts.hiDir;
  keyFlags.objectDir = summary.ms_hspp_opts.objectDir;
  std::vector<std::string> keyExtra = {"-fwrite-interface", "-fwrite-ide-info", "-haddock",
                                       "-ddump-timings"};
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
  CompileInputs memo = compileInputs(
      program,
      compileArguments(session, keyFlags, keyExtra,
                       p.copy ? fs::path("<editor copy of " + p.realPath.string() + ">")
                              : p.realPath),
      *text, objectCode, std::move(imports));
  memo.bootImports = std::move(bootOnly);
  memo.runsSplices = runsSplices(c.flags);
  return memo;
}

// Spans mapped back to the real file, the forced signature warnings set
// apart (kept when `keep`) and the other messages added to the step's when
// `keep`. A run that ends in a source error or a compiler exception makes
// that the step's outcome and answers it.
std::optional<GHC::CompilerResult<ghc::GhcRun>> takeRun(CompileStep& step, const HscEnv& session,
                                                        const PreparedSource& p, ghc::GhcRun run,
                                                        bool keep) {
  if (p.copy) p.copy->fixSpans(run.messages);
  nameHomeUnitAsGiven(run.messages, session.hsc_dflags.thisUnitId.value_or(""));
  step.lastPhase = takePhaseMarks(run.messages);
  auto forced =
      std::stable_partition(run.messages.begin(), run.messages.end(),
                            [](const ghc::GhcMessage& m) { return !isSignatureWarning(m); });
  if (keep) {
    step.missingSignatures.assign(std::make_move_iterator(forced),
                                  std::make_move_iterator(run.messages.end()));
    step.messages.insert(step.messages.end(), run.messages.begin(), forced);
  }
  run.messages.erase(forced, run.messages.end());
  auto classified = GHC::classifyRun(*session.hsc_interner, std::move(run));
  if (auto* e = std::get_if<GHC::SourceError>(&classified)) {
    step.outcome = std::move(*e);
    return classified;
  }
  if (auto* e = std::get_if<GHC::GhcException>(&classified)) {
    step.outcome = std::move(*e);
    return classified;
  }
  return std::nullopt;
}

// The forced signature warnings as the module's own switches would have
// them, once the exports they depend on are known.
void addOwnSignatureWarnings(CompileStep& step, const ghc::DynFlags& settings,
                             const ghc::ModIface* iface) {
  std::optional<ExportedNames> exports;
  if (iface) exports = exportedNames(*iface);
  for (auto& m : asOwnSignatureWarnings(settings, step.missingSignatures, exports))
    step.messages.push_back(std::move(m));
}

// Replays a remembered compile into the step; false when there was none to
// replay (why is explained).
bool replayCompile(CompileStep& step, const HscEnv& session, const GHC::ModSummary& summary,
                   const PreparedSource& p, const CompileInputs& memo, const CompileOptions& o,
                   const std::shared_ptr<ghc::NameCache>& cache,
                   const std::function<void(const std::string&)>& explain) {
  const ghc::UnitState* units =
      session.hsc_unit_env ? session.hsc_unit_env->ue_units.get() : nullptr;
  std::optional<fs::path> copyPath;
  if (p.copy) copyPath = p.copy->path();
  auto reused =
      reusableCompile(summary.ms_location, summary.ms_hspp_opts, memo, units, *cache, copyPath);
  if (auto* why = std::get_if<std::string>(&reused)) {
    explain("not replayed: " + *why);
    return false;
  }
  auto& stored = std::get<ReusedCompile>(reused);
  ghc::ProcessSpec spec;
  spec.argv = {ghcExecutable(session)};
  if (takeRun(step, session, p, ghc::decodeGhcRun(spec, std::move(stored.run)), true)) {
    addOwnSignatureWarnings(step, summary.ms_hspp_opts, nullptr);
    return true;
  }
  if (!stored.iface) {
    // A remembered failure that replays as a success: the memo is not ours.
    step.messages.clear();
    step.missingSignatures.clear();
    explain("not replayed: the remembered failure does not replay as one");
    return false;
  }
  CompileOutputs at;
  at.hiFile = summary.ms_location.hiFile;
  at.hieFile = summary.ms_location.hieFile;
  if (o.objectCode) {
    at.objFile = summary.ms_location.objFile;
    at.dynObjFile = summary.ms_location.dynObjFile;
  }
  std::optional<HieRead> hie;
  if (stored.hie) hie = HieRead{std::move(*stored.hie), {}};
  step.outcome =
      readCompileOutputs(at, cache, p.sourceHash, std::move(stored.iface), std::move(hie));
  addOwnSignatureWarnings(
      step, summary.ms_hspp_opts,
      std::get<std::shared_ptr<const CompileResult>>(step.outcome)->iface.get());
  return true;
}

// Runs GHC (once, or twice for object code when the cache has no interface
// directory to name outputs by), publishes the outputs and remembers the
// compile.
void runAndPublish(CompileStep& step, const HscEnv& session, const GHC::ModSummary& summary,
                   const PreparedSource& p, CompileCommand& c,
                   const std::optional<CompileInputs>& memo, const CompileOptions& o,
                   const std::shared_ptr<ghc::NameCache>& cache,
                   const std::function<void(const std::string&)>& explain) {
  const ghc::DynFlags& settings = summary.ms_hspp_opts;
  const ghc::UnitState* units =
      session.hsc_unit_env ? session.hsc_unit_env->ue_units.get() : nullptr;
  std::optional<fs::path> copyPath;
  if (p.copy) copyPath = p.copy->path();
  // Remembered only when the file GHC read is still the text hashed.
  auto stillRead = [&] {
    return p.copy || (p.readStamp && ghc::fileStamp(p.realPath) == p.readStamp);
  };

  // On a worker the compile answers before its extended interface is
  // written, which then follows; a boot file's is written with it.
  std::shared_ptr<ghc::LaterOutputs> later;
  if (o.workers && o.laterHies && session.hsc_ghc && c.out.hieFile &&
      summary.ms_hsc_src == GHC::HscSource::HsSrcFile)
    later = std::make_shared<ghc::LaterOutputs>();
  // The source copy and scratch place outlive this step while the worker
  // still writes there (a failed or cancelled step does not wait for it).
  auto place = std::make_shared<
      std::pair<std::shared_ptr<CompileScratch>, std::shared_ptr<ghc::EditorCopy>>>(p.scratch,
                                                                                    p.copy);
  if (later) later->holdUntilSettled(place);
  ghc::ProcessSpec plainCompile;
  ghc::GhcRun first =
      runCompile(session, c.flags, c.extra, p.source, o, later, &plainCompile, p.realPath.string());
  ghc::ProcessResult firstRun = first.process;
  if (auto failure = takeRun(step, session, p, std::move(first), true)) {
    addOwnSignatureWarnings(step, settings, nullptr);
    // A source error is a result of the compile's inputs like any other;
    // a crash or a command-line fault is not remembered.
    if (memo && std::holds_alternative<GHC::SourceError>(*failure) && stillRead())
      if (auto why = rememberFailedCompile(summary.ms_location, settings, *memo, units, *cache,
                                           firstRun, copyPath))
        explain("no memo kept: " + *why);
    return;
  }

  if (o.objectCode && !c.bothWays) {
    // Its messages repeat the first run's and are not kept again.
    c.out.dynHiFile = p.scratch->path() / "out.dyn_hi";
    c.out.dynObjFile = p.scratch->path() / "out.dyn_o";
    std::vector<std::string> dyn = {"-dynamic",
                                    "-hisuf",
                                    "dyn_hi",
                                    "-osuf",
                                    "dyn_o",
                                    "-fwrite-interface",
                                    "-fno-write-ide-info",
                                    "-ohi",
                                    c.out.dynHiFile->string(),
                                    "-o",
                                    c.out.dynObjFile->string()};
    if (takeRun(step, session, p, runCompile(session, c.flags, dyn, p.source, o), false)) return;
  }

  // Written already (or by a plain run): published with the rest.
  if (later && later->settled() && later->wait()) later.reset();
  CompileOutputs now = c.out;
  std::shared_ptr<LaterHie> hieLater;
  if (later) {
    LaterHie::Parts parts;
    parts.worker = later;
    parts.written = *c.out.hieFile;
    parts.target = summary.ms_location.hieFile;
    parts.keep = place;
    parts.plain = std::move(plainCompile);
    parts.names = cache;
    parts.published = o.published;
    parts.explain = [tell = o.explain, what = "Compiling " +
                                              summary.ms_mod.moduleName.moduleNameFS.str() + " (" +
                                              p.realPath.string() + "): "](const std::string& why) {
      if (tell) tell(what + why);
    };
    hieLater = std::make_shared<LaterHie>(std::move(parts), o.laterHies);
    // The .hie there is the old interface's: gone before the new interface
    // is published.
    o.laterHies->replace(summary.ms_location.hieFile, hieLater);
    now.hieFile.reset();
  } else if (o.laterHies) {
    // Nor may an older compile's, still to come, land over this one's.
    o.laterHies->replace(summary.ms_location.hieFile, nullptr);
  }
  auto published = publishCompileOutputs(now, summary.ms_location);
  if (!published) {
    step.outcome = programError(published.error().message + ": " + published.error().path);
    return;
  }
  if (o.published)
    for (const auto* f : {&published->hiFile, &published->hieFile, &published->objFile,
                          &published->dynHiFile, &published->dynObjFile})
      if (*f) o.published(**f);
  std::optional<std::string> hieMd5;
  auto result = readCompileOutputs(*published, cache, p.sourceHash, {}, {}, &hieMd5);
  if (hieLater) {
    auto withLater = std::make_shared<CompileResult>(*result);
    withLater->hieFile = summary.ms_location.hieFile;
    withLater->hieLater = hieLater;
    result = std::move(withLater);
  }
  step.outcome = result;
  const auto& compiled = std::get<std::shared_ptr<const CompileResult>>(step.outcome);
  addOwnSignatureWarnings(step, settings, compiled->iface.get());
  if (!memo || !compiled->iface || !stillRead()) return;
  if (!hieLater) {
    if (auto why = rememberCompile(summary.ms_location, *memo, units, *compiled->iface, hieMd5,
                                   firstRun, copyPath))
      explain("no memo kept: " + *why);
    return;
  }
  auto prepared =
      prepareCompileMemo(summary.ms_location, *memo, units, *compiled->iface, firstRun, copyPath);
  if (auto* why = std::get_if<std::string>(&prepared))
    explain("no memo kept: " + *why);
  else
    hieLater->setMemo(std::move(std::get<PreparedMemo>(prepared)));
}

} // namespace

CompileStep compileModule(const HscEnv& session, const GHC::ModSummary& summary,
                          const CompileOptions& o) {
  CompileStep step;
  // The published outputs are read, or replaced, only once the last
  // compile's extended interface has come.
  if (o.laterHies) o.laterHies->settle(summary.ms_location.hieFile, o.stop);
  auto prepared = prepareSource(summary);
  if (auto* e = std::get_if<GHC::GhcException>(&prepared)) {
    step.outcome = std::move(*e);
    return step;
  }
  const PreparedSource& p = std::get<PreparedSource>(prepared);
  step.headerFatal = p.blanked.fatal;
  step.headerHaddock = p.blanked.haddock;
  CompileCommand command = compileCommand(summary, p, o.objectCode);
  std::shared_ptr<ghc::NameCache> names =
      o.nameCache ? o.nameCache : std::make_shared<ghc::NameCache>();

  const std::string moduleName = summary.ms_mod.moduleName.moduleNameFS.str();
  auto explain = [&](const std::string& why) {
    if (o.explain) o.explain("Compiling " + moduleName + " (" + p.realPath.string() + "): " + why);
  };
  std::optional<CompileInputs> memo = memoKey(session, summary, p, command, o.objectCode);
  if (!memo)
    explain(p.compiledText ? "not replayable: a -F preprocessor runs, or the C preprocessor's "
                             "output is not at hand"
                           : "not replayable: the source cannot be read");
  if (memo && replayCompile(step, session, summary, p, *memo, o, names, explain)) return step;
  runAndPublish(step, session, summary, p, command, memo, o, names, explain);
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
  d.diagnostic.source = warningSource(name);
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
typecheckModule(Types::IdeDefer defer, const HscEnv& session, const CompileOptions& options,
                const ParsedModule& parsed) {
  const GHC::ModSummary& ms = *parsed.pm_mod_summary;
  const ghc::DynFlags& own = ms.ms_hspp_opts;
  ghc::DynFlags flags = defer.value ? addDeferralFlags(own) : own;
  GHC::ModSummary typechecked = ms;
  typechecked.ms_hspp_opts = flags;

  // Splices run home code through GHC's loader, which needs the home
  // dependencies' object files: have them compiled first.
  ModuleEnv<std::string> runtimeModules;
  if (runsSplices(own) && options.getLinkables) {
    std::vector<Types::NormalizedFilePath> files;
    for (const auto& [unit, hpt] : session.hsc_HUG)
      for (const auto& [name, info] : hpt)
        if (info->hm_src == ghc::HscSource::HsSrcFile && !info->hm_source_file.empty())
          files.push_back(Types::toNormalizedFilePathPrime(info->hm_source_file.string()));
    if (!files.empty())
      for (auto& l : options.getLinkables(files))
        runtimeModules.insert_or_assign(l.linkableHomeMod.hm_module, l.linkableHash);
  }

  const std::string realPath = ms.ms_location.hsFile.value_or(fs::path(ms.ms_hspp_file)).string();
  CompileStep step = compileModule(GHC::Compat::hscSetFlags(flags, session), typechecked, options);
  // Ranges are measured against the text compiled: the editor's, else the file's.
  GHC::DiskTexts disk;
  if (ms.ms_editor_text) disk.setText(realPath, *ms.ms_editor_text);
  auto captured = GHC::warningsOf(disk, *session.hsc_interner, std::string(sourceTypecheck), flags,
                                  step.messages);

  // Every compile parses documentation comments; GHC warns of misplaced
  // ones only where the module's own settings (the session's, then its
  // header's) ask it to parse them.
  bool ownDocs = false;
  for (const auto& w : session.hsc_dflags.other)
    if (w == "-haddock" || w == "-no-haddock") ownDocs = w == "-haddock";
  ownDocs = step.headerHaddock.value_or(ownDocs);

  std::vector<Types::FileDiagnostic> diagnostics;
  bool deferred = false;
  for (const auto& w : captured) {
    // Errors are reported with the failure they caused, below.
    if (w.second.diagnostic.severity == lsp::DiagnosticSeverity::Error) continue;
    const auto* flagged =
        w.first ? std::get_if<GHC::Compat::reason::WarningWithFlag>(&*w.first) : nullptr;
    if (!ownDocs && flagged && flagged->flag == "Opt_WarnInvalidHaddock") continue;
    auto [isDeferred, d] = processWarning(own, step.headerFatal, w);
    deferred = deferred || isDeferred;
    diagnostics.push_back(std::move(d));
  }
  if (auto* e = std::get_if<GHC::SourceError>(&step.outcome)) {
    std::vector<GHC::MsgEnvelope> errors;
    for (const auto& m : e->srcErrorMessages)
      if (m.errMsgSeverity == GHC::Severity::SevError) errors.push_back(m);
    auto ds = GHC::diagFromErrMsgs(disk.asTextOf(), failureSource(step.lastPhase, false, flags),
                                   flags, errors);
    // Our parser never fails: GHC's syntax errors are the module's parse
    // errors, and they say so.
    for (auto& d : ds)
      if (isParseError(d.diagnostic.message)) d.diagnostic.source = std::string(sourceParser);
    diagnostics.insert(diagnostics.end(), ds.begin(), ds.end());
    return {std::move(diagnostics), std::nullopt};
  }
  if (auto* e = std::get_if<GHC::GhcException>(&step.outcome)) {
    auto ds = GHC::diagFromGhcException(failureSource(step.lastPhase, true, flags), flags, *e);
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
  r.tmrRenamed = Lazy<std::shared_ptr<const ghc::HieFile>>(
      [compiled]() -> std::shared_ptr<const ghc::HieFile> {
        auto hie = compiledHie(*compiled);
        if (!hie) return nullptr;
        auto decoded = hie->decode();
        return decoded ? std::move(decoded).value() : nullptr;
      });
  r.tmrTypechecked = Lazy<std::shared_ptr<const CompileResult>>::ready(compiled);
  r.tmrDeferredError = deferred;
  r.tmrRuntimeModules = std::move(runtimeModules);
  return {std::move(diagnostics), std::move(r)};
}

} // namespace Ruvudizaraz::ODU::Core::Compile
