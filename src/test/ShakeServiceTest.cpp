// The build service with fake rules and no compiler: early cutoff across
// restarts, restarts during a slow rule, failures as diagnostics, delayed
// actions across restarts and shutdown, and a failed session replaced.
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Core::Shake;
namespace Service = Ruvudizaraz::ODU::Core::Service;
using vesk::graph::Action;

namespace {

// Each key is an empty struct, so two values of one type compare equal and entries of the same
// rule differ only by their file. show() returns the type's own name through the stringizing
// operator.
#define FAKE_KEY(Name)                                                                             \
  struct Name {                                                                                    \
    friend bool operator==(const Name&, const Name&) = default;                                    \
    std::string show() const { return #Name; }                                                     \
  };
FAKE_KEY(Source)
FAKE_KEY(Length)
FAKE_KEY(Double)
FAKE_KEY(Slow)
FAKE_KEY(Boom)
FAKE_KEY(NeedsBoom)
FAKE_KEY(Flaky)
#undef FAKE_KEY

} // namespace

// The hash is one constant per type, taken from its name, which agrees with an equality that holds
// between any two values of that type. These specialisations cannot sit inside the unnamed
// namespace, so it is closed above and opened again below. RuleResult fixes the value type that a
// rule returns and that ask hands back.
#define FAKE_HASH(Name, T)                                                                         \
  template <> struct std::hash<Name> {                                                             \
    std::size_t operator()(const Name&) const { return std::hash<std::string>{}(#Name); }          \
  };                                                                                               \
  template <> struct Ruvudizaraz::ODU::Core::RuleResult<Name> { using type = T; };
FAKE_HASH(Source, std::string)
FAKE_HASH(Length, int)
FAKE_HASH(Double, int)
FAKE_HASH(Slow, int)
FAKE_HASH(Boom, int)
FAKE_HASH(NeedsBoom, int)
FAKE_HASH(Flaky, int)
#undef FAKE_HASH

namespace {

// Polls every 2 ms for conditions that other threads bring about. The predicate is asked once more
// after the deadline, so a change during the last sleep still counts, and a zero limit still gets
// one check.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// The world the fake rules read, and what they did.
struct World {
  // Guards files, releaseSlow and flakyFails. The counters are atomic instead, so tests may read
  // them without the lock.
  std::mutex mutex;
  // The _any variant is needed because its wait takes a stop token, which is how a cancelled
  // session wakes the Slow rule.
  std::condition_variable_any cv;
  std::map<std::string, std::string> files;
  bool releaseSlow = false;
  bool flakyFails = false;
  std::atomic<int> sourceRuns{0}, lengthRuns{0}, doubleRuns{0}, slowStarts{0}, slowCancelled{0},
      flakyRuns{0};

  // Returns a copy, so the caller holds no reference into the map once the lock is gone. A file
  // that was not edited reads as the empty string, and the lookup inserts it, so even reading
  // changes the map.
  std::string content(const std::string& f) {
    std::lock_guard l(mutex);
    return files[f];
  }
};

struct Logged {
  vesk::plugin::Priority priority;
  Log log;
};

// Each test gets its own service, world and log. Tests drive it through ask, edit and
// restartShakeSession, and judge it by the world's counters, the stored values and the recorded
// log messages.
class ShakeServiceTest : public ::testing::Test {
protected:
  void SetUp() override { open(); }

  // With init false the service exists but has no session, so a queued action has nothing to run
  // it until the test calls shakeSessionInit. Tests that need other options or no session reset
  // state first and then call this again.
  void open(bool init = true, Types::IdeOptions options = Types::defaultIdeOptions(nullptr)) {
    // Keeps the build messages with their priority and drops the service's other ones. The lock is
    // needed because sessions can log while the test thread reads through logged().
    vesk::plugin::Recorder<Service::Log> recorder([this](const auto& r) {
      std::lock_guard l(logMutex);
      if (const auto* l = std::get_if<Service::LogShake>(&r.payload))
        logs.push_back({r.priority, l->log});
    });
    // The rules log plain build messages. Wrapping them in LogShake lets them pass through the
    // same recorder and its filter.
    Recorder shakeRecorder = vesk::plugin::cmapWithPrio<Log, Service::Log>(
        [](const Log& m) { return Service::LogShake{m}; }, recorder);
    World* w = &world;
    vesk::graph::Rules rules;
    rules +=
        define<Source>(shakeRecorder, [w](Action&, const Source&, const NormalizedFilePath& f) {
          ++w->sourceRuns;
          return IdeResult<std::string>{{}, w->content(f.path)};
        });
    // The cutoff bytes are the length in decimal, not the text. "abc" and "xyz" both give "3", so
    // a rule that depends on Length can be spared although Source changed.
    rules += defineEarlyCutoff<Length>(
        shakeRecorder, Rule<Length>{[w](Action& a, const Length&, const NormalizedFilePath& f) {
          ++w->lengthRuns;
          int n = static_cast<int>(use_(a, Source{}, f).size());
          return std::pair{std::optional<std::string>(std::to_string(n)), IdeResult<int>{{}, n}};
        }});
    rules +=
        define<Double>(shakeRecorder, [w](Action& a, const Double&, const NormalizedFilePath& f) {
          ++w->doubleRuns;
          return IdeResult<int>{{}, 2 * use_(a, Length{}, f)};
        });
    // Blocks until the test releases it, which gives a test time to restart or shut down while a
    // rule is running.
    rules += defineNoDiagnostics<Slow>(
        shakeRecorder,
        [w](Action& a, const Slow&, const NormalizedFilePath&) -> std::optional<int> {
          ++w->slowStarts;
          std::unique_lock l(w->mutex);
          // The wait gives back the predicate's value: false means that a stop was requested while
          // releaseSlow was still unset. The mutex is released during the wait, so the test can
          // set the flag. Throwing Cancelled ends the run without a value.
          if (!w->cv.wait(l, a.stopToken(), [&] { return w->releaseSlow; })) {
            ++w->slowCancelled;
            throw vesk::graph::Cancelled();
          }
          return 7;
        });
    rules += define<Boom>(shakeRecorder,
                          [](Action&, const Boom&, const NormalizedFilePath&) -> IdeResult<int> {
                            throw std::runtime_error("boom");
                          });
    // Boom has no value to give, so use_ does not return here and the addition is not reached.
    rules += define<NeedsBoom>(shakeRecorder,
                               [](Action& a, const NeedsBoom&, const NormalizedFilePath& f) {
                                 return IdeResult<int>{{}, use_(a, Boom{}, f) + 1};
                               });
    // The bytes are "same" whether the rule succeeds or fails, so equal bytes must not hide the
    // step from a value to none.
    rules += defineEarlyCutoff<Flaky>(
        shakeRecorder, Rule<Flaky>{[w](Action&, const Flaky&, const NormalizedFilePath&) {
          ++w->flakyRuns;
          std::lock_guard l(w->mutex);
          std::optional<int> v;
          if (!w->flakyFails) v = 5;
          return std::pair{std::optional<std::string>("same"), IdeResult<int>{{}, v}};
        }});
    // The null client means that no editor is attached; changed diagnostics then end up in the
    // log, where the tests look for them.
    auto ide = Service::initialise(
        recorder, vesk::plugin::Config{}, IdePlugins{}, rules, nullptr, vesk::plugin::noLogging(),
        Core::noopDebouncer<lsp::NormalizedUri>(), std::move(options), nullptr,
        std::make_shared<IndexQueue>(), Types::emptyMonitoring());
    // A fatal assertion returns from open, so a failed result is not unwrapped below.
    ASSERT_TRUE(ide) << ide.error().message;
    state = std::move(ide).value();
    if (init) shakeSessionInit(*state);
  }

  // Blocks until the action is answered. An empty result normally means that the rule gave no
  // value; if the action itself failed, the expectation fails too, so the two cases can be told
  // apart. The key and file are captured by value because the action runs on the service's side
  // and may be run again after a restart.
  template <class K> std::optional<RuleResultT<K>> ask(const K& k, const std::string& file) {
    auto r = Service::runAction<std::optional<RuleResultT<K>>>(
        "ask", *state, [k, file](Action& a) { return use(a, k, lsp::toNormalizedFilePath(file)); });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.failure().message);
    return r.ok() ? r.value() : std::nullopt;
  }

  // The order matters: the text changes first, then its key is marked dirty, then the session
  // restarts. Restarting earlier could let Source read the old text. The world's lock is given up
  // before the restart, since a rule that is still running may need it to finish.
  void edit(const std::string& file, std::string text) {
    {
      std::lock_guard l(world.mutex);
      world.files[file] = std::move(text);
    }
    state->shakeExtras->dirtyKeys.with([&](vesk::graph::KeySet& ks) {
      ks.insert(Types::toKey(Source{}, lsp::toNormalizedFilePath(file)));
    });
    restartShakeSession(*state, VFSUnmodified{}, "edit", {});
  }

  // Returns a copy of the messages of type M logged so far, in order of arrival, so a test can
  // poll it while sessions go on logging.
  template <class M> std::vector<std::pair<vesk::plugin::Priority, M>> logged() {
    std::lock_guard l(logMutex);
    std::vector<std::pair<vesk::plugin::Priority, M>> out;
    for (const auto& e : logs)
      if (auto* m = std::get_if<M>(&e.log)) out.emplace_back(e.priority, *m);
    return out;
  }

  World world;
  std::mutex logMutex;
  std::vector<Logged> logs;
  // Declared last and so destroyed first: the rules and the recorder inside the service refer to
  // world, logMutex and logs, which must outlive it.
  std::unique_ptr<IdeState> state;
};

TEST_F(ShakeServiceTest, EarlyCutoffAcrossRestarts) {
  // Length is 3, so Double gives 6.
  edit("/p/A.hs", "abc");
  EXPECT_EQ(ask(Double{}, "/p/A.hs"), 6);
  EXPECT_EQ(world.doubleRuns, 1);

  // Same length: Length reruns with equal bytes, so Double is not rerun.
  edit("/p/A.hs", "xyz");
  EXPECT_EQ(ask(Double{}, "/p/A.hs"), 6);
  EXPECT_EQ(world.sourceRuns, 2);
  EXPECT_EQ(world.lengthRuns, 2);
  EXPECT_EQ(world.doubleRuns, 1);

  // Now the length bytes change from "3" to "4", so the cutoff does not hold and Double runs a
  // second time, giving 8.
  edit("/p/A.hs", "abcd");
  EXPECT_EQ(ask(Double{}, "/p/A.hs"), 8);
  EXPECT_EQ(world.doubleRuns, 2);
  // Every run took its key out of the dirty set.
  EXPECT_TRUE(state->shakeExtras->dirtyKeys.read().empty());

  // Nothing dirty: nothing reruns.
  restartShakeSession(*state, VFSUnmodified{}, "nothing", {});
  EXPECT_EQ(ask(Double{}, "/p/A.hs"), 8);
  // Still one run for each of the three edits; the restart alone added none.
  EXPECT_EQ(world.sourceRuns, 3);
}

TEST_F(ShakeServiceTest, RestartDuringSlowRuleCancelsItAndActionIsAnsweredLater) {
  // ask blocks until Slow is answered, so it needs a thread of its own while the test restarts the
  // session.
  auto answer = std::async(std::launch::async, [&] { return ask(Slow{}, "/p/S.hs"); });
  // Without this wait the restart could come before the rule has started, and there would be
  // nothing to cancel.
  ASSERT_TRUE(eventually([&] { return world.slowStarts == 1; }));

  vesk::graph::Key dirty = Types::toKey(Source{}, lsp::toNormalizedFilePath("/p/S.hs"));
  state->shakeExtras->dirtyKeys.with([&](auto& ks) { ks.insert(dirty); });
  restartShakeSession(*state, VFSUnmodified{}, "edit", {});
  // Read without polling: the restart must not return before the old session's rule has stopped.
  EXPECT_EQ(world.slowCancelled, 1);

  auto restarts = logged<LogBuildSessionRestart>();
  // The session started in SetUp is not logged as a restart, so the edit's is the only one.
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0].second.reason, "edit");
  EXPECT_TRUE(restarts[0].second.keys.contains(dirty));
  // The unanswered action is handed over to the new session, which is why its caller need not ask
  // again.
  ASSERT_EQ(restarts[0].second.actions.size(), 1u);
  EXPECT_EQ(restarts[0].second.actions[0].actionName, "ask");
  // The cancelled session logged its end, cancelled, at Debug.
  ASSERT_TRUE(eventually([&] { return !logged<LogBuildSessionFinish>().empty(); }));
  EXPECT_EQ(logged<LogBuildSessionFinish>()[0].first, vesk::plugin::Priority::Debug);

  // The new session runs the action again and the caller gets its answer.
  ASSERT_TRUE(eventually([&] { return world.slowStarts == 2; }));
  {
    // Released only after the second start, so the answer must come from the new session's run.
    std::lock_guard l(world.mutex);
    world.releaseSlow = true;
  }
  world.cv.notify_all();
  EXPECT_EQ(answer.get(), 7);
  ASSERT_TRUE(eventually([&] { return !logged<LogDelayedAction>().empty(); }));
  EXPECT_EQ(logged<LogDelayedAction>()[0].second.action.actionName, "ask");
  // A restart carries unfinished actions over, as it did with this one, so an answered action must
  // be gone from the queue or it would run again.
  EXPECT_TRUE(state->shakeExtras->actionQueue.peekInProgress().empty());
}

TEST_F(ShakeServiceTest, ThrowingRuleBecomesOneDiagnosticDependantsAddNone) {
  EXPECT_EQ(ask(NeedsBoom{}, "/p/B.hs"), std::nullopt);

  auto boom = readValue(*state->shakeExtras, Boom{}, lsp::toNormalizedFilePath("/p/B.hs"));
  ASSERT_TRUE(boom);
  // Failed and not Stale, because this key has had no earlier good value to fall back on.
  EXPECT_TRUE(std::holds_alternative<Types::Failed>(boom->first));
  ASSERT_EQ(boom->second.size(), 1u);
  EXPECT_NE(boom->second[0].diagnostic.message.find("boom"), std::string::npos);
  EXPECT_EQ(boom->second[0].diagnostic.severity, lsp::DiagnosticSeverity::Error);

  auto needs = readValue(*state->shakeExtras, NeedsBoom{}, lsp::toNormalizedFilePath("/p/B.hs"));
  ASSERT_TRUE(needs);
  EXPECT_TRUE(needs->second.empty()); // BadDependency adds nothing

  // Two rules failed for the file, yet the user sees a single entry, the one from the rule that
  // threw.
  auto shown = getDiagnostics(*state);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].file.path, "/p/B.hs");
  // No client: the changed list goes to the log at Info.
  auto published = logged<LogDiagsDiffButNoLspEnv>();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, vesk::plugin::Priority::Info);
}

