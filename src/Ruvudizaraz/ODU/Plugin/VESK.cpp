// Plugin assembly and the dispatch of requests, notifications and commands.
#include "Ruvudizaraz/ODU/Plugin/VESK.hpp"

#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "lsp/ProtocolDocument.hpp"
#include "lsp/ProtocolJson.hpp"
#include "pretty/Show.hpp"
#include "vesk-plugin-api/Methods.hpp"
#include "vesk-plugin-api/Resolve.hpp"

#include <algorithm>
#include <thread>

namespace Ruvudizaraz::ODU::Plugin::VESK {

using Json = nlohmann::json;
using vesk::plugin::Priority;

namespace {

// Joins several lambdas into one visitor whose overloads std::visit chooses from by the
// alternative's type. As the visitors here have no catch-all, a new alternative in the log or
// error variant fails to compile until it gets a case.
template <class... Fs> struct Overload : Fs... { using Fs::operator()...; };
// Lets the type be deduced from the lambdas in braces, whose types cannot be written down.
template <class... Fs> Overload(Fs...) -> Overload<Fs...>;

// Two ids "a" and "b" give "a, b"; the separator comes before each id but the first, so nothing
// has to be trimmed.
std::string joinIds(const std::vector<PluginId>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i)
    out += (i ? ", " : "") + ids[i].text;
  return out;
}

// Needs an exception in flight, so call it only inside a catch block; the same holds for
// currentIsCancellation.
std::string currentExceptionText() {
  return Core::Tracing::exceptionText(std::current_exception());
}

// Each catch block here asks this first: a cancellation must travel on to the caller, while any
// other exception is turned into an error or a log entry.
bool currentIsCancellation() {
  return Core::Shake::isCancellation(std::current_exception());
}

// A result as a tree, parsing one that its handler wrote as text: for the
// answers whose items are rewritten here.
Json outcomeTree(vesk::plugin::Outcome&& o) {
  // The outcome must not hold an error, for which std::get would throw; both callers deal with the
  // error case first. Text that is not JSON makes the parse throw.
  if (auto* raw = std::get_if<lsp::RawJson>(&o)) return Json::parse(raw->text);
  return std::get<Json>(std::move(o));
}

} // namespace

pretty::Doc prettyLog(const Log& log) {
  using namespace pretty;
  return std::visit(
      Overload{
          [](const LogPluginError& l) {
            return text(l.pluginId.text + ":") + hardline() +
                   text(vesk::plugin::prettyPluginError(l.error));
          },
          [](const LogResponseError& l) {
            return text(l.pluginId.text + ":") + hardline() +
                   text("ResponseError (code " + std::to_string(l.error.code) +
                        "): " + l.error.message);
          },
          [](const LogNoPluginForMethod& l) { return text("No plugin enabled for " + l.method); },
          [](const LogInvalidCommandIdentifier&) { return text("Invalid command identifier"); },
          [](const ExceptionInPlugin& l) {
            return text("Exception in plugin " + vesk::plugin::showPluginId(l.pluginId) +
                        " while processing " + l.method + ": " + l.exception);
          },
      },
      log);
}

std::string renderLog(const Log& log) {
  return pretty::renderPlain(prettyLog(log));
}

// The precedence is passed on to each constructor that has a field; PluginStaleResolve has none
// and is shown bare at any precedence.
std::string showPluginError(const PluginError& e, int precedence) {
  using pretty::showConstructor;
  using pretty::showString;
  return std::visit(
      Overload{
          [&](const vesk::plugin::PluginInternalError& x) {
            return showConstructor("PluginInternalError", {showString(x.message)}, precedence);
          },
          [&](const vesk::plugin::PluginInvalidParams& x) {
            return showConstructor("PluginInvalidParams", {showString(x.message)}, precedence);
          },
          [&](const vesk::plugin::PluginInvalidUserState& x) {
            return showConstructor("PluginInvalidUserState", {showString(x.message)}, precedence);
          },
          [&](const vesk::plugin::PluginRequestRefused& x) {
            return showConstructor("PluginRequestRefused", {showString(x.reason)}, precedence);
          },
          [&](const vesk::plugin::PluginRuleFailed& x) {
            return showConstructor("PluginRuleFailed", {showString(x.rule)}, precedence);
          },
          [](const vesk::plugin::PluginStaleResolve&) { return std::string("PluginStaleResolve"); },
      },
      e);
}

