// The server loop: the lifecycle of one connection (initialize, shutdown,
// exit), dispatch of requests and notifications to handler tables, the
// virtual file system kept from the document notifications, the client's
// configuration section, and requests to the client with response callbacks.
//
// Handlers run on the reader thread, one message at a time in arrival order;
// a handler that has slow work hands it to a thread of its own and answers
// through its `Responder` from there.
#pragma once

#include "lsp/JsonRpc.hpp"
#include "lsp/Log.hpp"
#include "lsp/Methods.hpp"
#include "lsp/VFS.hpp"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>

namespace lsp {

class ServerCore;

// Raised by typed handler wrappers when parameters do not decode; the server
// answers it with InvalidParams (or logs it, for a notification).
struct InvalidParamsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Answers one request. The first answer is sent and every later one is
// ignored; if every copy is dropped unanswered, InternalError is sent so that
// the client never waits forever.
// Thread-safe: copies may be used from any thread.
class Responder {
public:
  const RequestId& id() const;
  // Each returns false when the request had already been answered.
  bool respond(Json result) const;
  bool error(ResponseError e) const;
  bool answer(std::variant<Json, ResponseError> outcome) const;
  // A result already written as text goes out as it stands.
  bool answer(std::variant<Json, RawJson, ResponseError> outcome) const;
  bool answered() const;

  struct State;
  explicit Responder(std::shared_ptr<State> s) : state_(std::move(s)) {}

private:
  std::shared_ptr<State> state_;
};

// A responder for one method's result type.
// Thread-safe, like Responder.
template <class M> class TypedResponder {
public:
  explicit TypedResponder(Responder r) : r_(std::move(r)) {}
  bool respond(const typename M::Result& result) const { return r_.respond(encodeResult(result)); }
  bool error(ResponseError e) const { return r_.error(std::move(e)); }
  const RequestId& id() const { return r_.id(); }
  const Responder& untyped() const { return r_; }

private:
  Responder r_;
};

using RequestHandler = std::function<void(const Json& params, Responder)>;
using NotificationHandler = std::function<void(const Json& params)>;

// Handlers keyed by method text; custom methods are keyed by their name.
// Thread-safety: a plain value, built before the server starts.
struct Handlers {
  std::map<std::string, RequestHandler, std::less<>> requests;
  std::map<std::string, NotificationHandler, std::less<>> notifications;
};

// Left-biased join: for a method both tables handle, `left`'s handler wins.
Handlers joinHandlers(Handlers left, const Handlers& right);
Handlers requestHandler(std::string method, RequestHandler h);
Handlers notificationHandler(std::string method, NotificationHandler h);

template <class M> typename M::Params decodeParams(const Json& params) {
  if constexpr (std::is_same_v<typename M::Params, Json>) {
    return params;
  } else {
    auto decoded = decodeJson<typename M::Params>(params.is_null() ? Json::object() : params);
    if (auto* e = std::get_if<std::string>(&decoded))
      throw InvalidParamsError("Invalid params for " + std::string(M::name) + ": " + *e);
    return std::get<typename M::Params>(std::move(decoded));
  }
}

template <class M>
Handlers requestHandler(std::function<void(const typename M::Params&, TypedResponder<M>)> h) {
  static_assert(M::isRequest);
  return requestHandler(std::string(M::name), [h = std::move(h)](const Json& p, Responder r) {
    h(decodeParams<M>(p), TypedResponder<M>(std::move(r)));
  });
}

template <class M> Handlers notificationHandler(std::function<void(const typename M::Params&)> h) {
  static_assert(!M::isRequest);
  return notificationHandler(std::string(M::name),
                             [h = std::move(h)](const Json& p) { h(decodeParams<M>(p)); });
}

using ResponseCallback = std::function<void(std::variant<Json, ResponseError>)>;

// The running server as handlers see it: what the client said at
// initialisation, the current configuration and open documents, and sending
// to the client. Sending only queues the message; after the connection has
// ended it does nothing. A copy handed to one request's work carries that
// request's stop token.
// Thread-safe: every member may be called from any thread.
class LspEnv {
public:
  explicit LspEnv(std::shared_ptr<ServerCore> core) : core_(std::move(core)) {}

