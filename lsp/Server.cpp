// The connection's life and message dispatch.
#include "lsp/Server.hpp"

#include "lsp/Transport.hpp"

#include <atomic>
#include <mutex>

namespace lsp {

// The state of one connection, shared by the loop, the environment handed to
// handlers and every outstanding responder.
// Thread-safe: the phase and the dispatch belong to the reader thread; the
// rest is guarded by `mutex_` or atomic.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
public:
  // The order of the members matters: `def_` is declared before `config_`, so the default
  // configuration is copied from the member, not from the parameter that has been moved from.
  ServerCore(LogSink log, ServerDefinition def)
      : log_(std::move(log)), def_(std::move(def)),
        config_(std::make_shared<const std::any>(def_.defaultConfig)) {}

  // The pointer is borrowed: `runServer` owns the transport as a local and must call `detach`
  // before it is destroyed.
  void attach(Transport* t) {
    std::lock_guard lock(mutex_);
    transport_ = t;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    transport_ = nullptr;
  }

  // The lock is held for the whole call, so `detach` cannot return while another thread is still
  // using the transport. The mutex is not recursive, so no caller may hold it here. Once detached,
  // messages are dropped silently.
  void send(const Json& message) {
    std::lock_guard lock(mutex_);
    if (transport_) transport_->send(message);
  }
  void sendText(std::string message) {
    std::lock_guard lock(mutex_);
    if (transport_) transport_->sendText(std::move(message));
  }

  // Takes no lock: `log_` is set in the constructor and not changed afterwards. The sink can
  // therefore be called from several threads at once; an empty sink discards the text.
  void log(Severity s, std::string text) const {
    if (log_) log_(LogMessage{s, std::move(text)});
  }

  void dispatch(Message m);
  // Drops the handlers and hooks once the reader has ended: handlers often
  // hold an LspEnv, and through it this core, so keeping them would make a
  // reference cycle that outlives the connection.
  void releaseDefinition() {
    // Moving into a local leaves `def_` a fresh empty value before the old handlers are destroyed
    // at the end of the scope. Their destructors may drop the last copy of a responder, which
    // sends through this core, so `mutex_` must not be held here.
    ServerDefinition released = std::move(def_);
    def_ = ServerDefinition{};
  }
  void failPending();
  // Reads `phase_` without a lock, so it is to be called only after the reader has ended.
  int exitCode() const { return phase_ == Phase::ShutDown ? 0 : 1; }

  RequestId sendRequest(std::string method, Json params, ResponseCallback cb) {
    RequestId id(nextRequestId_.fetch_add(1));
    {
      // The callback is registered before the request goes out, because the answer may reach the
      // reader thread before `send` returns here. The inner scope releases the mutex first, since
      // `send` locks it again.
      std::lock_guard lock(mutex_);
      pending_.emplace(id, std::move(cb));
    }
    send(encodeRequest(RequestMessage{id, std::move(method), std::move(params)}));
    return id;
  }

  InitializeParams initializeParams() const {
    std::lock_guard lock(mutex_);
    return initParams_;
  }
  // Hands out a shared snapshot: a caller keeps the value it got even when `applyConfigSection`
  // puts a new one in place meanwhile.
  std::shared_ptr<const std::any> config() const {
    std::lock_guard lock(mutex_);
    return config_;
  }
  VFS vfs() const { return vfs_.snapshot(); }
  ProgressToken freshToken() { return ProgressToken{nextToken_.fetch_add(1)}; }

private:
  // The phase only moves forward: a successful `initialize` leads to Initialized, and a shutdown
  // request from there to ShutDown. A failed `initialize` leaves it Uninitialized, so the client
  // may try again.
  enum class Phase { Uninitialized, Initialized, ShutDown };

  void onRequest(RequestMessage m);
  void onNotification(NotificationMessage m);
  void onResponse(ResponseMessage m);
  void initialize(const RequestMessage& m, const Responder& r);
  void updateVfs(const NotificationMessage& m);
  void applySettings(const Json& settings);
  void applyConfigSection(const Json& section);
  void pullConfiguration();
  // Locks `mutex_` through `initializeParams`, so it must not be called with the mutex held.
  bool clientSupportsConfiguration() const {
    return supportsConfigurationRequest(initializeParams().capabilities);
  }