TEST_F(ShakeServiceTest, FailureKeepsLastGoodValueAsStale) {
  EXPECT_EQ(ask(Flaky{}, "/p/F.hs"), 5);
  {
    std::lock_guard l(world.mutex);
    world.flakyFails = true;
  }
  auto key = Types::toKey(Flaky{}, lsp::toNormalizedFilePath("/p/F.hs"));
  // Setting flakyFails does not by itself invalidate anything. The key has to be marked dirty and
  // the session restarted, or the stored 5 would be answered again.
  auto rerun = [&] {
    state->shakeExtras->dirtyKeys.with([&](auto& ks) { ks.insert(key); });
    restartShakeSession(*state, VFSUnmodified{}, "again", {});
    return ask(Flaky{}, "/p/F.hs");
  };
  EXPECT_EQ(rerun(), std::nullopt); // use never offers a stale value
  auto stored = readValue(*state->shakeExtras, Flaky{}, lsp::toNormalizedFilePath("/p/F.hs"));
  ASSERT_TRUE(stored);
  auto* stale = std::get_if<Types::Stale<int>>(&stored->first);
  ASSERT_NE(stale, nullptr);
  EXPECT_EQ(stale->payload, 5);
  // A second failure in a row starts from a stale entry instead of a good one, and must still give
  // no value.
  EXPECT_EQ(rerun(), std::nullopt);
  // One good run and two failed ones; neither failure was answered from the store without running
  // the rule.
  EXPECT_EQ(world.flakyRuns, 3);
}

