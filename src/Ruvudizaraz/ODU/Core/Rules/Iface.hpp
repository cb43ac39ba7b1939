// The interface, extended-interface, core, linkable and import-map rules,
// each a registration function that the main rule set adds, and the two IDE
// globals they use (the rebuild counter, the compiled linkables).
//
// Every module's interface comes from one compile step (a `ghc -c` process):
// for a file of interest from the typecheck rule's compile of the current
// text; for any other file from the `.hi` on disk when our recompilation
// record says it is current, else from a forced compile of the file on disk
// (`IfaceCompileStep`, an IDE global the compile step's owner registers).
// Object files stand for core files and linkables.
//
// Thread-safety: rule bodies run on the build graph's threads; the globals
// are locked cells and atomic counters.
#pragma once

#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "vesk-graph/Rules.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Rules {

using Shake::NormalizedFilePath;
using vesk::graph::Action;
using RulesRecorder = vesk::plugin::Recorder<Core::Log>;

// The compile the interface rules need of the compile step: one compile of
// the file on disk under the session and summary, with object code when a
// linkable kind is given, the extra arguments appended (-fforce-recomp), and
// its outputs (.hi, .hie, .o) published at the summary's locations. Its
// answer is the typecheck rule's result form.
struct IfaceCompileStep {
  std::function<std::pair<std::vector<Types::FileDiagnostic>, std::optional<TcModuleResult>>(
      Action&, const GHC::HscEnvEq&, const GHC::ModSummary&, const NormalizedFilePath&,
      std::optional<LinkableType>, const std::vector<std::string>&)>
      compile;
};
vesk::graph::Rules addIfaceCompileStep(IfaceCompileStep step);

// The IDE globals, created empty (mainRule adds both).
vesk::graph::Rules rebuildCounterGlobal();
vesk::graph::Rules compiledLinkablesGlobal();
std::int64_t getRebuildCount(Action& a);
ModuleEnv<Linkable> currentLinkables(Action& a);

// The interface result of a compile: its interface and, when code was
// made, the object file standing for the core file. Counts one rebuild.
std::pair<std::vector<Types::FileDiagnostic>, std::optional<HiFileResult>>
compileToHiFileResult(Action& a, std::optional<LinkableType> linkable, const TcModuleResult& tc);

// Publishes the compile's `.hi` at the summary's interface path (when it
// was written elsewhere) and the recompilation record beside it, the record
// describing the text the compile was given (none when that is unknown, so
// the next load compiles again) and the module's own settings
// (`moduleSettings`: its summary's, without the deferral the compile adds,
// as the next load's check sees them); failures are "interface write"
// diagnostics.
std::vector<Types::FileDiagnostic> writeHiFile(Shake::ShakeExtras& extras,
                                               const ghc::DynFlags& settings,
                                               const ghc::DynFlags& moduleSettings,
                                               const HiFileResult& result,
                                               const CompileResult& compiled);

// A forced compile of the file on disk, its `.hie` indexed and its `.hi`
// published (not with deferred errors).
std::pair<std::vector<Types::FileDiagnostic>, std::optional<HiFileResult>>
regenerateHiFile(Action& a, const GHC::HscEnvEq& session, const NormalizedFilePath& file,
                 const GHC::ModSummary& summary, std::optional<LinkableType> linkable,
                 const Compile::RecompileRequired& reason);

// The extended interface file of a file as its current build results make
// it, without writing anything: the compile's trees, exports and types with
// the file's current source. None when one of the rules it reads has no
// value, or the trees were loaded from disk rather than built.
std::shared_ptr<const ghc::HieFile> getHieFile(Action& a, const NormalizedFilePath& file);

vesk::graph::Rules getModIfaceFromDiskRule(RulesRecorder recorder);
vesk::graph::Rules getModIfaceFromDiskAndIndexRule(RulesRecorder recorder);
vesk::graph::Rules getModIfaceRule(RulesRecorder recorder);
vesk::graph::Rules getHieAstsRule(RulesRecorder recorder);
vesk::graph::Rules hieAstPersistentRule(RulesRecorder recorder);
vesk::graph::Rules generateCoreRule(RulesRecorder recorder);
vesk::graph::Rules getImportMapRule(RulesRecorder recorder);
vesk::graph::Rules getLinkableRule(RulesRecorder recorder);

inline constexpr double priorityGenerateCore = -1.0;

} // namespace Ruvudizaraz::ODU::Core::Rules