  LogSink log_;
  ServerDefinition def_;
  Phase phase_ = Phase::Uninitialized; // reader thread only

  mutable std::mutex mutex_;
  Transport* transport_ = nullptr;
  InitializeParams initParams_;
  std::shared_ptr<const std::any> config_;
  // Callbacks waiting for the client's answer. An entry is taken out before its callback runs, so
  // each one is called at most once.
  std::map<RequestId, ResponseCallback> pending_;

  VirtualFileSystem vfs_;
  std::atomic<std::int32_t> nextRequestId_{0};
  std::atomic<std::int32_t> nextToken_{0};
};

// One State exists per request, shared by all copies of its Responder. It owns the core, so a
// worker thread may still answer after `runServer` has let go of its own reference.
struct Responder::State {
  std::shared_ptr<ServerCore> core;
  RequestId id;
  std::atomic<bool> done{false};

  State(std::shared_ptr<ServerCore> c, RequestId i) : core(std::move(c)), id(std::move(i)) {}
  // Runs on whichever thread drops the last copy. After `detach` the error is discarded by `send`.
  ~State() {
    if (!done.load())
      core->send(encodeResponse(id, ResponseError(ErrorCodes::InternalError,
                                                  "The server dropped the request unanswered")));
  }
};

const RequestId& Responder::id() const {
  return state_->id;
}

bool Responder::answer(std::variant<Json, ResponseError> outcome) const {
  // The exchange tests and sets in one step: when two threads answer together, one reads false and
  // sends, the other reads true and returns.
  if (state_->done.exchange(true)) return false;
  state_->core->send(encodeResponse(state_->id, std::move(outcome)));
  return true;
}
bool Responder::answer(std::variant<Json, RawJson, ResponseError> outcome) const {
  using Tree = std::variant<Json, ResponseError>;
  if (auto* e = std::get_if<ResponseError>(&outcome)) return answer(Tree(std::move(*e)));
  if (auto* j = std::get_if<Json>(&outcome)) return answer(Tree(std::move(*j)));
  // Only the raw text case claims `done` here. The two cases above leave that to the other
  // overload; claiming it before them would make that overload see an answered request and send
  // nothing.
  if (state_->done.exchange(true)) return false;
  state_->core->sendText(encodeResponseText(state_->id, std::get<RawJson>(outcome)));
  return true;
}
bool Responder::respond(Json result) const {
  return answer(std::variant<Json, ResponseError>(std::move(result)));
}
bool Responder::error(ResponseError e) const {
  return answer(std::variant<Json, ResponseError>(std::move(e)));
}
// Only a snapshot: another thread may answer right after it returns false. To decide who answers,
// use the result of `respond` or `error`.
bool Responder::answered() const {
  return state_->done.load();
}

Handlers joinHandlers(Handlers left, const Handlers& right) {
  // map::insert keeps an existing entry, which is what left bias means.
  left.requests.insert(right.requests.begin(), right.requests.end());
  left.notifications.insert(right.notifications.begin(), right.notifications.end());
  return left;
}

Handlers requestHandler(std::string method, RequestHandler h) {
  Handlers t;
  t.requests.emplace(std::move(method), std::move(h));
  return t;
}

Handlers notificationHandler(std::string method, NotificationHandler h) {
  Handlers t;
  t.notifications.emplace(std::move(method), std::move(h));
  return t;
}