TEST_F(ShakeServiceTest, ActionErrorsReachTheCallerAndTheSessionGoesOn) {
  // The return type is spelled out because the body only throws and would otherwise be deduced as
  // void. Through runAction the exception becomes the caller's failure and does not end the
  // session, unlike the action passed straight to a restart in the next test.
  auto r = Service::runAction<int>(
      "fails", *state, [](Action&) -> int { throw std::runtime_error("no such thing"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().message, "no such thing");
  auto ok = Service::runAction<int>("works", *state, [](Action&) { return 3; });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 3);
}

TEST_F(ShakeServiceTest, FailedSessionIsLoggedAsErrorAndReplaced) {
  // An action handed to a restart directly ends the run when it throws.
  Types::DelayedAction<> bad{Types::newUniqueID(), "bad", vesk::plugin::Priority::Debug,
                             [](Action&) { throw std::runtime_error("broken"); }};
  restartShakeSession(*state, VFSUnmodified{}, "bad action", {bad});
  ASSERT_TRUE(eventually([&] {
    for (const auto& [p, m] : logged<LogBuildSessionFinish>())
      if (p == vesk::plugin::Priority::Error) return true;
    return false;
  }));
  // A new session serves callers without any edit.
  auto ok = Service::runAction<int>("after", *state, [](Action&) { return 4; });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 4);
  // The replacement is recognised by its own restart reason, which differs from the "bad action"
  // given above.
  ASSERT_TRUE(eventually([&] {
    for (const auto& [_, m] : logged<LogBuildSessionRestart>())
      if (m.reason == "build session failed") return true;
    return false;
  }));
}