std::string showLog(const Log& log, int precedence) {
  using pretty::showConstructor;
  using pretty::showString;
  // The id is always a constructor's argument in these texts, so its parentheses are fixed.
  auto id = [](const PluginId& p) { return "(" + vesk::plugin::showPluginId(p) + ")"; };
  return std::visit(
      Overload{
          [&](const LogPluginError& l) {
            return showConstructor("LogPluginError", {id(l.pluginId), showPluginError(l.error, 11)},
                                   precedence);
          },
          [&](const LogResponseError& l) {
            return showConstructor("LogResponseError",
                                   {id(l.pluginId), "(ResponseError " +
                                                        std::to_string(l.error.code) + " " +
                                                        showString(l.error.message) + ")"},
                                   precedence);
          },
          [&](const LogNoPluginForMethod& l) {
            return showConstructor("LogNoPluginForMethod", {showString(l.method)}, precedence);
          },
          [](const LogInvalidCommandIdentifier&) {
            return std::string("LogInvalidCommandIdentifier");
          },
          [&](const ExceptionInPlugin& l) {
            return showConstructor("ExceptionInPlugin",
                                   {id(l.pluginId), showString(l.method), showString(l.exception)},
                                   precedence);
          },
      },
      log);
}

// Logs and builds the answer together, so each path that finds nobody to answer reports it alike.
// `ids` names the candidates, including those the configuration turned off, since these could
// answer if enabled.
lsp::ResponseError noEnabledPluginAnswer(const Recorder& recorder, const std::string& method,
                                         const std::vector<PluginId>& ids) {
  vesk::plugin::logWith(recorder, Priority::Warning, Log(LogNoPluginForMethod{method}));
  return lsp::ResponseError(lsp::ErrorCodes::MethodNotFound,
                            "No plugin enabled for " + method +
                                ", potentially available: " + joinIds(ids));
}

std::string pluginExceptionText(const PluginId& id, const std::string& method,
                                const std::string& exception) {
  return "Exception in plugin " + vesk::plugin::showPluginId(id) + " while processing " + method +
         ": " + exception;
}

namespace {

std::vector<PluginId> idsOf(const std::vector<const PluginDescriptor*>& entries) {
  std::vector<PluginId> out;
  for (const auto* d : entries)
    out.push_back(d->pluginId);
  return out;
}

} // namespace

