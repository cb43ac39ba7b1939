// The handler context of the core's LSP handlers and the messages that carry
// their work to the reactor thread. A wrapped handler does nothing on the
// LSP library's reader thread except queue its work: plugin code runs on the
// reactor thread (notifications, in order) or in a request task of its own.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "lsp/Server.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace Ruvudizaraz::ODU::LSP::Server {

using Json = nlohmann::json;
using Core::Shake::IdeState;

// Notification work: run by the reactor thread itself, in channel order.
struct ReactorNotification {
  std::function<void(std::stop_token)> work;
};
// Request work: run in a task of its own; `work` sends the response itself,
// `errorResponder` answers with an error in its place.
struct ReactorRequest {
  lsp::RequestId id;
  std::function<void(std::stop_token)> work;
  std::function<void(lsp::ResponseError)> errorResponder;
};
using ReactorMessage = std::variant<ReactorNotification, ReactorRequest>;

// Unbounded FIFO, many writers and one reader; writers never block.
// Thread-safe.
class ReactorChannel {
public:
  void push(ReactorMessage m);
  // The oldest message; none once `st` fires.
  std::optional<ReactorMessage> pop(std::stop_token st);

private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<ReactorMessage> messages_;
};

// The pending and cancelled request ids. An id is pending from the moment
// its request is queued until its task ends; a cancellation only marks
// pending ids, so the cancelled set never outgrows the pending one.
// Thread-safe: one mutex covers both sets (a transaction over both).
class RequestSets {
public:
  void addPending(const lsp::RequestId& id, std::stop_source stop,
                  std::function<void(lsp::ResponseError)> errorResponder);
  // Marks a pending id cancelled: stops its task and answers it with
  // RequestCancelled. False when the id was not pending (nothing changes).
  bool cancel(const lsp::RequestId& id);
  bool isCancelled(const lsp::RequestId& id) const;
  // Removes the id from both sets (end of its task).
  void finish(const lsp::RequestId& id);
  std::size_t pendingCount() const;
  std::size_t cancelledCount() const;

private:
  struct Entry {
    std::stop_source stop;
    std::function<void(lsp::ResponseError)> errorResponder;
  };
  mutable std::mutex mutex_;
  std::unordered_map<lsp::RequestId, Entry, lsp::RequestIdHash> pending_;
  std::unordered_set<lsp::RequestId, lsp::RequestIdHash> cancelled_;
};

// What every handler computation reads: the reactor channel, the request
// sets, the IDE state and the LSP environment. Thread-safety: a plain value
// of shared, thread-safe parts.
struct ServerEnv {
  std::shared_ptr<ReactorChannel> channel;
  std::shared_ptr<RequestSets> requests;
  IdeState* ide = nullptr;
  lsp::LspEnv lspEnv;
};

// A handler run with the server environment: the form of every handler in
// the core plugin's table, turned into library handlers at initialize.
using ServerRequestHandler =
    std::function<void(const ServerEnv&, const Json& params, lsp::Responder)>;
using ServerNotificationHandler = std::function<void(const ServerEnv&, const Json& params)>;

// Thread-safety: a plain value built before the server starts.
struct ServerHandlers {
  std::map<std::string, ServerRequestHandler, std::less<>> requests;
  std::map<std::string, ServerNotificationHandler, std::less<>> notifications;
};

// Left-biased: for a method both handle, `left`'s handler wins.
ServerHandlers joinServerHandlers(ServerHandlers left, const ServerHandlers& right);

// Binds a table to its environment: the library's handler table. `env`
// gives the environment once initialize has built the IDE state.
lsp::Handlers interpretHandlers(const ServerHandlers& table,
                                std::function<std::optional<ServerEnv>()> env);

// A result already written as text (RawJson) is sent as it stands.
using RequestResult = std::variant<Json, lsp::RawJson, lsp::ResponseError>;

// A request handler that runs on the reactor: (environment, IDE state,
// parameters, stop token of the request's task) -> the answer.
using ReactorRequestHandler =
    std::function<RequestResult(const ServerEnv&, IdeState&, const Json& params, std::stop_token)>;
// A notification handler run on the reactor with the open documents as they
// were when the notification arrived.
using ReactorNotificationHandler =
    std::function<void(const ServerEnv&, IdeState&, const lsp::VFS& snapshot, const Json&)>;

ServerHandlers requestHandler(std::string method, ReactorRequestHandler handler);
ServerHandlers notificationHandler(std::string method, ReactorNotificationHandler handler);

} // namespace Ruvudizaraz::ODU::LSP::Server
