// The testing server as the entry assembles it, run inside the test process
// over pipes: cancelled or shut-down waits of the test plugin, the block
// command and another plugin's queued action free their threads at once, and
// the queue wait answers when the last action leaves; the compiler's library
// directory checked at initialize. No compiler runs.
#include "Ruvudizaraz/ODU/Core/PluginUtils.hpp"
#include "Ruvudizaraz/ODU/Main.hpp"
#include "lsp/test/LspTestClient.hpp"
#include "process/test/ScratchDir.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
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
  explicit TestingServer(std::shared_ptr<Gate> gate = std::make_shared<Gate>(),
                         std::function<void(Main::Arguments&)> adjust = {},
                         Main::Recorder recorder = Main::Recorder())
      : gate_(gate) {
    client_ =
        std::make_unique<tessel_test::LspTestClient>([=, this](int in, int out, std::stop_token) {
          Main::Arguments args =
              Main::testing(recorder, vesk::plugin::noLogging(), Main::IdePlugins({probe(gate_)}));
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

TEST(TestPluginClient, ACancelledRequestWithdrawsItsPluginsQueuedAction) {
  auto gate = std::make_shared<Gate>();
  TestingServer s(gate);
  s.client().request(1, "probe/hold", Json::object());
  for (int i = 0; i < 500 && gate->entered == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(gate->entered, 1);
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
