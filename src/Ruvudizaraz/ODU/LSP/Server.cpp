// Reactor channel, request sets and the wrappers that queue handler work.
#include "Ruvudizaraz/ODU/LSP/Server.hpp"

#include "Ruvudizaraz/ODU/Core/Tracing.hpp"

namespace Ruvudizaraz::ODU::LSP::Server {

// Carries LSP work from the library's reader thread to the reactor and keeps track of requests so
// that they can be cancelled. requestHandler and notificationHandler wrap a plugin handler into a
// table entry that only queues a closure; interpretHandlers binds such a table to the environment,
// and the reader of the channel takes the closures out with pop. A request is entered in
// RequestSets before it is pushed and stays there until finish is called. Channel and sets each
// guard their state with a mutex of their own.
void ReactorChannel::push(ReactorMessage m) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
  }
  changed_.notify_one();
}

std::optional<ReactorMessage> ReactorChannel::pop(std::stop_token st) {
  std::unique_lock lock(mutex_);
  // When `st` fires the wait returns the predicate's value, so messages still queued at that
  // moment are handed out first and nullopt comes only once the queue is empty.
  if (!changed_.wait(lock, st, [&] { return !messages_.empty(); })) return std::nullopt;
  ReactorMessage m = std::move(messages_.front());
  messages_.pop_front();
  return m;
}

void RequestSets::addPending(const lsp::RequestId& id, std::stop_source stop,
                             std::function<void(lsp::ResponseError)> errorResponder) {
  std::lock_guard lock(mutex_);
  pending_.insert_or_assign(id, Entry{std::move(stop), std::move(errorResponder)});
}

bool RequestSets::cancel(const lsp::RequestId& id) {
  std::function<void(lsp::ResponseError)> answer;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    // A repeated cancel of the same id ends here, so the responder is called at most once until
    // finish clears the id.
    if (it == pending_.end() || cancelled_.contains(id)) return false;
    cancelled_.insert(id);
    it->second.stop.request_stop();
    // Copied out so that it can run after the lock is released; a responder that came back into
    // this class would otherwise wait for a mutex its own thread holds.
    answer = it->second.errorResponder;
  }
  // The responder keeps only the first answer, so a work that finishes at
  // the same moment cannot produce a second response.
  if (answer) answer(lsp::ResponseError(lsp::ErrorCodes::RequestCancelled, ""));
  return true;
}

bool RequestSets::isCancelled(const lsp::RequestId& id) const {
  std::lock_guard lock(mutex_);
  return cancelled_.contains(id);
}

void RequestSets::finish(const lsp::RequestId& id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
  cancelled_.erase(id);
}

std::size_t RequestSets::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::size_t RequestSets::cancelledCount() const {
  std::lock_guard lock(mutex_);
  return cancelled_.size();
}

ServerHandlers joinServerHandlers(ServerHandlers left, const ServerHandlers& right) {
  // emplace leaves an existing key alone, which is what lets `left` win.
  for (const auto& [m, h] : right.requests)
    left.requests.emplace(m, h);
  for (const auto& [m, h] : right.notifications)
    left.notifications.emplace(m, h);
  return left;
}

lsp::Handlers interpretHandlers(const ServerHandlers& table,
                                std::function<std::optional<ServerEnv>()> env) {
  lsp::Handlers out;
  for (const auto& [method, h] : table.requests)
    out.requests.emplace(method, [h, env](const Json& params, lsp::Responder r) {
      // Asked at each call, not when the table is built, because the environment may not exist
      // yet; until it does, requests get ServerNotInitialized and notifications are dropped.
      auto e = env();
      if (!e) {
        r.error(lsp::ResponseError(lsp::ErrorCodes::ServerNotInitialized,
                                   "The server is not initialized"));
        return;
      }
      h(*e, params, std::move(r));
    });
  for (const auto& [method, h] : table.notifications)
    out.notifications.emplace(method, [h, env](const Json& params) {
      if (auto e = env()) h(*e, params);
    });
  return out;
}

ServerHandlers requestHandler(std::string method, ReactorRequestHandler handler) {
  ServerHandlers out;
  out.requests.emplace(method, [method, handler = std::move(handler)](
                                   const ServerEnv& env, const Json& params, lsp::Responder r) {
    std::stop_source stop;
    auto errorResponder = [r](lsp::ResponseError e) { r.error(std::move(e)); };
    auto work = [env, params, r, handler, method](std::stop_token st) {
      RequestResult result =
          Core::Tracing::otTracedHandler("Request", method, [&](Core::Tracing::SpanInFlight) {
            return handler(env, *env.ide, params, st);
          });
      r.answer(std::move(result));
    };
    // Pending before it is on the channel, so a cancellation right behind
    // the request always finds it.
    env.requests->addPending(r.id(), stop, errorResponder);
    env.channel->push(ReactorRequest{r.id(),
                                     [work, stop](std::stop_token outer) {
                                       // Joins the two ways to stop: cancel acts on `stop`, while
                                       // the task's own token arrives as `outer`. If `outer` has
                                       // already fired, the callback runs within this constructor
                                       // and the work starts with a stopped token. `link` has to
                                       // live until the work returns.
                                       std::stop_callback link(
                                           outer, [stop]() mutable { stop.request_stop(); });
                                       work(stop.get_token());
                                     },
                                     errorResponder});
  });
  return out;
}

ServerHandlers notificationHandler(std::string method, ReactorNotificationHandler handler) {
  ServerHandlers out;
  out.notifications.emplace(method, [method, handler = std::move(handler)](const ServerEnv& env,
                                                                           const Json& params) {
    // Taken on arrival, since later edits may have changed the documents by the time this message
    // is reached.
    lsp::VFS snapshot = env.lspEnv.vfs();
    env.channel->push(
        ReactorNotification{[env, params, snapshot, handler, method](std::stop_token) {
          Core::Tracing::otTracedHandler("Notification", method, [&](Core::Tracing::SpanInFlight) {
            handler(env, *env.ide, snapshot, params);
          });
        }});
  });
  return out;
}

} // namespace Ruvudizaraz::ODU::LSP::Server