// Runs all enabled plugins at once and merges what they give. Any result beats any error; with
// errors alone the one of highest priority is answered, and with refusals alone the method counts
// as having no enabled plugin. `entries` must have a handler for `method`, as it is looked up with
// at().
LSP::Server::RequestResult dispatchRequest(const Recorder& recorder, const std::string& method,
                                           const std::vector<const PluginDescriptor*>& entries,
                                           lsp::LspEnv& ctx, const vesk::plugin::Config& config,
                                           Core::Shake::IdeState& ide, const Json& params) {
  std::vector<const PluginDescriptor*> enabled;
  for (const auto* d : entries)
    if (vesk::plugin::pluginEnabled(method, params, *d, config)) enabled.push_back(d);
  if (enabled.empty()) return noEnabledPluginAnswer(recorder, method, idsOf(entries));

  // One task per plugin, all joined before the answer; outcomes are kept in
  // plugin order, not in order of completion.
  std::vector<std::vector<vesk::plugin::Outcome>> outcomes(enabled.size());
  // One slot for each task. The vectors have their full size before the first thread starts and a
  // task writes only at its own index, so no lock is needed.
  std::vector<std::exception_ptr> cancelled(enabled.size());
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(enabled.size());
    // `i` is captured by value because the loop goes on changing it while the threads already run;
    // everything else outlives them and is captured by reference.
    for (std::size_t i = 0; i < enabled.size(); ++i)
      tasks.emplace_back([&, i](std::stop_token own) {
        const PluginDescriptor& d = *enabled[i];
        // The plugin sees its own thread's stop token, not the request's; the callback below
        // passes the request's stop on to it.
        lsp::LspEnv local = ctx.withStopToken(own);
        try {
          outcomes[i] = Core::Tracing::otTracedProvider(d.pluginId.text, method, [&] {
            return d.pluginHandlers.at(method)(local, d.pluginId, ide, params);
          });
        } catch (...) {
          // No exception may leave the thread function, as that would end the process. A
          // cancellation is stored and thrown again by the calling thread after the join.
          if (currentIsCancellation()) {
            cancelled[i] = std::current_exception();
            return;
          }
          // Only this plugin's outcome becomes an error; the results of the others are kept.
          outcomes[i] = {vesk::plugin::PluginInternalError{
              pluginExceptionText(d.pluginId, method, currentExceptionText())}};
        }
      });
    // The request's cancellation stops every plugin's task. Joined here:
    // a jthread's destructor would stop a task that is still working.
    std::stop_callback link(ctx.stopToken(), [&tasks] {
      for (auto& t : tasks)
        t.request_stop();
    });
    // Joined while `link` is still alive, so a cancellation that arrives during the wait reaches
    // the tasks. `link` is then destroyed before `tasks`, having been declared after it, so the
    // callback cannot touch threads that are gone.
    for (auto& t : tasks)
      t.join();
  }
  // One cancelled plugin discards the whole answer, even if the others finished. The first in
  // plugin order is thrown again.
  for (auto& c : cancelled)
    if (c) std::rethrow_exception(c);

  // The items of a plugin that resolves them carry its id and the document.
  auto resolve = vesk::plugin::resolveMethodOf(method);
  // Each level is checked before it is read, because reading a missing key of a constant JSON
  // object is undefined.
  std::string uri;
  if (resolve && params.is_object() && params.contains("textDocument") &&
      params["textDocument"].is_object() && params["textDocument"].contains("uri") &&
      params["textDocument"]["uri"].is_string())
    uri = params["textDocument"]["uri"].get<std::string>();
  std::vector<std::pair<PluginId, PluginError>> errors;
  std::vector<vesk::plugin::Result> results;
  for (std::size_t i = 0; i < enabled.size(); ++i)
    for (auto& o : outcomes[i]) {
      // Errors are split off first. Items to be resolved later have to be rewritten, which needs
      // the tree; other raw text passes on unparsed.
      if (auto* e = std::get_if<PluginError>(&o))
        errors.emplace_back(enabled[i]->pluginId, *e);
      else if (resolve && enabled[i]->pluginResolveHandlers.count(*resolve))
        results.push_back(
            vesk::plugin::wrapResultData(enabled[i]->pluginId, uri, outcomeTree(std::move(o))));
      else if (auto* raw = std::get_if<lsp::RawJson>(&o))
        results.push_back(std::move(*raw));
      else
        results.push_back(std::get<Json>(std::move(o)));
    }
  // Every error is logged, refusals too, even when other plugins gave a result and the client will
  // not hear of it.
  for (const auto& [id, e] : errors)
    vesk::plugin::logWith(recorder, vesk::plugin::toPriority(e), Log(LogPluginError{id, e}));
  if (!results.empty()) {
    Json caps = Json(ctx.clientCapabilities());
    auto combined = vesk::plugin::combineResults(method, config, caps, params, std::move(results));
    if (auto* raw = std::get_if<lsp::RawJson>(&combined)) return std::move(*raw);
    return std::get<Json>(std::move(combined));
  }
  std::vector<std::pair<PluginId, PluginError>> real;
  // A refusal says the plugin had nothing to do with this request, so it must not hide a real
  // error from another plugin.
  for (auto& e : errors)
    if (!vesk::plugin::isRefusal(e.second)) real.push_back(e);
  // Also reached when the enabled plugins returned no outcome at all, neither result nor error.
  if (real.empty()) return noEnabledPluginAnswer(recorder, method, idsOf(entries));
  // Ascending order puts the highest priority last, and stability keeps plugin order among equals.
  // With priorities 2, 3 and 3 for plugins A, B and C the order stays A, B, C and C's error is
  // answered.
  std::stable_sort(real.begin(), real.end(), [](const auto& a, const auto& b) {
    return vesk::plugin::toPriority(a.second) < vesk::plugin::toPriority(b.second);
  });
  return vesk::plugin::toResponseError(real.back().first, real.back().second);
}

