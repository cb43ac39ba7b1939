// The ranked answer to one completion request: from the cursor line, the
// file's cached candidates, its parse, its local bindings and the exports
// index, the LSP items in the order the client is to show them.
//
// Import lines offer the names the imported module exports or module names,
// pragma lines nothing; elsewhere every source (candidates, module names,
// keywords) is cut to `maxCompletions` by the fuzzy filter before anything
// is rendered, so the work after filtering does not grow with the number of
// names the imports bring.
//
// Columns: protocol characters are UTF-16 units, and every index into the
// cursor line here (backticks, the dot before a record field) counts them.
//
// Thread-safety: pure functions; only the fuzzy filter runs its chunks in
// parallel, and joins before returning.
#pragma once

#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Plugin.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"
#include "Ruvudizaraz/ODU/Spans/LocalBindings.hpp"
#include "Ruvudizaraz/ODU/Types/Exports.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::Completions::Answer {

using namespace Completions::Types;
using Logic::Scored;

// A type constructor's record field labels, in its constructors' order
// (none for a type without fields or one whose interface cannot be read).
using FieldLabels = std::function<std::vector<std::string>(const ghc::Name&)>;

using ModuleExports =
    std::unordered_map<ghc::ModuleName, ODU::Types::IdentSet, ODU::Types::ModuleNameHash>;

struct CompletionInputs {
  // Asked only which plugin provides the import-extension command.
  const IdePlugins* plugins = nullptr;
  const ODU::Types::IdeOptions* options = nullptr;
  // The file's candidate sets, taken as their combination in this order
  // (combining would copy every candidate on each request).
  std::vector<const CachedCompletions*> cached;
  std::optional<std::pair<Core::ParsedModule, Core::PositionMapping>> parsed;
  std::optional<std::pair<Core::HieAstResult, Core::PositionMapping>> ast;
  std::pair<std::shared_ptr<const Spans::Bindings>, Core::PositionMapping> bindings;
  // The exports index's names, offered under any qualifier as
  // `fromIdentInfo` makes them (after the candidate sets' any-qualifier
  // builders); only those the filter keeps are made.
  std::vector<ODU::Types::IdentInfo> exports;
  PosPrefixInfo prefix;
  lsp::ClientCapabilities capabilities;
  CompletionsConfig config;
  const ModuleExports* moduleExports = nullptr;
  lsp::Uri doc;
  // Field labels of the types after a dot; none means no record fields.
  FieldLabels fieldLabels;
};

// The items in their final order, sort texts unset.
std::vector<Scored<lsp::CompletionItem>> getCompletions(const CompletionInputs& in);

// The module an import line names: the word after "import" once a
// {-# SOURCE #-} pragma, "safe", "qualified" and a package string are
// skipped, cut at "(".
std::string importLineModule(std::string_view line);

// The modules whose names a qualifier reaches: those imported under it (as
// their alias, or under their own name), else the module of that name, which
// a new qualified import would bring in.
std::set<std::string> modulesUnderQualifier(const std::vector<ghc::ImportDecl>& imports,
                                            std::string_view qualifier);

// Whether the identifier before the cursor has a backtick before it (and
// one at the cursor too).
std::optional<Backtick> backtickContext(const PosPrefixInfo& p);

// The dot before the typed field name; none when the line has no room for
// one there.
std::optional<lsp::Position> recordDotPosition(const PosPrefixInfo& p);

// The plugin that provides a command id, if one does.
std::optional<vesk::plugin::PluginId> commandProvider(const IdePlugins& plugins,
                                                      std::string_view commandId);

} // namespace Ruvudizaraz::ODU::Plugin::Completions::Answer
