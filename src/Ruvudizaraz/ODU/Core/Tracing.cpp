// The trace sink: Chrome trace-event JSON ("JSON array format"), one event
// per line, written under one lock so events never interleave mid-line. A
// span becomes an async begin/end pair keyed by its id (a span may end on
// another thread than the one that began it); tags and events are async
// instant events of that id. Texts are written as UTF-8.
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"

#include "pretty/Show.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Core::Tracing {

namespace detail {
// Turns spans, tags, markers and metric messages into JSON objects and passes them to one
// process-wide sink, which stamps time, process and thread and appends them to the trace file.
// startTracing opens the sink first and sets this flag after, and the event writers test the flag
// before they build JSON. finishTracing leaves the flag set, so later events still reach the sink
// and are dropped there under its lock.
std::atomic<bool> tracingOn{false};
} // namespace detail

namespace {

// The process's one trace file, like a runtime's event log.
class Sink {
public:
  static Sink& instance() {
    static Sink sink;
    return sink;
  }

  bool open(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Refusing after finish() keeps a later call from truncating a completed trace. A failed fopen
    // sets neither member, so another path can still be tried.
    if (file_ || finished_) return false;
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) return false;
    std::fputs("[\n", file_);
    start_ = std::chrono::steady_clock::now();
    return true;
  }

  void write(nlohmann::json event) {
    auto ts = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start_)
                  .count();
    // The format counts in microseconds; the fraction keeps the nanoseconds, so 1234567 ns becomes
    // 1234.567.
    event["ts"] = static_cast<double>(ts) / 1000.0;
    event["pid"] = static_cast<int>(::getpid());
    // A hash cut to at most six digits, not the operating system's thread number.
    event["tid"] = std::hash<std::thread::id>{}(std::this_thread::get_id()) % 1000000;
    // Without the replace handler, dump would throw on text that is not valid UTF-8. Building the
    // line before taking the lock keeps the critical section down to file output.
    std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    if (!file_) return;
    // The comma goes before each event but the first, where the old count is 0, so the closing
    // bracket never follows a trailing comma.
    if (written_++) std::fputs(",\n", file_);
    std::fwrite(line.data(), 1, line.size(), file_);
    // Readable while the process runs, and complete up to a crash.
    std::fflush(file_);
  }

  void finish() {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    std::fputs("\n]\n", file_);
    std::fclose(file_);
    file_ = nullptr;
    finished_ = true;
  }

  // Closes the array at normal process exit when nobody called finishTracing; after an earlier
  // finish it finds a null file and does nothing.
  ~Sink() { finish(); }

private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool finished_ = false;
  uint64_t written_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// Starts at 1 so that the first number drawn differs from the 0 that stands for no span.
std::atomic<uint64_t> uniques{1};

nlohmann::json async(const char* phase, uint64_t id, std::string_view name) {
  return {{"ph", phase}, {"cat", "tessel"}, {"id", id}, {"name", std::string(name)}};
}

} // namespace

bool startTracing(const std::string& path) {
  if (!Sink::instance().open(path)) return false;
  detail::tracingOn.store(true);
  return true;
}

bool startTracingFromEnvironment() {
  const char* path = std::getenv("TESSEL_TRACE_FILE");
  return path && *path && startTracing(path);
}

void finishTracing() {
  Sink::instance().finish();
}

uint64_t newUnique() {
  // Relaxed order is enough: callers need distinct numbers, not ordering between threads.
  return uniques.fetch_add(1, std::memory_order_relaxed);
}

SpanInFlight openSpan(std::string_view name) {
  // The id is drawn before the flag test, so a direct caller gets a unique id even with tracing
  // off.
  SpanInFlight span{newUnique()};
  if (userTracingEnabled()) Sink::instance().write(async("b", span.id, name));
  return span;
}

void closeSpan(SpanInFlight span) {
  if (userTracingEnabled()) Sink::instance().write(async("e", span.id, ""));
}

void putSpanTag(SpanInFlight span, std::string_view key, std::string_view value) {
  if (!userTracingEnabled()) return;
  auto e = async("n", span.id, "tag");
  e["args"] = {{"key", std::string(key)}, {"value", std::string(value)}};
  Sink::instance().write(std::move(e));
}

void putSpanEvent(SpanInFlight span, std::string_view name, std::string_view value) {
  if (!userTracingEnabled()) return;
  auto e = async("n", span.id, "event");
  e["args"] = {{"event", std::string(name)}, {"value", std::string(value)}};
  Sink::instance().write(std::move(e));
}

void traceMarker(std::string_view text) {
  if (!userTracingEnabled()) return;
  Sink::instance().write({{"ph", "i"}, {"s", "g"}, {"cat", "tessel"}, {"name", std::string(text)}});
}

void writeInstrument(uint64_t observerId, int kind, std::string_view name) {
  if (!userTracingEnabled()) return;
  Sink::instance().write(
      {{"ph", "i"},
       {"s", "p"},
       {"name", "instrument"},
       {"args", {{"kind", kind}, {"id", observerId}, {"name", std::string(name)}}}});
}

void writeObservation(uint64_t observerId, std::string_view name, int64_t value) {
  if (!userTracingEnabled()) return;
  Sink::instance().write(
      {{"ph", "C"}, {"name", std::string(name)}, {"id", observerId}, {"args", {{"value", value}}}});
}

std::string exceptionText(const std::exception_ptr& e) {
  // Rethrowing a null exception_ptr is undefined, so it must be caught here.
  if (!e) return "unknown failure";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string_view cutToCharacters(std::string_view utf8, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "aéb" (4 bytes) and
    // n = 2, the cut falls at b, index 3, which keeps "aé" whole.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (count++ == n) return utf8.substr(0, i);
  }
  return utf8;
}

std::string messageName(std::string_view kind, std::string_view label) {
  if (label.empty()) return std::string(kind);
  return std::string(kind) + ":" + pretty::showString(label);
}

void otSetUri(SpanInFlight span, std::string_view uri) {
  if (userTracingEnabled()) putSpanTag(span, "uri", uri);
}

} // namespace Ruvudizaraz::ODU::Core::Tracing
