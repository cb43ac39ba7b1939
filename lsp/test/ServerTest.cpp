// The server loop over real pipes: lifecycle, id handling, malformed input,
// handler failures, configuration, requests to the client and the VFS.
#include "lsp/Server.hpp"

#include "lsp/Progress.hpp"
#include "lsp/test/LspTestClient.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace lsp {
namespace {

// A server loop on its own thread behind the shared pipe client, with the
// exit code the loop returned.
class Client : public tessel_test::LspTestClient {
public:
  // Makes the promise first and delegates, because both the base class's server lambda and exit_
  // need it and the base is constructed before any member.
  explicit Client(ServerDefinition def)
      : Client(std::make_shared<std::promise<int>>(), std::move(def)) {}
  // Blocks until the server loop has returned. Call it at most once per client: a promise hands
  // out its future a single time, and a second get_future() throws.
  int exitCode() { return exit_->get_future().get(); }

private:
  // The lambda takes its own copy of the pointer before exit is moved into exit_, since bases are
  // initialized ahead of members. That copy matters at both ends: the thread may start before
  // exit_ is set, and on destruction exit_ goes before the base joins the thread, yet set_value
  // still has a live promise.
  Client(std::shared_ptr<std::promise<int>> exit, ServerDefinition def)
      : LspTestClient([exit, def = std::move(def)](int in, int out, std::stop_token st) {
          // The code is published before the base class closes the server's output, so exitCode()
          // can return slightly ahead of the end of input that next() reports.
          exit->set_value(runServer(in, out, nullptr, def, st));
        }),
        exit_(std::move(exit)) {}
  std::shared_ptr<std::promise<int>> exit_;
};

// Answers test/echo with the params it was given, so a test can tell from the result which request
// was handled.
ServerDefinition echoServer() {
  ServerDefinition def;
  def.handlers = requestHandler("test/echo", [](const Json& p, Responder r) { r.respond(p); });
  return def;
}

// One connection for each way to end: exit after shutdown returns 0, while exit alone and end of
// input without shutdown both return 1.
TEST(Server, LifecycleAndExitCodes) {
  {
    Client c(echoServer());
    c.request(1, "test/echo");
    Json early = c.next();
    EXPECT_EQ(early["id"], 1);
    EXPECT_EQ(early["error"]["code"], static_cast<int>(ErrorCodes::ServerNotInitialized));
    c.initialize();
    // A repeated initialize is refused as an invalid request, and the connection goes on.
    c.request(2, "initialize", {{"capabilities", Json::object()}});
    EXPECT_EQ(c.next()["error"]["code"], static_cast<int>(ErrorCodes::InvalidRequest));
    c.request(3, "shutdown", nullptr);
    Json down = c.next();
    // The contains() check is needed because operator[] on a mutable Json object adds a missing
    // key as null, so the second test alone would also accept an answer without a result.
    EXPECT_TRUE(down.contains("result") && down["result"].is_null()) << down.dump();
    // Between shutdown and exit the loop still runs, but it refuses requests, even for methods
    // that have a handler.
    c.request(4, "test/echo", {{"x", 1}});
    EXPECT_EQ(c.next()["error"]["code"], static_cast<int>(ErrorCodes::InvalidRequest));
    c.notify("exit");
    EXPECT_EQ(c.exitCode(), 0);
    EXPECT_TRUE(c.next().is_null()); // the server closed its output
  }
  {
    Client c(echoServer());
    c.initialize();
    c.notify("exit"); // without shutdown
    EXPECT_EQ(c.exitCode(), 1);
  }
  {
    Client c(echoServer());
    c.initialize();
    c.closeInput(); // end of input ends the loop cleanly
    EXPECT_EQ(c.exitCode(), 1);
  }
}

TEST(Server, IdsAreEchoedExactlyAndKindsStayApart) {
  Client c(echoServer());
  c.initialize();
  c.request(1, "test/echo", {{"v", "int"}});
  c.request("1", "test/echo", {{"v", "string"}});
  // Declarators are initialized from left to right, so a is the first answer read. The integer 1
  // and the string "1" are both in use here, and each must come back in its own kind.
  Json a = c.next(), b = c.next();
  EXPECT_EQ(a["id"], Json(1));
  EXPECT_EQ(a["result"]["v"], "int");
  EXPECT_EQ(b["id"], Json("1"));
  EXPECT_EQ(b["result"]["v"], "string");
  c.request(7, "no/such/method");
  Json m = c.next();
  EXPECT_EQ(m["id"], 7);
  EXPECT_EQ(m["error"]["code"], static_cast<int>(ErrorCodes::MethodNotFound));
}

TEST(Server, MalformedInputIsAnsweredAndTheServerKeepsRunning) {
  Client c(echoServer());
  c.initialize();
  // A row is raw bytes and the expected reaction. The id is null where the message was rejected
  // without using one: the deeply nested request does carry id 1, but it fails as a parse error.
  // The request without a method was parsed, so its id 9 is returned.
  struct Case {
    const char* name;
    std::string bytes;
    int code; // 0: no answer expected
    Json id;
  };
  std::vector<Case> cases = {
      {"invalid json", encodeFrame("{not json"), -32700, nullptr},
      {"invalid utf-8", encodeFrame("{\"jsonrpc\":\"2.0\",\"method\":\"\xff\"}"), -32700, nullptr},
      {"non-object", encodeFrame("[1,2,3]"), -32600, nullptr},
      {"no method", encodeFrame(R"({"jsonrpc":"2.0","id":9})"), -32600, 9},
      {"bad header", "Content-Length: nope\r\n\r\n", 0, nullptr},
      {"missing length", "X-Other: 1\r\n\r\n", 0, nullptr},
      {"bad notification", encodeFrame(R"({"jsonrpc":"2.0","method":5})"), 0, nullptr},
      // Deep nesting would overflow the stack when the params are copied.
      {"deep nesting",
       encodeFrame(R"({"jsonrpc":"2.0","id":1,"method":"test/echo","params":)" +
                   std::string(200000, '[') + std::string(200000, ']') + "}"),
       -32700, nullptr},
  };
  // Rows with code 0 are checked by the request that follows them: if the server had answered the
  // bad bytes after all, next() would return that answer and the comparison with the row's name as
  // id would fail.
  for (const auto& k : cases) {
    c.raw(k.bytes);
    if (k.code != 0) {
      Json r = c.next();
      EXPECT_EQ(r["error"]["code"], k.code) << k.name << ": " << r.dump();
      EXPECT_EQ(r["id"], k.id) << k.name;
    }
    // Whatever came before, a valid request is still answered.
    c.request(k.name, "test/echo", {{"after", k.name}});
    Json ok = c.next();
    EXPECT_EQ(ok["id"], k.name) << ok.dump();
    EXPECT_EQ(ok["result"]["after"], k.name);
  }
}

TEST(Server, HandlerFailuresAnswerOnceWithAnError) {
  ServerDefinition def;
  // Captured by reference in a handler that runs on the server thread, so it is declared before
  // the client, whose destructor joins that thread.
  std::promise<Responder> laterP;
  auto later = laterP.get_future();
  def.handlers = joinHandlers(
      requestHandler("test/throw",
                     [](const Json&, Responder) { throw std::runtime_error("boom"); }),
      joinHandlers(requestHandler("test/drop", [](const Json&, Responder) {}),
                   requestHandler<methods::TextDocumentHover>(
                       [](const HoverParams&, TypedResponder<methods::TextDocumentHover> r) {
                         r.respond(std::nullopt);
                         // Runs on the server thread. The single hover answer read further down,
                         // and the quiet check at the end, confirm that the ignored call wrote
                         // nothing.
                         EXPECT_FALSE(r.respond(std::nullopt)); // a second answer is ignored
                       })));
  def.handlers = joinHandlers(
      std::move(def.handlers),
      requestHandler("test/later", [&](const Json&, Responder r) { laterP.set_value(r); }));
  Client c(std::move(def));
  c.initialize();
  c.request(1, "test/throw");
  Json t = c.next();
  EXPECT_EQ(t["error"]["code"], static_cast<int>(ErrorCodes::InternalError));
  EXPECT_EQ(t["error"]["message"], "boom");
  // The handler returns without answering and keeps no responder, yet the client gets an error
  // instead of waiting forever. The test/later handler also returns without answering, but it
  // stores a copy of its responder, so no error is sent for it.
  c.request(2, "test/drop");
  EXPECT_EQ(c.next()["error"]["code"], static_cast<int>(ErrorCodes::InternalError));
  c.request(3, "textDocument/hover", {{"textDocument", {{"uri", "file:///a"}}}});
  Json bad = c.next(); // no position: the params do not decode
  EXPECT_EQ(bad["error"]["code"], static_cast<int>(ErrorCodes::InvalidParams));
  c.request(
      4, "textDocument/hover",
      {{"textDocument", {{"uri", "file:///a"}}}, {"position", {{"line", 0}, {"character", 0}}}});
  Json h = c.next();
  EXPECT_TRUE(h.contains("result") && h["result"].is_null());
  // An answer from another thread, after later messages were handled.
  c.request(5, "test/later");
  // Waits until the handler of request 5 has handed over its responder, so that request is known
  // to be open when request 6 is sent and answered ahead of it.
  Responder r = later.get();
  c.request(6, "test/drop");
  EXPECT_EQ(c.next()["id"], 6);
  // The thread is joined at once, so the answer has been given before next() is called.
  std::jthread([r] { r.respond("done"); }).join();
  Json l = c.next();
  EXPECT_EQ(l["id"], 5);
  EXPECT_EQ(l["result"], "done");
  EXPECT_TRUE(c.next(200).is_null()) << "exactly one answer per request";
}

TEST(Server, HandlersHoldingTheEnvironmentAreReleasedAtTheEnd) {
  // A handler that keeps the environment forms a cycle through the server's
  // state; ending the connection must break it.
  auto holder = std::make_shared<std::optional<LspEnv>>();
  // Observes the holder without owning it, so it can tell at the end whether the last owner has
  // gone.
  std::weak_ptr<std::optional<LspEnv>> watch = holder;
  {
    ServerDefinition def;
    // The capture is by value, which makes the server's own callbacks owners of the holder, and
    // the assignment then puts the environment inside it.
    def.doInitialize = [holder](const LspEnv& e,
                                const InitializeParams&) -> std::optional<ResponseError> {
      *holder = e;
      return std::nullopt;
    };
    def.handlers = requestHandler("test/root", [holder](const Json&, Responder r) {
      r.respond((*holder)->rootPath().value_or("none"));
    });
    // Drops the test's own reference; from here the callbacks in def are the owners. If it stayed,
    // the weak pointer could not expire and the last check would fail.
    holder.reset();
    Client c(std::move(def));
    c.initialize();
    c.request(1, "test/root");
    EXPECT_EQ(c.next()["result"], "/tmp/proj");
    c.notify("exit");
    EXPECT_EQ(c.exitCode(), 1);
  }
  // Checked outside the block, since the client's destructor has joined the server thread by then
  // and the callbacks it held are destroyed.
  EXPECT_TRUE(watch.expired());
}

TEST(Server, LeftBiasedJoin) {
  auto a = requestHandler("m", [](const Json&, Responder r) { r.respond("left"); });
  // Method "m" is on both sides and the left one must win, while "n" exists only on the right and
  // must survive the join.
  auto b = joinHandlers(requestHandler("m", [](const Json&, Responder r) { r.respond("right"); }),
                        requestHandler("n", [](const Json&, Responder r) { r.respond("n"); }));
  ServerDefinition def;
  def.handlers = joinHandlers(a, b);
  Client c(std::move(def));
  c.initialize();
  c.request(1, "m");
  EXPECT_EQ(c.next()["result"], "left");
  c.request(2, "n");
  EXPECT_EQ(c.next()["result"], "n");
}

TEST(Server, ConfigurationRequestsToTheClientAndVfs) {
  ServerDefinition def;
  // Stored as std::string and not as a literal, because any_cast needs the exact type that was put
  // in.
  def.defaultConfig = std::string("default");
  // Filled on the server thread and read by the test, hence the mutex. Like env below, it is
  // declared before the client so that it outlives the server thread.
  std::vector<std::string> changes;
  std::mutex m;
  // A plain string is the error alternative, so a parsed value that is itself a string must be
  // wrapped in std::any to count as success.
  def.parseConfig = [](const std::any&, const Json& section) -> ConfigParseResult {
    if (!section.contains("mode")) return std::string("no mode");
    return std::any(section["mode"].get<std::string>());
  };
  def.onConfigChange = [&](const std::any& c) {
    std::lock_guard lock(m);
    changes.push_back(std::any_cast<std::string>(c));
  };
  std::optional<LspEnv> env;
  def.doInitialize = [&](const LspEnv& e, const InitializeParams&) -> std::optional<ResponseError> {
    env = e;
    return std::nullopt;
  };
  def.handlers = joinHandlers(
      requestHandler("test/config",
                     [&](const Json&, Responder r) { r.respond(env->configAs<std::string>()); }),
      joinHandlers(
          requestHandler("test/text",
                         [&](const Json& p, Responder r) {
                           // Looks the document up by its normalized uri; a document that is not
                           // open gives a null answer.
                           auto f = env->vfs().find(toNormalizedUri(Uri{p["uri"]}));
                           if (!f)
                             r.respond(nullptr);
                           else
                             r.respond({{"version", f->version}, {"text", f->text.toString()}});
                         }),
          requestHandler("test/ask", [&](const Json&, Responder r) {
            // The handler returns while the client's answer is still pending. The callback's copy
            // of r keeps the original request open until that answer, or a failure, arrives.
            env->request<methods::WorkspaceApplyEdit>(
                ApplyWorkspaceEditParams{std::nullopt, WorkspaceEdit{}},
                [r](std::variant<ApplyWorkspaceEditResult, ResponseError> res) {
                  if (auto* ok = std::get_if<ApplyWorkspaceEditResult>(&res))
                    r.respond(ok->applied);
                  else
                    r.error(std::get<ResponseError>(res));
                });
          })));
  Client c(std::move(def));
  // The client supports pulling configuration: after initialized the server asks.
  c.initialize({{"workspace", {{"configuration", true}}}});
  // This must be the first message after initialized: the server's own request, with an id that
  // the reply has to repeat.
  Json pull = c.next();
  ASSERT_EQ(pull["method"], "workspace/configuration") << pull.dump();
  EXPECT_EQ(pull["params"]["items"][0]["section"], "haskell");
  // The result is an array with an entry for the one item asked for: [{"mode":"pulled"}]. It goes
  // down the pipe ahead of request 1, so the new value is in place when test/config is handled.
  c.send({{"jsonrpc", "2.0"}, {"id", pull["id"]}, {"result", Json::array({{{"mode", "pulled"}}})}});
  c.request(1, "test/config");
  EXPECT_EQ(c.next()["result"], "pulled");
  // Pushed settings under the section; a section that does not parse keeps the old value.
  c.notify("workspace/didChangeConfiguration", {{"settings", {{"haskell", {{"mode", "pushed"}}}}}});
  c.notify("workspace/didChangeConfiguration", {{"settings", {{"haskell", {{"other", 1}}}}}});
  // {"other":1} has no mode, so parseConfig returns an error and "pushed" stays. The answer also
  // shows that both notifications have been handled, which lets the list of changes be checked
  // next.
  c.request(2, "test/config");
  EXPECT_EQ(c.next()["result"], "pushed");
  {
    std::lock_guard lock(m);
    // Neither the default nor the section that failed to parse was reported as a change.
    EXPECT_EQ(changes, (std::vector<std::string>{"pulled", "pushed"}));
  }
  // A request to the client, answered by the client.
  c.request(3, "test/ask");
  Json ask = c.next();
  ASSERT_EQ(ask["method"], "workspace/applyEdit");
  c.send({{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", {{"applied", true}}}});
  Json answered = c.next();
  EXPECT_EQ(answered["id"], 3);
  EXPECT_EQ(answered["result"], true);
  // Document notifications reach the VFS before anything that follows.
  c.notify("textDocument/didOpen", {{"textDocument",
                                     {{"uri", "file:///tmp/A.hs"},
                                      {"languageId", "haskell"},
                                      {"version", 1},
                                      {"text", "x = 1\n"}}}});
  c.notify("textDocument/didChange",
           {{"textDocument", {{"uri", "file:///tmp/A.hs"}, {"version", 2}}},
            {"contentChanges", Json::array({{{"range",
                                              {{"start", {{"line", 0}, {"character", 4}}},
                                               {"end", {{"line", 0}, {"character", 5}}}}},
                                             {"text", "2"}}})}});
  c.request(4, "test/text", {{"uri", "file:///tmp/A.hs"}});
  Json t = c.next();
  EXPECT_EQ(t["result"]["version"], 2);
  EXPECT_EQ(t["result"]["text"], "x = 2\n");
  // A request still waiting for the client is failed when the connection ends.
  c.request(5, "test/ask");
  // Reading the server's request first makes sure that it is pending when the input closes.
  EXPECT_EQ(c.next()["method"], "workspace/applyEdit");
  // Closes one direction only; the server's output stays open, so the failure can still be read.
  // It reaches the callback as a ResponseError, which is passed on as the answer to request 5.
  c.closeInput();
  Json failed = c.next();
  EXPECT_EQ(failed["id"], 5);
  EXPECT_EQ(failed["error"]["code"], static_cast<int>(ErrorCodes::InternalError));
}

TEST(Server, CustomNotificationsCarryTheirParamsAsGiven) {
  ServerDefinition def;
  std::optional<LspEnv> env;
  def.doInitialize = [&](const LspEnv& e, const InitializeParams&) -> std::optional<ResponseError> {
    env = e;
    return std::nullopt;
  };
  def.handlers = requestHandler("test/notify", [&](const Json& p, Responder r) {
    env->sendNotification("custom/note", p["params"]);
    r.respond(nullptr);
  });
  Client c(std::move(def));
  c.initialize();
  // Null, a fraction and an empty array are values that a conversion could drop or reshape. The
  // contains() assertion matters for null, because reading a missing key from n would also produce
  // null. The handler notifies before it responds, which fixes the order of the two messages.
  for (const Json& params : {Json(nullptr), Json(0.5), Json::array()}) {
    c.request(1, "test/notify", {{"params", params}});
    Json n = c.next();
    EXPECT_EQ(n["method"], "custom/note");
    ASSERT_TRUE(n.contains("params")) << n.dump();
    EXPECT_EQ(n["params"], params);
    EXPECT_EQ(c.next()["id"], 1); // after the notification
  }
}

TEST(Server, CapabilitiesFromHandlersAndClientCapabilityLevels) {
  // Null handlers suffice, as capabilities are inferred from the registered method names and
  // nothing is called.
  Handlers h = joinHandlers(requestHandler("textDocument/hover", nullptr),
                            joinHandlers(requestHandler("textDocument/codeLens", nullptr),
                                         requestHandler("codeLens/resolve", nullptr)));
  Options o;
  o.textDocumentSync = TextDocumentSyncOptions{true, TextDocumentSyncKind::Incremental,
                                               std::nullopt, std::nullopt, SaveOptions{}};
  o.executeCommandCommands = std::vector<std::string>{"1:p:c"};
  Json caps = inferServerCapabilities(o, h);
  EXPECT_EQ(caps["hoverProvider"], true);
  EXPECT_FALSE(caps.contains("definitionProvider"));
  // Comes from the separate codeLens/resolve handler, not from an option.
  EXPECT_EQ(caps["codeLensProvider"]["resolveProvider"], true);
  EXPECT_EQ(caps["executeCommandProvider"]["commands"], Json::array({"1:p:c"}));
  EXPECT_EQ(caps["textDocumentSync"]["change"], 2);
  EXPECT_EQ(caps["textDocumentSync"]["save"], Json::object());
  Json defaults = inferServerCapabilities(Options{}, Handlers{});
  // With no options set, open and close events and incremental changes are announced, and no save
  // key is written.
  EXPECT_EQ(defaults["textDocumentSync"], Json::parse(R"({"openClose":true,"change":2})"));
  EXPECT_FALSE(defaults.contains("hoverProvider"));

  struct Case {
    const char* json;
    bool watched;
  };
  // Each level of the path is left out or emptied in turn; nothing short of an explicit true may
  // count as support.
  std::vector<Case> cases = {
      {"{}", false},
      {R"({"workspace":{}})", false},
      {R"({"workspace":{"didChangeWatchedFiles":{}}})", false},
      {R"({"workspace":{"didChangeWatchedFiles":{"dynamicRegistration":false}}})", false},
      {R"({"workspace":{"didChangeWatchedFiles":{"dynamicRegistration":true}}})", true},
  };
  for (const auto& k : cases)
    EXPECT_EQ(supportsWatchedFilesRegistration(Json::parse(k.json).get<ClientCapabilities>()),
              k.watched)
        << k.json;
}

} // namespace
} // namespace lsp
