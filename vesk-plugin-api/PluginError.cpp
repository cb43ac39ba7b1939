/*
 * Maps each kind of plugin error to a log priority, a protocol error code and a readable message.
 * toResponseError joins the last two into the reply for the client, prefixed with the plugin's id
 * so the user can tell which plugin failed.
 */
#include "vesk-plugin-api/PluginError.hpp"

#include "pretty/Show.hpp"

namespace vesk::plugin {

std::string showPluginId(const PluginId& id) {
  return "PluginId " + pretty::showString(id.text);
}

namespace {
// Merges several lambdas into one visitor, with overload resolution picking the one for the
// alternative held.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;
} // namespace

Priority toPriority(const PluginError& e) {
  if (std::holds_alternative<PluginInternalError>(e)) return Priority::Error;
  if (std::holds_alternative<PluginInvalidParams>(e)) return Priority::Warning;
  // Whatever is neither internal nor a parameter error, refusals and stale items included, is
  // logged at the lowest priority.
  return Priority::Debug;
}

// The exact overloads win over the generic one, which also takes in any kind added later.
lsp::ErrorCodes toErrorCode(const PluginError& e) {
  return std::visit(Overload{
                        [](const PluginInternalError&) { return lsp::ErrorCodes::InternalError; },
                        [](const PluginInvalidParams&) { return lsp::ErrorCodes::InvalidParams; },
                        [](const PluginStaleResolve&) { return lsp::ErrorCodes::ContentModified; },
                        [](const auto&) { return lsp::ErrorCodes::RequestFailed; },
                    },
                    e);
}

bool isRefusal(const PluginError& e) {
  return std::holds_alternative<PluginRequestRefused>(e);
}

// Has no generic case, so a new error kind fails to compile until it gets a message.
std::string prettyPluginError(const PluginError& e) {
  return std::visit(
      Overload{
          [](const PluginInternalError& x) { return "Internal Error: " + x.message; },
          [](const PluginInvalidParams& x) { return "Invalid Params: " + x.message; },
          [](const PluginInvalidUserState& x) { return "Invalid User State: " + x.message; },
          [](const PluginRequestRefused& x) { return "Request Refused: " + x.reason; },
          [](const PluginRuleFailed& x) { return "Rule Failed: " + x.rule; },
          [](const PluginStaleResolve&) {
            // Spelled as std::string because all visitor branches must return the same type.
            return std::string("Stale Resolve: the document changed since the item was made");
          },
      },
      e);
}

lsp::ResponseError toResponseError(const PluginId& id, const PluginError& e) {
  return lsp::ResponseError(toErrorCode(e), id.text + ": " + prettyPluginError(e));
}

} // namespace vesk::plugin
