// The module summary of one source file from its header: the text
// preprocessed, the module name, its imports (boot imports apart, the
// implicit Prelude in front), where its outputs go, and a fingerprint of
// everything later steps depend on. Also the core-file path of a location
// and the sharing of an interface's file usages.
//
// Thread-safety: pure apart from the preprocessor's files and processes;
// any thread.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace ghc {
class WorkerPool;
}

namespace Ruvudizaraz::ODU::Core::Compile {

// The name a module's outputs are placed under: its own, except for Main,
// whose outputs are named from a hash of its path, so that two Main modules
// never share interface or object files.
std::string locationName(const std::string& moduleName, const std::string& path);

// `text` is the editor's text, or none to read the file from disk. Once
// `stop` fires the parse is given up and the answer is no diagnostics and
// no summary: a caller that passes a stop checks it first. With `workers`,
// the C preprocessor runs on a warm compile worker.
std::variant<std::vector<Types::FileDiagnostic>, ModSummaryResult>
getModSummaryFromImports(const GHC::HscEnvEq& session, const std::string& path,
                         const std::optional<std::string>& text, std::stop_token stop = {},
                         ghc::WorkerPool* workers = nullptr);

// The interface path with ".core" added.
std::filesystem::path ml_core_file(const ghc::ModLocation& location);

// The interface with its file usages' paths shared with the process's table
// of paths (`share` gives the shared copy of a path).
ghc::ModIface shareUsages(ghc::ModIface iface,
                          const std::function<std::string(const std::string&)>& share);

} // namespace Ruvudizaraz::ODU::Core::Compile
