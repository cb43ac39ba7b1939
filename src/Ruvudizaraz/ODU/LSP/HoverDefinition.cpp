// Navigation request handlers; see HoverDefinition.hpp.
#include "Ruvudizaraz/ODU/LSP/HoverDefinition.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Index.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "vesk-plugin-api/FilePath.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

namespace Ruvudizaraz::ODU::LSP::HoverDefinition {

namespace {

using Core::Actions::NavAnswer;
using Core::Shake::IdeAction;
using nlohmann::json;
using Spans::Locations;

// The qualified call considers the overloads of namespace lsp that the headers above declare; a T
// without one there does not compile.
template <class T> json toJson(const T& v) {
  json j;
  lsp::to_json(j, v);
  return j;
}

// An action whose answer is never an index failure, in the shared form.
template <class T>
std::function<IdeAction<NavAnswer<T>>(lsp::NormalizedFilePath, lsp::Position)>
noIndex(IdeAction<std::optional<T>> (*action)(lsp::NormalizedFilePath, lsp::Position)) {
  // Works in two stages: the outer call binds file and position into a query, and the inner one
  // runs that query later against the extras and wraps its optional as a successful NavAnswer. An
  // empty optional therefore reaches request() as "absent" and not as an error.
  return [action](lsp::NormalizedFilePath file, lsp::Position pos) -> IdeAction<NavAnswer<T>> {
    return [query = action(std::move(file), pos)](Core::Shake::ShakeExtras& extras) {
      return NavAnswer<T>(query(extras));
    };
  };
}

json locationsJson(Locations ls) {
  // Starting from an explicit array makes an empty list come out as [], since a
  // default-constructed json would be null.
  json out = json::array();
  for (const auto& l : ls)
    out.push_back(toJson(l));
  return out;
}

} // namespace

// Used by request(), references() and wsSymbols(), so an index failure reads the same whichever
// handler met it.
vesk::plugin::PluginError indexError(const hiedb::Error& e) {
  return vesk::plugin::PluginInternalError{"the index database failed: " + e.text()};
}

lsp::Hover hoverFromSections(const std::optional<lsp::Range>& range,
                             const std::vector<std::string>& sections, lsp::MarkupKind kind) {
  // Plain sections are set apart by a blank line, as the rule between
  // markdown sections sets them apart.
  const std::string_view separator =
      kind == lsp::MarkupKind::Markdown ? lsp::sectionSeparator : std::string_view("\n");
  std::string value;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // The separator goes before each section but the first, so nothing leads or trails: {"a", "b"}
    // as plain text gives "a\nb", one section stays as it is, and an empty list gives an empty
    // string.
    if (i > 0) value += separator;
    value += sections[i];
  }
  return {{kind, std::move(value)}, range};
}

lsp::MarkupKind hoverFormat(const lsp::ClientCapabilities& caps) {
  if (caps.textDocument && caps.textDocument->hover && caps.textDocument->hover->contentFormat)
    for (const auto& f : *caps.textDocument->hover->contentFormat) {
      // The loop follows the client's order, so the first name known here wins: ["plaintext",
      // "markdown"] gives PlainText. Unknown names are passed over.
      if (f == "markdown") return lsp::MarkupKind::Markdown;
      if (f == "plaintext") return lsp::MarkupKind::PlainText;
    }
  // Reached when a capability level is absent, the list is empty, or it names neither format.
  return lsp::MarkupKind::Markdown;
}

Outcome hover(Core::Shake::IdeState& ide, const lsp::TextDocumentPositionParams& params) {
  // Chosen once and captured by both lambdas below, so the query and the rendering of its sections
  // agree on the format.
  const lsp::MarkupKind kind = hoverFormat(ide.shakeExtras->clientCapabilities());
  return request<Spans::Hover>(
      "Hover",
      [kind](lsp::NormalizedFilePath file,
             lsp::Position pos) -> IdeAction<NavAnswer<Spans::Hover>> {
        // getAtPoint takes the format as a third argument, which the function pointer noIndex
        // expects has no room for, so the same wrapping is written out here.
        return [query = Core::Actions::getAtPoint(std::move(file), pos, kind)](
                   Core::Shake::ShakeExtras& extras) {
          return NavAnswer<Spans::Hover>(query(extras));
        };
      },
      nullptr,
      [kind](Spans::Hover h) { return toJson(hoverFromSections(h.range, h.sections, kind)); }, ide,
      params);
}

Outcome gotoDefinition(Core::Shake::IdeState& ide, const lsp::TextDocumentPositionParams& params) {
  // getDefinition already has the shared answer form and needs no wrapper. The nullptr becomes
  // JSON null for an absent answer, while a present but empty list is answered as [].
  return request<Locations>("Definition", Core::Actions::getDefinition, nullptr, locationsJson, ide,
                            params);
}

Outcome gotoTypeDefinition(Core::Shake::IdeState& ide,
                           const lsp::TextDocumentPositionParams& params) {
  return request<Locations>("TypeDefinition", Core::Actions::getTypeDefinition, nullptr,
                            locationsJson, ide, params);
}

