/*
 * Runs traced actions and metric samples against real trace files in the temporary directory, then
 * reads the files back to check what was written. Tracing is one state for the whole process, so
 * each test that records calls startTracing, does its work, calls finishTracing and only then
 * parses the file. The events are regrouped into spans by id, which lets the checks look at names,
 * tags, events and endings instead of raw JSON. One test also covers the calls with tracing off,
 * and for that it must make them before its own start.
 */
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"

#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Monitoring/EKG.hpp"
#include "Ruvudizaraz/ODU/Monitoring/OpenTelemetry.hpp"
#include "Ruvudizaraz/ODU/Session/Cradle.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace Ruvudizaraz::ODU::Core::Tracing;
using nlohmann::json;
namespace fs = std::filesystem;
namespace Otel = Ruvudizaraz::ODU::Monitoring::OpenTelemetry;

namespace {

// One span put together again from the events that share its id. Tags and events keep the order in
// which they were written, so tests may check them by position.
struct Span {
  std::string name;
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::pair<std::string, std::string>> events;
  bool ended = false;
};

// Spans by id, from a finished trace file; fails the test on any event that
// does not belong to a begun span.
std::map<uint64_t, Span> readSpans(const json& trace) {
  std::map<uint64_t, Span> spans;
  for (const auto& e : trace) {
    std::string ph = e["ph"];
    // Only begin, end and instant events make up spans. Others, such as the counter samples with
    // phase "C", are passed over.
    if (ph != "b" && ph != "e" && ph != "n") continue;
    uint64_t id = e["id"];
    if (ph == "b") {
      // Has to come before the lookup on the next line, which would insert the id itself.
      EXPECT_EQ(spans.count(id), 0u) << "span id reused: " << id;
      spans[id].name = e["name"];
      continue;
    }
    EXPECT_EQ(spans.count(id), 1u) << "event outside a span: " << e.dump();
    // For an unknown id this creates an empty span, so reading goes on after the failed
    // expectation above.
    auto& s = spans[id];
    // Applies to end events as well, so ending a span twice is also reported.
    EXPECT_FALSE(s.ended) << "event after end: " << e.dump();
    if (ph == "e")
      s.ended = true;
    else if (e["name"] == "tag")
      s.tags.emplace_back(e["args"]["key"], e["args"]["value"]);
    else
      s.events.emplace_back(e["args"]["event"], e["args"]["value"]);
  }
  return spans;
}

// With several spans of the same name, the one with the lowest id is returned. The pointer leads
// into the map, which must outlive it.
const Span* named(const std::map<uint64_t, Span>& spans, const std::string& name) {
  for (const auto& [id, s] : spans)
    if (s.name == name) return &s;
  return nullptr;
}

TEST(Tracing, OffCostsNothingThenOnWritesBalancedSpans) {
  // Off: the action runs once, its setter does nothing, exceptions pass.
  int runs = 0;
  // The value 1 shows both that the action ran exactly once and that its result is handed back.
  EXPECT_EQ(withTrace("off",
                      [&](auto setTag) {
                        setTag("k", "v");
                        return ++runs;
                      }),
            1);
  EXPECT_THROW(withTrace("off", [](auto) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  // Id 0 marks a span that is not recorded; the same call with tracing on must give another id.
  EXPECT_EQ(otTracedHandler("Request", "m", [](SpanInFlight s) { return s.id; }), 0u);
  auto off = Otel::monitoring();
  off.registerGauge("g", [] { return int64_t{1}; });
  off.start()();

  // The process id keeps test runs at the same time from writing to one file.
  fs::path file =
      fs::temp_directory_path() / ("tessel-trace-" + std::to_string(getpid()) + ".json");
  ASSERT_TRUE(startTracing(file.string()));
  ASSERT_FALSE(startTracing(file.string() + ".second")); // only the first call counts

  std::vector<std::jthread> threads;
  // Four threads with 50 rounds each make 200 outer spans, each with another span nested inside.
  // Events of different threads mix in the file, so ids have to keep them apart.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        withTrace("outer " + std::to_string(t), [&](auto setTag) {
          setTag("i", std::to_string(i));
          withEventTrace("recordDirtyKeys", [](auto addEvent) { addEvent("dirty"); });
        });
    });
  // Destroying the jthreads joins them, so their spans have ended before the file is finished.
  threads.clear();

  // The message of 200000 bytes is meant to exceed the limit on error texts. The exception itself
  // must still reach the caller.
  EXPECT_THROW(withTrace("failing",
                         [](auto setTag) {
                           setTag("before", "1");
                           throw std::runtime_error(std::string(200000, 'e'));
                         }),
               std::runtime_error);
  withTrace("caf\xc3\xa9", [](auto setTag) { setTag("dash", "\xe2\x80\x93"); });
  // The second function turns a key into text for the span's tag, while the keys themselves are
  // returned to the caller.
  auto keys = otTracedGarbageCollection(
      "dirty GC",
      [] {
        return std::vector<std::string>{"A", "B"};
      },
      [](const std::string& k) { return k; });
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(otTracedProvider("tessel-hover-and-symbols", "textDocument/hover", [] { return 5; }),
            5);
  EXPECT_NE(otTracedHandler("Request", "text\"Document", [](SpanInFlight s) { return s.id; }), 0u);
  // The first function describes the action's result as text: the action returns 1, which gives
  // "ChangedRecomputeDiff". The action reports its diagnostics through a callable instead of a
  // ready text.
  otTracedAction(
      "TypeCheck", "/w/A.hs", "RunDependenciesChanged",
      [](int r) {
        return RunOutcomeText{"Success", r == 1 ? "ChangedRecomputeDiff" : "?"};
      },
      [](auto report) {
        report([] { return std::string("diags"); });
        return 1;
      });
  withTelemetryLogger([](vesk::plugin::Logger logger) {
    logger(vesk::plugin::Priority::Warning, std::string(70000, 'w'));
    return 0;
  });
  // Must come before the file is read, since the JSON has to be complete to parse.
  finishTracing();

  std::ifstream in(file);
  json trace = json::parse(in); // a truncated or malformed file throws here
  // Removed before the checks, so a failed assertion leaves no file behind.
  fs::remove(file);
  auto spans = readSpans(trace);
  for (const auto& [id, s] : spans)
    EXPECT_TRUE(s.ended) << "never ended: " << s.name;

  int outer = 0;
  for (const auto& [id, s] : spans)
    if (s.name.rfind("outer ", 0) == 0) ++outer;
  EXPECT_EQ(outer, 200);
  const Span* dirty = named(spans, "recordDirtyKeys");
  ASSERT_TRUE(dirty);
  // An event added with a value alone has an empty key.
  EXPECT_EQ(dirty->events, (std::vector<std::pair<std::string, std::string>>{{"", "dirty"}}));

  const Span* failing = named(spans, "failing");
  ASSERT_TRUE(failing);
  // The action's own tag comes first, then the two that the exception adds: the error mark and the
  // message, cut to its limit.
  ASSERT_EQ(failing->tags.size(), 3u);
  EXPECT_EQ(failing->tags[0], std::make_pair(std::string("before"), std::string("1")));
  EXPECT_EQ(failing->tags[1], std::make_pair(std::string("error"), std::string("true")));
  EXPECT_EQ(failing->tags[2].second.size(), kMaxErrorMessage);

  const Span* utf8 = named(spans, "caf\xc3\xa9");
  ASSERT_TRUE(utf8); // texts stay UTF-8
  EXPECT_EQ(utf8->tags[0].second, "\xe2\x80\x93");

  const Span* gc = named(spans, "dirty GC");
  ASSERT_TRUE(gc);
  // A line break follows each key, the last one included.
  EXPECT_EQ(gc->tags[0], std::make_pair(std::string("keys"), std::string("A\nB\n")));
  const Span* provider = named(spans, "textDocument/hover provider");
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->tags[0].second, "tessel-hover-and-symbols");
  // The method is quoted in the span's name and a quote inside it is escaped.
  const Span* handler = named(spans, "Request:\"text\\\"Document\"");
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->events[0].second, "Request:\"text\\\"Document\" received");
  const Span* rule = named(spans, "TypeCheck");
  ASSERT_TRUE(rule);
  std::vector<std::string> ruleTags;
  for (const auto& t : rule->tags)
    ruleTags.push_back(t.first + "=" + t.second);
  // The order follows the run: file and mode at the start, diagnostics while the action works, and
  // the outcome after it returns.
  EXPECT_EQ(ruleTags, (std::vector<std::string>{"File=/w/A.hs", "Mode=RunDependenciesChanged",
                                                "diagnostics=diags", "result=Success",
                                                "changed=ChangedRecomputeDiff"}));
  const Span* logger = named(spans, "Logger");
  ASSERT_TRUE(logger);
  // The priority serves as the event's key and the message, cut from 70000 bytes, as its value.
  EXPECT_EQ(logger->events[0].first, "Warning");
  EXPECT_EQ(logger->events[0].second.size(), kMaxLoggedMessage);
}