ServerCapabilities inferServerCapabilities(const Options& o, const Handlers& h) {
  auto has = [&](std::string_view m) { return h.requests.find(m) != h.requests.end(); };
  // A missing handler leaves the field unset instead of false. With only a hover handler,
  // `hoverProvider` is true and the other flags stay empty.
  auto flag = [&](std::string_view m) { return has(m) ? std::optional<bool>(true) : std::nullopt; };
  ServerCapabilities c;
  // The VFS is kept from the document notifications, so without options of
  // its own the server still asks for them (incremental changes).
  c.textDocumentSync = o.textDocumentSync.value_or(TextDocumentSyncOptions{
      true, TextDocumentSyncKind::Incremental, std::nullopt, std::nullopt, std::nullopt});
  c.hoverProvider = flag(methods::TextDocumentHover::name);
  c.definitionProvider = flag(methods::TextDocumentDefinition::name);
  c.typeDefinitionProvider = flag(methods::TextDocumentTypeDefinition::name);
  c.referencesProvider = flag(methods::TextDocumentReferences::name);
  c.documentHighlightProvider = flag(methods::TextDocumentDocumentHighlight::name);
  c.documentSymbolProvider = flag(methods::TextDocumentDocumentSymbol::name);
  c.workspaceSymbolProvider = flag(methods::WorkspaceSymbol::name);
  if (has(methods::TextDocumentCompletion::name))
    c.completionProvider =
        CompletionOptions{o.completionTriggerCharacters, has(methods::CompletionItemResolve::name)};
  // A resolve handler counts only together with its main method: codeLens/resolve alone advertises
  // nothing. Completion works the same way.
  if (has(methods::TextDocumentCodeLens::name))
    c.codeLensProvider = CodeLensOptions{has(methods::CodeLensResolve::name)};
  // Either a handler or a command list is enough. A handler without a list is advertised with an
  // empty list.
  if (has(methods::WorkspaceExecuteCommand::name) || o.executeCommandCommands)
    c.executeCommandProvider =
        ExecuteCommandOptions{o.executeCommandCommands.value_or(std::vector<std::string>{})};
  if (h.notifications.count(std::string(methods::DidChangeWorkspaceFolders::name)))
    c.workspace = WorkspaceServerCapabilities{WorkspaceFoldersServerCapabilities{true, true}};
  c.experimental = o.experimental;
  return c;
}

void ServerCore::dispatch(Message m) {
  std::visit(
      [&](auto&& msg) {
        using T = std::decay_t<decltype(msg)>;
        if constexpr (std::is_same_v<T, RequestMessage>)
          onRequest(std::move(msg));
        else if constexpr (std::is_same_v<T, NotificationMessage>)
          onNotification(std::move(msg));
        else
          onResponse(std::move(msg));
      },
      std::move(m));
}

namespace {

// Runs a handler; nothing it throws leaves the reader thread.
void invokeRequest(const RequestHandler& h, const Json& params, const Responder& r,
                   const ServerCore& core, const std::string& method) {
  // InvalidParamsError derives from std::exception, so its clause has to come first or bad
  // parameters would be reported as InternalError. If the handler had already answered before
  // throwing, `r.error` sends nothing and only the log shows the failure.
  try {
    h(params, r);
  } catch (const InvalidParamsError& e) {
    core.log(Severity::Error, e.what());
    r.error(ResponseError(ErrorCodes::InvalidParams, e.what()));
  } catch (const std::exception& e) {
    core.log(Severity::Error, "Handler for " + method + " failed: " + e.what());
    r.error(ResponseError(ErrorCodes::InternalError, e.what()));
  } catch (...) {
    core.log(Severity::Error, "Handler for " + method + " failed");
    r.error(ResponseError(ErrorCodes::InternalError, "Unknown exception in handler"));
  }
}

void invokeNotification(const NotificationHandler& h, const Json& params, const ServerCore& core,
                        const std::string& method) {
  // A notification has no answer, so a failure is only logged. An InvalidParamsError from a typed
  // wrapper ends up in the std::exception clause.
  try {
    h(params);
  } catch (const std::exception& e) {
    core.log(Severity::Error, "Handler for " + method + " failed: " + e.what());
  } catch (...) {
    core.log(Severity::Error, "Handler for " + method + " failed");
  }
}

} // namespace