// releaseSlow stays false throughout, so no waiter can get a value and each must be answered with
// a failure.
TEST_F(ShakeServiceTest, ShutdownAnswersEveryWaiterAndStartsNothing) {
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.push_back(std::async(std::launch::async, [&] {
      auto r = Service::runAction<std::optional<int>>("slow", *state, [](Action& a) {
        return use(a, Slow{}, lsp::toNormalizedFilePath("/p/S.hs"));
      });
      return r.ok();
    }));
  // At least one start is enough: the four actions ask for the same key, so they need not cause
  // four runs.
  ASSERT_TRUE(eventually([&] { return world.slowStarts >= 1; }));
  Service::shutdown(*state);
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(w.get());
  }
  // Restarts after shutdown start nothing; late callers are answered at once.
  restartShakeSession(*state, VFSUnmodified{}, "late", {});
  auto late = Service::runAction<int>("late", *state, [](Action&) { return 1; });
  EXPECT_FALSE(late.ok());
  // Holds for the whole test: neither the first session nor the refused "late" restart logs one.
  EXPECT_TRUE(logged<LogBuildSessionRestart>().empty());
}

TEST_F(ShakeServiceTest, AProfileThatCannotBeWrittenIsLogged) {
  // The old service goes first; the assignment in open would otherwise destroy it only after the
  // new one had been built.
  state.reset();
  Types::IdeOptions options = Types::defaultIdeOptions(nullptr);
  const std::string missing = "/nonexistent-tessel-profiles";
  options.optShakeProfiling = missing;
  open(true, options);
  edit("/p/A.hs", "abc");
  ASSERT_TRUE(eventually([&] { return !logged<LogProfileNotWritten>().empty(); }));
  auto [priority, log] = logged<LogProfileNotWritten>().front();
  EXPECT_EQ(priority, vesk::plugin::Priority::Warning);
  // A prefix test: searching backwards from position 0 can match only at 0. The file name starts
  // with "ide-", as profileFileName builds it.
  EXPECT_EQ(log.path.rfind(missing + "/ide-", 0), 0u) << log.path;
  EXPECT_FALSE(log.error.empty());
  // A failed write must not create the directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ShakeServiceTest, CancelledCallerWithdrawsItsQueuedAction) {
  // No session yet: the action stays queued while its caller gives up.
  state.reset();
  open(false);
  // Atomic because a session would set it from another thread if the action ran after all.
  std::atomic<bool> ran{false};
  std::stop_source caller;
  // Stopped before the call, so the caller gives up without depending on timing.
  caller.request_stop();
  auto r = Service::runAction<int>(
      "withdrawn", *state,
      [&](Action&) {
        ran = true;
        return 1;
      },
      caller.get_token());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.failure().message, "withdrawn was cancelled");
  shakeSessionInit(*state);
  // This action proves that the session started late does run queued work, so the unset flag below
  // is not due to an idle service.
  auto after = Service::runAction<int>("after", *state, [](Action&) { return 2; });
  EXPECT_TRUE(after.ok());
  EXPECT_FALSE(ran);
}