// A session's package exports are computed once, inside their own span.
TEST(Tracing, PackageExportsHaveTheirSpan) {
  fs::path file =
      fs::temp_directory_path() / ("tessel-exports-trace-" + std::to_string(getpid()) + ".json");
  ASSERT_TRUE(startTracing(file.string()));
  // Built without any import paths or packages, so the exports are empty and only the number of
  // computations matters.
  auto session = Ruvudizaraz::ODU::GHC::newHscEnvEqWithImportPaths(std::nullopt, {}, {});
  EXPECT_TRUE(session->envPackageExports().empty());
  EXPECT_TRUE(session->envPackageExports().empty());
  finishTracing();
  std::ifstream in(file);
  auto spans = readSpans(json::parse(in));
  fs::remove(file);
  int count = 0;
  // Adds 1 for each ended span with this name. A second computation would make it 2.
  for (const auto& [id, s] : spans)
    count += s.name == "Package Exports" && s.ended;
  EXPECT_EQ(count, 1);
}

// A cradle call that throws still ends its "Load cradle" span, tagged as an
// error.
TEST(Tracing, LoadCradleSpanEndsWhenTheCradleThrows) {
  fs::path file =
      fs::temp_directory_path() / ("tessel-cradle-trace-" + std::to_string(getpid()) + ".json");
  ASSERT_TRUE(startTracing(file.string()));
  hiebios::Cradle cradle;
  cradle.cradleRootDir = "/w";
  cradle.cradleOptsProg.runCradle =
      [](const hiebios::LogAction&, const std::string&,
         std::stop_token) -> hiebios::CradleLoadResult<hiebios::ComponentOptions> {
    throw std::runtime_error("cradle broke");
  };
  // Recording the error must not swallow it: the exception still reaches the caller.
  EXPECT_THROW(Ruvudizaraz::ODU::Session::queryComponentOptions({}, hiebios::LogAction{}, cradle,
                                                                "/w/A.hs", "A.hs", {}),
               std::runtime_error);
  finishTracing();
  std::ifstream in(file);
  auto spans = readSpans(json::parse(in));
  fs::remove(file);
  const Span* load = named(spans, "Load cradle");
  ASSERT_TRUE(load);
  EXPECT_TRUE(load->ended);
  EXPECT_EQ(load->tags,
            (std::vector<std::pair<std::string, std::string>>{
                {"file", "A.hs"}, {"error", "true"}, {"error.message", "cradle broke"}}));
}

