// The server definition, initialize, the reactor thread and its request
// tasks, and the cancel, exit and shutdown handlers.
#include "Ruvudizaraz/ODU/LSP/LanguageServer.hpp"

#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Session.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "lsp/Methods.hpp"
#include "pretty/Show.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace Ruvudizaraz::ODU::LSP::LanguageServer {

using vesk::plugin::logWith;
using vesk::plugin::Priority;

namespace {
// Inherits the call operator of each lambda, so std::visit selects by the type of the alternative.
// A Log alternative without a matching lambda fails to compile, so a new one needs a case in both
// prettyLog and showLog.
template <class... Fs> struct Overload : Fs... { using Fs::operator()...; };
template <class... Fs> Overload(Fs...) -> Overload<Fs...>;
} // namespace

pretty::Doc prettyLog(const Log& log) {
  using namespace pretty;
  return std::visit(
      Overload{
          [](const LogRegisteringIdeConfig& l) {
            return text("Registering IDE configuration: " + l.configuration);
          },
          [](const LogReactorThreadException& l) {
            return text("ReactorThreadException") + hardline() + text(l.exception);
          },
          [](const LogReactorMessageActionException& l) {
            return text("ReactorMessageActionException") + hardline() + text(l.exception);
          },
          [](const LogReactorThreadStopped&) { return text("Reactor thread stopped"); },
          [](const LogCancelledRequest& l) {
            return text("Cancelled request " + lsp::showRequestId(l.id));
          },
          [](const LogSession& l) { return Session::prettyLog(l.log); },
          [](const LogLspServer& l) { return text(l.message.text); },
      },
      log);
}

std::string renderLog(const Log& log) {
  return pretty::renderPlain(prettyLog(log));
}

std::string showLog(const Log& log, int precedence) {
  using pretty::showConstructor;
  using pretty::showString;
  return std::visit(
      Overload{
          [&](const LogRegisteringIdeConfig& l) {
            return showConstructor("LogRegisteringIdeConfig",
                                   {pretty::showParen(true, l.configuration)}, precedence);
          },
          [&](const LogReactorThreadException& l) {
            return showConstructor("LogReactorThreadException", {showString(l.exception)},
                                   precedence);
          },
          [&](const LogReactorMessageActionException& l) {
            return showConstructor("LogReactorMessageActionException", {showString(l.exception)},
                                   precedence);
          },
          [](const LogReactorThreadStopped&) { return std::string("LogReactorThreadStopped"); },
          [&](const LogCancelledRequest& l) {
            // The id holds either a 32-bit integer or a string. The nested form is built by hand,
            // so its parentheses are added here: the integer 7 gives "(IdInt 7)".
            const auto* n = std::get_if<std::int32_t>(&l.id.value);
            std::string id = n ? "IdInt " + std::to_string(*n)
                               : "IdString " + showString(std::get<std::string>(l.id.value));
            return showConstructor("LogCancelledRequest", {"(" + id + ")"}, precedence);
          },
          [&](const LogSession& l) {
            return showConstructor("LogSession", {Session::showLog(l.log, 11)}, precedence);
          },
          [&](const LogLspServer& l) {
            return showConstructor("LogLspServer", {showString(l.message.text)}, precedence);
          },
      },
      log);
}

Priority priorityOfSeverity(lsp::Severity s) {
  switch (s) {
  case lsp::Severity::Debug:
    return Priority::Debug;
  case lsp::Severity::Info:
    return Priority::Info;
  case lsp::Severity::Warning:
    return Priority::Warning;
  // Leaves the switch for the final return, which also covers a value outside the enumerators.
  // With no default label, a compiler can still warn about an enumerator added later.
  case lsp::Severity::Error:
    break;
  }
  return Priority::Error;
}

