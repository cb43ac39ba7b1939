// A small language server built on the lsp library, driven by the
// end-to-end tests with a real protocol client. It echoes, answers hover
// from the virtual file system, runs a request that only ends when it is
// cancelled, asks the client a question, and reports work-done progress.
#include "lsp/Progress.hpp"
#include "lsp/Server.hpp"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace lsp;

// The requests that wait on their own threads, and their cancellation.
// Thread-safe: guarded by `mutex`.
struct SlowRequests {
  std::mutex mutex;
  std::condition_variable changed;
  // An entry exists from start until its thread wakes; the value turns true when the client
  // cancels that id.
  std::map<RequestId, bool> cancelled;
  std::vector<std::jthread> threads;

  void start(Responder r) {
    std::lock_guard lock(mutex);
    cancelled[r.id()] = false;
    // The responder is captured by value because the handler returns long before the thread
    // answers. The new thread then blocks on the mutex until start releases it, so it finds its
    // flag already set to false.
    threads.emplace_back([this, r](std::stop_token st) {
      std::unique_lock lock(mutex);
      // Waits until cancelled or until the server ends.
      changed.wait(lock, [&] { return cancelled[r.id()] || st.stop_requested(); });
      // The entry goes while the lock is still held; the lock is then released so that sending the
      // answer doesn't hold up start or cancel.
      cancelled.erase(r.id());
      lock.unlock();
      r.error(ResponseError(ErrorCodes::RequestCancelled, ""));
    });
  }

  void cancel(const RequestId& id) {
    std::lock_guard lock(mutex);
    // Looked up with find, since indexing would leave an entry behind for an id that isn't
    // waiting, such as a request already answered.
    if (auto it = cancelled.find(id); it != cancelled.end()) it->second = true;
    // All waiters share one condition variable, so each must wake and check its own id.
    changed.notify_all();
  }

  void stopAll() {
    std::vector<std::jthread> all;
    {
      std::lock_guard lock(mutex);
      all.swap(threads);
      // A stop request alone doesn't wake a plain condition_variable, hence the notify that
      // follows. Doing both under the lock means a thread can't miss the wake-up between testing
      // its condition and going to sleep.
      for (auto& t : all)
        t.request_stop();
      changed.notify_all();
    }
    // Joined here, outside the lock the threads need.
  }
};

} // namespace

int main() {
  SlowRequests slow;
  std::mutex envMutex;
  std::optional<LspEnv> env;
  // Returns a copy, so the lock is released before the caller uses the environment. It
  // dereferences the optional, so it may run only after doInitialize has stored a value.
  auto getEnv = [&] {
    std::lock_guard lock(envMutex);
    return *env;
  };

  ServerDefinition def;
  def.defaultConfig = Json(nullptr);
  def.parseConfig = [](const std::any&, const Json& section) -> ConfigParseResult {
    return std::any(section);
  };
  def.doInitialize = [&](const LspEnv& e, const InitializeParams&) -> std::optional<ResponseError> {
    std::lock_guard lock(envMutex);
    env = e;
    return std::nullopt;
  };
  def.options.textDocumentSync = TextDocumentSyncOptions{true, TextDocumentSyncKind::Incremental,
                                                         std::nullopt, std::nullopt, SaveOptions{}};
  def.options.executeCommandCommands = std::vector<std::string>{"tessel-test:noop"};
  def.options.serverInfo = ServerInfo{"tessel-test-server", std::nullopt};

  Handlers h;
  h = joinHandlers(std::move(h), requestHandler("tessel-test/echo",
                                                [](const Json& p, Responder r) { r.respond(p); }));
  h = joinHandlers(std::move(h),
                   requestHandler("tessel-test/config", [&](const Json&, Responder r) {
                     r.respond(getEnv().configAs<Json>());
                   }));
  h = joinHandlers(
      std::move(h),
      requestHandler<methods::TextDocumentHover>([&](const HoverParams& p,
                                                     TypedResponder<methods::TextDocumentHover> r) {
        // The snapshot is kept in a local because f points into its map; edits arriving meanwhile
        // don't affect this answer.
        VFS vfs = getEnv().vfs();
        const VirtualFile* f = vfs.find(toNormalizedUri(p.textDocument.uri));
        if (!f) return void(r.respond(std::nullopt));
        std::string line = f->text.line(p.position.line);
        Position start{p.position.line, 0};
        // The huge column stands for the end of the line. Converting it to an offset and back
        // yields the real last column, which relies on offsetOf limiting a column beyond the line.
        Position end = f->text.positionOf(f->text.offsetOf(Position{p.position.line, 0x7fffffff}));
        r.respond(Hover{MarkupContent{MarkupKind::Markdown, line}, Range{start, end}});
      }));
  h = joinHandlers(std::move(h), requestHandler("tessel-test/slow", [&](const Json&, Responder r) {
                     slow.start(std::move(r));
                   }));
  h = joinHandlers(std::move(h), notificationHandler<methods::CancelRequest>(
                                     [&](const CancelParams& p) { slow.cancel(p.id); }));
  h = joinHandlers(std::move(h),
                   requestHandler("tessel-test/askClient", [&](const Json& p, Responder r) {
                     // The original request stays open until the client replies; the callback then
                     // passes on its result or error unchanged.
                     getEnv().sendRequest("tessel-test/question", p,
                                          [r](std::variant<Json, ResponseError> answer) {
                                            r.answer(std::move(answer));
                                          });
                   }));
  h = joinHandlers(
      std::move(h), requestHandler("tessel-test/progress", [&](const Json&, Responder r) {
        LspEnv e = getEnv();
        ProgressToken token = e.freshProgressToken();
        // The callback may run after this handler has returned, so it holds its own copies of the
        // environment, token and responder. If the client refuses the token, no progress is sent
        // and the request fails with the client's error.
        createWorkDoneProgress(e, token, [e, token, r](std::optional<ResponseError> err) {
          if (err) return void(r.error(*err));
          sendProgressBegin(
              e, token,
              WorkDoneProgressBegin{"Processing", std::nullopt, std::nullopt, std::nullopt});
          sendProgressReport(e, token, WorkDoneProgressReport{std::nullopt, "1/2", std::nullopt});
          // The first report carries only a message and this one only a percentage, so each
          // optional field is exercised alone.
          sendProgressReport(e, token, WorkDoneProgressReport{std::nullopt, std::nullopt, 50});
          sendProgressEnd(e, token, WorkDoneProgressEnd{});
          // Answered last, so the response follows the whole begin, report, end sequence.
          r.respond(Json(token));
        });
      }));
  def.handlers = std::move(h);

  int code = runServer(
      STDIN_FILENO, STDOUT_FILENO,
      [](const LogMessage& m) {
        // Logs go to stderr because stdout carries the protocol stream.
        std::fprintf(stderr, "[lsp %d] %s\n", static_cast<int>(m.severity), m.text.c_str());
      },
      std::move(def));
  // Needed before slow is destroyed: the jthread destructors would request a stop and join, but
  // nothing would notify the waiting threads.
  slow.stopAll();
  return code;
}