TEST(Tracing, TextHelpers) {
  // With no method name there is no colon and there are no quotes either.
  EXPECT_EQ(messageName("Notification", ""), "Notification");
  EXPECT_EQ(messageName("Request", "textDocument/hover"), "Request:\"textDocument/hover\"");
  // The limit counts characters, not bytes: two letters of two bytes each are kept as four bytes,
  // and no letter is split.
  EXPECT_EQ(cutToCharacters("\xc3\xa9\xc3\xa9x", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(cutToCharacters("ab", 5), "ab");
}

TEST(Monitoring, SamplesNewestFirstAndSurvivesBrokenReadings) {
  fs::path file =
      fs::temp_directory_path() / ("tessel-metrics-" + std::to_string(getpid()) + ".json");
  ASSERT_TRUE(startTracing(file.string()));
  auto m = Otel::monitoring(std::chrono::milliseconds(20));
  m.registerGauge("tessel.values_count", [] { return int64_t{7}; });
  // Registered between the two working metrics, so that its exception would show if it ended the
  // pass or the sampling thread.
  m.registerCounter("tessel.broken", []() -> int64_t { throw std::runtime_error("no value"); });
  m.registerCounter("tessel.restarts", [] { return int64_t{3}; });
  auto stop1 = m.start();
  auto stop2 = m.start(); // shares the one sampling thread
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  stop1();
  stop2();
  // Calling the same stop function again must do no harm.
  stop2();
  finishTracing();
  std::ifstream in(file);
  json trace = json::parse(in);
  fs::remove(file);
  std::vector<std::string> observed;
  std::set<std::string> declared;
  for (const auto& e : trace) {
    if (e["ph"] == "C") observed.push_back(e["name"]);
    // Metrics are declared apart from their values, so the broken one appears here although it
    // never gives a reading.
    if (e["name"] == "instrument") declared.insert(e["args"]["name"].get<std::string>());
  }
  EXPECT_EQ(declared,
            (std::set<std::string>{"tessel.values_count", "tessel.broken", "tessel.restarts"}));
  // At least two passes of two values. Without this, the loop below could pass with nothing to
  // compare.
  ASSERT_GE(observed.size(), 4u);
  // Each pass: the newest registration first; the broken one is skipped.
  for (size_t i = 0; i + 1 < observed.size(); i += 2) {
    EXPECT_EQ(observed[i], "tessel.restarts");
    EXPECT_EQ(observed[i + 1], "tessel.values_count");
  }
  // Started twice, still one observation per metric and pass: about 8 passes
  // in 150 ms at 20 ms, not 16.
  EXPECT_LE(observed.size(), 2u * 9);
  auto ekg = Ruvudizaraz::ODU::Monitoring::EKG::monitoring("localhost", 8999);
  // Checks only that starting and stopping at once returns without an exception.
  ekg.start()();
}

} // namespace