// Sends an item to the one plugin named in its data, as written by dispatchRequest. `plain` are
// plugins that handle the method as an ordinary request, `resolvers` those that registered a
// resolve handler for it.
LSP::Server::RequestResult dispatchResolve(const Recorder& recorder, const std::string& method,
                                           const std::vector<const PluginDescriptor*>& plain,
                                           const std::vector<const PluginDescriptor*>& resolvers,
                                           lsp::LspEnv& ctx, const vesk::plugin::Config& config,
                                           Core::Shake::IdeState& ide, const Json& params) {
  std::optional<vesk::plugin::ResolveData> wrapped;
  if (params.is_object() && params.contains("data"))
    wrapped = vesk::plugin::unwrapResolveData(params["data"]);
  // Data without a plugin and document was not wrapped here, so the item goes to the plain
  // handlers if there are any; without them nobody can be chosen.
  if (!wrapped) {
    if (!plain.empty()) return dispatchRequest(recorder, method, plain, ctx, config, ide, params);
    return lsp::ResponseError(lsp::ErrorCodes::InvalidParams,
                              "The " + method + " data names no plugin and document");
  }
  auto it = std::find_if(resolvers.begin(), resolvers.end(),
                         [&](const PluginDescriptor* d) { return d->pluginId == wrapped->plugin; });
  if (it == resolvers.end())
    return lsp::ResponseError(lsp::ErrorCodes::InvalidParams,
                              "Plugin " + wrapped->plugin.text + " doesn't resolve " + method);
  const PluginDescriptor& d = **it;
  // The plugin may have been turned off after it produced the item.
  if (!vesk::plugin::pluginEnabled(method, params, d, config))
    return noEnabledPluginAnswer(recorder, method, {d.pluginId});
  // The handler gets a copy of the item with the plugin's own data put back, so it never sees the
  // wrapping. `params` keeps the wrapped form for the end of this method.
  Json item = params;
  item["data"] = wrapped->data;
  vesk::plugin::Outcome outcome;
  // A single handler needs no thread of its own: it runs here with the request's context, and a
  // cancellation simply goes on to the caller.
  try {
    outcome = Core::Tracing::otTracedProvider(d.pluginId.text, method, [&] {
      return d.pluginResolveHandlers.at(method)(ctx, d.pluginId, ide, item, wrapped->uri,
                                                wrapped->data);
    });
  } catch (...) {
    if (currentIsCancellation()) throw;
    outcome = vesk::plugin::PluginInternalError{
        pluginExceptionText(d.pluginId, method, currentExceptionText())};
  }
  if (auto* e = std::get_if<PluginError>(&outcome)) {
    vesk::plugin::logWith(recorder, vesk::plugin::toPriority(*e),
                          Log(LogPluginError{d.pluginId, *e}));
    return vesk::plugin::toResponseError(d.pluginId, *e);
  }
  // Resolved again later, the item must still name its plugin and document.
  Json out = outcomeTree(std::move(outcome));
  // An answer that is not an object has no place for the data and is returned as it is.
  if (out.is_object()) out["data"] = params["data"];
  return out;
}

