// Scheduling `.hie` files for the index with the real GHC, a real index
// database on a writer thread and, where progress is checked, a real client
// connection over pipes: each compiled module is indexed once and again
// after it changes; stale and duplicate schedules do nothing; progress and
// "tessel/reference/ready" reach the client as its capabilities allow.
#include "RecompTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Index.hpp"
#include "Ruvudizaraz/ODU/LSP/Client.hpp"
#include "ghc/HieRead.hpp"
#include "hiedb/Query.hpp"
#include "lsp/Framing.hpp"
#include "lsp/Transport.hpp"
#include "lsp/test/LspTestClient.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Core::Compile::recomp_test {
namespace {

using lsp::Json;

// The server's index database run on the extras' queue, open until the end
// of the scope; counts the jobs' failures the writer logged.
class Writer {
public:
  Writer(Shake::ShakeExtras& extras, const fs::path& db) {
    std::promise<Session::WithHieDb> opened;
    auto ready = opened.get_future();
    vesk::plugin::Recorder<Session::Log> recorder(
        [this](const vesk::plugin::WithPriority<Session::Log>& r) {
          // Runs on whichever thread logs, normally the writer's, while a test polls the count
          // from its own; hence the atomic.
          if (r.priority == vesk::plugin::Priority::Error) ++failures;
        });
    thread_ = std::jthread([this, recorder, path = db.string(), &opened,
                            q = extras.hiedbWriter.indexQueue](std::stop_token st) {
      // Tells a run that failed before its callback from one that failed later. A promise takes
      // one value only, so the fallback below must not set it a second time.
      bool answered = false;
      auto status = Session::runWithDb(
          recorder, path,
          [&](Session::HieDbRun& run) {
            answered = true;
            opened.set_value(run.withHieDb);
            std::mutex m;
            std::unique_lock lock(m);
            std::condition_variable_any cv;
            // The predicate is constantly false, so only a stop request ends the wait. Staying in
            // this callback is what keeps the database run open; the jthread's destructor makes
            // the request and joins.
            cv.wait(lock, st, [] { return false; });
          },
          std::nullopt, q);
      // When the database cannot be opened the callback never runs. Answering with an empty access
      // here keeps the constructor from waiting forever on the future.
      if (!status && !answered) opened.set_value(Session::WithHieDb{});
    });
    read_ = ready.get();
  }
  template <class F> auto query(F&& f) { return read_(std::forward<F>(f)); }
  const Session::WithHieDb& readAccess() const { return read_; }
  std::atomic<int> failures{0};

private:
  Session::WithHieDb read_;
  // Declared last, so it is destroyed first: the thread is stopped and joined while `failures` and
  // `read_`, which outlive it, still exist.
  std::jthread thread_;
};

// Extras with just a job queue and a name cache. `withHieDb` keeps its default, so scheduling has
// no index to consult until a test sets it.
std::shared_ptr<Shake::ShakeExtras> newExtras() {
  auto x = std::make_shared<Shake::ShakeExtras>();
  x->hiedbWriter.indexQueue = std::make_shared<Shake::IndexQueue>();
  x->ideNc = std::make_shared<ghc::NameCache>();
  return x;
}

bool idle(Shake::ShakeExtras& x) {
  // Polls for about five seconds (500 times 10 ms). The queue alone is not enough, since a job
  // already taken from it may still be running; the pending table has to be empty too. A timeout
  // answers false, leaving the failure to the caller's assertion.
  for (int i = 0; i < 500; ++i) {
    if (x.hiedbWriter.indexQueue->size() == 0 && x.hiedbWriter.indexPending.read().empty())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Index, EveryCompiledModuleIsIndexedOnceAndAgainAfterAChange) {
  ScratchDir dir;
  auto extras = newExtras();
  Project p(dir.path());
  p.addFixture("Shapes");
  p.addFixture("Report");
  int scheduled = 0;
  auto index = [&](const std::string& m) {
    auto s = p.summary(m);
    auto src = Types::toNormalizedFilePathPrime(s.ms_hspp_file);
    auto ds = indexPublishedHieFile(*extras, s.ms_hspp_opts, s, src, nullptr);
    EXPECT_TRUE(ds.empty());
    ++scheduled;
  };
  ASSERT_TRUE(p.build("Shapes"));
  ASSERT_TRUE(p.build("Report"));
  // Scheduled twice before the writer runs: one job per file.
  for (auto m : {"Shapes", "Report", "Shapes", "Report"})
    index(m);
  EXPECT_EQ(extras->hiedbWriter.indexQueue->size(), 2u);

  // Started only after the queue has been counted; a running writer could have drained jobs before
  // the check. Four schedules had left two jobs.
  Writer w(*extras, dir / "index.hiedb");
  ASSERT_TRUE(idle(*extras));
  EXPECT_EQ(w.failures, 0);
  // Two jobs have run and the counter still reads 0: it counts within one batch and is back at
  // zero once the batch is over.
  EXPECT_EQ(extras->hiedbWriter.indexCompleted.read(), 0);
  auto row = [&](const std::string& m) {
    auto r = w.query(
        [&](hiedb::HieDb& db) { return hiedb::lookupHieFileFromSource(db, p.source(m).string()); });
    EXPECT_TRUE(r && r.value());
    // The result can fail at two levels: the query itself, or a query that finds no row. Either is
    // reported by the expectation above, and the default row lets the test go on without
    // dereferencing nothing.
    return r && r.value() ? *r.value() : hiedb::ModuleRow{};
  };
  auto shapesRow = row("Shapes");
  EXPECT_EQ(shapesRow.hash.hex(), *hieFileHash(p.summary("Shapes").ms_location.hieFile));
  // The index answers for what it holds: Report uses Shapes.greet.
  auto refs = w.query([](hiedb::HieDb& db) {
    return hiedb::findReferences(db, false, hiedb::Occ{ghc::NameSpace::VarName, "greet"}, "Shapes",
                                 std::nullopt, {});
  });
  ASSERT_TRUE(refs);
  bool fromReport = false;
  // Looks for one reference from Report instead of counting rows, since other modules, Shapes
  // included, may be among the answers.
  for (const auto& r : refs.value())
    fromReport |= r.module.moduleName == "Report";
  EXPECT_TRUE(fromReport);

  // A changed module is indexed again; the untouched importer is not even
  // compiled, and its row stays.
  auto reportRow = row("Report");
  // Only a comment line is added, but a `.hie` file holds the source text and positions, so its
  // hash changes all the same.
  p.edit("Shapes", "greet ::", "-- says hello\ngreet ::");
  ASSERT_TRUE(p.build("Shapes"));
  ASSERT_TRUE(p.build("Report"));
  // Two first builds plus the rebuild of Shapes make 3; the second build of Report succeeds
  // without compiling.
  EXPECT_EQ(p.compiles, 3);
  index("Shapes");
  ASSERT_TRUE(idle(*extras));
  EXPECT_NE(row("Shapes").hash, shapesRow.hash);
  EXPECT_EQ(row("Shapes").hash.hex(), *hieFileHash(p.summary("Shapes").ms_location.hieFile));
  EXPECT_EQ(row("Report").hash, reportRow.hash);

  // Published again unchanged (a replayed compile): the index holds it
  // already, so nothing is read or written.
  extras->withHieDb = w.readAccess();
  index("Report");
  EXPECT_EQ(extras->hiedbWriter.indexQueue->size(), 0u);
  // A skipped schedule must leave no pending entry behind, because no job would ever clear it and
  // `idle` would time out.
  EXPECT_TRUE(extras->hiedbWriter.indexPending.read().empty());
  p.edit("Report", "module Report", "-- edited\nmodule Report");
  ASSERT_TRUE(p.build("Report"));
  index("Report");
  ASSERT_TRUE(idle(*extras));
  EXPECT_NE(row("Report").hash, reportRow.hash) << "a changed .hie is written";
}

TEST(Index, AJobRescheduledWithOtherContentDoesNothing) {
  ScratchDir dir;
  auto extras = newExtras();
  Project p(dir.path());
  p.addFixture("Shapes");
  ASSERT_TRUE(p.build("Shapes"));
  auto s = p.summary("Shapes");
  auto src = Types::toNormalizedFilePathPrime(s.ms_hspp_file);
  auto read = ghc::CompactHie::read(s.ms_location.hieFile.string(), extras->ideNc);
  ASSERT_TRUE(read);
  auto hie = read.value();
  std::string real = *hieFileHash(s.ms_location.hieFile);
  indexHieFile(*extras, s, src, std::string(32, '0'), hie); // an older content
  indexHieFile(*extras, s, src, real, hie);
  // One file under two different hashes makes two jobs, unlike the repeated schedules of unchanged
  // files in the test above, which added none.
  EXPECT_EQ(extras->hiedbWriter.indexQueue->size(), 2u);
  Writer w(*extras, dir / "index.hiedb");
  ASSERT_TRUE(idle(*extras));
  EXPECT_EQ(w.failures, 0);
  auto r = w.query([&](hiedb::HieDb& db) { return hiedb::lookupHieFileFromSource(db, src.path); });
  ASSERT_TRUE(r && r.value());
  EXPECT_EQ(r.value()->hash.hex(), real); // only the newer job wrote
}

TEST(Index, AFailedDatabaseWriteIsRetriedAndNotCounted) {
  ScratchDir dir;
  auto extras = newExtras();
  Project p(dir.path());
  p.addFixture("Shapes");
  ASSERT_TRUE(p.build("Shapes"));
  auto s = p.summary("Shapes");
  auto src = Types::toNormalizedFilePathPrime(s.ms_hspp_file);
  auto read = ghc::CompactHie::read(s.ms_location.hieFile.string(), extras->ideNc);
  ASSERT_TRUE(read);
  auto hie = read.value();
  indexHieFile(*extras, s, src, *hieFileHash(s.ms_location.hieFile), hie);
  // The database refuses every new module row: every write fails.
  {
    // Opening through hiedb first provides the `mods` table the trigger is attached to. The inner
    // scope closes this connection before the writer opens the same file.
    auto db = hiedb::HieDb::open((dir / "broken.hiedb").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db.value().conn().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON mods BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  Writer w(*extras, dir / "broken.hiedb");
  // Waits up to about three seconds for the failures to reach the limit. The loop stops at the
  // limit, but the exact comparison after `idle` would still catch an attempt too many.
  for (int i = 0; i < 300 && w.failures < indexAttempts; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(idle(*extras));
  EXPECT_EQ(w.failures, indexAttempts);
  EXPECT_EQ(extras->hiedbWriter.indexCompleted.read(), 0);
  EXPECT_FALSE(extras->hiedbWriter.indexProgressToken.read());
}

TEST(Index, ProgressTable) {
  using S = Types::ProgressReportingStyle;
  // The arguments are the style, the jobs done and the jobs left, so the total is their sum: 3
  // done and 1 left is 3 of 4, or 75; 1 done and 2 left is a third, given as the whole number 33.
  EXPECT_EQ(indexProgressReport(S::Percentage, 0, 1)->percentage, 0u);
  EXPECT_EQ(indexProgressReport(S::Percentage, 3, 1)->percentage, 75u);
  EXPECT_EQ(indexProgressReport(S::Percentage, 1, 2)->percentage, 33u);
  // Nothing to do divides nothing by zero.
  EXPECT_EQ(indexProgressReport(S::Percentage, 0, 0)->percentage, 100u);
  EXPECT_EQ(indexProgressReport(S::Explicit, 3, 7)->message, " (3/10)...");
  EXPECT_FALSE(indexProgressReport(S::Explicit, 3, 7)->percentage);
  // Without a progress style there is still a report to dereference, only with both fields empty.
  auto none = indexProgressReport(S::NoProgress, 3, 7);
  EXPECT_FALSE(none->message);
  EXPECT_FALSE(none->percentage);
}

// A server on its own thread behind the shared pipe client, initialised;
// `progress` says whether the client declares work-done progress support.
class Client {
public:
  explicit Client(bool progress)
      : pipe_([this](int in, int out, std::stop_token st) {
          lsp::ServerDefinition def;
          def.doInitialize =
              [this](const lsp::LspEnv& e,
                     const lsp::InitializeParams&) -> std::optional<lsp::ResponseError> {
            envPromise_.set_value(e);
            return std::nullopt;
          };
          lsp::runServer(in, out, nullptr, std::move(def), st);
        }) {
    Json caps = Json::object();
    if (progress) caps = {{"window", {{"workDoneProgress", true}}}};
    pipe_.request(0, "initialize",
                  {{"processId", nullptr}, {"rootUri", "file:///p"}, {"capabilities", caps}});
    // Takes the reply to `initialize` off the pipe; the protocol allows `initialized` only after
    // it, and later reads then start with what the server sends next.
    next();
    pipe_.notify("initialized", Json::object());
    env = envPromise_.get_future().get();
  }
  Json next(int timeoutMs = 5000) { return pipe_.next(timeoutMs); }
  std::optional<lsp::LspEnv> env;

private:
  // Must be declared before `pipe_`, whose server thread fulfils it from the initialize handler.
  std::promise<lsp::LspEnv> envPromise_;
  tessel_test::LspTestClient pipe_; // last: its server thread goes first
};

// Schedules Shapes and Report in testing mode and answers what the client
// was sent, one line per message.
std::vector<std::string> indexingMessages(bool progress) {
  ScratchDir dir;
  // Declared before the extras and the writer, so the connection outlives everything that sends
  // through it.
  Client client(progress);
  auto extras = newExtras();
  extras->client = LSP::lspClient(*client.env);
  extras->ideTesting = Types::IdeTesting{true};
  Project p(dir.path());
  p.addFixture("Shapes");
  p.addFixture("Report");
  for (auto m : {"Shapes", "Report"}) {
    EXPECT_TRUE(p.build(m));
    auto s = p.summary(m);
    indexPublishedHieFile(*extras, s.ms_hspp_opts, s,
                          Types::toNormalizedFilePathPrime(s.ms_hspp_file), nullptr);
  }
  std::vector<std::string> out;
  {
    // Both jobs are queued before the writer starts, so the first report already counts a total of
    // 2.
    Writer w(*extras, dir / "index.hiedb");
    EXPECT_TRUE(idle(*extras));
    // A null message means the wait ran out, which ends the loop: one second is allowed for the
    // first message, 300 ms for each one after it.
    for (Json m = client.next(1000); !m.is_null(); m = client.next(300)) {
      std::string method = m.value("method", "");
      if (method == "window/workDoneProgress/create") {
        out.push_back(method);
      } else if (method == "$/progress") {
        const Json& v = m["params"]["value"];
        // The begin message carries a title, the others a message. The progress text starts with a
        // space of its own, so "report" + " " + " (0/2)..." has two spaces in the expected lines.
        out.push_back(v["kind"].get<std::string>() + " " +
                      v.value("title", v.value("message", std::string())));
      } else if (method == referenceReadyMethod) {
        // Only the file name is kept, as the scratch directory differs from run to run.
        out.push_back("ready " + fs::path(m["params"].get<std::string>()).filename().string());
      }
    }
  }
  return out;
}

TEST(Index, ProgressAndReadyNotificationsReachTheClient) {
  // Each report shows the jobs done before the current one, so the counts are 0 and 1. There is no
  // (2/2) line: finishing the last job ends the progress instead.
  std::vector<std::string> expected = {"window/workDoneProgress/create",
                                       "begin Indexing",
                                       "report  (0/2)...",
                                       "ready Shapes.hs",
                                       "report  (1/2)...",
                                       "ready Report.hs",
                                       "end Finished indexing 2 files"};
  EXPECT_EQ(indexingMessages(true), expected);
}

TEST(Index, AClientWithoutProgressSupportGetsOnlyTheReadyNotifications) {
  // Without the capability no token is created either, so even the create request is absent; the
  // ready notifications do not depend on it.
  std::vector<std::string> expected = {"ready Shapes.hs", "ready Report.hs"};
  EXPECT_EQ(indexingMessages(false), expected);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile::recomp_test
