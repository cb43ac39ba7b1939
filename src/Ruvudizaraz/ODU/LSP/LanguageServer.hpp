// Runs the system as an LSP server: the server definition handed to the LSP
// library, the initialize handler that builds the IDE state and starts the
// reactor thread, and the three handlers that bypass the reactor
// ($/cancelRequest, exit, shutdown).
#pragma once

#include "Ruvudizaraz/ODU/LSP/Server.hpp"
#include "Ruvudizaraz/ODU/Session/Database.hpp"
#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "vesk-plugin-api/Config.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace Ruvudizaraz::ODU::LSP::LanguageServer {

using Json = nlohmann::json;
using Core::Shake::IdeState;

struct LogRegisteringIdeConfig {
  std::string configuration; // its text form
};
struct LogReactorThreadException {
  std::string exception;
};
struct LogReactorMessageActionException {
  std::string exception;
};
struct LogReactorThreadStopped {};
struct LogCancelledRequest {
  lsp::RequestId id;
};
struct LogSession {
  Session::Log log;
};
struct LogLspServer {
  lsp::LogMessage message;
};
using Log = std::variant<LogRegisteringIdeConfig, LogReactorThreadException,
                         LogReactorMessageActionException, LogReactorThreadStopped,
                         LogCancelledRequest, LogSession, LogLspServer>;

pretty::Doc prettyLog(const Log& log);
std::string renderLog(const Log& log);
// The constructor-notation text form ("LogCancelledRequest (IdInt 3)").
std::string showLog(const Log& log, int precedence = 0);
using Recorder = vesk::plugin::Recorder<Log>;

vesk::plugin::Priority priorityOfSeverity(lsp::Severity s);

// The index database as the IDE state sees it: read access and write queue.
using HieDbAccess = Session::HieDbRun;

// (LSP environment, root path the client sent, database access) -> the IDE
// state, owned by the caller and alive until runLanguageServer returns.
using InitializeCallback = std::function<IdeState&(
    const lsp::LspEnv&, const std::optional<std::string>& root, HieDbAccess)>;

// What setupLSP hands the server loop. Owns the reactor thread and every
// request task; its destructor stops and joins them all.
// Thread-safety: initialize and the handlers may run on any thread.
class Setup {
public:
  Setup(Recorder recorder, std::function<std::string(const std::string&)> getHieDbLoc,
        Server::ServerHandlers pluginHandlers, InitializeCallback onInitialize,
        std::stop_source exitSignal);
  ~Setup();
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  std::optional<lsp::ResponseError> initialize(const lsp::LspEnv& env,
                                               const lsp::InitializeParams& params);
  const lsp::Handlers& handlers() const { return handlers_; }

  std::shared_ptr<Server::RequestSets> requestSets() const { return requests_; }
  // Whether the reactor thread ended by a failure (the server then ends).
  bool reactorFailed() const { return reactorFailed_.load(); }

private:
  void reactorLoop(std::stop_token st);
  void runRequest(Server::ReactorRequest r, std::stop_token st);
  void reapTasks();
  // Stops the reactor, lets the request tasks run for up to `grace`, then
  // stops and joins every one still running.
  void stopReactor(std::chrono::milliseconds grace);
  static constexpr std::chrono::milliseconds kShutdownGrace{3000};
  std::optional<Server::ServerEnv> env() const;

  Recorder recorder_;
  std::function<std::string(const std::string&)> getHieDbLoc_;
  InitializeCallback onInitialize_;
  std::stop_source exitSignal_;
  std::stop_source reactorLifetime_;
  std::atomic<bool> reactorFailed_{false};
  std::shared_ptr<Server::ReactorChannel> channel_ = std::make_shared<Server::ReactorChannel>();
  std::shared_ptr<Server::RequestSets> requests_ = std::make_shared<Server::RequestSets>();
  lsp::Handlers handlers_;

  mutable std::mutex mutex_; // guards env_, tasks_
  std::condition_variable taskEnded_;
  std::optional<Server::ServerEnv> env_;
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Task> tasks_;
  // The database hand-over cell, filled by the reactor once the database is
  // open (with null when it never opens, so that no reader waits forever).
  std::promise<std::shared_ptr<Session::HieDbAccess>> dbCell_;
  Session::WithHieDb::Cell dbValue_ = dbCell_.get_future().share();
  std::jthread reactor_; // last: joined first
};

std::unique_ptr<Setup> setupLSP(Recorder recorder,
                                std::function<std::string(const std::string&)> getHieDbLoc,
                                Server::ServerHandlers pluginHandlers,
                                InitializeCallback onInitialize, std::stop_source exitSignal);

// The advertised synchronisation: open/close, incremental changes, save
// without text; will-save settings as the caller had them.
lsp::Options serverOptions(lsp::Options options);

// Runs the server loop until exit, a failed reactor or end of input. The
// set-up callback receives the exit signal. False when the reactor failed
// or the session ended without a shutdown request (exit status 1).
bool runLanguageServer(Recorder recorder, lsp::Options options, int inFd, int outFd,
                       vesk::plugin::Config defaultConfig,
                       std::function<std::variant<std::string, vesk::plugin::Config>(
                           const vesk::plugin::Config&, const Json&)>
                           parseConfig,
                       std::function<void(const vesk::plugin::Config&)> onConfigChange,
                       std::function<std::unique_ptr<Setup>(std::stop_source)> setup);

} // namespace Ruvudizaraz::ODU::LSP::LanguageServer
