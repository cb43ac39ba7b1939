// What depends on the method of a request or notification: whether a plugin
// takes part, and how the results of several plugins become one answer.
// Results and parameters are the protocol's JSON values.
#pragma once

#include "lsp/JsonText.hpp"
#include "vesk-plugin-api/Config.hpp"

#include <string>
#include <vector>

namespace vesk::plugin {

// Whether a plugin takes part: its global switch, the switch of the method's
// feature, and — when the parameters name a text document — the document's
// file type among the plugin's file types (extensions with the dot).
bool pluginEnabledFor(const std::string& method, const Json& params, const PluginConfig& config,
                      const std::vector<std::string>& fileTypes);

// Merges the non-empty list of plugins' results in plugin order: list
// results are concatenated (null results skipped, a single location counted
// as a one-element list), completion lists keep every item and are
// incomplete when any part is, hovers join their contents, and other methods
// take the first non-null result.
Json combineResponses(const std::string& method, const Config& config,
                      const Json& clientCapabilities, const Json& params,
                      std::vector<Json> results);

// One plugin's result: a tree, or a value a handler wrote as text itself.
using Result = std::variant<Json, lsp::RawJson>;

// The same merge over results some of which are text. A list method's
// results are joined as text, never parsed: text in, text out. Any other
// method parses the texts and merges the trees.
Result combineResults(const std::string& method, const Config& config,
                      const Json& clientCapabilities, const Json& params,
                      std::vector<Result> results);

// Placed between the sections of a combined hover.
inline constexpr const char* kSectionSeparator = "\n* * *\n";

std::vector<std::string> defaultFileTypes();

} // namespace vesk::plugin
