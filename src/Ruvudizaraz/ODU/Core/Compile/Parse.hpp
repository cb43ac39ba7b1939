// The parsed module of a summary: our in-process parser's model of the
// preprocessed text (it always gives one; the user's syntax errors are
// GHC's to report, at the compile step), run through the IDE's source
// preprocessor hook, with the extra source files the text came from (the C
// preprocessor's includes).
//
// Thread-safety: pure apart from testing the extra files' existence.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

inline constexpr std::string_view sourceParser = "parser";

std::pair<std::vector<Types::FileDiagnostic>, std::optional<ParsedModule>>
parseModule(const Types::IdeOptions& options, const GHC::Compat::HscEnv& session,
            const std::string& path, std::shared_ptr<const GHC::ModSummary> summary);

// The files the C preprocessor's line markers in `text` name, other than
// `path` itself, the tool's own names ("<built-in>"), files under `tmpDir`
// and `sourceFile`: normalised, each once in first-seen order, existing
// regular files only.
std::vector<std::filesystem::path> extraSourceFiles(std::string_view text, const std::string& path,
                                                    const std::optional<std::string>& tmpDir,
                                                    const std::optional<std::string>& sourceFile);

} // namespace Ruvudizaraz::ODU::Core::Compile