Setup::Setup(Recorder recorder, std::function<std::string(const std::string&)> getHieDbLoc,
             Server::ServerHandlers pluginHandlers, InitializeCallback onInitialize,
             std::stop_source exitSignal)
    : recorder_(std::move(recorder)), getHieDbLoc_(std::move(getHieDbLoc)),
      onInitialize_(std::move(onInitialize)), exitSignal_(std::move(exitSignal)) {
  // These copies share state with the members, so the cancel and exit handlers can own what they
  // use and need not capture this.
  auto requests = requests_;
  auto exitSignal_copy = exitSignal_;
  auto rec = recorder_;

  lsp::Handlers builtins;
  builtins.notifications.emplace("$/cancelRequest", [requests](const Json& params) {
    // A notification has no reply, so a missing id, or one that is neither integer nor string, is
    // dropped silently.
    if (!params.is_object() || !params.contains("id")) return;
    const Json& id = params["id"];
    lsp::RequestId rid;
    if (id.is_number_integer())
      rid = lsp::RequestId(id.get<std::int32_t>());
    else if (id.is_string())
      rid = lsp::RequestId(id.get<std::string>());
    else
      return;
    // Records the cancellation in the shared sets; runRequest later asks the same object whether
    // its request was cancelled.
    requests->cancel(rid);
  });
  builtins.notifications.emplace(
      "exit", [exitSignal_copy](const Json&) mutable { exitSignal_copy.request_stop(); });
  builtins.requests.emplace("shutdown", [this](const Json&, lsp::Responder r) {
    // Empty when shutdown arrives before initialize has stored it; logging and the build shutdown
    // are then skipped, but the client still gets its null answer.
    auto e = env();
    if (e && e->ide) Core::Shake::ideLogger (*e->ide)(Priority::Debug, "Received shutdown message");
    // The reactor and every request task end before the build shuts down, so
    // no task ever runs against a stopped IDE state. Running requests get a
    // few seconds to answer; those still running are stopped and answered
    // with an error.
    stopReactor(kShutdownGrace);
    if (e && e->ide) Core::Shake::shakeShut(*e->ide);
    // Answered last, so the client hears of success only after the build has shut down.
    r.respond(nullptr);
  });

  // Passes a function and not a value, because the environment does not exist until initialize has
  // run.
  lsp::Handlers plugins = Server::interpretHandlers(pluginHandlers, [this] { return env(); });
  handlers_ = lsp::joinHandlers(std::move(plugins), builtins);
}

Setup::~Setup() {
  // After a shutdown request the reactor is already joined and the task list empty, so little is
  // left to do. Otherwise running tasks are told to stop without any grace.
  stopReactor(std::chrono::milliseconds(0));
}

void Setup::stopReactor(std::chrono::milliseconds grace) {
  reactorLifetime_.request_stop();
  // Joined before the list is looked at: the reactor thread is the one that adds tasks, so none
  // can appear during the wait or after the swap.
  if (reactor_.joinable()) reactor_.join();
  std::list<Task> tasks;
  {
    std::unique_lock lock(mutex_);
    // The wait releases the lock, which ending tasks need to set their flag. An empty list
    // satisfies the test at once, and a grace of zero amounts to a single check.
    taskEnded_.wait_for(lock, grace, [this] {
      return std::all_of(tasks_.begin(), tasks_.end(),
                         [](const Task& t) { return t.done->load(); });
    });
    // Moved into a local so that the joins happen without mutex_. A task locks mutex_ as it ends,
    // so joining while holding it would deadlock.
    tasks.swap(tasks_);
  }
  // All are signalled before the first join, so they wind down side by side and not one after
  // another.
  for (auto& t : tasks)
    t.thread.request_stop();
  // Each jthread joins as the list goes.
}

std::optional<Server::ServerEnv> Setup::env() const {
  std::lock_guard lock(mutex_);
  return env_;
}