void ServerCore::onRequest(RequestMessage m) {
  // Created before any check, so even a path that forgets to answer sends InternalError when the
  // last copy goes.
  Responder r(std::make_shared<Responder::State>(shared_from_this(), m.id));
  // Comes before the phase checks because it is the one request allowed while uninitialized;
  // `initialize` itself refuses repeats. A handler registered under this name is never called.
  if (m.method == methods::Initialize::name) return initialize(m, r);
  if (phase_ == Phase::Uninitialized) {
    r.error(ResponseError(ErrorCodes::ServerNotInitialized, "The server is not initialized"));
    return;
  }
  if (phase_ == Phase::ShutDown) {
    r.error(ResponseError(ErrorCodes::InvalidRequest, "The server is shutting down"));
    return;
  }
  // Set before the handler is looked up, so the connection counts as shut down even if a shutdown
  // handler throws. That handler still runs, because the phase was checked above.
  if (m.method == methods::Shutdown::name) phase_ = Phase::ShutDown;
  auto it = def_.handlers.requests.find(m.method);
  if (it == def_.handlers.requests.end()) {
    // Shutdown needs no handler: without one it is answered with null.
    if (m.method == methods::Shutdown::name)
      r.respond(nullptr);
    else
      r.error(ResponseError(ErrorCodes::MethodNotFound, "Method not found: " + m.method));
    return;
  }
  invokeRequest(it->second, m.params, r, *this, m.method);
}

void ServerCore::initialize(const RequestMessage& m, const Responder& r) {
  if (phase_ != Phase::Uninitialized) {
    r.error(ResponseError(ErrorCodes::InvalidRequest, "initialize may only be sent once"));
    return;
  }
  auto decoded = decodeJson<InitializeParams>(m.params.is_null() ? Json::object() : m.params);
  if (auto* e = std::get_if<std::string>(&decoded)) {
    log(Severity::Error, "Invalid initialize params: " + *e);
    r.error(ResponseError(ErrorCodes::InvalidParams, "Invalid initialize params: " + *e));
    return;
  }
  InitializeParams params = std::get<InitializeParams>(std::move(decoded));
  {
    // Stored before the hook below runs, since the LspEnv handed to the hook reads the root path
    // and capabilities from here.
    std::lock_guard lock(mutex_);
    initParams_ = params;
  }
  // Applied before `doInitialize`, so the hook already sees the client's configuration. This also
  // means `onConfigChange` can fire before the hook.
  if (params.initializationOptions) applySettings(*params.initializationOptions);
  if (def_.doInitialize) {
    std::optional<ResponseError> failure;
    try {
      failure = def_.doInitialize(LspEnv(shared_from_this()), params);
    } catch (const std::exception& e) {
      failure = ResponseError(ErrorCodes::InternalError, e.what());
    }
    // Returning here keeps the phase Uninitialized. The stored parameters and any configuration
    // already applied stay until a later attempt replaces them.
    if (failure) {
      log(Severity::Error, "Initialization failed: " + failure->message);
      r.error(std::move(*failure));
      return;
    }
  }
  phase_ = Phase::Initialized;
  InitializeResult result{inferServerCapabilities(def_.options, def_.handlers),
                          def_.options.serverInfo};
  r.respond(Json(result));
}

void ServerCore::onNotification(NotificationMessage m) {
  auto it = def_.handlers.notifications.find(m.method);
  bool handled = it != def_.handlers.notifications.end();
  // Exit is honoured in every phase, so it is tested before the phase check. Its handler runs
  // before the lock is taken, because it may call back into this core through an LspEnv.
  if (m.method == methods::Exit::name) {
    if (handled) invokeNotification(it->second, m.params, *this, m.method);
    std::lock_guard lock(mutex_);
    if (transport_) transport_->stop();
    return;
  }
  if (phase_ != Phase::Initialized) {
    log(Severity::Debug,
        "Dropped notification " + m.method +
            (phase_ == Phase::ShutDown ? " after shutdown" : " before initialize"));
    return;
  }
  // Done before the handler is called, so a handler that asks for `vfs()` sees the document as
  // this notification left it; on didClose it is already closed.
  updateVfs(m);
  if (m.method == methods::DidChangeConfiguration::name) {
    auto p =
        decodeJson<DidChangeConfigurationParams>(m.params.is_null() ? Json::object() : m.params);
    if (auto* ok = std::get_if<DidChangeConfigurationParams>(&p)) {
      const Json& s = ok->settings;
      // With the section "haskell", settings of {"haskell": {...}} are applied at once. Settings
      // without that key, such as null, make the server ask the client instead, if the client
      // supports it.
      if (s.is_object() && s.contains(def_.configSection))
        applySettings(s);
      else if (clientSupportsConfiguration())
        pullConfiguration();
    }
  }
  // Settings pushed with the notification are in force by now. Pulled ones are not: their answer
  // is a later message on this same thread, so the handler still sees the old configuration.
  if (handled)
    invokeNotification(it->second, m.params, *this, m.method);
  else if (m.method.rfind("$/", 0) != 0)
    log(Severity::Debug, "No handler for " + m.method);
  if (m.method == methods::Initialized::name && clientSupportsConfiguration()) pullConfiguration();
}

