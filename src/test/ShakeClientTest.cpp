// The build service against a real client connection over pipes: what the
// client is sent (diagnostics, progress, collected keys), when, and how
// often; stale reads through document edits; bounded position mappings.
#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/PluginUtils.hpp"
#include "Ruvudizaraz/ODU/Core/ProgressReporting.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/Core/UseStale.hpp"
#include "Ruvudizaraz/ODU/LSP/Client.hpp"
#include "lsp/Framing.hpp"
#include "lsp/Transport.hpp"
#include "lsp/test/LspTestClient.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Core::Shake;
namespace Service = Ruvudizaraz::ODU::Core::Service;
using lsp::Json;
using vesk::graph::Action;

namespace {
struct Checked {
  friend bool operator==(const Checked&, const Checked&) = default;
  std::string show() const { return "Checked"; }
};
struct Leaf {
  friend bool operator==(const Leaf&, const Leaf&) = default;
  std::string show() const { return "Leaf"; }
};
} // namespace
template <> struct std::hash<Checked> {
  std::size_t operator()(const Checked&) const { return 11; }
};
template <> struct std::hash<Leaf> {
  std::size_t operator()(const Leaf&) const { return 12; }
};
template <> struct Ruvudizaraz::ODU::Core::RuleResult<Checked> { using type = int; };
template <> struct Ruvudizaraz::ODU::Core::RuleResult<Leaf> { using type = int; };

namespace {

using Clock = std::chrono::steady_clock;

// The client side of a server running on its own thread.
// A protocol server on its own thread behind the shared pipe client,
// initialised without capabilities.
struct Connection {
  std::promise<lsp::LspEnv> envPromise;
  std::unique_ptr<tessel_test::LspTestClient> client;
  std::optional<lsp::LspEnv> env;

  Connection() {
    client = std::make_unique<tessel_test::LspTestClient>([this](int in, int out,
                                                                 std::stop_token st) {
      lsp::ServerDefinition def;
      def.doInitialize = [this](const lsp::LspEnv& e,
                                const lsp::InitializeParams&) -> std::optional<lsp::ResponseError> {
        envPromise.set_value(e);
        return std::nullopt;
      };
      lsp::runServer(in, out, nullptr, std::move(def), st);
    });
    client->request(
        0, "initialize",
        {{"processId", nullptr}, {"rootUri", "file:///p"}, {"capabilities", Json::object()}});
    Json r = client->next();
    EXPECT_EQ(r["id"], 0) << r.dump();
    client->notify("initialized", Json::object());
    env = envPromise.get_future().get();
  }
};

struct Fixture {
  std::mutex mutex;
  std::vector<std::string> errors;         // Checked reports these as diagnostics
  bool fails = false;                      // Checked gives no value
  std::int32_t bufferVersion = 1;          // the version of every open buffer
  std::vector<NormalizedFilePath> buffers; // the files open in the editor
  std::atomic<int> checkedRuns{0};
  bool held = false; // Checked waits (cancellably) until released
  std::condition_variable_any released;

  lsp::VFS vfs() {
    std::lock_guard l(mutex);
    auto map = std::make_shared<lsp::VFS::Map>();
    for (const auto& f : buffers)
      (*map)[f.uri] = lsp::VirtualFile{bufferVersion, lsp::Rope(""), "haskell"};
    return lsp::VFS(map);
  }
};

std::unique_ptr<IdeState> openIde(Fixture& fx, std::optional<lsp::LspEnv> env, bool testing) {
  Recorder none;
  vesk::graph::Rules rules;
  rules += define<Checked>(none, [&fx](Action& a, const Checked&, const NormalizedFilePath& f) {
    ++fx.checkedRuns;
    std::unique_lock l(fx.mutex);
    if (!fx.released.wait(l, a.stopToken(), [&] { return !fx.held; }))
      throw vesk::graph::Cancelled();
    IdeResult<int> r;
    for (const auto& e : fx.errors)
      r.diagnostics.push_back(Types::ideErrorText(f, e));
    if (!fx.fails) r.value = fx.bufferVersion;
    return r;
  });
  rules += define<Leaf>(none, [](Action&, const Leaf&, const NormalizedFilePath& f) {
    return IdeResult<int>{{}, static_cast<int>(f.path.size())};
  });
  Types::IdeOptions options = Types::defaultIdeOptions(nullptr);
  options.optTesting = Types::IdeTesting{testing};
  auto ide = Service::initialise(
      vesk::plugin::Recorder<Service::Log>(), vesk::plugin::Config{}, IdePlugins{}, rules,
      env ? LSP::lspClient(*env) : nullptr, vesk::plugin::noLogging(),
      Core::newAsyncDebouncer<lsp::NormalizedUri>([](const std::string&) {}), options, nullptr,
      std::make_shared<IndexQueue>(), Types::emptyMonitoring());
  EXPECT_TRUE(ide);
  auto state = std::move(ide).value();
  EXPECT_TRUE(Core::IdeConfiguration::registerIdeConfiguration(
                  *state->shakeExtras, Core::IdeConfiguration::IdeConfiguration{})
                  .ok());
  shakeSessionInit(*state);
  // The versions come from the editor's buffers, as the file store reads them.
  state->shakeExtras->restartShakeSession(VFSModified{fx.vfs()}, "buffers", {});
  return state;
}

void rerun(IdeState& ide, const vesk::graph::Key& k, Fixture& fx) {
  ide.shakeExtras->dirtyKeys.with([&](vesk::graph::KeySet& ks) { ks.insert(k); });
  ide.shakeExtras->restartShakeSession(VFSModified{fx.vfs()}, "test", {});
}

template <class F> auto act(IdeState& ide, F f) {
  using T = decltype(f(std::declval<Action&>()));
  auto r = Service::runAction<T>("test", ide, std::function<T(Action&)>(f));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.failure().message);
  return std::move(r.value());
}