// Calls the enabled plugins one after another on this thread, in descriptor order, so a later one
// starts after the earlier has returned.
void dispatchNotification(const Recorder& recorder, const std::string& method,
                          const std::vector<const PluginDescriptor*>& entries, lsp::LspEnv& ctx,
                          const vesk::plugin::Config& config, Core::Shake::IdeState& ide,
                          const lsp::VFS& snapshot, const Json& params) {
  std::vector<const PluginDescriptor*> enabled;
  for (const auto* d : entries)
    if (vesk::plugin::pluginEnabled(method, params, *d, config)) enabled.push_back(d);
  // A notification has no reply, so the missing plugin can only be logged.
  if (enabled.empty()) {
    vesk::plugin::logWith(recorder, Priority::Warning, Log(LogNoPluginForMethod{method}));
    return;
  }
  for (const auto* d : enabled) {
    Core::Tracing::otTracedProvider(d->pluginId.text, method, [&] {
      try {
        d->pluginNotificationHandlers.at(method)(ctx, d->pluginId, ide, snapshot, params);
      } catch (...) {
        // Caught inside the loop, so a plugin that throws is logged and the next still gets the
        // notification. A cancellation ends the loop, and the remaining plugins are not called.
        if (currentIsCancellation()) throw;
        vesk::plugin::logWith(recorder, Priority::Warning,
                              Log(ExceptionInPlugin{d->pluginId, method, currentExceptionText()}));
      }
    });
  }
}

// Copies the commands, so the table does not depend on the descriptors' lifetime.
CommandTable makeCommandTable(const std::vector<PluginDescriptor>& descriptors) {
  CommandTable table;
  for (const auto& d : descriptors) {
    // Makes an entry even for a plugin without commands, which lets executeCommand tell an unknown
    // plugin from an unknown command. With two descriptors of one id offering [a] and then [b],
    // the list becomes [b, a]; as lookup takes the first match, the later descriptor wins for
    // equal names.
    auto& cmds = table[d.pluginId.text];
    // A later descriptor with the same id puts its commands in front.
    cmds.insert(cmds.begin(), d.pluginCommands.begin(), d.pluginCommands.end());
  }
  return table;
}

