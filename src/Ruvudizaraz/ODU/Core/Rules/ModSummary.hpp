// The module summary rules: GetModSummary summarises a file's current text
// (the editor's or the disk's) in its session, with cutoff bytes from the
// summary fingerprint and the source hash; GetModSummaryWithoutTimestamps
// republishes it without the text, its bytes from the fingerprint alone, so
// that an edit of a body rebuilds none of its readers. The first module
// that uses Template Haskell shows the Template Haskell warning, once per
// IDE state.
//
// Thread-safety: the rule bodies share nothing but the values they read; the
// warning runs at most once however many threads reach it.
#pragma once

#include "Ruvudizaraz/ODU/Core/Rules/Parse.hpp"
#include "ghc/Probe.hpp"

#include <functional>
#include <memory>

namespace Ruvudizaraz::ODU::Core {

// The IDE global that shows the Template Haskell warning; its action, given
// the compiler of the module's session, does something the first time only.
struct DisplayTHWarning {
  std::function<void(std::shared_ptr<const ghc::GhcProbe>)> action;
};

vesk::graph::Rules getModSummaryRule(TemplateHaskellWarning templateHaskellWarning,
                                     RulesRecorder recorder);

// Whether a summary's module runs splices: Template Haskell or quasi-quotes.
bool usesTemplateHaskell(const GHC::ModSummary& summary);

} // namespace Ruvudizaraz::ODU::Core