TEST(ShakeClient, DiagnosticsArePublishedOnChangeOnlyAndClearedAfterTheDelay) {
  Connection c;
  Fixture fx;
  fx.errors = {"first"};
  auto file = lsp::toNormalizedFilePath("/p/A.hs");
  fx.buffers = {file};
  auto ide = openIde(fx, c.env, false);
  auto key = Types::toKey(Checked{}, file);

  act(*ide, [&](Action& a) { return use(a, Checked{}, file); });
  Json m = c.client->next();
  ASSERT_EQ(m["method"], "textDocument/publishDiagnostics") << m.dump();
  EXPECT_EQ(m["params"]["diagnostics"].size(), 1u);
  EXPECT_EQ(m["params"]["diagnostics"][0]["message"], "first");
  EXPECT_EQ(m["params"]["version"], 1);

  // The same diagnostics again: nothing is sent.
  rerun(*ide, key, fx);
  act(*ide, [&](Action& a) { return use(a, Checked{}, file); });
  EXPECT_EQ(fx.checkedRuns, 2);
  EXPECT_TRUE(c.client->next(300).is_null());

  // Cleared: sent once, after the delay.
  {
    std::lock_guard l(fx.mutex);
    fx.errors.clear();
  }
  rerun(*ide, key, fx);
  auto t0 = Clock::now();
  act(*ide, [&](Action& a) { return use(a, Checked{}, file); });
  m = c.client->next();
  auto waited = Clock::now() - t0;
  ASSERT_EQ(m["method"], "textDocument/publishDiagnostics");
  EXPECT_TRUE(m["params"]["diagnostics"].empty());
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_TRUE(c.client->next(300).is_null());

  // A deleted file leaves the stores, and the client is told to clear it.
  {
    std::lock_guard l(fx.mutex);
    fx.errors = {"gone"};
  }
  rerun(*ide, key, fx);
  act(*ide, [&](Action& a) { return use(a, Checked{}, file); });
  EXPECT_EQ(c.client->next()["params"]["diagnostics"].size(), 1u);
  forgetFileDiagnostics(Recorder(), *ide->shakeExtras, file);
  m = c.client->next();
  ASSERT_EQ(m["method"], "textDocument/publishDiagnostics");
  EXPECT_TRUE(m["params"]["diagnostics"].empty());
  EXPECT_TRUE(getDiagnostics(*ide).empty());
  EXPECT_TRUE(ide->shakeExtras->diagnostics.with([](const auto& s) { return s.empty(); }));

  // New errors for the file go out at once, once.
  {
    std::lock_guard l(fx.mutex);
    fx.errors = {"second"};
  }
  rerun(*ide, key, fx);
  act(*ide, [&](Action& a) { return use(a, Checked{}, file); });
  m = c.client->next();
  EXPECT_EQ(m["params"]["diagnostics"][0]["message"], "second");
  EXPECT_TRUE(c.client->next(300).is_null());
  shakeShut(*ide);
}

