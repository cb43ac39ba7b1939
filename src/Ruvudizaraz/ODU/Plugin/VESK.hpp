// Turns the installed plugin descriptors into the one core plugin the server
// installs: the plugins' rules, one handler per request and notification
// method that some plugin handles, workspace/executeCommand, and the
// plugins' compiler-flag changes. Also the dispatch log and error answers.
#pragma once

#include "Ruvudizaraz/ODU/Plugin.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::VESK {

using vesk::plugin::PluginError;
using vesk::plugin::PluginId;

struct LogPluginError {
  PluginId pluginId;
  PluginError error;
};
struct LogResponseError {
  PluginId pluginId;
  lsp::ResponseError error;
};
struct LogNoPluginForMethod {
  std::string method;
};
struct LogInvalidCommandIdentifier {};
struct ExceptionInPlugin {
  PluginId pluginId;
  std::string method;
  std::string exception;
};
using Log = std::variant<LogPluginError, LogResponseError, LogNoPluginForMethod,
                         LogInvalidCommandIdentifier, ExceptionInPlugin>;

pretty::Doc prettyLog(const Log& log);
std::string renderLog(const Log& log); // compact rendering of prettyLog
// The constructor-notation text form ("LogNoPluginForMethod \"m\"").
std::string showLog(const Log& log, int precedence = 0);
std::string showPluginError(const PluginError& e, int precedence = 0);
using Recorder = vesk::plugin::Recorder<Log>;

// MethodNotFound "No plugin enabled for <method>, potentially available: <ids>";
// logs LogNoPluginForMethod at Warning first.
lsp::ResponseError noEnabledPluginAnswer(const Recorder& recorder, const std::string& method,
                                         const std::vector<PluginId>& ids);
std::string pluginExceptionText(const PluginId& id, const std::string& method,
                                const std::string& exception);

// Builds only: no plugin code runs until the server calls the parts.
Plugin<vesk::plugin::Config> asTesselPlugin(Recorder recorder, const IdePlugins& plugins);

// The outcome of one command execution.
using CommandOutcome = std::variant<nlohmann::json, lsp::ResponseError>;
using CommandTable = std::map<std::string, std::vector<vesk::plugin::PluginCommand<Env>>>;

CommandTable makeCommandTable(const std::vector<PluginDescriptor>& descriptors);

// Runs workspace/executeCommand's parameters against the command table; the
// command runs with ctx, and so with its stop token.
CommandOutcome executeCommand(const Recorder& recorder, const CommandTable& table,
                              const std::vector<PluginId>& allIds, lsp::LspEnv& ctx,
                              Core::Shake::IdeState& ide, const std::string& commandId,
                              const std::optional<std::vector<nlohmann::json>>& arguments);

// Runs the enabled plugins' handlers for one request, each in a task of its
// own that ctx's stop token stops, and makes the answer.
LSP::Server::RequestResult dispatchRequest(const Recorder& recorder, const std::string& method,
                                           const std::vector<const PluginDescriptor*>& entries,
                                           lsp::LspEnv& ctx, const vesk::plugin::Config& config,
                                           Core::Shake::IdeState& ide,
                                           const nlohmann::json& params);

// A resolve request goes to the one plugin its wrapped data names, which
// answers the item with that data again; data of no plugin goes to the
// plain handlers of the method, if any.
LSP::Server::RequestResult dispatchResolve(const Recorder& recorder, const std::string& method,
                                           const std::vector<const PluginDescriptor*>& plain,
                                           const std::vector<const PluginDescriptor*>& resolvers,
                                           lsp::LspEnv& ctx, const vesk::plugin::Config& config,
                                           Core::Shake::IdeState& ide,
                                           const nlohmann::json& params);

// Runs the enabled plugins' handlers for one notification, one after another.
void dispatchNotification(const Recorder& recorder, const std::string& method,
                          const std::vector<const PluginDescriptor*>& entries, lsp::LspEnv& ctx,
                          const vesk::plugin::Config& config, Core::Shake::IdeState& ide,
                          const lsp::VFS& snapshot, const nlohmann::json& params);

} // namespace Ruvudizaraz::ODU::Plugin::VESK
