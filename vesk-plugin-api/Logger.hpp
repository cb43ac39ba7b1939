// The structured logger: every module logs values of its own Log type,
// wrapped with a priority and the call site, through a Recorder that can be
// mapped into an enclosing module's Log type and filtered by priority.
#pragma once

#include "pretty/Doc.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::plugin {

// In this order; the names double as event names in traces.
enum class Priority { Debug, Info, Warning, Error };

std::string_view showPriority(Priority p);

template <class Msg> struct WithPriority {
  Priority priority;
  std::source_location callStack;
  Msg payload;
};

// A sink of records. Copies share the sink; thread-safety is the sink's
// (the sinks made here lock).
template <class Msg> class Recorder {
public:
  using Sink = std::function<void(const WithPriority<Msg>&)>;

  Recorder() : sink_(std::make_shared<Sink>([](const WithPriority<Msg>&) {})) {}
  explicit Recorder(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}

  void operator()(const WithPriority<Msg>& record) const { (*sink_)(record); }

private:
  std::shared_ptr<const Sink> sink_;
};

template <class Msg>
void logWith(const Recorder<Msg>& recorder, Priority priority, Msg msg,
             std::source_location where = std::source_location::current()) {
  recorder(WithPriority<Msg>{priority, where, std::move(msg)});
}

// Wraps each message of an inner module into the outer Log type; priority and
// call site are kept.
template <class Inner, class Outer, class F>
Recorder<Inner> cmapWithPrio(F wrap, Recorder<Outer> outer) {
  return Recorder<Inner>([wrap = std::move(wrap), outer](const WithPriority<Inner>& r) {
    outer(WithPriority<Outer>{r.priority, r.callStack, Outer(wrap(r.payload))});
  });
}

// Passes on only the records the predicate accepts.
template <class Msg, class P> Recorder<Msg> cfilter(P keep, Recorder<Msg> inner) {
  return Recorder<Msg>([keep = std::move(keep), inner](const WithPriority<Msg>& r) {
    if (keep(r)) inner(r);
  });
}

// Records at or above the given priority.
template <class Msg> Recorder<Msg> atLeast(Priority min, Recorder<Msg> inner) {
  return cfilter([min](const WithPriority<Msg>& r) { return r.priority >= min; }, std::move(inner));
}

// A plain-text logger: one operation, (priority, text) to nothing.
struct Logger {
  std::function<void(Priority, const std::string&)> logPriority;
  void operator()(Priority p, const std::string& text) const {
    if (logPriority) logPriority(p, text);
  }
};

// A logger that writes nothing.
Logger noLogging();

// "[Priority] text\n", continuation lines indented so a record stays one
// visual block.
std::string formatRecord(Priority p, std::string_view text);

// Renders each record as one or more lines "[priority] text" and writes them
// whole, one record at a time, through `write` (for instance to standard
// error). `render` turns a message into its text.
template <class Msg>
Recorder<Msg> textRecorder(std::function<std::string(const Msg&)> render,
                           std::function<void(const std::string&)> write) {
  auto lock = std::make_shared<std::mutex>();
  return Recorder<Msg>(
      [render = std::move(render), write = std::move(write), lock](const WithPriority<Msg>& r) {
        std::string line = formatRecord(r.priority, render(r.payload));
        std::lock_guard guard(*lock);
        write(line);
      });
}

// The same for messages with a pretty form: laid out with the printer's
// default page width, rendered without colour.
template <class Msg>
Recorder<Msg> prettyRecorder(std::function<pretty::Doc(const Msg&)> prettyMsg,
                             std::function<void(const std::string&)> write) {
  return textRecorder<Msg>([prettyMsg = std::move(prettyMsg)](
                               const Msg& m) { return pretty::renderPlain(prettyMsg(m)); },
                           std::move(write));
}

} // namespace vesk::plugin
