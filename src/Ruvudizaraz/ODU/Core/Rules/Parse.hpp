// The parse rules: a file's module summary to the parsed module, once with
// documentation comments attached (GetParsedModule, which owns the file's
// parse diagnostics) and once with documentation parsing off
// (GetParsedModuleWithComments, without diagnostics).
//
// Thread-safety: the rule bodies share nothing but the values they read.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"

namespace Ruvudizaraz::ODU::Core {

using RulesRecorder = vesk::plugin::Recorder<Log>;

vesk::graph::Rules getParsedModuleRule(RulesRecorder recorder);
vesk::graph::Rules getParsedModuleWithCommentsRule(RulesRecorder recorder);

std::optional<ParsedModule> getParsedModule(vesk::graph::Action& a,
                                            const Types::NormalizedFilePath& file);
std::optional<ParsedModule> getParsedModuleWithComments(vesk::graph::Action& a,
                                                        const Types::NormalizedFilePath& file);

std::pair<std::vector<Types::FileDiagnostic>, std::optional<ParsedModule>>
getParsedModuleDefinition(const GHC::Compat::HscEnv& session, const Types::IdeOptions& options,
                          const Types::NormalizedFilePath& file,
                          std::shared_ptr<const GHC::ModSummary> summary);

// The settings with documentation-comment parsing on or off.
ghc::DynFlags setHaddockParsing(ghc::DynFlags flags, bool on);

} // namespace Ruvudizaraz::ODU::Core