namespace {

std::vector<std::string> splitColons(const std::string& s) {
  // Starts with one empty part, so the result is never empty: "a:b" gives two parts, "a:" gives
  // "a" and an empty one, and a text without a colon one.
  std::vector<std::string> parts{""};
  for (char c : s) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

const std::string kExecuteCommand = "workspace/executeCommand";

} // namespace

// Finds the command, decodes its argument and runs it, with the built-in fallback command handled
// before the table is read. Wrong names and arguments give a logged error answer; a cancellation
// is thrown on to the caller.
CommandOutcome executeCommand(const Recorder& recorder, const CommandTable& table,
                              const std::vector<PluginId>& allIds, lsp::LspEnv& ctx,
                              Core::Shake::IdeState& ide, const std::string& commandId,
                              const std::optional<std::vector<Json>>& arguments) {
  // A command takes one argument: any after the first are ignored, and a missing or empty list
  // counts as null, which the command's decoder then judges.
  Json arg = arguments && !arguments->empty() ? arguments->front() : Json(nullptr);
  auto parts = splitColons(commandId);
  std::string plugin, command;
  // Two forms are accepted, "plugin:command" and "prefix:plugin:command"; the prefix is not looked
  // at. Four parts or one are refused, so neither a plugin id nor a command id may contain a
  // colon.
  if (parts.size() == 2) {
    plugin = parts[0];
    command = parts[1];
  } else if (parts.size() == 3) {
    plugin = parts[1];
    command = parts[2];
  } else {
    vesk::plugin::logWith(recorder, Priority::Warning, Log(LogInvalidCommandIdentifier{}));
    return lsp::ResponseError(lsp::ErrorCodes::InvalidParams, "Invalid command identifier");
  }

  // Applies an edit, runs a command, or does both in that order. Malformed input gives null
  // instead of an error.
  if (plugin == "vesk" && command == "fallbackCodeAction") {
    if (!arg.is_object()) return Json(nullptr);
    // These pointers lead into `arg`, which must stay alive and unchanged until the branch ends.
    // An absent member and an explicit null are treated alike below.
    const Json* edit =
        arg.contains("fallbackWorkspaceEdit") ? &arg["fallbackWorkspaceEdit"] : nullptr;
    const Json* cmd = arg.contains("fallbackCommand") ? &arg["fallbackCommand"] : nullptr;
    // Checked before the edit is sent, so an argument with a malformed command changes nothing in
    // the client.
    if (cmd && !cmd->is_null() &&
        (!cmd->is_object() || !cmd->contains("command") || !(*cmd)["command"].is_string()))
      return Json(nullptr);
    // Only a well-formed workspace edit goes to the client, as decoded.
    std::optional<lsp::ApplyWorkspaceEditParams> apply;
    // Decoding happens before anything is sent as well: a malformed edit also prevents the command
    // from running.
    if (edit && !edit->is_null()) {
      auto decoded = lsp::decodeJson<lsp::WorkspaceEdit>(*edit);
      if (std::holds_alternative<std::string>(decoded)) return Json(nullptr);
      apply = lsp::ApplyWorkspaceEditParams{std::nullopt,
                                            std::get<lsp::WorkspaceEdit>(std::move(decoded))};
    }
    if (apply) {
      Json params;
      lsp::to_json(params, *apply);
      // The reply is dropped, so the command that follows runs whether or not the client applied
      // the edit.
      ctx.sendRequest("workspace/applyEdit", std::move(params),
                      [](std::variant<Json, lsp::ResponseError>) {});
    }
    // An edit alone is complete at this point.
    if (!cmd || cmd->is_null()) return Json(nullptr);
    std::optional<std::vector<Json>> innerArgs;
    if (cmd->contains("arguments") && (*cmd)["arguments"].is_array())
      innerArgs = (*cmd)["arguments"].get<std::vector<Json>>();
    // The inner command goes through the same parsing and lookup, and its outcome becomes the
    // answer. It may be a fallback itself, but its argument is a smaller part of this one, so the
    // recursion ends.
    return executeCommand(recorder, table, allIds, ctx, ide, (*cmd)["command"].get<std::string>(),
                          innerArgs);
  }

  // Made from the text before the lookup, since an unknown plugin has to be named in the log too.
  PluginId pid{plugin};
  auto it = table.find(plugin);
  if (it == table.end()) {
    lsp::ResponseError e(lsp::ErrorCodes::InvalidRequest, "Plugin " + plugin + " doesn't exist");
    vesk::plugin::logWith(recorder, Priority::Warning, Log(LogResponseError{pid, e}));
    return e;
  }
  auto cmdIt = std::find_if(it->second.begin(), it->second.end(),
                            [&](const auto& c) { return c.commandId == command; });
  if (cmdIt == it->second.end()) {
    // The message lists the commands that do exist, in lookup order.
    std::string legal;
    for (std::size_t i = 0; i < it->second.size(); ++i)
      legal += (i ? ", " : "") + it->second[i].commandId;
    lsp::ResponseError e(lsp::ErrorCodes::InvalidRequest,
                         "Command " + command + " isn't defined for plugin " + plugin +
                             ". Legal commands are: " + legal);
    vesk::plugin::logWith(recorder, Priority::Warning, Log(LogResponseError{pid, e}));
    return e;
  }
  // Decoding gives either a message or the command bound to its argument, so the command's code
  // never runs on an argument it could not read.
  auto decoded = cmdIt->decodeArgument(arg);
  if (auto* msg = std::get_if<std::string>(&decoded)) {
    lsp::ResponseError e(lsp::ErrorCodes::InvalidParams, "Error while parsing args for " + command +
                                                             " in plugin " + plugin + ": " + *msg +
                                                             ", arg = " + arg.dump());
    vesk::plugin::logWith(recorder, Priority::Warning, Log(LogResponseError{pid, e}));
    return e;
  }
  std::variant<PluginError, Json> outcome;
  try {
    outcome = std::get<vesk::plugin::BoundCommand<Env>>(decoded)(ctx, ide);
  } catch (...) {
    // A throwing command becomes an internal error like a throwing request handler, under the
    // method name workspace/executeCommand.
    if (currentIsCancellation()) throw;
    outcome = PluginError(vesk::plugin::PluginInternalError{
        pluginExceptionText(pid, kExecuteCommand, currentExceptionText())});
  }
  if (auto* r = std::get_if<Json>(&outcome)) return *r;
  const auto& err = std::get<PluginError>(outcome);
  // A refusal reads as if no plugin were enabled. The answer then lists all plugins, not just the
  // one named in the command.
  if (vesk::plugin::isRefusal(err)) return noEnabledPluginAnswer(recorder, kExecuteCommand, allIds);
  vesk::plugin::logWith(recorder, vesk::plugin::toPriority(err), Log(LogPluginError{pid, err}));
  return vesk::plugin::toResponseError(pid, err);
}

// Turns the descriptors into one server plugin: rules, commands, requests, notifications and
// compiler flags are each built as a part and joined at the end. The lookup tables are made once
// here, while the configuration is read anew at each call.
Plugin<vesk::plugin::Config> asTesselPlugin(Recorder recorder, const IdePlugins& plugins) {
  using Config = vesk::plugin::Config;
  // Shared so that the handlers can keep pointers to the descriptors.
  auto descriptors = std::make_shared<const std::vector<PluginDescriptor>>(plugins.ipMap());
  // Without descriptors nothing is registered, not even the command handler, so the built-in
  // fallback command is absent as well.
  if (descriptors->empty()) return {};

  Plugin<Config> p1, p2, p3, p4, p5;
  p1.pluginRules = [descriptors](vesk::graph::Rules& rules) {
    // Rules are added for all descriptors whatever the configuration says; whether a plugin is
    // enabled is asked later, for each request.
    for (const auto& d : *descriptors)
      d.pluginRules(rules);
  };

  auto table = std::make_shared<const CommandTable>(makeCommandTable(*descriptors));
  std::vector<PluginId> allIds;
  for (const auto& d : *descriptors)
    allIds.push_back(d.pluginId);
  // One handler serves the commands of all plugins, as the method is the same for each and the
  // command id tells them apart.
  p2.pluginHandlers = LSP::Server::requestHandler(
      kExecuteCommand,
      [recorder, table, allIds, descriptors](const LSP::Server::ServerEnv& env,
                                             Core::Shake::IdeState& ide, const Json& params,
                                             std::stop_token st) -> LSP::Server::RequestResult {
        if (!params.is_object() || !params.contains("command") || !params["command"].is_string())
          return lsp::ResponseError(lsp::ErrorCodes::InvalidParams,
                                    "Invalid params for workspace/executeCommand");
        // Arguments that are not an array count as absent instead of failing the request.
        std::optional<std::vector<Json>> args;
        if (params.contains("arguments") && params["arguments"].is_array())
          args = params["arguments"].get<std::vector<Json>>();
        lsp::LspEnv ctx = env.lspEnv.withStopToken(st);
        auto out = executeCommand(recorder, *table, allIds, ctx, ide,
                                  params["command"].get<std::string>(), args);
        // Both types hold either a value or an error but are different variants, so the content is
        // moved across by hand.
        if (auto* j = std::get_if<Json>(&out)) return *j;
        return std::get<lsp::ResponseError>(out);
      });

  // Group the descriptors by method. They are added in descriptor order, which becomes the plugin
  // order of results and errors in dispatchRequest. The pointers lead into `*descriptors`, so each
  // handler below that keeps them also captures that shared pointer, though it never names it.
  std::map<std::string, std::vector<const PluginDescriptor*>> requests, resolves, notifications;
  for (const auto& d : *descriptors) {
    for (const auto& [m, h] : d.pluginHandlers)
      requests[m].push_back(&d);
    for (const auto& [m, h] : d.pluginResolveHandlers)
      resolves[m].push_back(&d);
    for (const auto& [m, h] : d.pluginNotificationHandlers)
      notifications[m].push_back(&d);
  }
  for (const auto& [method, resolvers] : resolves) {
    // A method with resolvers gets a single handler, which also serves its plain handlers. The
    // list is copied and then erased so the loop over `requests` does not register the method
    // again. Where there is no plain handler, the lookup makes an empty list.
    std::vector<const PluginDescriptor*> plain = requests[method];
    requests.erase(method);
    p3.pluginHandlers = LSP::Server::joinServerHandlers(
        std::move(p3.pluginHandlers),
        LSP::Server::requestHandler(method, [recorder, method, plain, resolvers,
                                             descriptors](const LSP::Server::ServerEnv& env,
                                                          Core::Shake::IdeState& ide,
                                                          const Json& params, std::stop_token st) {
          lsp::LspEnv ctx = env.lspEnv.withStopToken(st);
          // Read at each request, not when the handler is made, so plugins can be turned on and
          // off while the server runs.
          Config config = ctx.configAs<Config>();
          return dispatchResolve(recorder, method, plain, resolvers, ctx, config, ide, params);
        }));
  }
  // What remains are the methods without a resolver, for which all enabled plugins are asked.
  for (const auto& [method, entries] : requests)
    p3.pluginHandlers = LSP::Server::joinServerHandlers(
        std::move(p3.pluginHandlers),
        LSP::Server::requestHandler(method, [recorder, method, entries,
                                             descriptors](const LSP::Server::ServerEnv& env,
                                                          Core::Shake::IdeState& ide,
                                                          const Json& params, std::stop_token st) {
          lsp::LspEnv ctx = env.lspEnv.withStopToken(st);
          Config config = ctx.configAs<Config>();
          return dispatchRequest(recorder, method, entries, ctx, config, ide, params);
        }));
  for (const auto& [method, entries] : notifications)
    p4.pluginHandlers = LSP::Server::joinServerHandlers(
        std::move(p4.pluginHandlers),
        LSP::Server::notificationHandler(
            method, [recorder, method, entries,
                     descriptors](const LSP::Server::ServerEnv& env, Core::Shake::IdeState& ide,
                                  const lsp::VFS& snapshot, const Json& params) {
              // No stop token is passed in for a notification, so the context is used as the
              // environment holds it.
              lsp::LspEnv ctx = env.lspEnv;
              Config config = ctx.configAs<Config>();
              dispatchNotification(recorder, method, entries, ctx, config, ide, snapshot, params);
            }));

  p5.pluginModifyDynflags = [descriptors](const Config& config) {
    DynFlagsModifications out;
    // Flags come only from plugins that are switched on as a whole, and are combined in descriptor
    // order. The work is done at each call, for the configuration passed in.
    for (const auto& d : *descriptors)
      if (vesk::plugin::pluginConfigOf(config, d).plcGlobalOn)
        out = vesk::plugin::combineDynFlags(out, d.pluginModifyDynflags);
    return out;
  };
  return combinePlugins(p1, combinePlugins(p2, combinePlugins(p3, combinePlugins(p4, p5))));
}

} // namespace Ruvudizaraz::ODU::Plugin::VESK
