// The completion candidates of a module's imports: from the environment of
// the imports with their explicit lists dropped (every name the imported
// modules offer) and the environment of the imports as written (what is in
// scope already), the candidates usable unqualified, those per qualifier,
// the qualifiers and the importable module names. A candidate not yet in
// scope carries the edit that adds it to the import that would supply it.
//
// Thread-safety: a pure function.
#pragma once

#include "Ruvudizaraz/ODU/Core/Compile/ImportEnv.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Types.hpp"

#include <stop_token>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::Completions {

// An import contributes under its alias when it has one, else under its
// module's name: `import Data.Map as M` offers `M.empty`, never
// `Data.Map.empty`, which GHC would not accept. A candidate is in scope, and
// carries no edit, when the imports as written bring its name in under the
// qualifier it is offered under: `insert` in scope as `M.insert` only still
// needs an edit to be written unqualified. Once `stop` fires the answer is
// cut short: a caller that passes a stop checks it before using it.
Types::CachedCompletions
cacheDataProducer(const lsp::Uri& doc, const std::vector<std::string>& visibleModuleNames,
                  const ghc::Module& current, const Core::Compile::GlobalRdrEnv& unrestricted,
                  const Core::Compile::GlobalRdrEnv& asWritten,
                  const std::vector<ghc::ImportDecl>& imports, std::stop_token stop = {});

} // namespace Ruvudizaraz::ODU::Plugin::Completions
