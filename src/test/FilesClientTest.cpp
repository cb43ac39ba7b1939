// Files and workspace state through a real client connection: the server's
// own notification handlers, over pipes, on real files. Edits change the
// contents the build sees and not the disk; saves and watched-file events
// restart the build with their reasons; created files flip the file-exists
// answer of watched files only; the files of interest follow the editor;
// the kick tells a testing client when it starts and ends.
#include "Ruvudizaraz/ODU/Core/FileExists.hpp"
#include "Ruvudizaraz/ODU/Core/FileStore.hpp"
#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/PositionMappings.hpp"
#include "Ruvudizaraz/ODU/LSP/Client.hpp"
#include "Ruvudizaraz/ODU/LSP/LanguageServer.hpp"
#include "Ruvudizaraz/ODU/Plugin/VESK.hpp"
#include "Ruvudizaraz/ODU/Plugin/VESK/Tessel.hpp"
#include "lsp/test/LspTestClient.hpp"
#include "process/test/ScratchDir.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <unistd.h>

using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Core;
namespace fs = std::filesystem;
namespace LS = Ruvudizaraz::ODU::LSP::LanguageServer;
using lsp::Json;
using Shake::IdeState;
using vesk::graph::Action;

namespace {

using Clock = std::chrono::steady_clock;

// uri only builds the file URI for a name under the scratch directory. It creates nothing, so it
// also serves for files that a test has yet to write or has removed.
struct TempDir : tessel_test::ScratchDir {
  std::string uri(const std::string& name) const {
    return lsp::filePathToUri((path() / name).string()).getUri;
  }
};

// Reads the file as it is on disk, past the server's view of it. A file that cannot be opened
// gives an empty string rather than an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The server as the entry assembles it (built-in plugins, their handlers,
// the service's built-in rules and the kick), with what it reports kept.
class Server {
public:
  // Finishes the handshake before the test goes on: initialize, its reply, then initialized. It
  // does not wait for the IdeState, which the server creates on its own side; ide() does that
  // waiting. client_ is set in the body, not in an initialiser, so the mutex and the vectors that
  // serve uses already exist when serve starts.
  Server(const TempDir& root, Json capabilities, bool testing = false) {
    client_ = std::make_unique<tessel_test::LspTestClient>(
        [this, testing](int in, int out, std::stop_token) { serve(in, out, testing); });
    client_->request(0, "initialize",
                     {{"processId", nullptr},
                      {"rootUri", lsp::filePathToUri(root.path().string()).getUri},
                      {"capabilities", std::move(capabilities)}});
    Json r = client_->nextWhere([](const Json& m) { return m.contains("id") && m["id"] == 0; });
    EXPECT_TRUE(r.contains("result")) << r.dump();
    client_->notify("initialized", Json::object());
  }
  // Ends the session in the protocol's order: shutdown, its reply, then exit. The request id 99
  // differs from the 0 used by initialize, so the two replies cannot be confused. The client is
  // reset here by hand while the other members still live, because serve locks mutex_ and clears
  // ide_ on its way out.
  ~Server() {
    client_->request(99, "shutdown", nullptr);
    client_->nextWhere([](const Json& m) { return m.contains("id") && m["id"] == 99; });
    client_->notify("exit", nullptr);
    client_.reset();
  }

  tessel_test::LspTestClient& client() { return *client_; }
  // Blocks, with no time limit, until serve has published the state. The reference is good only
  // while serve runs, since the state belongs to a local variable there. Tests also call this just
  // to wait until the server is ready for notifications.
  IdeState& ide() {
    std::unique_lock l(mutex_);
    changed_.wait(l, [&] { return ide_ != nullptr; });
    return *ide_;
  }

