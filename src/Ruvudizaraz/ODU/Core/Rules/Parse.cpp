// The two parse rules.
#include "Ruvudizaraz/ODU/Core/Rules/Parse.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Parse.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Config.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"

#include <algorithm>

namespace Ruvudizaraz::ODU::Core {
namespace {

using Shake::Action;

Types::DynFlagsModifications modifications(const Types::IdeOptions& options,
                                           const vesk::plugin::Config& config) {
  return options.optModifyDynFlags ? options.optModifyDynFlags(config)
                                   : Types::DynFlagsModifications{};
}

} // namespace

ghc::DynFlags setHaddockParsing(ghc::DynFlags flags, bool on) {
  std::erase(flags.other, "-haddock");
  if (on) flags.other.push_back("-haddock");
  return flags;
}

std::pair<std::vector<Types::FileDiagnostic>, std::optional<ParsedModule>>
getParsedModuleDefinition(const GHC::Compat::HscEnv& session, const Types::IdeOptions& options,
                          const Types::NormalizedFilePath& file,
                          std::shared_ptr<const GHC::ModSummary> summary) {
  return Compile::parseModule(options, session, file.path, std::move(summary));
}

vesk::graph::Rules getParsedModuleRule(RulesRecorder recorder) {
  return Shake::define<GetParsedModule>(
      shakeRecorder(std::move(recorder)),
      [](Action& a, const GetParsedModule&,
         const Types::NormalizedFilePath& file) -> Shake::IdeResult<ParsedModule> {
        ModSummaryResult msr = Shake::use_(a, GetModSummary{}, file);
        Types::IdeOptions options = Shake::getIdeOptions(a);
        auto mods = modifications(options, Shake::getClientConfigAction(a));
        auto parse = std::make_shared<GHC::ModSummary>(*msr.msrModSummary);
        // The plugins' change first, documentation parsing last: it stays on.
        parse->ms_hspp_opts =
            setHaddockParsing(mods.dynFlagsModifyParser(parse->ms_hspp_opts), true);
        auto [ds, pm] = getParsedModuleDefinition(msr.msrHscEnv->hscEnv(), options, file, parse);
        std::vector<Types::NormalizedFilePath> extra;
        if (pm)
          for (const auto& f : pm->pm_extra_src_files)
            extra.push_back(Types::toNormalizedFilePathPrime(f.string()));
        Shake::uses(a, GetModificationTime, extra);
        if (pm) pm->pm_mod_summary = msr.msrModSummary;
        return {std::move(ds), std::move(pm)};
      });
}

vesk::graph::Rules getParsedModuleWithCommentsRule(RulesRecorder recorder) {
  return Shake::defineNoDiagnostics<GetParsedModuleWithComments>(
      shakeRecorder(std::move(recorder)),
      [](Action& a, const GetParsedModuleWithComments&,
         const Types::NormalizedFilePath& file) -> std::optional<ParsedModule> {
        ModSummaryResult msr = Shake::use_(a, GetModSummary{}, file);
        Types::IdeOptions options = Shake::getIdeOptions(a);
        auto mods = modifications(options, Shake::getClientConfigAction(a));
        // Our parser keeps every comment; only documentation parsing is
        // switched, off, and the plugins' change has the last word.
        auto withComments = std::make_shared<GHC::ModSummary>(*msr.msrModSummary);
        withComments->ms_hspp_opts = setHaddockParsing(withComments->ms_hspp_opts, false);
        auto parse = std::make_shared<GHC::ModSummary>(*withComments);
        parse->ms_hspp_opts = mods.dynFlagsModifyParser(parse->ms_hspp_opts);
        auto [ds, pm] = getParsedModuleDefinition(msr.msrHscEnv->hscEnv(), options, file, parse);
        if (pm) pm->pm_mod_summary = withComments;
        return pm;
      });
}

std::optional<ParsedModule> getParsedModule(vesk::graph::Action& a,
                                            const Types::NormalizedFilePath& file) {
  return Shake::use(a, GetParsedModule{}, file);
}

std::optional<ParsedModule> getParsedModuleWithComments(vesk::graph::Action& a,
                                                        const Types::NormalizedFilePath& file) {
  return Shake::use(a, GetParsedModuleWithComments{}, file);
}

} // namespace Ruvudizaraz::ODU::Core