  // The same environment for work that must end when `st` fires.
  LspEnv withStopToken(std::stop_token st) const {
    LspEnv e = *this;
    e.stop_ = std::move(st);
    return e;
  }
  // Fires when the request this copy serves is cancelled or the server
  // stops; never for the environment of a notification.
  const std::stop_token& stopToken() const { return stop_; }

  // The root the client named: rootUri's path, else rootPath.
  std::optional<std::string> rootPath() const;
  ClientCapabilities clientCapabilities() const;
  InitializeParams initializeParams() const;
  std::shared_ptr<const std::any> config() const;
  template <class C> C configAs() const { return std::any_cast<C>(*config()); }
  // The open documents now (O(1)).
  VFS vfs() const;

  // The params go out as given: a JSON null is sent as "params": null.
  void sendNotification(std::string method, Json params) const;
  // The callback runs on the reader thread when the answer arrives, or with
  // an InternalError if the connection ends first.
  RequestId sendRequest(std::string method, Json params, ResponseCallback callback) const;

  template <class M> void send(const typename M::Params& params) const {
    static_assert(!M::isRequest);
    sendNotification(std::string(M::name), Json(params));
  }
  template <class M>
  RequestId request(const typename M::Params& params,
                    std::function<void(std::variant<typename M::Result, ResponseError>)> cb) const {
    static_assert(M::isRequest);
    return sendRequest(
        std::string(M::name), Json(params),
        [cb = std::move(cb)](std::variant<Json, ResponseError> r) {
          if (auto* e = std::get_if<ResponseError>(&r)) return cb(std::move(*e));
          // A void result is accepted whatever value the client put there.
          if constexpr (std::is_same_v<typename M::Result, std::nullptr_t>) {
            return cb(nullptr);
          }
          auto decoded = decodeJson<typename M::Result>(std::get<Json>(r));
          if (auto* msg = std::get_if<std::string>(&decoded))
            return cb(ResponseError(ErrorCodes::ParseError, "Undecodable response: " + *msg));
          cb(std::get<typename M::Result>(std::move(decoded)));
        });
  }

  // A token no earlier call of this server returned.
  ProgressToken freshProgressToken() const;
  void log(Severity s, std::string text) const;

private:
  std::shared_ptr<ServerCore> core_;
  std::stop_token stop_;
};

// What the server advertises beyond what its handlers imply.
// Thread-safety: a plain value.
struct Options {
  std::optional<TextDocumentSyncOptions> textDocumentSync;
  std::optional<std::vector<std::string>> completionTriggerCharacters;
  std::optional<std::vector<std::string>> executeCommandCommands;
  std::optional<ServerInfo> serverInfo;
  std::optional<Json> experimental;
};

// The capabilities answered to initialize: the synchronisation options and
// command list given (incremental synchronisation with open and close when
// none is given), and a provider for every feature method that has a
// handler (resolve providers when the resolve methods have one).
ServerCapabilities inferServerCapabilities(const Options& options, const Handlers& handlers);

using ConfigParseResult = std::variant<std::any, std::string>;

// Everything the loop is handed. Thread-safety: a plain value; its callbacks
// run on the reader thread.
struct ServerDefinition {
  std::any defaultConfig;
  // The section of the client's settings that belongs to this server.
  std::string configSection = "haskell";
  // (current configuration, the section's JSON) -> new configuration or an error text.
  std::function<ConfigParseResult(const std::any&, const Json&)> parseConfig;
  // Called after every successful parse, with the new configuration.
  std::function<void(const std::any&)> onConfigChange;
  // Runs when initialize arrives, before the answer; an error is the answer.
  std::function<std::optional<ResponseError>(const LspEnv&, const InitializeParams&)> doInitialize;
  Handlers handlers;
  Options options;
};

// Runs one connection over the given descriptors (which stay the caller's)
// until `exit`, end of input or `stop`. Returns the exit code the protocol
// asks for: 0 after shutdown, 1 otherwise. Never throws for anything the
// client sends.
int runServer(int inFd, int outFd, LogSink log, ServerDefinition definition,
              std::stop_token stop = {});

} // namespace lsp
