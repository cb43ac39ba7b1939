// The two parse rules.
#include "Ruvudizaraz/ODU/Core/Rules/Parse.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Parse.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/ParseCheck.hpp"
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

// The file's summary parsed with documentation parsing on or off. On, the
// plugins' change comes first and documentation parsing stays on; the parse
// depends on the files it included and keeps the summary as summarised. Off,
// our parser still keeps every comment, the plugins' change has the last
// word, and the parse keeps the summary with documentation parsing off.
Shake::IdeResult<ParsedModule> parseOfSummary(Action& a, const Types::NormalizedFilePath& file,
                                              bool docs) {
  ModSummaryResult msr = Shake::use_(a, GetModSummary{}, file);
  Types::IdeOptions options = Shake::getIdeOptions(a);
  auto mods = modifications(options, Shake::getClientConfigAction(a));
  std::shared_ptr<const GHC::ModSummary> kept = msr.msrModSummary;
  auto parse = std::make_shared<GHC::ModSummary>(*msr.msrModSummary);
  if (docs) {
    parse->ms_hspp_opts = setHaddockParsing(mods.dynFlagsModifyParser(parse->ms_hspp_opts), true);
  } else {
    auto withComments = std::make_shared<GHC::ModSummary>(*msr.msrModSummary);
    withComments->ms_hspp_opts = setHaddockParsing(withComments->ms_hspp_opts, false);
    parse->ms_hspp_opts = mods.dynFlagsModifyParser(withComments->ms_hspp_opts);
    kept = std::move(withComments);
  }
  auto [ds, pm] = getParsedModuleDefinition(msr.msrHscEnv->hscEnv(), options, file, parse);
  // Our parser always gives a module; whether the text is Haskell is GHC's
  // to say, before any import is looked at.
  if (docs && pm) {
    Compile::CompileOptions run;
    if (options.optGhcWorkers) run.workers = Shake::getShakeExtras(a).ghcWorkers.get();
    run.stop = a.stopToken();
    auto errors = Compile::ghcParseDiagnostics(msr.msrHscEnv->hscEnv(), *parse, run);
    if (!errors.empty()) return {std::move(errors), std::nullopt};
  }
  if (docs) {
    std::vector<Types::NormalizedFilePath> extra;
    if (pm)
      for (const auto& f : pm->pm_extra_src_files)
        extra.push_back(Types::toNormalizedFilePathPrime(f.string()));
    Shake::uses(a, GetModificationTime, extra);
  }
  if (pm) pm->pm_mod_summary = kept;
  return {std::move(ds), std::move(pm)};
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
      [](Action& a, const GetParsedModule&, const Types::NormalizedFilePath& file)
          -> Shake::IdeResult<ParsedModule> { return parseOfSummary(a, file, true); });
}

vesk::graph::Rules getParsedModuleWithCommentsRule(RulesRecorder recorder) {
  return Shake::defineNoDiagnostics<GetParsedModuleWithComments>(
      shakeRecorder(std::move(recorder)),
      [](Action& a, const GetParsedModuleWithComments&, const Types::NormalizedFilePath& file)
          -> std::optional<ParsedModule> { return parseOfSummary(a, file, false).value; });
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
