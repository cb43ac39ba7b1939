// The completion plugin "tessel-completions": the two rules that precompute
// each file's candidates, the handler of textDocument/completion, the
// resolve of completionItem/resolve and the two settings "snippetsOn" and
// "autoExtendOn".
//
// The handler matches nothing itself: it reads the last values of the
// file's rules without waiting for a rebuild (only a file never built
// waits), adds the exports index and the project's module names, reads the
// settings and hands everything to `getCompletions`; the list it answers is
// numbered through the sort texts so that the client keeps its order.
//
// Thread-safety: the handler runs on its request's task; the only state it
// keeps is the package exports per session, behind a lock.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"
#include "Ruvudizaraz/ODU/Plugin.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Types.hpp"
#include "Text/Fuzzy/Parallel.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::Completions {

struct LogShake {
  Core::Shake::Log log;
};
using Log = std::variant<LogShake>;
pretty::Doc prettyLog(const Log& log);
std::string showLog(const Log& log, int precedence = 0);

inline constexpr unsigned tesselCompletionsPluginPriority = vesk::plugin::defaultPluginPriority;

// The settings of one request from the client's configuration: the
// plugin's two properties and maxCompletions.
Types::CompletionsConfig readCompletionsConfig(const vesk::plugin::Config& client,
                                               const IdePlugins& plugins,
                                               const vesk::plugin::PluginId& id);

// Sort texts "0".."n-1", zero-padded to the digits of n, in list order.
nlohmann::json
numberCompletions(const std::vector<Text::Fuzzy::Parallel::Scored<lsp::CompletionItem>>& items);

// Out-of-scope names come from the shared exports index alone: the session
// loader fills it with each session's package exports in the background, so
// no request waits for interfaces to load.
vesk::plugin::Outcome completionRequestHandler(lsp::LspEnv& ctx, const vesk::plugin::PluginId& id,
                                               Core::Shake::IdeState& ide,
                                               const nlohmann::json& params);

PluginDescriptor descriptor(vesk::plugin::Recorder<Log> recorder, vesk::plugin::PluginId id);

} // namespace Ruvudizaraz::ODU::Plugin::Completions