std::optional<lsp::ResponseError> Setup::initialize(const lsp::LspEnv& lspEnv,
                                                    const lsp::InitializeParams& params) {
  return Core::Tracing::otTracedHandler(
      "Initialize", "initialize",
      [&](Core::Tracing::SpanInFlight) -> std::optional<lsp::ResponseError> {
        std::optional<std::string> root = lspEnv.rootPath();
        // The working directory stands in for a missing root just to choose the database location;
        // the callback below still sees that no root was sent.
        std::string dir = root ? *root : std::filesystem::current_path().string();
        std::string dbLoc = getHieDbLoc_(dir);
        // The read access waits for the reactor, which opens the database;
        // jobs queued before then wait in the queue the writer will take.
        HieDbAccess lazy{Session::WithHieDb(dbValue_), std::make_shared<Session::IndexQueue>()};
        IdeState& ide = onInitialize_(lspEnv, root, lazy);
        auto config = Core::IdeConfiguration::parseConfiguration(params);
        logWith(recorder_, Priority::Info,
                Log(LogRegisteringIdeConfig{Core::IdeConfiguration::showIdeConfiguration(config)}));
        if (auto r = Core::IdeConfiguration::registerIdeConfiguration(*ide.shakeExtras,
                                                                      std::move(config));
            !r)
          return lsp::ResponseError(lsp::ErrorCodes::InternalError, r.error().message);
        {
          std::lock_guard lock(mutex_);
          // Stored before the reactor thread starts, so work taken from the channel finds the
          // environment set.
          env_ = Server::ServerEnv{channel_, requests_, &ide, lspEnv};
        }
        // The queue pointer is shared with the IDE state, so jobs it queued before the database
        // opened reach the writer. The location is copied because this function returns while the
        // thread runs.
        reactor_ = std::jthread([this, dbLoc, queue = lazy.indexQueue](std::stop_token st) {
          // Two stop sources exist: the thread's own, which the jthread destructor triggers, and
          // reactorLifetime_, which the loop watches. This forwards the first to the second.
          std::stop_callback link(st, [this] { reactorLifetime_.request_stop(); });
          bool handedOver = false;
          try {
            auto sessionRecorder = vesk::plugin::cmapWithPrio<Session::Log, Log>(
                [](const Session::Log& l) { return LogSession{l}; }, recorder_);
            auto opened = Session::runWithDb(
                sessionRecorder, dbLoc,
                [&](Session::HieDbRun& run) {
                  dbCell_.set_value(run.withHieDb.access());
                  handedOver = true;
                  // The loop runs inside the callback, so runWithDb cannot return until the loop
                  // has ended.
                  reactorLoop(reactorLifetime_.get_token());
                },
                std::nullopt, queue);
            // Turns a failed opening into an exception, so it takes the same path as any other
            // reactor failure.
            if (!opened.ok())
              throw std::runtime_error("index database " + dbLoc + ": " + opened.error().text());
            logWith(recorder_, Priority::Info, Log(LogReactorThreadStopped{}));
          } catch (...) {
            // A promise can be set once, and a second set_value would throw. Null is stored only
            // if the failure came before the hand-over; after it, the cell already holds the
            // access.
            if (!handedOver) dbCell_.set_value(nullptr);
            logWith(recorder_, Priority::Error,
                    Log(LogReactorThreadException{
                        Core::Tracing::exceptionText(std::current_exception())}));
            // Set before the exit signal, so that runLanguageServer, once woken by that signal,
            // reads the failure.
            reactorFailed_ = true;
            exitSignal_.request_stop();
          }
        });
        return std::nullopt;
      });
}

void Setup::reapTasks() {
  std::lock_guard lock(mutex_);
  // Erasing an entry joins its thread under mutex_. That cannot deadlock, because the flag is set
  // while the task holds the same lock, as its last use of it. Reaping happens when a message
  // arrives, so finished entries may linger while the server is idle.
  tasks_.remove_if([](const Task& t) { return t.done->load(); });
}

void Setup::reactorLoop(std::stop_token st) {
  while (!st.stop_requested()) {
    // Blocks for the next message; an empty result ends the loop.
    auto m = channel_->pop(st);
    if (!m) return;
    reapTasks();
    if (auto* n = std::get_if<Server::ReactorNotification>(&*m)) {
      try {
        // Notifications run on this thread, one at a time, while requests get threads of their
        // own. A notification queued ahead of a request has therefore finished before that request
        // starts, and a slow one delays whatever follows it.
        n->work(st);
      } catch (...) {
        auto e = std::current_exception();
        // A cancellation leaves the loop, whereas any other exception is logged and the loop goes
        // on, so one failing notification does not end the reactor.
        if (Core::Shake::isCancellation(e)) throw;
        logWith(recorder_, Priority::Error,
                Log(LogReactorMessageActionException{Core::Tracing::exceptionText(e)}));
      }
      continue;
    }
    auto req = std::get<Server::ReactorRequest>(std::move(*m));
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Held while the thread is created and listed. A task that finishes at once waits here until
    // its entry is in place.
    std::lock_guard lock(mutex_);
    tasks_.push_back(
        Task{done, std::jthread([this, req = std::move(req), done](std::stop_token tst) mutable {
               runRequest(std::move(req), tst);
               // Setting the flag under the lock keeps stopReactor from testing it, missing the
               // notification and then sleeping through its whole grace.
               std::lock_guard ended(mutex_);
               done->store(true);
               taskEnded_.notify_all();
             })});
  }
}

