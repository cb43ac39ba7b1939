/*
 * Samples registered metrics into the trace from one background thread. Gauges and counters
 * register alike into one state object, which the returned functions own jointly, and its mutex
 * guards the list, the start count and the thread handle. Metrics may be registered before or
 * after the start.
 */
#include "Ruvudizaraz/ODU/Monitoring/OpenTelemetry.hpp"

#include "Ruvudizaraz/ODU/Core/Tracing.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace Ruvudizaraz::ODU::Monitoring::OpenTelemetry {

namespace Tracing = Core::Tracing;

namespace {

struct Sampler {
  uint64_t id;
  std::string name;
  Types::Monitoring::Reading read;
};

// Thread-safe: registrations, start and stop may come from any thread.
class State {
public:
  explicit State(std::chrono::milliseconds period) : period_(period) {}
  ~State() { stop(); }

  void add(const std::string& name, Types::Monitoring::Reading read) {
    uint64_t id = Tracing::newUnique();
    Tracing::writeInstrument(id, 6, name);
    std::lock_guard lock(mutex_);
    samplers_.insert(samplers_.begin(), Sampler{id, name, std::move(read)});
  }

  void start() {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }

  // Each start is matched by one stop; the thread ends with the last.
  void release() {
    std::unique_lock lock(mutex_);
    // With two starts, the first stop leaves the count at 1 and sampling goes on; the second
    // reaches 0 and ends it.
    if (starts_ == 0 || --starts_ > 0) return;
    // stop() locks the same non-recursive mutex, so it must be free by then.
    lock.unlock();
    stop();
  }

private:
  void stop() {
    std::jthread t;
    {
      std::lock_guard lock(mutex_);
      // Moved out under the lock but joined outside it: run needs the mutex to leave its wait, so
      // joining while holding it would deadlock.
      t = std::move(thread_);
    }
    if (t.joinable()) {
      t.request_stop();
      wake_.notify_all();
      t.join();
    }
  }

  void run(std::stop_token st) {
    std::unique_lock lock(mutex_);
    while (!st.stop_requested()) {
      // Works on a copy so that slow readings do not hold the lock; a metric added meanwhile waits
      // for the next pass.
      std::vector<Sampler> pass = samplers_;
      lock.unlock();
      for (const auto& s : pass) {
        try {
          Tracing::writeObservation(s.id, s.name, s.read());
        } catch (...) {
          // One broken reading must not end the sampling of every metric.
        }
      }
      lock.lock();
      // The predicate is never true, so only the period running out or a stop request ends the
      // wait.
      wake_.wait_for(lock, st, period_, [] { return false; });
    }
  }

  std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<Sampler> samplers_; // newest first
  int starts_ = 0;
  std::jthread thread_;
};

} // namespace

Types::Monitoring monitoring(std::chrono::milliseconds period) {
  if (!Tracing::userTracingEnabled()) return Types::emptyMonitoring();
  auto state = std::make_shared<State>(period);
  auto reg = [state](const std::string& name, Types::Monitoring::Reading read) {
    state->add(name, std::move(read));
  };
  return {reg, reg, [state] {
            state->start();
            // Copies of one stop action share this flag, so calling it twice gives back just one
            // start.
            auto once = std::make_shared<std::once_flag>();
            return Types::Monitoring::Stop(
                [state, once] { std::call_once(*once, [&] { state->release(); }); });
          }};
}

} // namespace Ruvudizaraz::ODU::Monitoring::OpenTelemetry
