// Typechecking = the one compile step of a module: one `ghc -c` process in
// one-shot mode whose diagnostics, deferred-error flag, interface, extended
// interface and (when asked for) object files serve every rule that would
// otherwise call the compiler on its own. Outputs are written to a private
// scratch directory and published into the component's cache directories;
// imported home interfaces are read from the cache through -hidir.
//
// The step answers GHC's messages as values; around it the typecheck turns
// them into diagnostics and post-processes the warnings (tags
// for the editor, hiding of what the module's own settings leave off,
// deferred type errors shown as errors, warnings the module's own -Werror
// makes fatal shown as errors), and, for a module that runs Template Haskell,
// has the home dependencies compiled to object code first so that GHC's
// splice runner can load them.
//
// Thread-safety: every function may run on any thread; calls share nothing
// but the cache directories they publish into.
#pragma once

#include "Ruvudizaraz/ODU/Core/Compile/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Phase.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Publish.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "Ruvudizaraz/ODU/GHC/Warnings.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "ghc/Diagnostics.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace process {
class JobSlots;
} // namespace process

namespace ghc {
class NameCache;
using process::JobSlots;
class WorkerPool;
} // namespace ghc

namespace Ruvudizaraz::ODU::Core::Compile {

class LaterHies;

inline constexpr std::string_view sourceTypecheck = "typecheck";

// What the compile step and the typecheck around it need from their caller.
struct CompileOptions {
  // The linkables of the given home modules' source files, compiled to
  // object code; called before a module whose splices may run home code is
  // compiled.
  std::function<std::vector<LinkableResult>(const std::vector<Types::NormalizedFilePath>&)>
      getLinkables;
  // Names of the written interface and extended interface are interned
  // here; a private cache when null.
  std::shared_ptr<ghc::NameCache> nameCache;
  std::stop_token stop;
  // Bounds the compiles running at once; while they are short, the compile
  // of the higher `priority` (its module's chain of importers) goes first.
  ghc::JobSlots* slots = nullptr;
  double priority = 0;
  // Object code (both the static and the dynamic way) besides the interface,
  // for a module whose importers need a linkable.
  bool objectCode = false;
  // Warm workers for the compile; plain `ghc -c` runs when null.
  ghc::WorkerPool* workers = nullptr;
  // With workers: where a compile's extended interface, written after the
  // worker answered, is waited for. Without it the compile waits for it.
  std::shared_ptr<LaterHies> laterHies;
  // Told why a compile ran GHC instead of replaying a finished one, and why
  // a compile was not remembered: a warm start that compiles is then
  // explained in the debug log.
  std::function<void(const std::string&)> explain;
  // Told of each file published into the cache (it replaced the old one),
  // so that readers of the old file's stamp read it again; also after the
  // compile has answered, for its extended interface.
  std::function<void(const std::filesystem::path&)> published;
};

// What the compile step gave. Nothing is logged: the messages are values.
struct CompileStep {
  GHC::CompilerResult<std::shared_ptr<const CompileResult>> outcome;
  // GHC's messages in the order it wrote them, spans in the real file, the
  // forced missing-signature warnings last and only as the module's own
  // switches show them.
  std::vector<ghc::GhcMessage> messages;
  // The warnings the module's own header makes fatal (the compile itself
  // runs without them).
  FatalWarnings headerFatal;
  // The header's own -haddock or -no-haddock (the compile parses
  // documentation comments either way).
  std::optional<bool> headerHaddock;
  // The forced missing-signature warnings as GHC wrote them, spans in the
  // real file.
  std::vector<ghc::GhcMessage> missingSignatures;
  // The last phase GHC marked in its last run: where a failure happened.
  std::optional<PhaseMark> lastPhase;
};

// Whether a GHC error message reports a syntax error.
bool isParseError(std::string_view message);

// The settings the compile step runs GHC with for a module's settings: the
// blanked switches left out, the output flags its own.
ghc::DynFlags compileFlags(ghc::DynFlags settings);

// The one compile step of the summary's module in the session. The
// session's settings are the module's (its summary's); the interface and
// extended interface are always written, object code when asked for.
CompileStep compileModule(const GHC::Compat::HscEnv& session, const GHC::ModSummary& summary,
                          const CompileOptions& options);

// The six switches of deferral: type errors, typed holes and out-of-scope
// variables deferred, each with its warning.
ghc::DynFlags addDeferralFlags(ghc::DynFlags flags);

// Tags, hiding, deferred errors and header -Werror, per captured warning:
// the diagnostic and whether it was a deferred error.
std::pair<bool, Types::FileDiagnostic> processWarning(const ghc::DynFlags& moduleSettings,
                                                      const FatalWarnings& headerFatal,
                                                      const GHC::CapturedWarning& warning);

// Renames and typechecks the parsed module: (diagnostics, the typechecked
// module when it typechecked). `defer` asks for deferred type errors.
std::pair<std::vector<Types::FileDiagnostic>, std::optional<TcModuleResult>>
typecheckModule(Types::IdeDefer defer, const GHC::Compat::HscEnv& session,
                const CompileOptions& options, const ParsedModule& parsed);

} // namespace Ruvudizaraz::ODU::Core::Compile