// Stored bytes carry a leading tag, 'r' for a result and 's' for a stale value, and the rest is
// compared by the check. Against "rx", a result "x" has the same tag and bytes and counts as
// unchanged; "ry" differs in its bytes and "sx" in its tag. A value without cutoff bytes counts as
// changed, and so does any result whose old bytes are absent or empty.
TEST(ShakeCutoff, ChangeStateTable) {
  using vesk::graph::RunChanged;
  auto eq = [](const std::string& a, const std::string& b) { return a == b; };
  struct Case {
    Types::ShakeValue now;
    std::optional<std::string> old;
    RunChanged expected;
  };
  std::vector<Case> cases = {
      {Types::ShakeNoCutoff{}, std::string("rx"), RunChanged::ChangedRecomputeDiff},
      {Types::ShakeResult{"x"}, std::nullopt, RunChanged::ChangedRecomputeDiff},
      {Types::ShakeResult{"x"}, std::string(""), RunChanged::ChangedRecomputeDiff},
      {Types::ShakeResult{"x"}, std::string("rx"), RunChanged::ChangedRecomputeSame},
      {Types::ShakeResult{"x"}, std::string("ry"), RunChanged::ChangedRecomputeDiff},
      {Types::ShakeResult{"x"}, std::string("sx"), RunChanged::ChangedRecomputeDiff},
      {Types::ShakeStale{"x"}, std::string("sx"), RunChanged::ChangedRecomputeSame},
      {Types::ShakeStale{"x"}, std::string("rx"), RunChanged::ChangedRecomputeDiff},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cutoffChange(c.now, c.old, eq), c.expected)
        << Types::showShakeValue(c.now) << " vs " << c.old.value_or("<none>");
  // An unknown tag is an error, not merely a difference.
  EXPECT_THROW(cutoffChange(Types::ShakeResult{"x"}, std::string("qx"), eq), std::logic_error);
  // A custom check sees the new bytes first.
  auto newFirst = [](const std::string& n, const std::string& o) {
    return n == "new" && o == "old";
  };
  // The tag is removed before the check, so it sees "new" and "old". With its arguments swapped it
  // would return false and the outcome would be a change.
  EXPECT_EQ(cutoffChange(Types::ShakeResult{"new"}, std::string("rold"), newFirst),
            RunChanged::ChangedRecomputeSame);
}

