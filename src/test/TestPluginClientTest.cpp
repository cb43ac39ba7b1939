// The testing server as the entry assembles it, run inside the test process
// over pipes: cancelled or shut-down waits of the test plugin, the block
// command and another plugin's queued action free their threads at once, and
// the queue wait answers when the last action leaves; the compiler's library
// directory checked at initialize. No compiler runs.
#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/PluginUtils.hpp"
#include "Ruvudizaraz/ODU/Main.hpp"
#include "Ruvudizaraz/ODU/Plugin/VESK/Tessel.hpp"
#include "lsp/test/LspTestClient.hpp"
#include "process/test/ScratchDir.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace Ruvudizaraz::ODU;
namespace fs = std::filesystem;
using lsp::Json;
using Clock = std::chrono::steady_clock;

namespace {

// A latch the probe plugin's queued action waits on.
struct Gate {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool open = false;
  std::atomic<int> entered{0};
  std::optional<std::string> handlerSaw; // the probe handler's outcome
  void release() {
    std::lock_guard l(mutex);
    open = true;
    cv.notify_all();
  }
};

// "probe/hold": queues an action that waits for the gate, with the request's
// stop token, and answers "released" or what the wait gave instead.
Plugin::PluginDescriptor probe(std::shared_ptr<Gate> gate) {
  auto d = vesk::plugin::defaultPluginDescriptor<Plugin::Env>(vesk::plugin::PluginId{"probe"});
  d.pluginHandlers = vesk::plugin::mkPluginHandler<Plugin::Env>(
      "probe/hold",
      [gate](lsp::LspEnv& ctx, const vesk::plugin::PluginId&, Core::Shake::IdeState& ide,
             const Json&) -> std::variant<vesk::plugin::PluginError, Json> {
        auto record = [&](std::string what) {
          std::lock_guard l(gate->mutex);
          gate->handlerSaw = std::move(what);
        };
        try {
          auto r = Core::PluginUtils::runActionE<Json>(
              "held", ide,
              [gate](vesk::graph::Action& a) -> Core::PluginUtils::PluginResult<Json> {
                ++gate->entered;
                std::unique_lock l(gate->mutex);
                gate->cv.wait(l, a.stopToken(), [&] { return gate->open; });
                return Json("released");
              },
              ctx.stopToken());
          record(r.index() == 0 ? "error" : "released");
          return r;
        } catch (const vesk::graph::Cancelled&) {
          record("cancelled");
          throw;
        }
      });
  return d;
}

class TestingServer {
public:
  // prepare writes the project's files before the server starts.
  explicit TestingServer(std::shared_ptr<Gate> gate = std::make_shared<Gate>(),
                         std::function<void(Main::Arguments&)> adjust = {},
                         Main::Recorder recorder = Main::Recorder(),
                         std::function<void(const fs::path&)> prepare = {},
                         std::vector<Plugin::PluginDescriptor> more = {})
      : gate_(gate) {
    if (prepare) prepare(root_.path());
    more.insert(more.begin(), probe(gate_));
    client_ =
        std::make_unique<tessel_test::LspTestClient>([=, this](int in, int out, std::stop_token) {
          Main::Arguments args =
              Main::testing(recorder, vesk::plugin::noLogging(), Main::IdePlugins(more));
          args.argsHandleIn = [in] { return in; };
          args.argsHandleOut = [out] { return out; };
          args.argsGetHieDbLoc = [](const std::string& root) { return root + "/index.hiedb"; };
          args.argsThreads = 2;
          if (adjust) adjust(args);
          exitCode_ = Main::defaultMain(recorder, args);
        });
    client_->request(0, "initialize",
                     {{"processId", nullptr},
                      {"rootUri", lsp::filePathToUri(root_.path().string()).getUri},
                      {"capabilities", Json::object()}});
    EXPECT_TRUE(answer(0).contains("result"));
    client_->notify("initialized", Json::object());
  }
  ~TestingServer() { client_.reset(); }

  tessel_test::LspTestClient& client() { return *client_; }
  fs::path root() const { return root_.path(); }