  // Waits until some restart reason satisfies the predicate; answers it.
  std::optional<std::string>
  waitForRestart(const std::function<bool(const std::string&)>& want,
                 std::chrono::seconds timeout = std::chrono::seconds(10)) {
    // Each match moves seen_ just past the reason it found, so the same text can be awaited again
    // and means a later restart each time. With reasons A, B, A, waiting for A twice takes index 0
    // and then index 2, and the B between them is used up as well. A timeout answers nullopt and
    // leaves seen_ where it was. The predicate runs with mutex_ held, so it must not call back
    // into this class.
    std::unique_lock l(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(l, timeout, [&] {
      for (std::size_t i = seen_; i < reasons_.size(); ++i)
        if (want(reasons_[i])) {
          found = reasons_[i];
          seen_ = i + 1;
          return true;
        }
      return false;
    });
    return found;
  }
  // Waits until `count` log lines satisfy the predicate.
  bool waitForLine(const std::function<bool(const std::string&)>& want, std::ptrdiff_t count = 1) {
    // Unlike waitForRestart this keeps no cursor: it counts over all lines since the server
    // started. To wait for a further copy of a line, the caller must pass the total, as with 3 for
    // the third change of a document.
    std::unique_lock l(mutex_);
    return changed_.wait_for(l, std::chrono::seconds(10), [&] {
      return std::count_if(lines_.begin(), lines_.end(), want) >= count;
    });
  }
  std::vector<std::string> pluginFailures() {
    std::lock_guard l(mutex_);
    return failures_;
  }

  // Runs f as a build action on the live state and hands back its value. The result type is
  // deduced from calling f with an Action&, so a lambda needs no spelled-out return type. The
  // failure message is streamed into the expectation for the test's output.
  template <class F> auto act(F f) {
    using T = decltype(f(std::declval<Action&>()));
    auto r = Service::runAction<T>("test", ide(), std::function<T(Action&)>(f));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.failure().message);
    return std::move(r.value());
  }

private:
  // Runs the whole server on the two pipe ends and returns when runLanguageServer does. The
  // callbacks hold the locals here by reference, which works because they are used inside that one
  // call. The recorders and the logger copy what the tests look at into members under mutex_.
  void serve(int in, int out, bool testing) {
    auto plugins = Shake::IdePlugins(
        Plugin::VESK::Tessel::descriptors(vesk::plugin::Recorder<Plugin::VESK::Tessel::Log>()));
    // Failures are stored without a notify because no method waits for them; tests read a copy
    // through pluginFailures once their other waits are over.
    Plugin::VESK::Recorder vesk([this](const auto& r) {
      std::lock_guard l(mutex_);
      failures_.push_back(Plugin::VESK::renderLog(r.payload));
    });
    auto core = Plugin::VESK::asTesselPlugin(vesk, plugins);
    // Of all the service's log messages only the build session restarts are kept, and of those
    // only the reason text. This is the sole source of what waitForRestart sees.
    vesk::plugin::Recorder<Service::Log> service([this](const auto& r) {
      if (const auto* s = std::get_if<Service::LogShake>(&r.payload))
        if (const auto* restart = std::get_if<Shake::LogBuildSessionRestart>(&s->log)) {
          std::lock_guard l(mutex_);
          reasons_.push_back(restart->reason);
          changed_.notify_all();
        }
    });
    vesk::plugin::Logger logger{[this](vesk::plugin::Priority, const std::string& s) {
      std::lock_guard l(mutex_);
      lines_.push_back(s);
      changed_.notify_all();
    }};
    vesk::graph::Rules rules = Shake::sessionAction("kick", OfInterest::kick);
    std::unique_ptr<IdeState> owned;
    // The configuration callbacks are inert: the parser returns the configuration it was given
    // whatever JSON arrives, and the change callback does nothing, so a test's client cannot alter
    // the settings.
    LS::runLanguageServer(
        LS::Recorder(), LS::serverOptions({}), in, out, vesk::plugin::Config{},
        [](const vesk::plugin::Config& c, const Json&) {
          return std::variant<std::string, vesk::plugin::Config>(c);
        },
        [](const vesk::plugin::Config&) {},
        [&](std::stop_source exit) {
          return LS::setupLSP(
              LS::Recorder(), [](const std::string& root) { return root + "/index.hiedb"; },
              core.pluginHandlers,
              [&](const lsp::LspEnv& env, const std::optional<std::string>&,
                  LS::HieDbAccess db) -> IdeState& {
                Types::IdeOptions options = Types::defaultIdeOptions(nullptr);
                // Carries the constructor's testing flag into the options. The kick test is the
                // one that turns it on, and it then expects the kick/start and kick/done
                // notifications.
                options.optTesting = Types::IdeTesting{testing};
                options.optCheckParents = [] { return vesk::plugin::CheckParents::NeverCheck; };
                auto r = Service::initialise(
                    service, vesk::plugin::Config{}, plugins, rules, LSP::lspClient(env), logger,
                    newAsyncDebouncer<lsp::NormalizedUri>([](const std::string&) {}), options,
                    db.withHieDb, db.indexQueue, Types::emptyMonitoring());
                if (!r.ok()) throw std::runtime_error(r.error().message);
                // Ownership stays in serve's local while the server gets only a reference. The
                // lock is taken after initialise has returned, because the recorder and logger
                // given to initialise lock the same non-recursive mutex and would deadlock if they
                // were called on this thread with it held.
                owned = std::move(r).value();
                std::lock_guard l(mutex_);
                ide_ = owned.get();
                changed_.notify_all();
                return *owned;
              },
              exit);
        });
    // Clears the pointer before the state is freed. Locals are destroyed in reverse order, so the
    // lock is released first and owned goes after it; messages logged while the state is torn down
    // can still take mutex_.
    std::lock_guard l(mutex_);
    ide_ = nullptr;
  }

