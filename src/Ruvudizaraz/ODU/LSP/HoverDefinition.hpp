// The protocol face of navigation: the hover, definition, type definition,
// highlight, references and workspace-symbol handlers. Each turns its
// request into one navigation query (Core/Actions), writes one debug line
// with the 1-based position, and shapes the answer.
//
// A document that is not a file (an unsaved buffer) answers null, except for
// references, which answer the invalid-params error. An index failure is an
// error answer, never a crash and never a silent null.
//
// Thread-safety: stateless; each call runs on its request's task.
#pragma once

#include "Ruvudizaraz/ODU/Core/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Plugin.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "lsp/ProtocolLanguage.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::LSP::HoverDefinition {

using vesk::plugin::Outcome;

// The hover of the sections in `kind`: markdown sections joined by the
// section separator, plain ones by a line feed.
lsp::Hover hoverFromSections(const std::optional<lsp::Range>& range,
                             const std::vector<std::string>& sections,
                             lsp::MarkupKind kind = lsp::MarkupKind::Markdown);

// The first hover format the client names that the server writes (markdown
// or plain text); markdown when it names none.
lsp::MarkupKind hoverFormat(const lsp::ClientCapabilities& caps);

// An index failure as the handlers answer it.
vesk::plugin::PluginError indexError(const hiedb::Error& e);

// The shared worker of the four position handlers: a non-file URI answers
// `notFound` at once; otherwise the debug line "<label> request at position
// <l:c> in file: <path>", the action on this thread, and `found` of its
// answer (absent: `notFound`).
template <class T>
Outcome request(const std::string& label,
                const std::function<Core::Shake::IdeAction<Core::Actions::NavAnswer<T>>(
                    lsp::NormalizedFilePath, lsp::Position)>& action,
                const nlohmann::json& notFound, const std::function<nlohmann::json(T)>& found,
                Core::Shake::IdeState& ide, const lsp::TextDocumentPositionParams& params) {
  auto path = Types::uriToFilePathPrime(params.textDocument.uri);
  if (!path) return notFound;
  Core::Shake::ShakeExtras& extras = *ide.shakeExtras;
  extras.logger(vesk::plugin::Priority::Debug, label + " request at position " +
                                                   Types::showPosition(params.position) +
                                                   " in file: " + *path);
  auto answer = Core::Shake::runIdeAction(
      label, extras, action(Types::toNormalizedFilePathPrime(*path), params.position));
  if (!answer) return indexError(answer.error());
  if (!answer.value()) return notFound;
  return found(std::move(*answer.value()));
}

Outcome hover(Core::Shake::IdeState& ide, const lsp::TextDocumentPositionParams& params);
Outcome gotoDefinition(Core::Shake::IdeState& ide, const lsp::TextDocumentPositionParams& params);
Outcome gotoTypeDefinition(Core::Shake::IdeState& ide,
                           const lsp::TextDocumentPositionParams& params);
Outcome documentHighlight(Core::Shake::IdeState& ide,
                          const lsp::TextDocumentPositionParams& params);

// Queued as the action "references"; st withdraws it when the request is
// cancelled.
Outcome references(Core::Shake::IdeState& ide, const lsp::ReferenceParams& params,
                   std::stop_token st = {});
Outcome wsSymbols(Core::Shake::IdeState& ide, const lsp::WorkspaceSymbolParams& params);

// The built-in plugin with the six handlers.
Plugin::PluginDescriptor descriptor(vesk::plugin::PluginId id);

} // namespace Ruvudizaraz::ODU::LSP::HoverDefinition
