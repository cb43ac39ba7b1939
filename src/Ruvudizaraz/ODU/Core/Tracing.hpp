// Spans of what the server does — build sessions, rule runs, LSP messages,
// plugin calls, key collections — written as Chrome trace events so a trace
// viewer shows how long each took and how they overlap.
//
// Tracing is switched on once at start-up (startTracing, used by the entry
// when TESSEL_TRACE_FILE names a file) and stays as it is for the life of the
// process. Off, every traced operation costs one flag test: no span id is
// drawn and no text is built. All operations are thread-safe.
#pragma once

#include "vesk-plugin-api/Logger.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Tracing {

namespace detail {
extern std::atomic<bool> tracingOn;
} // namespace detail

inline bool userTracingEnabled() {
  return detail::tracingOn.load(std::memory_order_relaxed);
}

// Opens the trace file and switches tracing on. Only the first successful
// call has an effect; false when the file cannot be created.
bool startTracing(const std::string& path);

// startTracing on the file named by TESSEL_TRACE_FILE, when it is set.
bool startTracingFromEnvironment();

// Writes the end of the trace and closes the file; tracing stays on but
// writes nothing more. Safe to call more than once.
void finishTracing();

// The next value of the process-wide counter of unique numbers (shared by
// span ids and metric observer ids).
uint64_t newUnique();

struct SpanInFlight {
  uint64_t id = 0; // 0 stands for no span
};

SpanInFlight openSpan(std::string_view name);
void closeSpan(SpanInFlight span);
void putSpanTag(SpanInFlight span, std::string_view key, std::string_view value);
void putSpanEvent(SpanInFlight span, std::string_view name, std::string_view value);

// A point in time with a text, outside any span (an instant event).
void traceMarker(std::string_view text);

// Metric messages, for the metric sampler.
void writeInstrument(uint64_t observerId, int kind, std::string_view name);
void writeObservation(uint64_t observerId, std::string_view name, int64_t value);

// Ends its span on every exit path.
struct SpanCloser {
  SpanInFlight span;
  ~SpanCloser() { closeSpan(span); }
};

// An exception's text form: its `what()`, for tags, logs and diagnostics.
std::string exceptionText(const std::exception_ptr& e);

inline constexpr size_t kMaxErrorMessage = 0x20000;

// The first n code points of UTF-8 text (whole when shorter).
std::string_view cutToCharacters(std::string_view utf8, size_t n);

// The span bracket: runs body(span); on an exception tags "error" = "true"
// and "error.message" (the text cut to 131072 characters), closes the span
// and rethrows. Writes whether or not tracing is on (callers test first).
template <class Body> decltype(auto) withEventLogSpan(std::string_view name, Body&& body) {
  SpanInFlight span = openSpan(name);
  SpanCloser closer{span};
  try {
    return std::forward<Body>(body)(span);
  } catch (...) {
    putSpanTag(span, "error", "true");
    std::string text = exceptionText(std::current_exception());
    putSpanTag(span, "error.message", cutToCharacters(text, kMaxErrorMessage));
    throw;
  }
}

// action(setTag) where setTag(key, value) tags the span; off, setTag does
// nothing.
template <class Action> decltype(auto) withTrace(std::string_view name, Action&& action) {
  if (!userTracingEnabled())
    return std::forward<Action>(action)([](std::string_view, std::string_view) {});
  return withEventLogSpan(name, [&](SpanInFlight span) -> decltype(auto) {
    return std::forward<Action>(action)(
        [span](std::string_view k, std::string_view v) { putSpanTag(span, k, v); });
  });
}

// action(addEvent) where addEvent(value) adds an event with an empty name.
template <class Action> decltype(auto) withEventTrace(std::string_view name, Action&& action) {
  if (!userTracingEnabled()) return std::forward<Action>(action)([](std::string_view) {});
  return withEventLogSpan(name, [&](SpanInFlight span) -> decltype(auto) {
    return std::forward<Action>(action)([span](std::string_view v) { putSpanEvent(span, "", v); });
  });
}