  Json answer(int id, int timeoutMs = 10000) {
    return client_->nextWhere([id](const Json& m) { return isAnswer(m, id); }, timeoutMs);
  }
  static bool isAnswer(const Json& m, int id) {
    return m.contains("id") && m["id"] == id && !m.contains("method");
  }
  // Sends a test request and answers its result (or the error object).
  Json test(int id, const Json& params) {
    client_->request(id, "test", params);
    Json a = answer(id);
    return a.contains("result") ? a["result"] : a["error"];
  }
  void cancel(int id) { client_->notify("$/cancelRequest", {{"id", id}}); }

  // Shutdown and exit; answers how long both took.
  Clock::duration stop() {
    auto t0 = Clock::now();
    client_->request(99, "shutdown", nullptr);
    EXPECT_TRUE(answer(99, 30000).contains("result"));
    client_->notify("exit", nullptr);
    client_.reset(); // joins the server's thread
    return Clock::now() - t0;
  }
  int exitCode() const { return exitCode_; }

private:
  std::shared_ptr<Gate> gate_;
  tessel_test::ScratchDir root_{"tessel-test-plugin"};
  int exitCode_ = -1;
  std::unique_ptr<tessel_test::LspTestClient> client_;
};

Json tagged(const std::string& tag, std::optional<Json> contents = std::nullopt) {
  Json j{{"tag", tag}};
  if (contents) j["contents"] = *contents;
  return j;
}

bool isNotification(const Json& m, const std::string& method) {
  return m.contains("method") && m["method"] == method && !m.contains("id");
}

constexpr int requestCancelled = -32800;

TEST(TestPluginClient, CancelledBlocksAreAnsweredAndFreedAtOnce) {
  TestingServer s;
  auto& c = s.client();

  // The notification, with the seconds, comes before the answer.
  c.request(1, "test", tagged("BlockSeconds", 0.2));
  Json n = c.nextWhere([](const Json& m) {
    return isNotification(m, "tessel/blocking/request") || TestingServer::isAnswer(m, 1);
  });
  EXPECT_TRUE(isNotification(n, "tessel/blocking/request")) << n.dump();
  EXPECT_EQ(n["params"], 0.2);
  EXPECT_EQ(s.answer(1)["result"], nullptr);

  // A wait of 1e9 s, and the block command with and without the process
  // id, each cancelled once it has begun.
  c.request(2, "test", tagged("BlockSeconds", 1e9));
  ASSERT_FALSE(c.nextWhere([](const Json& m) {
                  return isNotification(m, "tessel/blocking/request");
                }).is_null());
  Json exec{{"command", "block-command:tessel.command.block"},
            {"arguments", Json::array({{{"command", "anything"}}})}};
  c.request(3, "workspace/executeCommand", exec);
  exec["command"] = std::to_string(::getpid()) + ":block-command:tessel.command.block";
  c.request(4, "workspace/executeCommand", exec);
  for (int i = 0; i < 2; ++i) {
    Json b =
        c.nextWhere([](const Json& m) { return isNotification(m, "tessel/blocking/command"); });
    ASSERT_TRUE(b.contains("params")) << b.dump();
    EXPECT_EQ(b["params"], nullptr);
  }
  for (int id : {2, 3, 4}) {
    auto t0 = Clock::now();
    s.cancel(id);
    Json a = s.answer(id);
    EXPECT_EQ(a["error"]["code"], requestCancelled) << a.dump();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  }
  // An argument that is no ExecuteCommandParams is refused before anything blocks.
  c.request(5, "workspace/executeCommand",
            {{"command", "block-command:tessel.command.block"}, {"arguments", {"soon"}}});
  EXPECT_EQ(s.answer(5)["error"]["code"], static_cast<int>(lsp::ErrorCodes::InvalidParams));

  // Every thread above was freed: shutdown joins the request tasks.
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
  EXPECT_EQ(s.exitCode(), 0);
}

TEST(TestPluginClient, ShutdownEndsBlocksThatWereNeverCancelled) {
  TestingServer s;
  auto& c = s.client();
  c.request(1, "test", tagged("BlockSeconds", 1e308));
  c.request(2, "workspace/executeCommand",
            {{"command", "block-command:tessel.command.block"},
             {"arguments", Json::array({{{"command", "x"}}})}});
  c.nextWhere([](const Json& m) { return isNotification(m, "tessel/blocking/request"); });
  c.nextWhere([](const Json& m) { return isNotification(m, "tessel/blocking/command"); });
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
  EXPECT_EQ(s.exitCode(), 0);
}

TEST(TestPluginClient, QueueWaitAnswersWhenTheLastActionLeaves) {
  auto gate = std::make_shared<Gate>();
  TestingServer s(gate);
  auto& c = s.client();
  EXPECT_EQ(s.test(1, tagged("WaitForShakeQueue")), nullptr);

  // Another plugin's action holds the queue; the wait answers only after it.
  c.request(2, "probe/hold", Json::object());
  for (int i = 0; i < 500 && gate->entered == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(gate->entered, 1);
  EXPECT_EQ(s.test(3, tagged("GetShakeSessionQueueCount")), 1);
  c.request(4, "test", tagged("WaitForShakeQueue"));
  EXPECT_TRUE(
      c.nextWhere([](const Json& m) { return TestingServer::isAnswer(m, 4); }, 200).is_null());
  // A queue wait can be cancelled while it waits.
  c.request(5, "test", tagged("WaitForShakeQueue"));
  s.cancel(5);
  EXPECT_EQ(s.answer(5)["error"]["code"], requestCancelled);
  gate->release();
  EXPECT_EQ(s.answer(2)["result"], "released");
  EXPECT_EQ(s.answer(4)["result"], nullptr);
  EXPECT_EQ(s.test(6, tagged("GetShakeSessionQueueCount")), 0);

  // Params that do not decode queue nothing and answer one error.
  Json bad = s.test(7, tagged("WaitForIdeRule", Json::array({"typecheck"})));
  EXPECT_EQ(bad["code"], static_cast<int>(lsp::ErrorCodes::InvalidParams));
  EXPECT_EQ(bad["message"], "test: Invalid Params: Cannot parse request");
  EXPECT_EQ(s.test(8, tagged("GetShakeSessionQueueCount")), 0);
  EXPECT_EQ(s.test(9, tagged("GetFilesOfInterest")), Json::array());
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
}

// Request 1 is "probe/hold", its action running.
bool holding(TestingServer& s, Gate& gate) {
  s.client().request(1, "probe/hold", Json::object());
  for (int i = 0; i < 500 && gate.entered == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return gate.entered == 1;
}

TEST(TestPluginClient, ACancelledRequestWithdrawsItsPluginsQueuedAction) {
  auto gate = std::make_shared<Gate>();
  TestingServer s(gate);
  ASSERT_TRUE(holding(s, *gate));
  s.cancel(1);
  EXPECT_EQ(s.answer(1)["error"]["code"], requestCancelled);
  // The handler's wait ended by the request's stop token, as a cancellation,
  // while the action itself still waits: it left the queue all the same.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard l(gate->mutex);
      if (gate->handlerSaw) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard l(gate->mutex);
    EXPECT_EQ(gate->handlerSaw, "cancelled");
  }
  EXPECT_EQ(s.test(2, tagged("GetShakeSessionQueueCount")), 0);
  gate->release();
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
}

// Shutdown ends a handler's wait for its queued action as a cancellation,
// never as a failure of the server.
TEST(TestPluginClient, ShutdownEndsAQueuedWaitAsACancellation) {
  auto gate = std::make_shared<Gate>();
  TestingServer s(gate);
  ASSERT_TRUE(holding(s, *gate));
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
  std::lock_guard l(gate->mutex);
  EXPECT_EQ(gate->handlerSaw, "cancelled");
}

// The outline's queued action leaves the queue when its request is
// cancelled. The project's cradle waits for a file the test writes last, so
// the outline's parse stays unfinished until then.
TEST(TestPluginClient, ACancelledOutlineWithdrawsItsQueuedAction) {
  auto slowCradle = [](const fs::path& root) {
    std::ofstream(root / "hie.yaml") << "cradle:\n  bios:\n    program: ./flags\n";
    std::ofstream(root / "flags") << "#!/bin/sh\n"
                                     "while [ ! -e go ]; do sleep 0.05; done\n"
                                     "echo A.hs > \"$HIE_BIOS_OUTPUT\"\n";
    fs::permissions(root / "flags", fs::perms::owner_all);
    std::ofstream(root / "A.hs") << "module A where\nx = 1\n";
  };
  TestingServer s(std::make_shared<Gate>(), {}, Main::Recorder(), slowCradle);
  auto& c = s.client();
  c.request(1, "textDocument/documentSymbol",
            {{"textDocument", {{"uri", lsp::filePathToUri((s.root() / "A.hs").string()).getUri}}}});
  Json count;
  for (int i = 0; i < 500; ++i) {
    count = s.test(2 + i, tagged("GetShakeSessionQueueCount"));
    if (count == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(count, 1);
  s.cancel(1);
  EXPECT_EQ(s.answer(1)["error"]["code"], requestCancelled);
  // Gone from the queue while the cradle still waits.
  for (int i = 0; i < 200; ++i) {
    count = s.test(1000 + i, tagged("GetShakeSessionQueueCount"));
    if (count == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(count, 0);
  std::ofstream(s.root() / "go") << "";
  EXPECT_LT(s.stop(), std::chrono::seconds(10));
}

// Two plugins on one request method and one notification: each answers
// what its part of the parameters names ("ok", "throw", or an error kind).
Plugin::PluginDescriptor twin(const std::string& id, std::shared_ptr<std::vector<std::string>> ran,
                              std::shared_ptr<std::mutex> mutex) {
  auto d = vesk::plugin::defaultPluginDescriptor<Plugin::Env>(vesk::plugin::PluginId{id});
  auto outcome = [id](const Json& params) -> std::variant<vesk::plugin::PluginError, Json> {
    std::string kind = params.value(id, "ok");
    if (kind == "throw") throw std::runtime_error(id + " threw");
    if (kind == "internal") return vesk::plugin::PluginInternalError{id + " failed"};
    if (kind == "invalid") return vesk::plugin::PluginInvalidParams{id + " failed"};
    if (kind == "user") return vesk::plugin::PluginInvalidUserState{id + " failed"};
    if (kind == "refuse") return vesk::plugin::PluginRequestRefused{id + " declines"};
    return Json(id + " answered");
  };
  d.pluginHandlers = vesk::plugin::mkPluginHandler<Plugin::Env>(
      "probe/twin", [outcome](lsp::LspEnv&, const vesk::plugin::PluginId&, Core::Shake::IdeState&,
                              const Json& params) { return outcome(params); });
  d.pluginNotificationHandlers = vesk::plugin::mkPluginNotificationHandler<Plugin::Env>(
      "probe/twinNote", [id, ran, mutex](lsp::LspEnv&, const vesk::plugin::PluginId&,
                                         Core::Shake::IdeState&, const lsp::VFS&, const Json& p) {
        {
          std::lock_guard l(*mutex);
          ran->push_back(id);
        }
        if (p.value(id, "ok") == "throw") throw std::runtime_error(id + " threw");
      });
  return d;
}

// Answers the workspace folders the build sees, sorted.
Plugin::PluginDescriptor foldersProbe() {
  auto d = vesk::plugin::defaultPluginDescriptor<Plugin::Env>(vesk::plugin::PluginId{"folders"});
  d.pluginHandlers = vesk::plugin::mkPluginHandler<Plugin::Env>(
      "probe/folders",
      [](lsp::LspEnv& ctx, const vesk::plugin::PluginId&, Core::Shake::IdeState& ide,
         const Json&) -> std::variant<vesk::plugin::PluginError, Json> {
        return Core::PluginUtils::runActionE<Json>(
            "folders", ide,
            [](vesk::graph::Action& a) -> Core::PluginUtils::PluginResult<Json> {
              std::set<std::string> folders;
              for (const auto& f : Core::IdeConfiguration::getIdeConfiguration(a).workspaceFolders)
                folders.insert(f.text);
              return Json(folders);
            },
            ctx.stopToken());
      });
  return d;
}

struct Twins {
  std::shared_ptr<std::vector<std::string>> ran = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> logged = std::make_shared<std::vector<std::string>>();
  Main::Recorder recorder() const {
    return Main::Recorder(
        [logged = logged, mutex = mutex](const vesk::plugin::WithPriority<Main::Log>& r) {
          std::lock_guard l(*mutex);
          logged->push_back(Main::renderLog(r.payload));
        });
  }
  std::vector<Plugin::PluginDescriptor> plugins() const {
    return {twin("twin-a", ran, mutex), twin("twin-b", ran, mutex), foldersProbe()};
  }
};

constexpr int internalError = -32603, invalidParams = -32602, requestFailed = -32803,
              methodNotFound = -32601;

// Among several plugins' outcomes: a result wins; else the error of the
// highest priority (the later plugin's among equals); refusals alone are
// "no plugin"; a handler that throws is an internal error of its plugin.
TEST(TestPluginClient, ChoosingAmongSeveralPluginsOutcomes) {
  Twins twins;
  TestingServer s(std::make_shared<Gate>(), {}, twins.recorder(), {}, twins.plugins());
  struct Case {
    std::string a, b;
    Json answer; // the result, or {code, message}
  };
  const std::string noneEnabled =
      "No plugin enabled for probe/twin, potentially available: twin-a, twin-b";
  const Case cases[] = {
      {"ok", "internal", "twin-a answered"},
      {"internal", "ok", "twin-b answered"},
      {"internal", "invalid", Json{internalError, "twin-a: Internal Error: twin-a failed"}},
      {"invalid", "internal", Json{internalError, "twin-b: Internal Error: twin-b failed"}},
      {"internal", "internal", Json{internalError, "twin-b: Internal Error: twin-b failed"}},
      {"invalid", "user", Json{invalidParams, "twin-a: Invalid Params: twin-a failed"}},
      {"refuse", "user", Json{requestFailed, "twin-b: Invalid User State: twin-b failed"}},
      {"refuse", "refuse", Json{methodNotFound, noneEnabled}},
      {"throw", "invalid",
       Json{internalError,
            "twin-a: Internal Error: Exception in plugin PluginId \"twin-a\" while processing "
            "probe/twin: twin-a threw"}},
  };
  int id = 1;
  for (const auto& c : cases) {
    s.client().request(id, "probe/twin", {{"twin-a", c.a}, {"twin-b", c.b}});
    Json a = s.answer(id++);
    Json got = a.contains("result") ? a["result"] : Json{a["error"]["code"], a["error"]["message"]};
    EXPECT_EQ(got, c.answer) << c.a << " " << c.b;
  }
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
}

// A notification's handlers run one after another; one that throws is
// logged and the next still runs.
TEST(TestPluginClient, ANotificationHandlerThatThrowsIsLoggedAndTheNextRuns) {
  Twins twins;
  TestingServer s(std::make_shared<Gate>(), {}, twins.recorder(), {}, twins.plugins());
  struct Case {
    std::string a, b;
    std::vector<std::string> exceptions; // the plugins logged as throwing
  };
  const Case cases[] = {{"throw", "ok", {"twin-a"}},
                        {"ok", "throw", {"twin-b"}},
                        {"throw", "throw", {"twin-a", "twin-b"}}};
  int id = 1;
  for (const auto& c : cases) {
    {
      std::lock_guard l(*twins.mutex);
      twins.ran->clear();
      twins.logged->clear();
    }
    s.client().notify("probe/twinNote", {{"twin-a", c.a}, {"twin-b", c.b}});
    // Notifications run in order: a request after it answers once it ran.
    EXPECT_EQ(s.test(id++, tagged("GetShakeSessionQueueCount")), 0);
    std::lock_guard l(*twins.mutex);
    EXPECT_EQ(*twins.ran, (std::vector<std::string>{"twin-a", "twin-b"}));
    std::vector<std::string> threw;
    for (const std::string p : {"twin-a", "twin-b"})
      for (const auto& line : *twins.logged)
        if (line.find("Exception in plugin") != std::string::npos &&
            line.find("while processing probe/twinNote: " + p + " threw") != std::string::npos) {
          threw.push_back(p);
          break;
        }
    EXPECT_EQ(threw, c.exceptions) << c.a << " " << c.b;
  }
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
}

// A plugin the client's settings switch off is not asked: with none left the
// answer names every plugin that could have answered.
TEST(TestPluginClient, NoPluginEnabledNamesThePluginsThatCouldAnswer) {
  Twins twins;
  TestingServer s(std::make_shared<Gate>(), {}, twins.recorder(), {}, twins.plugins());
  auto off = [](std::vector<std::string> ids) {
    Json plugins = Json::object();
    for (const auto& i : ids)
      plugins[i] = {{"globalOn", false}};
    return Json{{"settings", {{"haskell", {{"plugin", plugins}}}}}};
  };
  struct Case {
    std::vector<std::string> disabled;
    std::string method;
    Json answer;
  };
  const Case cases[] = {
      {{}, "probe/twin", "twin-a answered"},
      {{"twin-a"}, "probe/twin", "twin-b answered"},
      {{"twin-a", "twin-b"},
       "probe/twin",
       Json{methodNotFound,
            "No plugin enabled for probe/twin, potentially available: twin-a, twin-b"}},
      {{"tessel-type-lenses"},
       "textDocument/codeLens",
       Json{methodNotFound, "No plugin enabled for textDocument/codeLens, potentially available: "
                            "tessel-type-lenses"}},
  };
  int id = 1;
  for (const auto& c : cases) {
    s.client().notify("workspace/didChangeConfiguration", off(c.disabled));
    Json params = {
        {"textDocument", {{"uri", lsp::filePathToUri((s.root() / "A.hs").string()).getUri}}}};
    s.client().request(id, c.method, params);
    Json a = s.answer(id++);
    Json got = a.contains("result") ? a["result"] : Json{a["error"]["code"], a["error"]["message"]};
    EXPECT_EQ(got, c.answer) << c.method;
  }
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
}

// Workspace folders added and removed reach the build's configuration.
TEST(TestPluginClient, WorkspaceFolderChangesReachTheBuild) {
  Twins twins;
  TestingServer s(std::make_shared<Gate>(), {}, twins.recorder(), {}, twins.plugins());
  const std::string root = lsp::filePathToUri(s.root().string()).getUri;
  auto folder = [](const std::string& uri) { return Json{{"uri", uri}, {"name", "f"}}; };
  struct Case {
    std::vector<std::string> added, removed;
    std::set<std::string> folders;
  };
  const Case cases[] = {
      {{"file:///w/one", "file:///w/two"}, {}, {root, "file:///w/one", "file:///w/two"}},
      {{}, {"file:///w/one"}, {root, "file:///w/two"}},
      {{"file:///w/three"}, {"file:///w/two", root}, {"file:///w/three"}},
      {{}, {"file:///w/never"}, {"file:///w/three"}},
  };
  int id = 1;
  for (const auto& c : cases) {
    Json added = Json::array(), removed = Json::array();
    for (const auto& f : c.added)
      added.push_back(folder(f));
    for (const auto& f : c.removed)
      removed.push_back(folder(f));
    s.client().notify("workspace/didChangeWorkspaceFolders",
                      {{"event", {{"added", added}, {"removed", removed}}}});
    s.client().request(id, "probe/folders", Json::object());
    EXPECT_EQ(s.answer(id++)["result"], Json(c.folders));
  }
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
}

// The built-in plugins' ids and priorities, in their order, and the one
// that answers each built-in request method.
TEST(TestPluginClient, BuiltInPluginIdsAndPriorities) {
  auto built = Plugin::VESK::Tessel::descriptors({});
  std::vector<std::pair<std::string, unsigned>> got;
  for (const auto& d : built)
    got.emplace_back(d.pluginId.text, d.pluginPriority);
  const unsigned standard = vesk::plugin::defaultPluginPriority;
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, unsigned>>{{"tessel-hover-and-symbols", standard},
                                                           {"tessel-completions", standard},
                                                           {"tessel-type-lenses", 1000},
                                                           {"tessel-core", 100}}));

  // Through the server: each method's plugin, named when it is switched off.
  Twins twins;
  TestingServer s(std::make_shared<Gate>(), {}, twins.recorder(), {}, twins.plugins());
  const std::pair<std::string, std::string> methods[] = {
      {"textDocument/hover", "tessel-hover-and-symbols"},
      {"textDocument/definition", "tessel-hover-and-symbols"},
      {"textDocument/typeDefinition", "tessel-hover-and-symbols"},
      {"textDocument/documentHighlight", "tessel-hover-and-symbols"},
      {"textDocument/references", "tessel-hover-and-symbols"},
      {"workspace/symbol", "tessel-hover-and-symbols"},
      {"textDocument/documentSymbol", "tessel-hover-and-symbols"},
      {"textDocument/completion", "tessel-completions"},
      {"textDocument/codeLens", "tessel-type-lenses"},
  };
  Json plugins = Json::object();
  for (const auto& [method, id] : methods)
    plugins[id] = {{"globalOn", false}};
  s.client().notify("workspace/didChangeConfiguration",
                    {{"settings", {{"haskell", {{"plugin", plugins}}}}}});
  int n = 1;
  for (const auto& [method, id] : methods) {
    s.client().request(n, method, Json::object());
    Json a = s.answer(n++);
    EXPECT_EQ(a["error"]["message"],
              "No plugin enabled for " + method + ", potentially available: " + id)
        << a.dump();
  }
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
}

// The fallback command sends the client a workspace edit only when it is
// one, as decoded; anything else is answered null and sends nothing.
TEST(TestPluginClient, FallbackCodeActionSendsOnlyAWorkspaceEdit) {
  TestingServer s;
  auto& c = s.client();
  const Json pos{{"line", 0}, {"character", 0}};
  const Json edit{{"changes",
                   {{"file:///w/A.hs", Json::array({{{"range", {{"start", pos}, {"end", pos}}},
                                                     {"newText", "x"}}})}}}};
  struct Case {
    Json edit;
    bool sent;
  };
  const Case cases[] = {{edit, true},
                        {Json{{"changes", 5}}, false},
                        {Json("not an edit"), false},
                        {Json{{"documentChanges", Json::array({{{"edits", 1}}})}}, false}};
  int id = 1;
  for (const auto& k : cases) {
    c.request(id, "workspace/executeCommand",
              {{"command", "vesk:fallbackCodeAction"},
               {"arguments", Json::array({{{"fallbackWorkspaceEdit", k.edit}}})}});
    Json m = c.nextWhere([&](const Json& m) {
      return (m.contains("method") && m["method"] == "workspace/applyEdit") ||
             TestingServer::isAnswer(m, id);
    });
    if (k.sent) {
      ASSERT_EQ(m.value("method", ""), "workspace/applyEdit") << m.dump();
      EXPECT_EQ(m["params"], Json({{"edit", edit}}));
      c.respond(m["id"], {{"applied", true}});
      m = s.answer(id);
    }
    EXPECT_TRUE(TestingServer::isAnswer(m, id)) << m.dump();
    EXPECT_EQ(m["result"], nullptr) << k.edit.dump();
    ++id;
  }
  EXPECT_LT(s.stop(), std::chrono::seconds(5));
}

// At initialize the project's library directory is checked before any
// session loads: a directory without GHC's settings file is logged as the
// failure, and the server answers and serves on.
TEST(TestPluginClient, InitializeChecksTheLibraryDirectoryAndLogsAFailure) {
  tessel_test::ScratchDir scratch("tessel-libdir");
  const fs::path libdir = scratch.path();
  using Entry = std::pair<vesk::plugin::Priority, std::string>;
  auto logged = std::make_shared<std::vector<Entry>>();
  auto mutex = std::make_shared<std::mutex>();
  Main::Recorder recorder([=](const vesk::plugin::WithPriority<Main::Log>& r) {
    if (std::holds_alternative<Main::LogSetInitialDynFlagsException>(r.payload)) {
      std::lock_guard l(*mutex);
      logged->emplace_back(r.priority, Main::renderLog(r.payload));
    }
  });
  {
    TestingServer s(
        std::make_shared<Gate>(),
        [libdir](Main::Arguments& args) {
          args.argsSessionLoadingOptions.getInitialGhcLibDir =
              [libdir](const auto&, const std::string&) { return libdir.string(); };
        },
        recorder);
    EXPECT_EQ(s.test(1, tagged("GetShakeSessionQueueCount")), 0);
    EXPECT_LT(s.stop(), std::chrono::seconds(5));
  }
  std::lock_guard l(*mutex);
  EXPECT_EQ(*logged, (std::vector<Entry>{
                         {vesk::plugin::Priority::Error,
                          "setInitialDynFlags: Missing file: " + (libdir / "settings").string()}}));
}

} // namespace