void Setup::runRequest(Server::ReactorRequest r, std::stop_token st) {
  // A request the server itself stopped (at shutdown, or as it ends) is
  // answered all the same; the responder drops the answer when the work
  // already gave one.
  auto stoppedByServer = [&] {
    if (st.stop_requested())
      r.errorResponder(lsp::ResponseError(lsp::ErrorCodes::InternalError,
                                          "The server stopped before the request finished"));
  };
  try {
    r.work(st);
    if (requests_->isCancelled(r.id))
      logWith(recorder_, Priority::Debug, Log(LogCancelledRequest{r.id}));
    else
      stoppedByServer();
  } catch (...) {
    auto e = std::current_exception();
    // Tested before the kind of exception, so a request the client cancelled is logged at debug
    // level whatever its work threw, and gets no second answer.
    if (requests_->isCancelled(r.id)) {
      // Already answered RequestCancelled by the cancel handler.
      logWith(recorder_, Priority::Debug, Log(LogCancelledRequest{r.id}));
    } else if (Core::Shake::isCancellation(e)) {
      logWith(recorder_, Priority::Debug, Log(LogCancelledRequest{r.id}));
      stoppedByServer();
    } else {
      std::string text = Core::Tracing::exceptionText(e);
      logWith(recorder_, Priority::Error, Log(LogReactorMessageActionException{text}));
      r.errorResponder(lsp::ResponseError(lsp::ErrorCodes::InternalError, text));
    }
  }
  // Reached on the normal and the caught paths alike, and placed after the last isCancelled check,
  // which still needs the record of this id.
  requests_->finish(r.id);
}

std::unique_ptr<Setup> setupLSP(Recorder recorder,
                                std::function<std::string(const std::string&)> getHieDbLoc,
                                Server::ServerHandlers pluginHandlers,
                                InitializeCallback onInitialize, std::stop_source exitSignal) {
  return std::make_unique<Setup>(std::move(recorder), std::move(getHieDbLoc),
                                 std::move(pluginHandlers), std::move(onInitialize),
                                 std::move(exitSignal));
}

lsp::Options serverOptions(lsp::Options options) {
  // Built afresh, so apart from the two will-save settings nothing of the caller's synchronisation
  // options survives.
  lsp::TextDocumentSyncOptions sync;
  if (options.textDocumentSync) {
    sync.willSave = options.textDocumentSync->willSave;
    sync.willSaveWaitUntil = options.textDocumentSync->willSaveWaitUntil;
  }
  sync.openClose = true;
  sync.change = lsp::TextDocumentSyncKind::Incremental;
  sync.save = lsp::SaveOptions{};
  options.textDocumentSync = sync;
  return options;
}

bool runLanguageServer(Recorder recorder, lsp::Options options, int inFd, int outFd,
                       vesk::plugin::Config defaultConfig,
                       std::function<std::variant<std::string, vesk::plugin::Config>(
                           const vesk::plugin::Config&, const Json&)>
                           parseConfig,
                       std::function<void(const vesk::plugin::Config&)> onConfigChange,
                       std::function<std::unique_ptr<Setup>(std::stop_source)> setup) {
  // Copies of this source share one state: the set-up, the exit handler and a failed reactor can
  // each end the server loop through the token given to runServer.
  std::stop_source exitSignal;
  std::unique_ptr<Setup> s = setup(exitSignal);
  lsp::ServerDefinition def;
  def.defaultConfig = std::move(defaultConfig);
  def.configSection = "haskell";
  // The library carries the configuration as std::any. The casts here and in onConfigChange throw
  // unless it holds exactly a plugin Config, so the default and each parsed result must be stored
  // as that type.
  def.parseConfig = [parseConfig](const std::any& current,
                                  const Json& j) -> lsp::ConfigParseResult {
    auto r = parseConfig(std::any_cast<const vesk::plugin::Config&>(current), j);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    return std::any(std::get<vesk::plugin::Config>(std::move(r)));
  };
  def.onConfigChange = [onConfigChange](const std::any& c) {
    onConfigChange(std::any_cast<const vesk::plugin::Config&>(c));
  };
  // The initialize callback holds this plain pointer, and some handlers capture the Setup too, so
  // it must outlive runServer; it is released only after the loop has returned.
  Setup* raw = s.get();
  def.doInitialize = [raw](const lsp::LspEnv& env, const lsp::InitializeParams& p) {
    return raw->initialize(env, p);
  };
  def.handlers = s->handlers();
  def.options = serverOptions(std::move(options));
  lsp::LogSink sink = [recorder](const lsp::LogMessage& m) {
    logWith(recorder, priorityOfSeverity(m.severity), Log(LogLspServer{m}));
  };
  // 1 when the client ended the session without asking for a shutdown.
  int code = lsp::runServer(inFd, outFd, sink, std::move(def), exitSignal.get_token());
  // The reactor and its request tasks end here, before the caller's IDE
  // state goes away.
  bool failed = s->reactorFailed();
  s.reset();
  // For example, a healthy reactor with code 0 gives true, while code 1 or a failed reactor gives
  // false.
  return !failed && code == 0;
}

} // namespace Ruvudizaraz::ODU::LSP::LanguageServer