  // Guards ide_, reasons_, lines_, failures_ and seen_, which the server's callbacks and the test
  // thread share. changed_ is notified when a state is published and when a reason or a line is
  // added.
  std::mutex mutex_;
  std::condition_variable changed_;
  IdeState* ide_ = nullptr;
  std::vector<std::string> reasons_, lines_, failures_;
  // Index of the first restart reason that waitForRestart has not yet passed.
  std::size_t seen_ = 0;
  std::unique_ptr<tessel_test::LspTestClient> client_; // last: stopped first
};

// The version given here is what the build later reports as the VFSVersion of the file's contents,
// so tests compare against the same number.
Json openParams(const std::string& uri, int version, const std::string& text) {
  return {{"textDocument",
           {{"uri", uri}, {"languageId", "haskell"}, {"version", version}, {"text", text}}}};
}

// Capabilities of a client that lets the server register file watches at run time. Tests that pass
// an empty object instead get a server without watches.
Json watchingClient() {
  return {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}};
}

TEST(FilesClient, EditsReachTheBuildNotTheDiskAndSavesRestart) {
  TempDir dir;
  std::string path = dir.write("A.hs", "module A where\n");
  auto file = lsp::toNormalizedFilePath(path);
  // Taken before the server starts, so that a write to the file by the server would show as a
  // changed time even if the text came out the same.
  auto diskTime = fs::last_write_time(path);
  Server server(dir, Json::object());
  server.ide();
  std::string modified = path + " (modified)";
  auto is = [](std::string want) { return [want](const std::string& r) { return r == want; }; };

  server.client().notify("textDocument/didOpen",
                         openParams(dir.uri("A.hs"), 1, "module A where\nx = 1\n"));
  ASSERT_TRUE(server.waitForRestart(is(modified)));
  auto contents = server.act([&](Action& a) { return *Shake::use(a, GetFileContents{}, file); });
  EXPECT_EQ(contents.first, FileVersion{VFSVersion{1}});
  EXPECT_EQ(contents.second, "module A where\nx = 1\n");

  server.client().notify(
      "textDocument/didChange",
      {{"textDocument", {{"uri", dir.uri("A.hs")}, {"version", 2}}},
       {"contentChanges", Json::array({{{"range",
                                         {{"start", {{"line", 1}, {"character", 4}}},
                                          {"end", {{"line", 1}, {"character", 5}}}}},
                                        {"text", "2"}}})}});
  ASSERT_TRUE(server.waitForRestart(is(modified)));
  contents = server.act([&](Action& a) { return *Shake::use(a, GetFileContents{}, file); });
  EXPECT_EQ(contents.first, FileVersion{VFSVersion{2}});
  EXPECT_EQ(contents.second, "module A where\nx = 2\n");
  EXPECT_EQ(readFile(path), "module A where\n");
  EXPECT_EQ(fs::last_write_time(path), diskTime);

  // Only the notification is sent; nothing is written to disk. A save restarts with the same
  // "(modified)" reason as an edit, so the log line is what shows that the save handler ran.
  server.client().notify("textDocument/didSave", {{"textDocument", {{"uri", dir.uri("A.hs")}}}});
  ASSERT_TRUE(server.waitForRestart(is(modified)));
  ASSERT_TRUE(server.waitForLine(is("Saved text document: " + dir.uri("A.hs"))));

  server.client().notify("textDocument/didClose", {{"textDocument", {{"uri", dir.uri("A.hs")}}}});
  ASSERT_TRUE(server.waitForRestart(is("Closed text document: " + dir.uri("A.hs"))));
  // Closed: the disk's time, no text.
  contents = server.act([&](Action& a) { return *Shake::use(a, GetFileContents{}, file); });
  EXPECT_TRUE(std::holds_alternative<ModificationTime>(contents.first));
  EXPECT_FALSE(contents.second);
  // The streamed front() is evaluated only when the expectation fails, that is, when the list has
  // an element.
  EXPECT_TRUE(server.pluginFailures().empty()) << server.pluginFailures().front();
}