// One collection of dirty keys: tags "keys" with each key's text and a
// newline, or "exception" with the full text of a failure.
template <class Collect, class KeyText>
auto otTracedGarbageCollection(std::string_view label, Collect&& collect, KeyText keyText) {
  if (!userTracingEnabled()) return std::forward<Collect>(collect)();
  SpanInFlight span = openSpan(label);
  SpanCloser closer{span};
  try {
    auto keys = std::forward<Collect>(collect)();
    std::string text;
    for (const auto& k : keys)
      text.append(keyText(k)).push_back('\n');
    putSpanTag(span, "keys", text);
    return keys;
  } catch (...) {
    putSpanTag(span, "exception", exceptionText(std::current_exception()));
    throw;
  }
}

// One plugin handler for one method: span "<provider> provider" tagged with
// the plugin id.
template <class Handler>
decltype(auto) otTracedProvider(std::string_view pluginId, std::string_view provider,
                                Handler&& handler) {
  if (!userTracingEnabled()) return std::forward<Handler>(handler)();
  return withEventLogSpan(std::string(provider) + " provider",
                          [&](SpanInFlight span) -> decltype(auto) {
                            putSpanTag(span, "plugin", pluginId);
                            return std::forward<Handler>(handler)();
                          });
}

// What otTracedAction learns of a finished rule run.
struct RunOutcomeText {
  std::string result;  // e.g. "Success"
  std::string changed; // the change state's name
};

// One run of a rule for a key and file. body(report) runs the rule; report
// takes a callable producing the diagnostics text, called only when tracing
// is on. describe(runResult) gives the "result" and "changed" tags.
template <class Body, class Describe>
auto otTracedAction(std::string_view keyText, std::string_view file, std::string_view mode,
                    Describe describe, Body&& body) {
  using Reporter = std::function<void(const std::function<std::string()>&)>;
  if (!userTracingEnabled())
    return std::forward<Body>(body)(Reporter([](const std::function<std::string()>&) {}));
  SpanInFlight span = openSpan(keyText);
  SpanCloser closer{span};
  putSpanTag(span, "File", file);
  putSpanTag(span, "Mode", mode);
  try {
    auto result =
        std::forward<Body>(body)(Reporter([span](const std::function<std::string()>& text) {
          putSpanTag(span, "diagnostics", text());
        }));
    RunOutcomeText t = describe(result);
    putSpanTag(span, "result", t.result);
    putSpanTag(span, "changed", t.changed);
    return result;
  } catch (...) {
    putSpanTag(span, "exception", exceptionText(std::current_exception()));
    throw;
  }
}

// "kind" alone for an empty label, else kind:"label" with the label as a
// Haskell string literal.
std::string messageName(std::string_view kind, std::string_view label);

// One LSP message: handler(span) runs inside a span named by messageName,
// whose first event is "<name> received". Off, handler gets the span 0.
template <class Handler>
decltype(auto) otTracedHandler(std::string_view kind, std::string_view label, Handler&& handler) {
  if (!userTracingEnabled()) return std::forward<Handler>(handler)(SpanInFlight{0});
  std::string name = messageName(kind, label);
  return withEventLogSpan(name, [&](SpanInFlight span) -> decltype(auto) {
    putSpanEvent(span, "", name + " received");
    return std::forward<Handler>(handler)(span);
  });
}

// Tags "uri" on a span; nothing when tracing is off.
void otSetUri(SpanInFlight span, std::string_view uri);

inline constexpr size_t kMaxLoggedMessage = 65525;

// Runs k(logger) inside one span "Logger"; every message given to the logger
// becomes an event named by its priority, its text cut to 65525 characters.
// Off, the logger discards everything.
template <class K> decltype(auto) withTelemetryLogger(K&& k) {
  auto logger = [](SpanInFlight span) {
    return vesk::plugin::Logger{[span](vesk::plugin::Priority p, const std::string& text) {
      if (!userTracingEnabled()) return;
      putSpanEvent(span, vesk::plugin::showPriority(p), cutToCharacters(text, kMaxLoggedMessage));
    }};
  };
  if (!userTracingEnabled()) return std::forward<K>(k)(logger(SpanInFlight{0}));
  return withEventLogSpan("Logger", [&](SpanInFlight span) -> decltype(auto) {
    return std::forward<K>(k)(logger(span));
  });
}

} // namespace Ruvudizaraz::ODU::Core::Tracing
