// Document and workspace notification handlers of the "tessel-core" plugin.
#include "Ruvudizaraz/ODU/LSP/Notifications.hpp"

#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Session.hpp"

namespace Ruvudizaraz::ODU::LSP::Notifications {

using Json = nlohmann::json;
using Core::Shake::IdeState;
using vesk::plugin::Priority;

pretty::Doc prettyLog(const Log& log) {
  return Core::Shake::prettyLog(std::get<LogShake>(log).log);
}

void whenUriFile(const std::string& uri,
                 const std::function<void(const lsp::NormalizedFilePath&)>& f) {
  if (auto path = lsp::uriToFilePath(lsp::Uri{uri})) f(lsp::toNormalizedFilePath(*path));
}

namespace {

std::string documentUri(const Json& params) {
  if (params.is_object() && params.contains("textDocument") && params["textDocument"].is_object() &&
      params["textDocument"].contains("uri") && params["textDocument"]["uri"].is_string())
    return params["textDocument"]["uri"].get<std::string>();
  return "";
}

void debug(IdeState& ide, const std::string& text) {
  ide.shakeExtras->logger(Priority::Debug, text);
}

using Handler = vesk::plugin::PluginNotificationHandler<Plugin::Env>;

} // namespace

Plugin::PluginDescriptor descriptor(vesk::plugin::Recorder<Log> recorder,
                                    vesk::plugin::PluginId id) {
  auto d = vesk::plugin::defaultPluginDescriptor<Plugin::Env>(std::move(id));
  d.pluginPriority = tesselNotificationsPluginPriority;
  auto& hs = d.pluginNotificationHandlers;
  // The file store and files of interest join these handlers when they land;
  // until then the handlers record what arrived.
  hs.emplace("textDocument/didOpen",
             Handler([](lsp::LspEnv&, const auto&, IdeState& ide, const lsp::VFS&, const Json& p) {
               std::string uri = documentUri(p);
               whenUriFile(uri, [&](const lsp::NormalizedFilePath&) {
                 debug(ide, "Opened text document: " + uri);
               });
             }));
  hs.emplace("textDocument/didChange",
             Handler([](lsp::LspEnv&, const auto&, IdeState& ide, const lsp::VFS&, const Json& p) {
               debug(ide, "Modified text document: " + documentUri(p));
             }));
  hs.emplace("textDocument/didSave",
             Handler([](lsp::LspEnv&, const auto&, IdeState& ide, const lsp::VFS&, const Json& p) {
               debug(ide, "Saved text document: " + documentUri(p));
             }));
  hs.emplace("textDocument/didClose",
             Handler([](lsp::LspEnv&, const auto&, IdeState& ide, const lsp::VFS&, const Json& p) {
               std::string uri = documentUri(p);
               whenUriFile(uri, [&](const lsp::NormalizedFilePath&) {
                 debug(ide, "Closed text document: " + uri);
               });
             }));
  hs.emplace("workspace/didChangeConfiguration",
             Handler([](lsp::LspEnv&, const auto&, IdeState&, const lsp::VFS&, const Json&) {}));
  hs.emplace("initialized",
             Handler([recorder](lsp::LspEnv&, const auto&, IdeState& ide, const lsp::VFS&,
                                const Json&) { Core::Shake::shakeSessionInit(ide); }));
  return d;
}

} // namespace Ruvudizaraz::ODU::LSP::Notifications