void ServerCore::updateVfs(const NotificationMessage& m) {
  const Json& p = m.params.is_null() ? Json::object() : m.params;
  // At most one of the two errors gets set. Parameters that do not decode leave the VFS untouched.
  std::optional<VfsError> err;
  std::optional<std::string> decodeError;
  auto fail = [&](const std::string& e) { decodeError = e; };
  if (m.method == methods::DidOpenTextDocument::name) {
    auto d = decodeJson<DidOpenTextDocumentParams>(p);
    if (auto* e = std::get_if<std::string>(&d))
      fail(*e);
    else
      vfs_.open(std::get<DidOpenTextDocumentParams>(d));
  } else if (m.method == methods::DidChangeTextDocument::name) {
    auto d = decodeJson<DidChangeTextDocumentParams>(p);
    if (auto* e = std::get_if<std::string>(&d))
      fail(*e);
    else
      err = vfs_.change(std::get<DidChangeTextDocumentParams>(d));
  } else if (m.method == methods::DidCloseTextDocument::name) {
    auto d = decodeJson<DidCloseTextDocumentParams>(p);
    if (auto* e = std::get_if<std::string>(&d))
      fail(*e);
    else
      err = vfs_.close(std::get<DidCloseTextDocumentParams>(d));
  }
  if (decodeError) log(Severity::Error, "Invalid params for " + m.method + ": " + *decodeError);
  if (err) log(Severity::Warning, err->message);
}

void ServerCore::applySettings(const Json& settings) {
  if (!settings.is_object() || !settings.contains(def_.configSection)) return;
  applyConfigSection(settings[def_.configSection]);
}

void ServerCore::applyConfigSection(const Json& section) {
  if (!def_.parseConfig) return;
  ConfigParseResult parsed;
  try {
    // The shared pointer returned by `config()` lives until the end of the statement, which keeps
    // the old value alive during the parse. No lock is needed across parsing and storing, because
    // only the reader thread replaces the configuration.
    parsed = def_.parseConfig(*config(), section);
  } catch (const std::exception& e) {
    parsed = std::string(e.what());
  }
  // On an error the previous configuration stays in force and `onConfigChange` is not called.
  if (auto* e = std::get_if<std::string>(&parsed)) {
    log(Severity::Warning, "Could not parse the configuration: " + *e);
    return;
  }
  auto next = std::make_shared<const std::any>(std::get<std::any>(std::move(parsed)));
  {
    std::lock_guard lock(mutex_);
    config_ = next;
  }
  // Called after the new value is stored and outside the lock, so the callback may itself read
  // `config()`. If it throws, the new configuration stays.
  if (def_.onConfigChange) {
    try {
      def_.onConfigChange(*next);
    } catch (const std::exception& e) {
      log(Severity::Error, std::string("Configuration change callback failed: ") + e.what());
    }
  }
}

void ServerCore::pullConfiguration() {
  ConfigurationParams p{{ConfigurationItem{std::nullopt, def_.configSection}}};
  // The callback is stored in `pending_`, which the core owns; a strong pointer would make the
  // core keep itself alive.
  std::weak_ptr<ServerCore> self = weak_from_this();
  sendRequest(std::string(methods::WorkspaceConfiguration::name), Json(p),
              [self](std::variant<Json, ResponseError> r) {
                auto core = self.lock();
                if (!core) return;
                if (auto* e = std::get_if<ResponseError>(&r)) {
                  core->log(Severity::Warning, "workspace/configuration failed: " + e->message);
                  return;
                }
                const Json& v = std::get<Json>(r);
                // The answer is an array with one entry per requested item, and one item was
                // requested. A null entry means the client has no value, so the current
                // configuration stays.
                if (v.is_array() && !v.empty() && !v[0].is_null()) core->applyConfigSection(v[0]);
              });
}

