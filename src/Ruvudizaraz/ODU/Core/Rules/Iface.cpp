// The interface, extended-interface, core, linkable and import-map rules.
#include "Ruvudizaraz/ODU/Core/Rules/Iface.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Atomic.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Index.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/LaterHie.hpp"
#include "Ruvudizaraz/ODU/Core/CoreFile.hpp"
#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"
#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Spans/AtPoint.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/ModLocation.hpp"
#include "hiedb/Query.hpp"
#include "lsp/Framing.hpp"

#include <filesystem>

namespace Ruvudizaraz::ODU::Core::Rules {
namespace {

namespace fs = std::filesystem;
using Shake::IdeResult;
using Shake::use;
using Shake::use_;

// Registers the rules that turn a typechecked module into its interface, AST, core, linkable and
// import map. A file of interest goes through the typecheck and `compileToHiFileResult`; another
// file loads its published interface, which may call back into `regenerateHiFile`, and then has
// its `.hie` matched with the index. Project-wide globals hold the compile step, the rebuild
// counter and the table of linkables. A regeneration handles the `.hie` before it writes the
// `.hi`, and a module with deferred errors gets no `.hi` written.
constexpr const char* interfaceWriteSource = "interface write";

// Where a home module's outputs are, by the settings' output directories
// (the cache directories of the component).
std::optional<ghc::ModLocation> homeOutputs(const ghc::DynFlags& flags, const std::string& module) {
  if (!flags.hiDir) return std::nullopt;
  // The location comes from the module name alone, not from where its source lies: `A.B` becomes
  // `A/B.hs`, and the output directories in the flags do the rest.
  return ghc::mkHomeModLocation(flags, module, ghc::moduleNameSlashes(module).string() + ".hs");
}

// Needs both output directories to be set. A value therefore also tells the caller that
// `homeOutputs` finds a location for the same flags and module, which `compileToHiFileResult`
// relies on.
std::optional<std::string> homeObjectHashHex(const ghc::DynFlags& flags,
                                             const std::string& module) {
  auto loc = homeOutputs(flags, module);
  if (!loc || !flags.objectDir) return std::nullopt;
  return Compile::fileMd5Hex(loc->objFile);
}

void logTo(const RulesRecorder& r, vesk::plugin::Priority p, Core::Log l) {
  vesk::plugin::logWith(r, p, std::move(l));
}

// The `.hie` file's bytes read with the IDE's name cache, and the file
// decoded from them; failures logged.
std::shared_ptr<const ghc::CompactHie> readHieBytesLogged(const RulesRecorder& recorder,
                                                          Shake::ShakeExtras& extras,
                                                          const fs::path& path) {
  // Names can be resolved only through the shared cache. Its absence ends the read without a log
  // entry, unlike a failed read.
  if (!extras.ideNc) return nullptr;
  auto read = ghc::CompactHie::read(path.string(), extras.ideNc);
  if (read) return std::move(read).value();
  logTo(recorder, vesk::plugin::Priority::Debug,
        LogLoadingHieFileFail{path.string(), read.error().text()});
  return nullptr;
}
std::shared_ptr<const ghc::HieFile> decodeHieLogged(const RulesRecorder& recorder,
                                                    const ghc::CompactHie& hie) {
  auto decoded = hie.decode();
  if (!decoded) {
    logTo(recorder, vesk::plugin::Priority::Debug,
          LogLoadingHieFileFail{hie.path(), decoded.error().text()});
    return nullptr;
  }
  // Success is logged after decoding and not after reading, so a file whose bytes were read but do
  // not decode is never reported as loaded.
  logTo(recorder, vesk::plugin::Priority::Debug, LogLoadingHieFileSuccess{hie.path()});
  return std::move(decoded).value();
}

// Two forms of one `.hie`, held together until `hieAstResult` chooses which to store. The decoded
// form must not be null even when the bytes are the ones kept, because the module is taken from
// it.
struct ReadHie {
  std::shared_ptr<const ghc::CompactHie> compact;
  std::shared_ptr<const ghc::HieFile> decoded;
};

// Whether the editor has the file open: its AST is then read by every request.
bool openInEditor(Shake::ShakeExtras& extras, const NormalizedFilePath& file) {
  // The editor's virtual file system decides, not the file-of-interest state, so this can be asked
  // without running a rule.
  return extras.vfsVar.read().find(lsp::normalizedFilePathToUri(file)) != nullptr;
}

std::optional<hiedb::ModuleRow> indexRowOf(Shake::ShakeExtras& extras,
                                           const NormalizedFilePath& file) {
  auto r = extras.withHieDb(
      [&](hiedb::HieDb& db) { return hiedb::lookupHieFileFromSource(db, file.path); });
  // The outer test covers a failed query and the inner one a source without a row. Both come out
  // as empty, so the caller cannot tell them apart.
  if (r && r.value()) return *r.value();
  return std::nullopt;
}

// An open file's AST is kept decoded; any other module's as its bytes.
HieAstResult hieAstResult(const ReadHie& hie, bool open, HieKind kind) {
  HieAstResult r;
  // Taken from the decoded file while it is at hand, so asking for the module later needs no load.
  r.hieModule = Lazy<ghc::Module>::ready(hie.decoded->hie_module);
  r.hieAst = open ? HieAstHandle(hie.decoded) : HieAstHandle(hie.compact);
  // The lazy parts read a copy of their own: once computed they must not
  // keep the decoded file alive in the stored result.
  r.refMap = Lazy<RefMap>([h = r.hieAst] {
    // The load can come back empty; readers then get an empty map instead of a failure.
    auto file = h.load();
    return file ? generateReferencesMap(file->hie_asts) : RefMap{};
  });
  // The references query reads a fresh AST's type references from here; an
  // AST read from disk has them in the index instead.
  if (std::holds_alternative<HieFresh>(kind))
    r.typeRefs = Lazy<std::map<ghc::Name, std::vector<ghc::RealSrcSpan>>>([h = r.hieAst] {
      auto file = h.load();
      return file ? Spans::computeTypeReferences(file->hie_asts, file->hie_types)
                  : std::map<ghc::Name, std::vector<ghc::RealSrcSpan>>{};
    });
  // Moved last, because the test for a fresh AST above still reads it.
  r.hieKind = std::move(kind);
  return r;
}

} // namespace

// Makes the compile callback available to the rules. Its two users treat an empty callback
// differently: `regenerateHiFile` reports a diagnostic, while the `GetModIface` rule carries on
// with the typecheck it has.
vesk::graph::Rules addIfaceCompileStep(IfaceCompileStep step) {
  return Shake::addIdeGlobal(std::move(step));
}

// Has to be registered for `compileToHiFileResult` to work, since that function fetches the
// counter before it does anything else.
vesk::graph::Rules rebuildCounterGlobal() {
  return Shake::addIdeGlobal(RebuildCounter{});
}

// Holds the table that the `GetLinkable` rule fills and `currentLinkables` reads.
vesk::graph::Rules compiledLinkablesGlobal() {
  return Shake::addIdeGlobal(CompiledLinkables{});
}

// Counts the calls of `compileToHiFileResult`, including those that end without a result.
std::int64_t getRebuildCount(Action& a) {
  return Shake::getIdeGlobalAction<RebuildCounter>(a).getRebuildCountVar->load();
}

// Returned by value: a snapshot that does not show linkables added by later runs of the
// `GetLinkable` rule.
ModuleEnv<Linkable> currentLinkables(Action& a) {
  return Control::Concurrent::Strict::readVar(
      Shake::getIdeGlobalAction<CompiledLinkables>(a).getCompiledLinkables);
}

// Assembles an interface result from what the typecheck already holds; it neither runs the compile
// step nor writes a file. When no linkable is asked for, the core part stays empty. When one is, a
// missing or unreadable object file is an error and there is no result.
std::pair<std::vector<Types::FileDiagnostic>, std::optional<HiFileResult>>
compileToHiFileResult(Action& a, std::optional<LinkableType> linkable, const TcModuleResult& tc) {
  // Counted ahead of the checks, so an attempt that fails below is included.
  Shake::getIdeGlobalAction<RebuildCounter>(a).getRebuildCountVar->fetch_add(1);
  auto compiled = tc.tmrTypechecked.get();
  auto summary = tmrModSummary(tc);
  // The compile's own diagnostics are the typecheck's, reported there.
  if (!compiled || !compiled->iface || !summary) return {{}, std::nullopt};
  const auto& iface = compiled->iface;
  std::optional<std::pair<CoreFile, std::string>> core;
  if (linkable) {
    auto obj = compiled->objectFile ? Core::readCoreFile(*compiled->objectFile, iface->mi_mod_hash)
                                    : std::nullopt;
    if (!obj) {
      auto file = Types::toNormalizedFilePathPrime(summary->ms_hspp_file);
      return {{Types::ideErrorWithSource("compile", lsp::DiagnosticSeverity::Error, file,
                                         "Error during compile: no object code was generated")},
              std::nullopt};
    }
    core = std::move(obj);
  }
  ModuleEnv<std::string> runtime = tc.tmrRuntimeModules;
  // An empty map is filled in from the interface's splices. This path dereferences the name cache,
  // so it must be set by then.
  if (runtime.empty()) {
    auto& names = *Shake::getShakeExtras(a).ideNc;
    const auto& flags = summary->ms_hspp_opts;
    runtime = Core::spliceRuntimeModules(*iface, names, [&](const std::string& m) {
      // The hex hash serves as a gate and is not used itself: having one proves that a location
      // exists, which makes the dereference beside it valid. The fingerprint is taken from the
      // object's bytes.
      auto hex = homeObjectHashHex(flags, m);
      auto object = hex ? readFileBytes(homeOutputs(flags, m)->objFile) : std::nullopt;
      // A module whose object cannot be read contributes no fingerprint; it does not fail the
      // whole result.
      if (!object) return std::optional<std::string>();
      return std::optional(GHC::fingerprintToBS(GHC::fingerprintFromByteString(*object)));
    });
  }
  // The details start as a ready null pointer, so reading them from this result computes nothing.
  auto made = mkHiFileResult(summary, iface, iface->mi_mod_hash,
                             Lazy<std::shared_ptr<const ghc::ModDetails>>::ready(nullptr),
                             std::move(runtime), std::move(core));
  // A core file that does not go with the interface becomes a diagnostic, and the two are not
  // handed on together.
  if (auto* mismatch = std::get_if<CoreFileMismatch>(&made))
    return {{Types::ideErrorWithSource("compile", lsp::DiagnosticSeverity::Error,
                                       Types::toNormalizedFilePathPrime(summary->ms_hspp_file),
                                       mismatch->message)},
            std::nullopt};
  return {{}, std::get<HiFileResult>(std::move(made))};
}

// Publishes the interface first and its record second, so a failed copy leaves no new record
// behind. `settings` goes to the failure handling, `moduleSettings` into the recorded flags hash;
// swapping them would change what later loads compare. Failures come back as diagnostics. Both
// callers skip the call when errors were deferred.
std::vector<Types::FileDiagnostic> writeHiFile(Shake::ShakeExtras& extras,
                                               const ghc::DynFlags& settings,
                                               const ghc::DynFlags& moduleSettings,
                                               const HiFileResult& result,
                                               const CompileResult& compiled) {
  return Compile::catchGenerationFailures(settings, interfaceWriteSource, [&] {
    const auto& summary = *result.hirModSummary;
    const fs::path& target = summary.ms_location.hiFile;
    // A compile that wrote straight to the target needs no copy. Otherwise the bytes go to a
    // temporary path first, so that a reader of the target does not meet a half-written interface.
    if (compiled.hiFile && *compiled.hiFile != target)
      Compile::writeFileAtomically(extras, target, [&](const fs::path& temp) {
        fs::copy_file(*compiled.hiFile, temp, fs::copy_options::overwrite_existing);
      });
    if (!compiled.sourceHash) {
      // A record of other text would let a stale interface be reused.
      std::error_code ec;
      // The overload with an error code does not throw when the record is missing or cannot be
      // deleted, so the interface already published does not turn into a failure.
      fs::remove(Compile::recordPath(target), ec);
      return;
    }
    std::optional<std::string> own;
    // Stays empty for a result made without a linkable; the record then names no core of its own.
    if (result.hirCoreFp) own = Compile::fingerprintBytesHex(result.hirCoreFp->second);
    // Used to locate the objects of other modules; the flags hash in the record comes from
    // `moduleSettings` instead.
    const auto& flags = summary.ms_hspp_opts;
    // Not the compile's own settings: with the deferral switches in them no
    // load's check ever matched, and every start compiled every module
    // again. A record is written only when nothing was deferred, so the
    // interface is the one a compile without them makes.
    Compile::writeRecord(
        target, Compile::makeRecord(
                    *compiled.sourceHash, Compile::flagsHash(moduleSettings), *result.hirModIface,
                    [&](const std::string& m) { return homeObjectHashHex(flags, m); }, own));
  });
}

namespace {

// Publishes (when the compile wrote it elsewhere) and indexes a compile's
// `.hie`. One whose module a newer compile has compiled since is not: the
// newer one's file, once it has come, is what the index gets.
std::vector<Types::FileDiagnostic>
indexCompiledHie(Shake::ShakeExtras& extras, const ghc::DynFlags& settings,
                 const GHC::ModSummary& summary, const NormalizedFilePath& file,
                 const CompileResult& compiled, std::shared_ptr<const ghc::CompactHie> hie,
                 std::stop_token stop) {
  // The bytes in hand belong to the older compile on this path. After waiting for the newer file,
  // a null pointer is passed on in place of `hie`, so that the old AST is not indexed under the
  // newer file.
  if (!Compile::hiePublished(compiled, stop)) {
    if (extras.laterHies) extras.laterHies->settle(summary.ms_location.hieFile, stop);
    return Compile::indexPublishedHieFile(extras, settings, summary, file, nullptr);
  }
  // Needs `compiled.hieFile` to be set, which both callers check. A file outside its published
  // place is written there and indexed; one already there is just indexed.
  return *compiled.hieFile != summary.ms_location.hieFile
             ? Compile::writeAndIndexHieFile(extras, settings, summary, file, *compiled.hieFile,
                                             std::move(hie))
             : Compile::indexPublishedHieFile(extras, settings, summary, file, std::move(hie));
}

} // namespace

// Runs the registered compile step, then assembles, publishes and indexes what it made. The
// diagnostics are returned in the order compile, code generation, interface, `.hie`, although the
// `.hie` is handled before the interface. A failed write adds diagnostics but does not take the
// result away.
std::pair<std::vector<Types::FileDiagnostic>, std::optional<HiFileResult>>
regenerateHiFile(Action& a, const GHC::HscEnvEq& session, const NormalizedFilePath& file,
                 const GHC::ModSummary& summary, std::optional<LinkableType> linkable,
                 const Compile::RecompileRequired& reason) {
  auto step = Shake::getIdeGlobalAction<IfaceCompileStep>(a);
  if (!step.compile)
    return {{Types::ideErrorText(file, "no compile step is registered")}, std::nullopt};
  auto [diags, tc] =
      step.compile(a, session, summary, file, linkable, Compile::recompileFlags(reason));
  // Without a typecheck there is nothing to publish, but the compile's messages still reach the
  // caller.
  if (!tc) return {std::move(diags), std::nullopt};
  auto [cgDiags, result] = compileToHiFileResult(a, linkable, *tc);
  diags.insert(diags.end(), cgDiags.begin(), cgDiags.end());
  if (!result) return {std::move(diags), std::nullopt};
  Shake::ShakeExtras& extras = Shake::getShakeExtras(a);
  // Cannot be null here: `compileToHiFileResult` gives a result only when the compiled part, its
  // interface and the summary are present.
  auto compiled = tc->tmrTypechecked.get();
  const ghc::DynFlags& settings = session.hscEnv().hsc_dflags;
  // The .hie first: a reader of the .hi may ask for its index row.
  std::vector<Types::FileDiagnostic> hieDiags;
  if (compiled->hieFile)
    hieDiags = indexCompiledHie(extras, settings, *result->hirModSummary, file, *compiled,
                                Compile::compiledHie(*compiled, a.stopToken()), a.stopToken());
  std::vector<Types::FileDiagnostic> hiDiags;
  // Loading such an interface later would bring back none of the deferred errors, so it is kept in
  // memory and not written.
  if (!tc->tmrDeferredError)
    hiDiags = writeHiFile(extras, settings, summary.ms_hspp_opts, *result, *compiled);
  diags.insert(diags.end(), hiDiags.begin(), hiDiags.end());
  diags.insert(diags.end(), hieDiags.begin(), hieDiags.end());
  return {std::move(diags), std::move(result)};
}

// Collects the state and callbacks that `loadInterface` needs to choose between reusing the
// interface on disk and calling `regenerate`. The fingerprint of the value is the cutoff, so a
// reload that ends with the same fingerprint does not disturb dependents; without a value there
// are no cutoff bytes.
vesk::graph::Rules getModIfaceFromDiskRule(RulesRecorder recorder) {
  return Shake::defineEarlyCutoff<GetModIfaceFromDisk>(
      shakeRecorder(recorder),
      Shake::RuleWithOldValue<GetModIfaceFromDisk>{
          [](Action& a, const GetModIfaceFromDisk&, const NormalizedFilePath& file,
             const Types::Value<HiFileResult>& previous)
              -> std::pair<std::optional<std::string>, IdeResult<HiFileResult>> {
            auto ms = use_(a, GetModSummary{}, file).msrModSummary;
            auto session = use(a, GhcSessionDeps, file);
            // A missing dependency session ends the rule with neither a value nor a diagnostic of
            // its own.
            if (!session || !*session) return {std::nullopt, {}};
            // The check reads the published .hie: one still to come is
            // waited for.
            if (const auto& later = Shake::getShakeExtras(a).laterHies)
              later->settle(ms->ms_location.hieFile, a.stopToken());
            Compile::RecompilationInfo info;
            // The previous value is offered whether it succeeded or is stale, but only with the
            // version it was made for, because the two are stored as a pair. After a failure there
            // is no old value.
            if (const auto* s = std::get_if<Types::Succeeded<HiFileResult>>(&previous)) {
              if (s->version) info.old_value = std::pair{s->payload, *s->version};
            } else if (const auto* st = std::get_if<Types::Stale<HiFileResult>>(&previous)) {
              if (st->version) info.old_value = std::pair{st->payload, *st->version};
            }
            auto linkable = use_(a, NeedsCompilation{}, file);
            info.source_version = use_(a, GetModificationTime, file);
            // A file without a modification time answers empty here instead of failing the rule,
            // as the underscore form would. This callback and those below refer to locals of this
            // run, so they must not be kept after `loadInterface` returns.
            info.get_file_version = [&a](const NormalizedFilePath& f) {
              return use(a, GetModificationTime_{false}, f);
            };
            Shake::ShakeExtras& extras = Shake::getShakeExtras(a);
            const ghc::DynFlags& flags = ms->ms_hspp_opts;
            info.get_interface_hash = [&](const std::string& m) -> std::optional<std::string> {
              auto loc = homeOutputs(flags, m);
              if (!loc || !extras.ideNc) return std::nullopt;
              return Compile::interfaceAbiHash(loc->hiFile);
            };
            // Answers are matched to the names by position, so a module without a readable core
            // still takes a slot. For modules A and B where B's object cannot be read, the result
            // is A's hash followed by an empty entry.
            info.get_linkable_hashes = [&](const std::vector<std::string>& ms) {
              std::vector<std::optional<std::string>> out;
              for (const auto& m : ms) {
                auto loc = homeOutputs(flags, m);
                auto core =
                    loc && flags.objectDir ? Core::readCoreFile(loc->objFile, {}) : std::nullopt;
                out.push_back(core ? std::optional(core->second) : std::nullopt);
              }
              return out;
            };
            const GHC::HscEnvEq& sess = **session;
            // The linkable type and the reason come from the loader's decision and are passed
            // through to the compile step unchanged.
            info.regenerate = [&](std::optional<LinkableType> l,
                                  const Compile::RecompileRequired& why) {
              return regenerateHiFile(a, sess, file, *ms, l, why);
            };
            // A source gone since its summary was made: nothing to load.
            auto source = readFileBytes(file.path);
            if (!source)
              return {std::nullopt,
                      IdeResult<HiFileResult>{
                          {Types::ideErrorText(file, "cannot read " + file.path)}, std::nullopt}};
            auto [diags, value] =
                Compile::loadInterface(*extras.ideNc, *ms, linkable, *source, info);
            std::optional<std::string> bytes;
            if (value) bytes = hiFileFingerPrint(*value);
            return {bytes, IdeResult<HiFileResult>{std::move(diags), std::move(value)}};
          }});
}

// Gives the interface from disk once its `.hie` is known to the index. If the `.hie` cannot be
// hashed, read or decoded there is no value, even though the interface itself loaded.
vesk::graph::Rules getModIfaceFromDiskAndIndexRule(RulesRecorder recorder) {
  return Shake::defineNoDiagnostics<GetModIfaceFromDiskAndIndex>(
      shakeRecorder(recorder),
      [recorder](Action& a, const GetModIfaceFromDiskAndIndex&,
                 const NormalizedFilePath& file) -> std::optional<HiFileResult> {
        HiFileResult x = use_(a, GetModIfaceFromDisk{}, file);
        Shake::ShakeExtras& extras = Shake::getShakeExtras(a);
        const fs::path hiePath = x.hirModSummary->ms_location.hieFile;
        auto hash = Compile::hieFileHash(hiePath);
        if (!hash) {
          logTo(recorder, vesk::plugin::Priority::Debug,
                LogLoadingHieFileFail{hiePath.string(), "cannot read the file for its hash"});
          return std::nullopt;
        }
        // A match on the file's hash saves reading and indexing it again. The ready message is
        // sent directly, as this path does no indexing.
        if (Compile::indexedAlready(extras, file, hiePath, *hash)) {
          Compile::sendReferenceReady(extras, file);
          return x;
        }
        // Logged by the reader; the interface without its index is no answer.
        auto hie = readHieBytesLogged(recorder, extras, hiePath);
        // The decoded file is dropped at once. Decoding is a check that keeps a damaged file out
        // of the index, which is then given the compact bytes.
        if (!hie || !decodeHieLogged(recorder, *hie)) return std::nullopt;
        logTo(recorder, vesk::plugin::Priority::Debug, LogReindexingHieFile{file});
        Compile::indexHieFile(extras, *x.hirModSummary, file, *hash, hie);
        return x;
      });
}

// Chooses between two sources. A file nobody is working on takes the indexed interface from disk;
// a file of interest is built from its typecheck and written out only when its text is on disk and
// no error was deferred. On both paths the fingerprint is the cutoff.
vesk::graph::Rules getModIfaceRule(RulesRecorder recorder) {
  return Shake::defineEarlyCutoff<GetModIface>(
      shakeRecorder(recorder),
      Shake::Rule<GetModIface>{
          [](Action& a, const GetModIface&, const NormalizedFilePath& file)
              -> std::pair<std::optional<std::string>, IdeResult<HiFileResult>> {
            auto foi = use_(a, IsFileOfInterest{}, file);
            auto bytesOf = [](const std::optional<HiFileResult>& v) {
              return v ? std::optional(hiFileFingerPrint(*v)) : std::nullopt;
            };
            if (std::holds_alternative<NotFOI>(foi)) {
              // A failed load becomes an empty value without a diagnostic added here.
              auto v = use(a, GetModIfaceFromDiskAndIndex{}, file);
              return {bytesOf(v), IdeResult<HiFileResult>{{}, v}};
            }
            auto status = std::get<IsFOI>(foi).status;
            TcModuleResult tc = use_(a, TypeCheck{}, file);
            auto linkable = use_(a, NeedsCompilation{}, file);
            auto session = use_(a, GhcSessionDeps, file);
            // The typecheck makes no code: a module whose importers' splices
            // run it is compiled again, with object code. Its messages are
            // the typecheck's, shown there.
            auto checked = tc.tmrTypechecked.get();
            // If there is no step, or it gives no result, the old typecheck stays in place. With a
            // linkable wanted and no object file, `compileToHiFileResult` then reports that no
            // object code was generated.
            if (linkable && checked && !checked->objectFile)
              if (auto summary = tmrModSummary(tc)) {
                auto step = Shake::getIdeGlobalAction<IfaceCompileStep>(a);
                if (step.compile)
                  if (auto withCode =
                          step.compile(a, *session, *summary, file, linkable, {}).second)
                    tc = std::move(*withCode);
              }
            auto [diags, result] = compileToHiFileResult(a, linkable, tc);
            // An interface made from unsaved text would not describe the source on disk, so a
            // modified buffer writes nothing.
            if (result && std::holds_alternative<OnDisk>(status) && !tc.tmrDeferredError) {
              // Fetched again and not taken from `checked`, because `tc` may have been replaced by
              // the compile with object code.
              auto compiled = tc.tmrTypechecked.get();
              // The record hashes the flags of the module's own summary; those carried by the
              // typecheck may hold the compile's settings.
              auto own = use_(a, GetModSummary{}, file).msrModSummary;
              auto more = writeHiFile(Shake::getShakeExtras(a), session->hscEnv().hsc_dflags,
                                      own->ms_hspp_opts, *result, *compiled);
              diags.insert(diags.end(), more.begin(), more.end());
            }
            return {bytesOf(result), IdeResult<HiFileResult>{std::move(diags), result}};
          }});
}

// Gives the AST of the current typecheck and, on the way, brings the index up to date for it. The
// bytes come from the compile when it has them and otherwise from the `.hie` it names.
vesk::graph::Rules getHieAstsRule(RulesRecorder recorder) {
  return Shake::define<GetHieAst>(
      shakeRecorder(recorder),
      [recorder](Action& a, const GetHieAst&,
                 const NormalizedFilePath& file) -> IdeResult<HieAstResult> {
        TcModuleResult tc = use_(a, TypeCheck{}, file);
        auto session = use_(a, GhcSessionDeps, file);
        auto compiled = tc.tmrTypechecked.get();
        Shake::ShakeExtras& extras = Shake::getShakeExtras(a);
        auto foi = use_(a, IsFileOfInterest{}, file);
        IdeResult<HieAstResult> out;
        // A compile that did not read its .hie: read it with the IDE's names.
        std::shared_ptr<const ghc::CompactHie> hie =
            compiled ? Compile::compiledHie(*compiled, a.stopToken()) : nullptr;
        // A file marked as coming later is not read from its path, since it need not be there yet.
        if (!hie && compiled && compiled->hieFile && !compiled->hieLater)
          hie = readHieBytesLogged(recorder, extras, *compiled->hieFile);
        const auto* isFoi = std::get_if<IsFOI>(&foi);
        const auto* modified = isFoi ? std::get_if<Modified>(&isFoi->status) : nullptr;
        // Unsaved edits do not go into the index; readers waiting for references still get their
        // message. A buffer modified on its first open is the exception: with `firstOpen` true it
        // falls through to the next branch and is indexed, like a file on disk or one not of
        // interest.
        if (modified && !modified->firstOpen) {
          Compile::sendReferenceReady(extras, file);
        } else if (hie && compiled->hieFile) {
          out.diagnostics =
              indexCompiledHie(extras, session->hscEnv().hsc_dflags, *tmrModSummary(tc), file,
                               *compiled, hie, a.stopToken());
        }
        // Decoded only now: the indexing above may wait on the index, and
        // rules waiting together would each hold a decoded file.
        if (auto decoded = hie ? decodeHieLogged(recorder, *hie) : nullptr)
          out.value = hieAstResult({hie, decoded}, openInEditor(extras, file), HieFresh{});
        // When the `.hie` is missing or does not decode there is no value, but the indexing
        // diagnostics gathered above are still returned.
        return out;
      });
}

// Builds a self-contained `.hie` value for the current text by copying the fresh AST and replacing
// its source path and source text. A null result means that some input was missing or that the AST
// came from disk.
std::shared_ptr<const ghc::HieFile> getHieFile(Action& a, const NormalizedFilePath& file) {
  auto hie = use(a, GetHieAst{}, file);
  if (!hie) return nullptr;
  auto tc = use(a, TypeCheck{}, file);
  auto session = use(a, GhcSession{}, file);
  auto summary = use(a, GetModSummaryWithoutTimestamps{}, file);
  if (!tc || !session || !summary) return nullptr;
  auto source = getSourceFileSource(
      [&a](const NormalizedFilePath& f) { return use_(a, GetFileContents{}, f); }, file);
  auto* bytes = std::get_if<std::string>(&source);
  // An AST from disk may have been made from older text, so it is not joined with the current
  // contents.
  if (!bytes || !std::holds_alternative<HieFresh>(hie->hieKind)) return nullptr;
  const auto& built = hie->hieAst.file();
  if (!built) return nullptr;
  // The stored file is shared and const; the path and the text below are changed in a copy.
  auto out = std::make_shared<ghc::HieFile>(*built);
  const GHC::ModSummary& ms = *summary->msrModSummary;
  // The source path in the summary is preferred, with the preprocessed file's path used when there
  // is none.
  out->hie_hs_file = ms.ms_location.hsFile.value_or(fs::path(ms.ms_hspp_file)).string();
  out->hie_hs_src = std::move(*bytes);
  return out;
}

// Supplies an AST from the index without needing a typecheck. It comes with the position changes
// between the text it was made from and the text now, and with the editor's version when the file
// is open. A step that finds nothing gives no answer instead of an error.
vesk::graph::Rules hieAstPersistentRule(RulesRecorder recorder) {
  return Shake::addPersistentRule<GetHieAst>(
      GetHieAst{},
      [recorder](Shake::ShakeExtras& extras, const NormalizedFilePath& file)
          -> std::optional<std::tuple<HieAstResult, PositionDelta, std::optional<std::int32_t>>> {
        auto row = indexRowOf(extras, file);
        if (!row) return std::nullopt;
        logTo(recorder, vesk::plugin::Priority::Debug, LogLoadingHieFile{file});
        // The path is the one stored in the index row, so no module summary is needed to find the
        // file.
        auto compact = readHieBytesLogged(recorder, extras, row->hieFile);
        auto decoded = compact ? decodeHieLogged(recorder, *compact) : nullptr;
        if (!decoded) return std::nullopt;
        std::string current;
        std::optional<std::int32_t> version;
        lsp::VFS vfs = extras.vfsVar.read();
        // For an open file the editor's text counts, even when the disk differs. Only this branch
        // sets `version`, which is why `version.has_value()` below can serve as the flag for an
        // open file.
        if (auto vf = vfs.lookup(lsp::normalizedFilePathToUri(file))) {
          current = vf->text.toString();
          version = vf->version;
        } else {
          // A source gone since it was indexed has nothing to map to.
          auto bytes = readFileBytes(file.path);
          if (!bytes) return std::nullopt;
          current = std::move(*bytes);
        }
        // Positions are mapped over text: bytes that are not UTF-8 on either
        // side give no mapping rather than a wrong one.
        const std::string& source = decoded->hie_hs_src;
        if (!lsp::isValidUtf8(current) || !lsp::isValidUtf8(source)) return std::nullopt;
        // The text stored in the `.hie` comes first and the current text second; swapped, the
        // positions would be mapped backwards.
        PositionDelta delta = deltaFromDiff(source, current);
        return std::tuple{hieAstResult({compact, decoded}, version.has_value(), HieFromDisk{}),
                          std::move(delta), version};
      });
}

// Reads the core back from the object file instead of producing it. The object path and its hash
// are set together or both left empty, so a reader can take either as a sign that the core could
// be read. Without an interface or a summary there is no value.
vesk::graph::Rules generateCoreRule(RulesRecorder recorder) {
  return Shake::define<GenerateCore>(
      shakeRecorder(recorder),
      [](Action& a, const GenerateCore&, const NormalizedFilePath& file) -> IdeResult<ModGuts> {
        (void)use_(a, GhcSessionDeps, file);
        TcModuleResult tc = use_(a, TypeCheck{}, file);
        auto compiled = tc.tmrTypechecked.get();
        auto summary = tmrModSummary(tc);
        IdeResult<ModGuts> out;
        if (!compiled || !compiled->iface || !summary) return out;
        ModGuts guts{summary->ms_mod, compiled->iface->mi_exports, std::nullopt, {}};
        // Typechecking alone makes no code: then the exports are all there is.
        if (compiled->objectFile)
          if (auto core = Core::readCoreFile(*compiled->objectFile, {})) {
            guts.objectFile = *compiled->objectFile;
            guts.objectHash = core->second;
          }
        out.value = std::move(guts);
        return out;
      });
}

// Maps imported module names to the files that provide them. Imports that were not located are
// left out, and when one module is imported twice the later entry replaces the earlier.
vesk::graph::Rules getImportMapRule(RulesRecorder recorder) {
  return Shake::define<GetImportMap>(
      shakeRecorder(recorder),
      [](Action& a, const GetImportMap&, const NormalizedFilePath& file) -> IdeResult<ImportMap> {
        auto imports = use(a, GetLocatedImports{}, file);
        if (!imports) return {};
        ImportMap m;
        for (const auto& [name, location] : *imports)
          if (location) m.importMap[name.unLoc] = location->artifactFilePath;
        return {{}, std::move(m)};
      });
}

// Turns an interface with core into the module's linkable and enters it in the project-wide table.
// The core's hash is the cutoff, so dependents are left alone while the code stays the same.
// Asking for a module that does not need compilation is a caller's error and throws.
vesk::graph::Rules getLinkableRule(RulesRecorder recorder) {
  return Shake::defineEarlyCutoff<GetLinkable>(
      shakeRecorder(recorder),
      Shake::Rule<GetLinkable>{
          [](Action& a, const GetLinkable&, const NormalizedFilePath& file)
              -> std::pair<std::optional<std::string>, IdeResult<LinkableResult>> {
            (void)use_(a, GetModSummary{}, file);
            HiFileResult hir = use_(a, GetModIface{}, file);
            // The core is present only when `GetModIface` worked with a linkable type, so an
            // interface without one cannot be linked.
            if (!hir.hirCoreFp)
              throw std::runtime_error("called GetLinkable for a file without a linkable");
            (void)use_(a, GhcSessionDeps, file);
            if (!use_(a, NeedsCompilation{}, file))
              throw std::runtime_error(
                  "called GetLinkable for a file which doesn't need compilation");
            const auto& [core, hash] = *hir.hirCoreFp;
            // The object file stands for the core file: a missing one fails
            // the rule with the file system's error.
            auto mtime = fs::last_write_time(core.cf_object_file);
            (void)mtime;
            HomeModInfo hm = Core::coreFileToHomeModInfo(hir.hirModIface, core);
            hm.hm_details = hir.hirModDetails;
            // Built before `hm` is moved into the result, since it copies the module out of it.
            Linkable l{hm.hm_module, core.cf_object_file, hash};
            // Read, change and store happen as one step on the shared variable, so runs for
            // different modules do not lose each other's entries. A rerun for the same module
            // replaces its entry.
            Control::Concurrent::Strict::modifyVar_(
                Shake::getIdeGlobalAction<CompiledLinkables>(a).getCompiledLinkables,
                [&](ModuleEnv<Linkable> m) {
                  m.insert_or_assign(l.linkableModule, l);
                  return m;
                });
            return {hash, IdeResult<LinkableResult>{{}, LinkableResult{std::move(hm), hash}}};
          }});
}

} // namespace Ruvudizaraz::ODU::Core::Rules