TEST(ShakeLog, RestartAndWatchdogTexts) {
  // The space at the end belongs to the text, and the duration is shown with two decimals, while
  // the watchdog message below uses one.
  EXPECT_EQ(renderLog(LogBuildSessionRestart{"edit", {}, {}, 0.5, std::nullopt}),
            "Restarting build session due to edit\nAction Queue: []\nKeys: []\n"
            "Aborting previous build session took 0.50s ");
  EXPECT_EQ(renderLog(LogBuildSessionRestartTakingTooLong{10.0}),
            "Build restart is taking too long (10.0 seconds)");
  EXPECT_EQ(renderLog(LogBuildSessionFinish{}), "Finished build session\n");
  EXPECT_EQ(showLog(LogCreateHieDbExportsMapFinish{-3}), "LogCreateHieDbExportsMapFinish (-3)");
}

TEST(ShakeOpen, ProfileNamesAndGlobals) {
  // 1970 has 365 days, so 366 days and 5 hours after the epoch is 2 January 1971, 05:00 UTC. The
  // expected names hold that hour, so they must not depend on the local time zone.
  auto t = std::chrono::system_clock::from_time_t(0) + std::chrono::hours(24 * 366 + 5);
  EXPECT_EQ(profileFileName(t, 1), "ide-19710102-050000-00001.html");
  EXPECT_EQ(profileFileName(t, 10), "ide-19710102-050000-00010.html");
  // The counter is padded to five digits, and a longer one keeps its last five: 123456 becomes
  // 23456.
  EXPECT_EQ(profileFileName(t, 123456), "ide-19710102-050000-23456.html");

  ShakeExtras extras;
  ASSERT_TRUE(addIdeGlobalExtras(extras, GlobalIdeOptions{Types::defaultIdeOptions(nullptr)}));
  // Entries are told apart by type, not by content, so a second GlobalIdeOptions is refused even
  // though its value differs.
  auto second = addIdeGlobalExtras(extras, GlobalIdeOptions{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "Internal error, addIdeGlobalExtras, got the same type twice for GlobalIdeOptions");
  EXPECT_EQ(getIdeGlobalExtras<int>(extras).error().message,
            "Internal error, getIdeGlobalExtras, no entry for int");
}

} // namespace
