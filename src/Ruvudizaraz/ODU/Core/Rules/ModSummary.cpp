// The two module summary rules and the Template Haskell warning global.
#include "Ruvudizaraz/ODU/Core/Rules/ModSummary.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Summary.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Config.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "ghc/Probe.hpp"

#include <cstdio>
#include <mutex>

namespace Ruvudizaraz::ODU::Core {
namespace {

using Shake::Action;

using Compiler = std::shared_ptr<const ghc::GhcProbe>;

// The action run only by its first caller.
std::function<void(Compiler)> once(std::function<void(Compiler)> action) {
  // A `std::once_flag` can be neither copied nor moved, while `std::function` needs a copyable
  // callable. Holding the flag by shared pointer solves both, and all copies of the returned
  // function then share the one run.
  auto flag = std::make_shared<std::once_flag>();
  return [flag, action = std::move(action)](Compiler c) {
    // Callers that arrive during the first run wait for it to end. If the action throws, the flag
    // stays unset and the next caller tries again.
    std::call_once(*flag, action, std::move(c));
  };
}

// The compiler asked is the one the module's session runs, not the one on
// PATH: the splices run in it. A session without one is not warned about.
std::function<void(Compiler)> warningAction(const Shake::ShakeExtras& extras,
                                            TemplateHaskellWarning warning) {
  // Without a client there is nowhere to send a message, so the configured warning is not called
  // at all.
  if (!extras.client)
    return [](Compiler) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
    };
  // The action is stored and runs long after this function returns, so it keeps its own share of
  // the client and no reference to `extras`.
  std::shared_ptr<const Client> client = extras.client;
  return [warning = std::move(warning), client](Compiler compiler) {
    // The compiler check is passed as a function, so it costs nothing unless the warning asks for
    // it. A null compiler answers true, the same as a dynamic host.
    warning(TemplateHaskellWarningEnv{[compiler] { return !compiler || hostIsDynamic(*compiler); },
                                      [client](lsp::MessageType type, const std::string& message) {
                                        client->sendNotification(
                                            "window/showMessage",
                                            nlohmann::json{{"type", static_cast<int>(type)},
                                                           {"message", message}});
                                      }});
  };
}

} // namespace

// Looks at the enabled extensions only, so a module that turns one on counts even if it contains
// no splice.
bool usesTemplateHaskell(const GHC::ModSummary& summary) {
  return summary.ms_hspp_opts.extensionOn("TemplateHaskell") ||
         summary.ms_hspp_opts.extensionOn("QuasiQuotes");
}

vesk::graph::Rules getModSummaryRule(TemplateHaskellWarning templateHaskellWarning,
                                     RulesRecorder recorder) {
  vesk::graph::Rules rules;
  // The global needs the IDE state, which can be reached only once registration runs, hence a
  // step. It has to be in place before a `GetModSummary` body looks it up, and a failure to add it
  // fails the registration.
  rules.step([templateHaskellWarning](vesk::graph::RuleRegistry& registry) {
    Shake::ShakeExtras* extras = Shake::getShakeExtrasRules(registry);
    if (!extras) return registry.fail("missing ShakeExtras");
    auto added = Shake::addIdeGlobalExtras(
        *extras, DisplayTHWarning{once(warningAction(*extras, templateHaskellWarning))});
    if (!added) registry.fail(added.error().message);
  });
  Shake::Recorder shake = shakeRecorder(std::move(recorder));
  rules += Shake::defineEarlyCutoff<GetModSummary>(
      shake,
      Shake::Rule<GetModSummary>{
          [](Action& a, const GetModSummary&, const Types::NormalizedFilePath& file)
              -> std::pair<std::optional<std::string>, Shake::IdeResult<ModSummaryResult>> {
            auto session = Shake::use_(a, GhcSession{}, file);
            Types::IdeOptions options = Shake::getIdeOptions(a);
            auto config = Shake::getClientConfigAction(a);
            // When the options supply no hook, default modifications are applied.
            auto mods = options.optModifyDynFlags ? options.optModifyDynFlags(config)
                                                  : Types::DynFlagsModifications{};
            auto contents = Shake::use_(a, GetFileContents{}, file);
            // The changed flags go into a new session value made for this summary; the shared
            // `session` stays as it was and still supplies the compiler for the warning below.
            auto modified = GHC::updateHscEnvEq(
                *session,
                GHC::Compat::hscSetFlags(mods.dynFlagsModifyGlobal(session->hscEnv().hsc_dflags),
                                         session->hscEnv()));
            auto r = Compile::getModSummaryFromImports(
                *modified, file.path, contents.second, a.stopToken(),
                options.optGhcWorkers ? Shake::getShakeExtras(a).ghcWorkers.get() : nullptr);
            // The call above was given the stop token and may have ended early. Checking before
            // `r` is read keeps a cancelled run from being recorded as the file's result.
            a.checkCancelled();
            // On failure the diagnostics are published with neither a value nor cutoff bytes.
            if (auto* ds = std::get_if<0>(&r))
              return {std::nullopt, {std::move(*ds), std::nullopt}};
            ModSummaryResult msr = std::get<1>(std::move(r));
            // Reached only for a module that was summarised; later modules call the action too,
            // but it does nothing after its first run.
            if (usesTemplateHaskell(*msr.msrModSummary))
              Shake::getIdeGlobalAction<DisplayTHWarning>(a).action(session->hscEnv().hsc_ghc);
            std::string bytes = GHC::fingerprintToBS(
                GHC::fingerprintFingerprints({msr.msrFingerprint, msr.msrModSummary->ms_hs_hash}));
            return {std::move(bytes), {{}, std::move(msr)}};
          }});
  rules += Shake::defineEarlyCutoff<GetModSummaryWithoutTimestamps>(
      shake, Shake::RuleNoDiagnostics<GetModSummaryWithoutTimestamps>{
                 [](Action& a, const GetModSummaryWithoutTimestamps&,
                    const Types::NormalizedFilePath& file)
                     -> std::pair<std::optional<std::string>, std::optional<ModSummaryResult>> {
                   // A plain `use` lets a failed summary end in an empty result; its diagnostics
                   // were already published under `GetModSummary`.
                   auto r = Shake::use(a, GetModSummary{}, file);
                   if (!r) return {std::nullopt, std::nullopt};
                   // The summary is shared with readers of `GetModSummary`, so the fields are
                   // cleared on a copy. It is a shallow one: resetting its pointers leaves the
                   // original's text in place.
                   auto summary = std::make_shared<GHC::ModSummary>(*r->msrModSummary);
                   summary->ms_hspp_buf.reset(); // readers of the text read GetModSummary
                   summary->ms_parsed.reset();
                   summary->ms_editor_text.reset();
                   ModSummaryResult out = *r;
                   out.msrModSummary = std::move(summary);
                   // Readers are not rerun while these bytes stay equal, so what they hold may
                   // come from an earlier edit. That is why the text-dependent fields are cleared
                   // above: a new field that changes with the body but not with the fingerprint
                   // would go stale here.
                   return {GHC::fingerprintToBS(out.msrFingerprint), std::move(out)};
                 }});
  return rules;
}

} // namespace Ruvudizaraz::ODU::Core