void ServerCore::onResponse(ResponseMessage m) {
  // Without an id no pending request can be matched, so an error is logged and anything else is
  // ignored.
  if (!m.id) {
    if (auto* e = std::get_if<ResponseError>(&m.outcome))
      log(Severity::Error, "The client reported an error: " + e->message);
    return;
  }
  ResponseCallback cb;
  {
    // The callback is taken out under the lock but run after it is released, since it may send
    // another request and lock again. A second answer with the same id then counts as unknown.
    std::lock_guard lock(mutex_);
    auto it = pending_.find(*m.id);
    if (it != pending_.end()) {
      cb = std::move(it->second);
      pending_.erase(it);
    }
  }
  if (!cb) {
    log(Severity::Warning, "Response to an unknown request " + showRequestId(*m.id));
    return;
  }
  try {
    cb(std::move(m.outcome));
  } catch (const std::exception& e) {
    log(Severity::Error, std::string("Response callback failed: ") + e.what());
  }
}

void ServerCore::failPending() {
  std::map<RequestId, ResponseCallback> pending;
  {
    // Swapping the map out lets the callbacks run unlocked, and a request sent by one of them goes
    // into `pending_`, not into the map being walked.
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& [id, cb] : pending) {
    try {
      cb(ResponseError(ErrorCodes::InternalError,
                       "The connection ended before the client answered"));
    } catch (const std::exception& e) {
      log(Severity::Error, std::string("Response callback failed: ") + e.what());
    }
  }
}

std::optional<std::string> LspEnv::rootPath() const {
  InitializeParams p = core_->initializeParams();
  // A root URI that has no file path falls through to the older `rootPath` field.
  if (p.rootUri)
    if (auto path = uriToFilePath(*p.rootUri)) return path;
  return p.rootPath;
}
ClientCapabilities LspEnv::clientCapabilities() const {
  return core_->initializeParams().capabilities;
}
InitializeParams LspEnv::initializeParams() const {
  return core_->initializeParams();
}
std::shared_ptr<const std::any> LspEnv::config() const {
  return core_->config();
}
VFS LspEnv::vfs() const {
  return core_->vfs();
}
void LspEnv::sendNotification(std::string method, Json params) const {
  // Not encodeNotification, which leaves a null out: custom methods may
  // carry null as their params.
  core_->send(
      Json{{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}});
}
RequestId LspEnv::sendRequest(std::string method, Json params, ResponseCallback cb) const {
  return core_->sendRequest(std::move(method), std::move(params), std::move(cb));
}
ProgressToken LspEnv::freshProgressToken() const {
  return core_->freshToken();
}
void LspEnv::log(Severity s, std::string text) const {
  core_->log(s, std::move(text));
}

int runServer(int inFd, int outFd, LogSink log, ServerDefinition definition, std::stop_token stop) {
  auto core = std::make_shared<ServerCore>(log, std::move(definition));
  {
    Transport transport(inFd, outFd, log);
    // Attached before the reader starts, so the very first message can already be answered.
    core->attach(&transport);
    transport.start([&core](Message m) { core->dispatch(std::move(m)); });
    // Declared after the transport and so destroyed before it; its destructor waits for a callback
    // running on another thread, so `stop` is never called on a dead transport. If `stop` was
    // requested earlier, the callback runs right here.
    std::stop_callback onStop(stop, [&transport] { transport.stop(); });
    transport.waitForReader();
    // The reader has ended, so this thread may run the callbacks and touch `def_`. Both steps come
    // before the flush and `detach`, because callbacks and dropped responders may still send
    // messages, which `detach` would cause to be discarded.
    core->failPending();
    core->releaseDefinition();
    transport.flush();
    core->detach();
  }
  return core->exitCode();
}

} // namespace lsp