// A value of the text before a whole-document change maps its positions
// through the diff of the two texts, as a stale answer is shown.
TEST(FilesClient, AWholeDocumentChangeMapsThroughTheDiff) {
  TempDir dir;
  std::string path = dir.write("C.hs", "module C where\n");
  auto file = lsp::toNormalizedFilePath(path);
  Server server(dir, Json::object());
  server.ide();
  std::string modified = path + " (modified)";
  auto is = [](std::string want) { return [want](const std::string& r) { return r == want; }; };
  server.client().notify("textDocument/didOpen",
                         openParams(dir.uri("C.hs"), 1, "module C where\nx = 1\n"));
  ASSERT_TRUE(server.waitForRestart(is(modified)));
  // A value stored at version 1 keeps that version's mapping.
  (void)server.act([&](Action& a) { return Shake::use(a, GetFileContents{}, file).has_value(); });
  server.client().notify(
      "textDocument/didChange",
      {{"textDocument", {{"uri", dir.uri("C.hs")}, {"version", 2}}},
       {"contentChanges", Json::array({{{"text", "module C where\n\n-- two\nx = 1\n"}}})}});
  ASSERT_TRUE(server.waitForRestart(is(modified)));
  auto m = Shake::versionMapping(*server.ide().shakeExtras, file, FileVersion{VFSVersion{1}});
  ASSERT_TRUE(m);
  EXPECT_EQ(toCurrentPosition(*m, lsp::Position{1, 4}), (lsp::Position{3, 4}));
  EXPECT_EQ(toCurrentPosition(*m, lsp::Position{0, 2}), (lsp::Position{0, 2}));

  // An edit and a whole-document change before any restart takes them (the
  // restarts held back, as a busy build does): the whole text is diffed
  // against the edit's text, not against the build's older snapshot.
  {
    // Holding this mutex keeps the session from restarting between the two changes. The wait
    // inside the block is therefore on the log line and not on a restart reason. The inner scope
    // releases the mutex before the server is shut down, also when an assertion leaves the test
    // early.
    std::lock_guard held(server.ide().shakeSession.restartMutex);
    server.client().notify(
        "textDocument/didChange",
        {{"textDocument", {{"uri", dir.uri("C.hs")}, {"version", 3}}},
         {"contentChanges", Json::array({{{"range",
                                           {{"start", {{"line", 0}, {"character", 0}}},
                                            {"end", {{"line", 0}, {"character", 0}}}}},
                                          {"text", "-- three\n"}}})}});
    server.client().notify(
        "textDocument/didChange",
        {{"textDocument", {{"uri", dir.uri("C.hs")}, {"version", 4}}},
         {"contentChanges",
          Json::array({{{"text", "-- four\n-- three\nmodule C where\n\n-- two\nx = 1\n"}}})}});
    // (One change came before these two.)
    ASSERT_TRUE(server.waitForLine(is("Modified text document: " + dir.uri("C.hs")), 3));
    // Read while restarts are still held back, so the mapping has to cover changes that no build
    // session has picked up yet.
    m = Shake::versionMapping(*server.ide().shakeExtras, file, FileVersion{VFSVersion{1}});
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(toCurrentPosition(*m, lsp::Position{1, 4}), (lsp::Position{5, 4}));
  EXPECT_EQ(toCurrentPosition(*m, lsp::Position{0, 2}), (lsp::Position{2, 2}));
}

TEST(FilesClient, FilesOfInterestFollowTheEditor) {
  TempDir dir;
  std::string path = dir.write("B.hs", "module B where\n");
  auto file = lsp::toNormalizedFilePath(path);
  Server server(dir, Json::object());
  // Sends one notification, waits for the restart it causes, and only then reads the files of
  // interest, since the server handles notifications on its own time. A file that is not in the
  // map gives nullopt. The checks are EXPECT and not ASSERT because ASSERT cannot be used in a
  // function that returns a value.
  auto statusAfter = [&](const std::string& method, Json params, const std::string& reason) {
    server.client().notify(method, std::move(params));
    EXPECT_TRUE(server.waitForRestart([&](const std::string& r) { return r == reason; }));
    auto foi = OfInterest::getFilesOfInterest(server.ide());
    EXPECT_TRUE(foi.ok());
    auto it = foi.value().find(file);
    return it == foi.value().end() ? std::optional<FileOfInterestStatus>() : it->second;
  };
  std::string uri = dir.uri("B.hs"), modified = path + " (modified)";
  // The status goes through the whole life of a document: Modified{true} after opening, even
  // though the text equals the disk's, Modified{false} after a change, OnDisk after a save, and no
  // entry after closing.
  EXPECT_EQ(statusAfter("textDocument/didOpen", openParams(uri, 1, "module B where\n"), modified),
            FileOfInterestStatus(Modified{true}));
  // The build rule is asked as well as the map, because the two must agree; after the close the
  // missing entry has to come out of the rule as NotFOI.
  EXPECT_EQ(server.act([&](Action& a) { return *Shake::use(a, IsFileOfInterest{}, file); }),
            IsFileOfInterestResult(IsFOI{Modified{true}}));
  EXPECT_EQ(statusAfter("textDocument/didChange",
                        {{"textDocument", {{"uri", uri}, {"version", 2}}},
                         {"contentChanges", Json::array({{{"text", "module B where\ny = 1\n"}}})}},
                        modified),
            FileOfInterestStatus(Modified{false}));
  EXPECT_EQ(statusAfter("textDocument/didSave", {{"textDocument", {{"uri", uri}}}}, modified),
            FileOfInterestStatus(OnDisk{}));
  EXPECT_EQ(statusAfter("textDocument/didClose", {{"textDocument", {{"uri", uri}}}},
                        "Closed text document: " + uri),
            std::nullopt);
  EXPECT_EQ(server.act([&](Action& a) { return *Shake::use(a, IsFileOfInterest{}, file); }),
            IsFileOfInterestResult(NotFOI{}));
}

TEST(FilesClient, WatchedFilesAreRegisteredAndTheirEventsFlipExistence) {
  TempDir dir;
  Server server(dir, watchingClient());
  Json reg = server.client().nextWhere(
      [](const Json& m) { return m.value("method", "") == "client/registerCapability"; });
  ASSERT_FALSE(reg.is_null());
  const Json& r = reg["params"]["registrations"][0];
  EXPECT_EQ(r["id"], "globalFileWatches");
  EXPECT_EQ(r["method"], "workspace/didChangeWatchedFiles");
  std::vector<std::string> globs;
  for (const auto& w : r["registerOptions"]["watchers"]) {
    globs.push_back(w["globPattern"]);
    // In the protocol the kinds are bits: 1 for create, 2 for change and 4 for delete, so 7 asks
    // for all three.
    EXPECT_EQ(w["kind"], 7);
  }
  EXPECT_EQ(globs,
            (std::vector<std::string>{"**/*.hs", "**/*.hs-boot", "**/*.lhs", "**/*.lhs-boot"}));
  server.client().respond(reg["id"], nullptr);

  auto watched = lsp::toNormalizedFilePath((dir.path() / "W.hs").string());
  auto unwatched = lsp::toNormalizedFilePath((dir.path() / "notes.txt").string());
  auto exists = [&] {
    return server.act([&](Action& a) {
      return std::pair{FileExists::getFileExists(a, watched),
                       FileExists::getFileExists(a, unwatched)};
    });
  };
  EXPECT_EQ(exists(), std::pair(false, false));

  // On disk now, but no event yet: the watched answer is kept, the other
  // one is asked again in every build.
  dir.write("W.hs", "module W where\n");
  dir.write("notes.txt", "");
  // Nothing has told the server about the new files, so the test starts a fresh session itself.
  // The expected pair then shows the difference: false for the watched file although it exists,
  // true for the other.
  server.ide().shakeExtras->restartShakeSession(Shake::VFSUnmodified{}, "look again", {});
  EXPECT_EQ(exists(), std::pair(false, true));

  auto event = [&](const std::string& name, int type) {
    server.client().notify("workspace/didChangeWatchedFiles",
                           {{"changes", Json::array({{{"uri", dir.uri(name)}, {"type", type}}})}});
  };
  // Type 1 is Created in the protocol. The expected reason repeats the event list as the server
  // prints it, with the path quoted by showString, and the same text must end the log line.
  event("W.hs", 1);
  std::string reason =
      "[(NormalizedFilePath " + pretty::showString(watched.path) + ",FileChangeType_Created)]";
  ASSERT_TRUE(server.waitForRestart([&](const std::string& r) { return r == reason; }));
  EXPECT_TRUE(server.waitForLine(
      [&](const std::string& l) { return l == "Watched file events: " + reason; }));
  EXPECT_EQ(exists(), std::pair(true, true));

  // An event for a file the globs do not cover changes nothing it answers.
  fs::remove(dir.path() / "notes.txt");
  // The event claims a creation although the file was just removed. The answer still becomes
  // false, so for an unwatched file it follows the disk and not the event.
  event("notes.txt", 1);
  ASSERT_TRUE(server.waitForRestart(
      [](const std::string& r) { return r.find("notes.txt") != std::string::npos; }));
  EXPECT_EQ(exists(), std::pair(true, false));

  // A changed file restarts with its own reason and its time is read anew.
  auto before = server.act([&](Action& a) { return *Shake::use(a, GetModificationTime, watched); });
  // Moving the time five seconds ahead makes the two times differ without a sleep and whatever the
  // file system's time resolution.
  auto later = fs::last_write_time(watched.path) + std::chrono::seconds(5);
  fs::last_write_time(watched.path, later);
  event("W.hs", 2);
  ASSERT_TRUE(server.waitForRestart(
      [](const std::string& r) { return r.find("FileChangeType_Changed") != std::string::npos; }));
  auto after = server.act([&](Action& a) { return *Shake::use(a, GetModificationTime, watched); });
  EXPECT_NE(after, before);
  EXPECT_TRUE(server.pluginFailures().empty()) << server.pluginFailures().front();
}

TEST(FilesClient, UncoveredWorkspaceFilesGetTheirOwnEscapedWatch) {
  TempDir dir;
  Server server(dir, watchingClient());
  // The general registration has to be taken and answered first; otherwise the later wait for the
  // same method would find it instead of the file's own.
  Json first = server.client().nextWhere(
      [](const Json& m) { return m.value("method", "") == "client/registerCapability"; });
  server.client().respond(first["id"], nullptr);
  // Brackets and the star are glob syntax. Unescaped, "[1]" would stand for the single character 1
  // and the pattern would not match this very path, which is what the match check further down
  // rules out.
  std::string odd = dir.write("cfg[1]/x*.yaml", "");
  auto file = lsp::toNormalizedFilePath(odd);
  // Asking for the modification time is what makes the server register a watch for the file; the
  // value itself is not used.
  server.act([&](Action& a) { return Shake::use(a, GetModificationTime, file).has_value(); });
  Json reg = server.client().nextWhere(
      [](const Json& m) { return m.value("method", "") == "client/registerCapability"; });
  ASSERT_FALSE(reg.is_null());
  const Json& r = reg["params"]["registrations"][0];
  EXPECT_NE(r["id"], "globalFileWatches");
  EXPECT_NE(r["id"], first["params"]["registrations"][0]["id"]);
  EXPECT_EQ(r["registerOptions"]["watchers"][0]["globPattern"], FileStore::escapeGlob(odd));
  EXPECT_TRUE(
      FileExists::Glob(r["registerOptions"]["watchers"][0]["globPattern"].get<std::string>())
          .match(odd));
  // Outside the workspace: nothing is sent.
  auto outside = lsp::toNormalizedFilePath("/definitely/elsewhere/x.yaml");
  server.act([&](Action& a) { return Shake::use(a, GetModificationTime, outside).has_value(); });
  // Here a null answer is the success: no further registration arrived within the wait. In the
  // other tests null means that an expected message never came.
  EXPECT_TRUE(
      server.client()
          .nextWhere(
              [](const Json& m) { return m.value("method", "") == "client/registerCapability"; },
              500)
          .is_null());
}

TEST(FilesClient, ClientsThatCannotWatchGetTheFallbackLine) {
  TempDir dir;
  Server server(dir, Json::object());
  EXPECT_TRUE(server.waitForLine([](const std::string& l) {
    return l == "Warning: Client does not support watched files. Falling back to OS polling";
  }));
}

TEST(FilesClient, TheKickTellsATestingClient) {
  TempDir dir;
  std::string path = dir.write("K.hs", "module K where\n");
  Server server(dir, Json::object(), true);
  auto kick = [&](const std::string& method) {
    return server.client().nextWhere(
        [&](const Json& m) { return m.value("method", "") == method; });
  };
  // No document is open yet, so the first kick has no files of interest and both of its messages
  // carry an empty array.
  Json start = kick("kick/start");
  ASSERT_FALSE(start.is_null());
  EXPECT_EQ(start["params"], Json::array());
  EXPECT_EQ(kick("kick/done")["params"], Json::array());
  server.client().notify("textDocument/didOpen",
                         openParams(dir.uri("K.hs"), 1, "module K where\n"));
  for (;;) { // kicks of sessions cut short by the restart may come first
    start = kick("kick/start");
    // Without this check a kick that never names the file would keep the loop going, because a
    // null answer does not match the path either.
    ASSERT_FALSE(start.is_null());
    if (start["params"] == Json::array({path})) break;
  }
  // After the opening, the kick lists the file by its plain path, not by its URI.
  EXPECT_EQ(kick("kick/done")["params"], Json::array({path}));
}

} // namespace