TEST(ShakeClient, HiddenDiagnosticsAreStoredMarkedAndNeverPublished) {
  Connection c;
  Fixture fx;
  auto ide = openIde(fx, c.env, true);
  auto file = lsp::toNormalizedFilePath("/p/H.hs");
  lsp::Diagnostic d;
  d.message = "quiet";
  updateFileDiagnostics(Recorder(), file, std::nullopt, vesk::graph::newKey(Checked{}),
                        *ide->shakeExtras, {{Types::ShowDiagnostic::HideDiag, d}});
  auto hidden = getHiddenDiagnostics(*ide);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].visibility, Types::ShowDiagnostic::HideDiag);
  // Testing mode names the producing key as related information.
  ASSERT_TRUE(hidden[0].diagnostic.relatedInformation);
  EXPECT_EQ((*hidden[0].diagnostic.relatedInformation)[0].message, "Checked");
  EXPECT_TRUE(getDiagnostics(*ide).empty());
  EXPECT_TRUE(c.client->next(300).is_null()); // an empty shown list, unchanged: nothing sent
  shakeShut(*ide);
}

TEST(ShakeClient, ProgressBeginReportEnd) {
  Connection c;
  std::function<Core::ProgressCounts()> counts;
  auto progress = Core::delayedProgressReporting(
      0.0, 0.02, LSP::lspClient(*c.env), [] { return Types::ProgressReportingStyle::Percentage; },
      &counts);
  auto kick = std::async(std::launch::async, [&] { progress.progressUpdate(Core::KickStarted{}); });
  Json create = c.client->next();
  ASSERT_EQ(create["method"], "window/workDoneProgress/create") << create.dump();
  Json token = create["params"]["token"];
  c.client->respond(create["id"], nullptr);
  kick.get();
  Json begin = c.client->next();
  ASSERT_EQ(begin["method"], "$/progress");
  EXPECT_EQ(begin["params"]["token"], token);
  EXPECT_EQ(begin["params"]["value"]["kind"], "begin");
  EXPECT_EQ(begin["params"]["value"]["title"], "Processing");

  auto file = lsp::toNormalizedFilePath("/p/P.hs");
  std::promise<void> release;
  auto work = std::async(std::launch::async,
                         [&] { progress.inProgress(file, [&] { release.get_future().wait(); }); });
  ASSERT_TRUE([&] {
    for (int i = 0; i < 1000; ++i) {
      if (counts().todo == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }());
  EXPECT_EQ(counts().done, 0);
  EXPECT_TRUE(c.client->next(200).is_null()); // 0 % was the starting point: no report
  release.set_value();
  work.get();
  Json report = c.client->next();
  EXPECT_EQ(report["params"]["value"]["kind"], "report");
  EXPECT_EQ(report["params"]["value"]["percentage"], 100);
  EXPECT_FALSE(report["params"]["value"].contains("message"));

  progress.progressUpdate(Core::KickCompleted{});
  Json end = c.client->next();
  EXPECT_EQ(end["params"]["value"]["kind"], "end");
  EXPECT_EQ(end["params"]["token"], token);

  // A new kick gets a new token; stopping a running reporter ends it for good.
  kick = std::async(std::launch::async, [&] { progress.progressUpdate(Core::KickStarted{}); });
  create = c.client->next();
  ASSERT_EQ(create["method"], "window/workDoneProgress/create");
  EXPECT_NE(create["params"]["token"], token);
  c.client->respond(create["id"], nullptr);
  kick.get();
  EXPECT_EQ(c.client->next()["params"]["value"]["kind"], "begin");
  progress.progressStop();
  EXPECT_EQ(c.client->next()["params"]["value"]["kind"], "end");
  progress.progressUpdate(Core::KickStarted{});
  EXPECT_TRUE(c.client->next(200).is_null());
}

// A kick cancelled during the start delay (its session restarted) ends the
// delay at once and asks the client for nothing; the next kick reports.
TEST(ShakeClient, ProgressOfAKickCancelledInItsDelayShowsNothing) {
  Connection c;
  auto progress = Core::delayedProgressReporting(
      5.0, 0.02, LSP::lspClient(*c.env), [] { return Types::ProgressReportingStyle::Explicit; });
  std::stop_source restart;
  auto t0 = std::chrono::steady_clock::now();
  auto kick = std::async(std::launch::async,
                         [&] { progress.progressUpdate(Core::KickStarted{restart.get_token()}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  restart.request_stop();
  kick.get();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  progress.progressUpdate(Core::KickCompleted{});
  EXPECT_TRUE(c.client->next(300).is_null());
}

TEST(ShakeProgress, ReportsByStyleAndNoneWithoutWork) {
  using S = Types::ProgressReportingStyle;
  struct Case {
    S style;
    Core::ProgressCounts counts;
    std::uint64_t last;
    std::optional<std::string> message;
    std::optional<lsp::UInt> percentage;
    bool sent;
  };
  std::vector<Case> cases = {
      {S::Explicit, {10, 3}, 0, "3/10", std::nullopt, true},
      {S::Percentage, {3, 1}, 0, std::nullopt, 33, true},
      {S::Percentage, {3, 1}, 33, std::nullopt, std::nullopt, false}, // unchanged
      {S::Percentage, {0, 0}, 50, std::nullopt, std::nullopt, false}, // no work: no division
  };
  for (const auto& c : cases) {
    std::uint64_t last = c.last;
    auto r = Core::progressReportFor(c.style, c.counts, last);
    ASSERT_EQ(r.has_value(), c.sent);
    if (!r) continue;
    EXPECT_EQ(r->message, c.message);
    EXPECT_EQ(r->percentage, c.percentage);
  }
  std::uint64_t last = 50;
  Core::progressReportFor(S::Percentage, {0, 0}, last);
  EXPECT_EQ(last, 0u);
}

lsp::Position pos(lsp::UInt line, lsp::UInt ch) {
  return lsp::Position{line, ch};
}

Core::ContentChange insertLineAtTop() {
  return Core::PartialContentChange{lsp::Range{pos(0, 0), pos(0, 0)}, std::nullopt, "new line\n"};
}

TEST(ShakeClient, StaleReadIsMappedThroughTwoEdits) {
  Connection c;
  Fixture fx;
  auto file = lsp::toNormalizedFilePath("/p/S.hs");
  fx.buffers = {file};
  auto ide = openIde(fx, c.env, false);
  ShakeExtras& extras = *ide->shakeExtras;
  updatePositionMapping(extras, file.uri, 1, {}, "");
  EXPECT_EQ(act(*ide, [&](Action& a) { return use(a, Checked{}, file); }), 1);

  // Two edits; the rule now fails, so only the version-1 value is known.
  updatePositionMapping(extras, file.uri, 2, {insertLineAtTop()}, "");
  updatePositionMapping(extras, file.uri, 3, {insertLineAtTop()}, "");
  {
    std::lock_guard l(fx.mutex);
    fx.fails = true;
    fx.bufferVersion = 3;
  }
  rerun(*ide, Types::toKey(Checked{}, file), fx);
  auto stale = act(*ide, [&](Action& a) { return useWithStale(a, Checked{}, file); });
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->first, 1);
  EXPECT_EQ(toCurrentPosition(stale->second, pos(0, 4)), pos(2, 4));
  EXPECT_EQ(act(*ide, [&](Action& a) { return use(a, Checked{}, file); }), std::nullopt);

  // Outside the graph: answered at once from the store, the same mapping.
  auto fast = useWithStaleFast(extras, Checked{}, file);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->first, 1);
  EXPECT_EQ(toCurrentPosition(fast->second, pos(5, 0)), pos(7, 0));
  auto e = Core::PluginUtils::toCurrentRangeE(fast->second, lsp::Range{pos(0, 0), pos(0, 1)});
  ASSERT_TRUE(std::holds_alternative<lsp::Range>(e));
  EXPECT_EQ(std::get<lsp::Range>(e).start, pos(2, 0));
  // The same answer with its age tracked: ranges and compiler spans of the
  // stale text move to the current one (two lines down) and back; the
  // value's text form and JSON are its own.
  namespace US = Core::UseStale;
  ghc::Interner interner;
  struct Moved {
    std::optional<lsp::Range> range, back;
    std::optional<ghc::RealSrcSpan> span, spanBack, replaced;
    std::string text, json;
    std::vector<int> list;
    int folded = 0;
  };
  auto moved = act(*ide, [&](Action& a) {
    struct ThisResult {};
    Moved m;
    auto t = US::useWithStale<ThisResult>(a, Checked{}, file);
    if (!t) return m;
    auto range =
        US::mapAgeTo(t->map, US::unsafeCopyAge(t->value, lsp::Range{pos(1, 0), pos(1, 2)}));
    if (range) {
      m.range = range->unTrack;
      if (auto back = US::mapAgeFrom(t->map, *range)) m.back = back->unTrack;
    }
    ghc::SourceLines old("f x = x\nabc\n"), now("new line\nnew line\nf x = x\nabc\n");
    ghc::RealSrcSpan s{interner.intern(file.path), 2, 1, 2, 4};
    US::SpanTexts forward{interner, &old, &now};
    if (auto span = US::mapAgeTo(t->map, US::unsafeCopyAge(t->value, s), forward)) {
      m.span = span->unTrack;
      US::SpanTexts backward{interner, &now, &old};
      if (auto back = US::mapAgeFrom(t->map, *span, backward)) m.spanBack = back->unTrack;
    }
    // The current text's first line was inserted: no stale span maps to it.
    ghc::RealSrcSpan inserted{interner.intern(file.path), 1, 2, 1, 5};
    if (auto r = US::mapAgeFrom(t->map, US::unsafeMkCurrent(inserted), US::SpanTexts{interner}))
      m.replaced = r->unTrack;
    std::ostringstream text;
    text << t->value;
    m.text = text.str();
    m.json = nlohmann::json(t->value).dump();
    m.list = t->value.toList();
    m.folded = t->fmap([](int v) {
                  return v * 10;
                }).value.foldr([](int v, int acc) { return v + acc; }, 7);
    return m;
  });
  EXPECT_EQ(moved.range, (lsp::Range{pos(3, 0), pos(3, 2)}));
  EXPECT_EQ(moved.back, (lsp::Range{pos(1, 0), pos(1, 2)}));
  EXPECT_EQ(moved.span, (ghc::RealSrcSpan{interner.intern(file.path), 4, 1, 4, 4}));
  EXPECT_EQ(moved.spanBack, (ghc::RealSrcSpan{interner.intern(file.path), 2, 1, 2, 4}));
  EXPECT_EQ(moved.replaced, std::nullopt);
  EXPECT_EQ(moved.text, "1");
  EXPECT_EQ(moved.json, "1");
  EXPECT_EQ(moved.list, std::vector<int>{1});
  EXPECT_EQ(moved.folded, 17);
  US::Tracked<US::Current, int> parsed =
      nlohmann::json::parse("5").get<US::Tracked<US::Current, int>>();
  EXPECT_EQ(parsed.unTrack, 5);
  shakeShut(*ide);
}

TEST(ShakeClient, StaleFastReadsShareOneQueuedUseAcrossRestarts) {
  Fixture fx;
  auto file = lsp::toNormalizedFilePath("/p/Q.hs");
  fx.buffers = {file};
  auto ide = openIde(fx, std::nullopt, false);
  ShakeExtras& extras = *ide->shakeExtras;
  updatePositionMapping(extras, file.uri, 1, {}, "");
  EXPECT_EQ(act(*ide, [&](Action& a) { return use(a, Checked{}, file); }), 1);
  updatePositionMapping(extras, file.uri, 2, {insertLineAtTop()}, "");
  {
    std::lock_guard l(fx.mutex);
    fx.held = true;
    fx.bufferVersion = 2;
  }
  // As in an editor: each read follows an edit that restarts the build,
  // while the rebuild cannot finish. Each answer is the stored value at
  // once, and one use of the key stays queued, not one per read.
  for (int i = 0; i < 10; ++i) {
    rerun(*ide, Types::toKey(Checked{}, file), fx);
    auto fast = useWithStaleFast(extras, Checked{}, file);
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->first, 1);
  }
  EXPECT_EQ(extras.actionQueue.countQueue(), 1u);

  {
    std::lock_guard l(fx.mutex);
    fx.held = false;
  }
  fx.released.notify_all();
  ASSERT_TRUE(extras.actionQueue.waitEmpty({}));
  // Done, the use is no longer pending: the next read queues another.
  auto fresh = useWithStaleFast(extras, Checked{}, file);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->first, 2);
  ASSERT_TRUE(extras.actionQueue.waitEmpty({}));
  shakeShut(*ide);
}

TEST(ShakeMappings, VersionsBoundedByTheOldestStoredValueAndDroppedOnClose) {
  Fixture fx;
  auto file = lsp::toNormalizedFilePath("/p/M.hs");
  fx.buffers = {file};
  auto ide = openIde(fx, std::nullopt, false);
  ShakeExtras& extras = *ide->shakeExtras;
  for (int v = 1; v <= 50; ++v)
    updatePositionMapping(extras, file.uri, v, {insertLineAtTop()}, "");
  EXPECT_EQ(positionMappingVersions(extras, file.uri), 1u); // nothing needs older versions

  // A value computed at version 50 keeps the mappings from 50 on.
  {
    std::lock_guard l(fx.mutex);
    fx.bufferVersion = 50;
  }
  extras.restartShakeSession(VFSModified{fx.vfs()}, "version 50", {});
  act(*ide, [&](Action& a) { return use(a, Checked{}, file); });
  for (int v = 51; v <= 60; ++v)
    updatePositionMapping(extras, file.uri, v, {insertLineAtTop()}, "");
  EXPECT_EQ(positionMappingVersions(extras, file.uri), 11u);
  auto m = versionMapping(extras, file, Core::FileVersion{Core::VFSVersion{50}});
  ASSERT_TRUE(m);
  EXPECT_EQ(toCurrentPosition(*m, pos(0, 0)), pos(10, 0));
  // A pruned version has no mapping: a value stored for it is not shown
  // at positions of another text.
  EXPECT_FALSE(versionMapping(extras, file, Core::FileVersion{Core::VFSVersion{49}}));
  EXPECT_TRUE(versionMapping(extras, file, Core::FileVersion{Core::ModificationTime{1}}));

  closePositionMapping(extras, file.uri);
  EXPECT_EQ(positionMappingVersions(extras, file.uri), 0u);
  // A closed document's values stand where they were computed.
  auto closed = versionMapping(extras, file, Core::FileVersion{Core::VFSVersion{50}});
  ASSERT_TRUE(closed);
  EXPECT_EQ(toCurrentPosition(*closed, pos(3, 4)), pos(3, 4));
  shakeShut(*ide);
}

TEST(ShakeClient, DirtyKeysOlderThanTheLimitAreCollected) {
  Connection c;
  Fixture fx;
  auto ide = openIde(fx, c.env, true);
  auto a = lsp::toNormalizedFilePath("/p/a.hs"), b = lsp::toNormalizedFilePath("/p/b.hs");
  act(*ide, [&](Action& x) {
    uses(x, Leaf{}, {a, b});
    return use(x, Core::GetModificationTime_{false}, a).has_value();
  });
  // Leaf a and the modification time of a go dirty and are not asked again.
  auto leafA = Types::toKey(Leaf{}, a);
  auto timeA = Types::toKey(Core::GetModificationTime_{false}, a);
  ide->shakeExtras->dirtyKeys.with([&](auto& ks) {
    ks.insert(leafA);
    ks.insert(timeA);
  });
  // Restarted synchronously: an asked-for restart still to come would age
  // the keys between the reading and the collection.
  for (int i = 0; i < 3; ++i)
    restartShakeSession(*ide, VFSUnmodified{}, "age", {});
  auto ages = act(*ide, [&](Action& x) { return x.getDirtySet(); });
  int ageA = -1;
  for (const auto& [k, age] : ages)
    if (k == leafA) ageA = age;
  ASSERT_GT(ageA, 0);

  // A client's 64-bit limit is compared whole: truncated to int, these two
  // would become -1 and ageA - 1 and collect the key.
  for (std::int64_t limit :
       {std::numeric_limits<std::int64_t>::max(), (std::int64_t{1} << 32) + ageA - 1}) {
    auto none = act(*ide, [&](Action& x) {
      return garbageCollectDirtyKeysOlderThan(x, limit, vesk::plugin::CheckParents::CheckOnSave);
    });
    EXPECT_TRUE(none.empty()) << limit;
    EXPECT_EQ(c.client->next()["method"], "tessel/GC");
  }

  // A limit at the age keeps it; one below collects it.
  auto kept = act(*ide, [&](Action& x) {
    return garbageCollectDirtyKeysOlderThan(x, ageA, vesk::plugin::CheckParents::CheckOnSave);
  });
  EXPECT_TRUE(kept.empty());
  Json gc = c.client->next();
  ASSERT_EQ(gc["method"], "tessel/GC");
  EXPECT_TRUE(gc["params"].empty());

  auto collected = act(*ide, [&](Action& x) {
    return garbageCollectDirtyKeysOlderThan(x, ageA - 1, vesk::plugin::CheckParents::CheckOnSave);
  });
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0], leafA);
  gc = c.client->next();
  ASSERT_EQ(gc["method"], "tessel/GC");
  EXPECT_EQ(gc["params"], Json::array({"Leaf; /p/a.hs"}));
  EXPECT_FALSE(readValue(*ide->shakeExtras, Leaf{}, a));
  EXPECT_TRUE(readValue(*ide->shakeExtras, Leaf{}, b));
  EXPECT_TRUE(readValue(*ide->shakeExtras, Core::GetModificationTime_{false}, a)); // preserved
  shakeShut(*ide);
}

} // namespace
