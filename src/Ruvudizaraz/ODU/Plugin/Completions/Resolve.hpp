// Completion resolve (completionItem/resolve): the item the client moved to
// gets its candidate's documentation as markdown and, when its data asks for
// it, the type in its detail (":: <type>\n" before the previous detail, the
// outermost quantifiers dropped, as GHCi's :type prints it).
//
// The data is the client's and is trusted no further than its shape: the
// module must be a conid(.conid)* name, the unit the session's home unit or
// one its unit state knows, the occurrence a Haskell name, before anything
// is looked up. The name is then found in the IDE's name cache without
// adding to it; a name the cache does not know yet is looked for only in
// the interface that the session finds for its module, in the unit's own
// directories, and never invented. Data that fails the checks is answered
// as invalid parameters; a name found nowhere gets no type and empty
// documentation.
//
// Thread-safety: the handler runs in its request's task, concurrently with
// others; the interface cache it is given is thread-safe.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/Plugin.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Types.hpp"
#include "Ruvudizaraz/ODU/Spans/Documentation.hpp"
#include "vesk-plugin-api/Plugin.hpp"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace Ruvudizaraz::ODU::Plugin::Completions::Resolve {

inline constexpr const char* resolveMethod = "completionItem/resolve";

// Whether text is a Haskell name as an occurrence spells it: an identifier
// (letters, digits, '_', '\'', a trailing run of '#'), an operator of
// symbol characters, or built-in syntax ("[]", "()", "(,)", "(# #)", "->").
bool isOccurrenceText(std::string_view text);

// Why the client's name may not be looked up in this session, or nothing
// when it may.
std::optional<std::string> invalidNameDetails(const GHC::Compat::HscEnv& session,
                                              const Types::NameDetails& name);

// Resolves `item` (the completion item as the client sent it, its data
// unwrapped) of the document `uri`. Answers the item with detail and
// documentation set, every other field as it came; or the plugin error of
// a URI that is no file, of a document without a session yet
// (PluginStaleResolve), or of data that fails the checks. `interfaces`
// holds the interfaces read for names the cache did not know yet.
vesk::plugin::Outcome completionResolveHandler(Core::Shake::IdeState& ide,
                                               const vesk::plugin::PluginId& plugin,
                                               const nlohmann::json& item, const lsp::Uri& uri,
                                               const Types::CompletionResolveData& data,
                                               Spans::DocInterfaces& interfaces);

// The plugin's resolve entry for `pluginResolveHandlers`: decodes the data
// (its texts interned apart from the IDE's, so that invented names leave
// nothing behind) and calls the handler with interfaces shared by all its
// requests.
std::map<std::string, vesk::plugin::PluginResolveHandler<ODU::Plugin::Env>> resolveHandlers();

} // namespace Ruvudizaraz::ODU::Plugin::Completions::Resolve
