// Restart latency of the build service: 1,000 built keys marked dirty and a
// slow rule running when the restart is called; measured until the restart
// returns and until the new session answers a delayed action.
#include "Ruvudizaraz/ODU/Core/Service.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Core::Shake;
namespace Service = Ruvudizaraz::ODU::Core::Service;
using vesk::graph::Action;

namespace {
struct Leaf {
  friend bool operator==(const Leaf&, const Leaf&) = default;
  std::string show() const { return "Leaf"; }
};
struct Sleepy {
  friend bool operator==(const Sleepy&, const Sleepy&) = default;
  std::string show() const { return "Sleepy"; }
};
} // namespace

// Leaf and Sleepy have no fields, so one constant for each type is a valid hash. The
// specialisations must come before the rules below first use them.
template <> struct std::hash<Leaf> {
  std::size_t operator()(const Leaf&) const { return 1; }
};
template <> struct std::hash<Sleepy> {
  std::size_t operator()(const Sleepy&) const { return 2; }
};
template <> struct Ruvudizaraz::ODU::Core::RuleResult<Leaf> { using type = int; };
template <> struct Ruvudizaraz::ODU::Core::RuleResult<Sleepy> { using type = int; };

namespace {

// Counts the entries into the Sleepy rule. The benchmark reads it from its own thread to learn
// that the rule is running, hence the atomic.
std::atomic<int> sleepyStarts{0};

std::unique_ptr<IdeState> openState() {
  Recorder none;
  vesk::graph::Rules rules;
  rules += define<Leaf>(none, [](Action&, const Leaf&, const NormalizedFilePath& f) {
    return IdeResult<int>{{}, static_cast<int>(f.path.size())};
  });
  rules += defineNoDiagnostics<Sleepy>(
      none, [](Action& a, const Sleepy&, const NormalizedFilePath&) -> std::optional<int> {
        // Counted before the wait, because the rule does not get past it until it is cancelled.
        ++sleepyStarts;
        std::mutex m;
        // The _any variant is the one whose wait takes a stop token. Nobody notifies it and the
        // predicate stays false, so only a stop request ends the wait, and the rule then leaves by
        // throwing Cancelled instead of giving a value.
        std::condition_variable_any cv;
        std::unique_lock l(m);
        cv.wait(l, a.stopToken(), [] { return false; });
        throw vesk::graph::Cancelled();
      });
  auto ide = Service::initialise(vesk::plugin::Recorder<Service::Log>(), vesk::plugin::Config{},
                                 IdePlugins{}, rules, nullptr, vesk::plugin::noLogging(),
                                 Core::noopDebouncer<lsp::NormalizedUri>(),
                                 Types::defaultIdeOptions(nullptr), nullptr,
                                 std::make_shared<IndexQueue>(), Types::emptyMonitoring());
  auto state = std::move(ide).value();
  shakeSessionInit(*state);
  return state;
}

void BM_RestartWithSlowRule(benchmark::State& st) {
  auto ide = openState();
  std::vector<NormalizedFilePath> files;
  std::vector<vesk::graph::Key> keys;
  for (int i = 0; i < 1000; ++i) {
    files.push_back(lsp::toNormalizedFilePath("/bench/M" + std::to_string(i) + ".hs"));
    // The keys are kept so that each run can mark the same 1,000 files dirty again.
    keys.push_back(Types::toKey(Leaf{}, files.back()));
  }
  // Builds each Leaf once before the timing, so the restarts meet keys that already have results.
  Service::runAction<int>(
      "build", *ide, [&](Action& a) { return static_cast<int>(uses(a, Leaf{}, files).size()); });
  // Never answered: re-run by every new session, so a slow rule always runs.
  auto slow = shakeEnqueue(
      *ide->shakeExtras,
      mkDelayedAction<std::optional<int>>("slow", vesk::plugin::Priority::Debug, [](Action& a) {
        return use(a, Sleepy{}, lsp::toNormalizedFilePath("/bench/S.hs"));
      }));
  double restartSum = 0, answeredSum = 0;
  // The starts already accounted for. The first run waits for a count above 0 and each later one
  // for a start after the previous restart; if the slow action were not run again, the loop would
  // spin forever.
  int seen = 0;
  for (auto _ : st) {
    // The slow rule runs in the current session.
    while (sleepyStarts.load() <= seen)
      std::this_thread::yield();
    seen = sleepyStarts.load();
    // Marked before t0, so filling the set is not part of the latency.
    ide->shakeExtras->dirtyKeys.with([&](vesk::graph::KeySet& ks) {
      for (const auto& k : keys)
        ks.insert(k);
    });
    auto t0 = std::chrono::steady_clock::now();
    ide->shakeExtras->restartShakeSession(VFSUnmodified{}, "bench", {});
    auto t1 = std::chrono::steady_clock::now();
    // A trivial action: its return shows that the new session is answering.
    Service::runAction<int>("probe", *ide, [](Action&) { return 1; });
    auto t2 = std::chrono::steady_clock::now();
    restartSum += std::chrono::duration<double>(t1 - t0).count();
    // Both sums count from t0, so the answered time includes the restart: 2 ms for the restart and
    // 1 ms more for the probe add 2 ms and 3 ms.
    answeredSum += std::chrono::duration<double>(t2 - t0).count();
    st.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  // The sums are in seconds, so this is the mean in milliseconds: 0.1 s over 50 runs gives 2.
  st.counters["restart_ms"] = 1000 * restartSum / static_cast<double>(st.iterations());
  st.counters["answered_ms"] = 1000 * answeredSum / static_cast<double>(st.iterations());
  Service::shutdown(*ide);
}
// Manual time makes the library use the value from SetIterationTime, which leaves out the wait for
// the slow rule and the marking of keys.
BENCHMARK(BM_RestartWithSlowRule)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