Outcome documentHighlight(Core::Shake::IdeState& ide,
                          const lsp::TextDocumentPositionParams& params) {
  using Highlights = std::vector<lsp::DocumentHighlight>;
  // The type argument has to be spelled out, because T cannot be deduced from lambdas that still
  // need converting to std::function.
  return request<Highlights>(
      "DocumentHighlight", noIndex<Highlights>(Core::Actions::highlightAtPoint), nullptr,
      [](Highlights hs) {
        json out = json::array();
        for (const auto& h : hs)
          out.push_back(toJson(h));
        return out;
      },
      ide, params);
}

Outcome references(Core::Shake::IdeState& ide, const lsp::ReferenceParams& params,
                   std::stop_token st) {
  // Does not go through request(): a URI that is no file is an error here and not null, and the
  // work runs as a build action that takes a stop token.
  auto file = vesk::plugin::getNormalizedFilePathE(params.textDocument.uri);
  if (auto* e = std::get_if<vesk::plugin::PluginError>(&file)) return *e;
  const auto& path = std::get<lsp::NormalizedFilePath>(file);
  ide.shakeExtras->logger(vesk::plugin::Priority::Debug, "References request at position " +
                                                             Types::showPosition(params.position) +
                                                             " in file: " + lsp::show(path));
  auto r = Core::Service::runAction<hiedb::Result<Locations>>(
      "references", ide,
      [path, pos = params.position](vesk::graph::Action& a) {
        // The path is captured by copy, as the name outside is a reference into a local of this
        // function.
        return Core::Actions::refsAtPoint(a, path, pos);
      },
      st);
  // The result has two layers. A failure of the action itself is thrown from here: the original
  // exception if there is one, else Cancelled if a stop was requested, else the message as a
  // runtime error. A failure of the index inside a completed action is returned as an error answer
  // below.
  if (!r.ok()) {
    if (r.failure().exception) std::rethrow_exception(r.failure().exception);
    if (st.stop_requested()) throw vesk::graph::Cancelled();
    throw std::runtime_error(r.failure().message);
  }
  if (!r.value()) return indexError(r.value().error());
  // The open files' places are all there; the index's may not be yet.
  Core::Compile::reportPartialIndex(*ide.shakeExtras, "References");
  return locationsJson(std::move(r.value()).value());
}

Outcome wsSymbols(Core::Shake::IdeState& ide, const lsp::WorkspaceSymbolParams& params) {
  Core::Shake::ShakeExtras& extras = *ide.shakeExtras;
  extras.logger(vesk::plugin::Priority::Debug, "Workspace symbols request: " + params.query);
  // There is no document or position to resolve, so the query runs directly, without request(); no
  // matches gives [].
  auto r = Core::Shake::runIdeAction("WorkspaceSymbols", extras,
                                     Core::Actions::workspaceSymbols(params.query));
  if (!r) return indexError(r.error());
  json out = json::array();
  for (const auto& s : r.value())
    out.push_back(toJson(s));
  return out;
}

namespace {

// A handler of one method whose parameters decode as P; an undecodable
// request is invalid params.
template <class P, class F> auto withParams(F f) {
  return [f](lsp::LspEnv& ctx, const vesk::plugin::PluginId&, Core::Shake::IdeState& ide,
             const json& params) -> Outcome {
    auto decoded = lsp::decodeJson<P>(params);
    // On a decoding error the variant holds the message, and f is never called.
    if (auto* msg = std::get_if<std::string>(&decoded))
      return vesk::plugin::PluginError(vesk::plugin::PluginInvalidParams{*msg});
    return f(ctx, ide, std::get<P>(decoded));
  };
}

template <class F> auto positionHandler(F f) {
  // Hover, definition, type definition and highlight share this decoding; just the document and
  // position are passed on, so anything else the parameters carry does not reach f.
  return withParams<lsp::DefinitionParams>(
      [f](lsp::LspEnv&, Core::Shake::IdeState& ide, const lsp::DefinitionParams& p) {
        return f(ide, lsp::TextDocumentPositionParams{p.textDocument, p.position});
      });
}

} // namespace

Plugin::PluginDescriptor descriptor(vesk::plugin::PluginId id) {
  auto d = vesk::plugin::defaultPluginDescriptor<Plugin::Env>(std::move(id));
  // Captures the descriptor by reference and adds one method's handler per call, so it must not
  // outlive this function.
  auto add = [&](std::string method, auto handler) {
    d.pluginHandlers.merge(
        vesk::plugin::mkPluginHandler<Plugin::Env>(std::move(method), std::move(handler)));
  };
  add("textDocument/hover", positionHandler(hover));
  add("textDocument/definition", positionHandler(gotoDefinition));
  add("textDocument/typeDefinition", positionHandler(gotoTypeDefinition));
  add("textDocument/documentHighlight", positionHandler(documentHighlight));
  add("textDocument/references",
      withParams<lsp::ReferenceParams>(
          [](lsp::LspEnv& ctx, Core::Shake::IdeState& ide, const lsp::ReferenceParams& p) {
            // References is the one handler here that receives the request's stop token, which
            // lets its queued action be withdrawn.
            return references(ide, p, ctx.stopToken());
          }));
  add("workspace/symbol",
      withParams<lsp::WorkspaceSymbolParams>(
          [](lsp::LspEnv&, Core::Shake::IdeState& ide, const lsp::WorkspaceSymbolParams& p) {
            return wsSymbols(ide, p);
          }));
  return d;
}

} // namespace Ruvudizaraz::ODU::LSP::HoverDefinition
