// Errors of plugin handlers and commands, their priorities, protocol error
// codes and text forms.
#pragma once

#include "lsp/JsonRpc.hpp"
#include "vesk-plugin-api/Logger.hpp"
#include "vesk-plugin-api/PluginId.hpp"

#include <string>
#include <variant>

namespace vesk::plugin {

// An unexpected failure inside a plugin (an exception, a bug).
struct PluginInternalError {
  std::string message;
};
// The request's parameters are not what the plugin can work with.
struct PluginInvalidParams {
  std::string message;
};
// The plugin cannot answer from the state the user is in (e.g. no file).
struct PluginInvalidUserState {
  std::string message;
};
// The plugin declines the request; another plugin may answer it.
struct PluginRequestRefused {
  std::string reason;
};
// A rule the plugin depends on failed.
struct PluginRuleFailed {
  std::string rule;
};
// A resolve request came for data computed from an older document version.
struct PluginStaleResolve {};

using PluginError = std::variant<PluginInternalError, PluginInvalidParams, PluginInvalidUserState,
                                 PluginRequestRefused, PluginRuleFailed, PluginStaleResolve>;

// Internal errors rank highest, then invalid parameters, then the rest.
Priority toPriority(const PluginError& e);

// InternalError, InvalidParams, RequestFailed, ContentModified (stale), or
// RequestFailed for the remaining kinds.
lsp::ErrorCodes toErrorCode(const PluginError& e);

bool isRefusal(const PluginError& e);

// The error's pretty form, one line: e.g. "Internal Error: boom".
std::string prettyPluginError(const PluginError& e);

// The protocol error answer: code from toErrorCode; message
// "<plugin id>: <pretty form>"; no data.
lsp::ResponseError toResponseError(const PluginId& id, const PluginError& e);

} // namespace vesk::plugin
