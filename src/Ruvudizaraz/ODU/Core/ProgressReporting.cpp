// The no-op and the delayed progress reporters.
#include "Ruvudizaraz/ODU/Core/ProgressReporting.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

namespace Ruvudizaraz::ODU::Core {

// Builds the progress operations handed to the build: a reporter that does nothing, and one that
// shows a work-done item in the client while a kick runs. Work on files changes counters under one
// mutex, while kick events move a small state machine under another. A kick start waits out the
// delay, asks the client for a token and starts a thread that polls the counters and sends what
// progressReportFor finds worth sending. A finished kick, a new kick or a stop ends that thread
// and waits for it.
ProgressReporting noProgressReporting() {
  return {[](ProgressEvent) {},
          [](const lsp::NormalizedFilePath&, const std::function<void()>& work) { work(); }, [] {}};
}

std::optional<lsp::WorkDoneProgressReport>
progressReportFor(Types::ProgressReportingStyle style, ProgressCounts c, std::uint64_t& last) {
  // Nothing counted yet: no percentage to speak of (and no division by 0).
  if (c.todo <= 0) {
    // Forgets the previous percentage, so that the next count is compared with 0 again.
    last = 0;
    return std::nullopt;
  }
  // Rounds down, so 100 appears only when all files are done: 1 of 3 gives 33, and 199 of 200
  // gives 99.
  auto pct = static_cast<std::uint64_t>(
      std::floor(100.0 * static_cast<double>(c.done) / static_cast<double>(c.todo)));
  // The comparison is on whole percents in both styles, so a step from 1 to 2 of 1000 files sends
  // nothing, even as "2/1000".
  if (pct == last) return std::nullopt;
  last = pct;
  lsp::WorkDoneProgressReport r;
  if (style == Types::ProgressReportingStyle::Percentage)
    r.percentage = static_cast<lsp::UInt>(pct);
  else
    r.message = std::to_string(c.done) + "/" + std::to_string(c.todo);
  return r;
}

namespace {

using Seconds = std::chrono::duration<double>;

// Thread-safety: counters under their own mutex; the reporter state under
// `cell`, held for a whole transition.
struct Delayed {
  double before = 0, after = 0;
  std::shared_ptr<const Client> client;
  std::function<Types::ProgressReportingStyle()> style;

  std::mutex countsMutex;
  std::unordered_map<lsp::NormalizedFilePath, std::int64_t> current;
  ProgressCounts counts;

  enum class State { NotStarted, Stopped, Running };
  std::mutex cell;
  State state = State::NotStarted;
  // Declared last and so destroyed first: the jthread destructor stops and joins the thread while
  // the members it reads still exist.
  std::jthread task; // the running reporter

  explicit Delayed(std::shared_ptr<const Client> c) : client(std::move(c)) {}

  void record(const lsp::NormalizedFilePath& file, int shift) {
    std::lock_guard lock(countsMutex);
    auto [it, fresh] = current.try_emplace(file, 0);
    std::int64_t prev = it->second;
    std::int64_t now = prev + shift;
    it->second = now;
    if (fresh) {
      ++counts.todo;
      if (now == 0) ++counts.done;
    } else if (prev == 0 && now != 0) {
      --counts.done;
    } else if (prev != 0 && now == 0) {
      ++counts.done;
    }
  }

  ProgressCounts read() {
    std::lock_guard lock(countsMutex);
    return counts;
  }

  // The thread's waits all take its stop token, so the request wakes it and the join is short. The
  // thread never locks `cell`, so joining while holding it cannot deadlock on that lock.
  void cancelTask() {
    if (task.joinable()) {
      task.request_stop();
      task.join();
    }
  }

  // Under `cell`. The delay ends early when the kick is cancelled, and then
  // nothing is asked of the client.
  void startReporter(const std::stop_token& cancelled) {
    if (before > 0) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      // Nothing notifies this variable and the predicate is always false, so the wait ends only by
      // timeout or by cancellation.
      cv.wait_for(l, cancelled, Seconds(before), [] { return false; });
    }
    if (cancelled.stop_requested()) return;
    lsp::ProgressToken token = client->freshProgressToken();
    struct Answer {
      std::mutex m;
      std::condition_variable_any cv;
      std::optional<bool> ok;
    };
    // Shared with the callback, which may run after the reporter has been stopped and must still
    // find the mutex and the flag.
    auto answer = std::make_shared<Answer>();
    client->createProgress(token, [answer](std::optional<lsp::ResponseError> e) {
      std::lock_guard l(answer->m);
      answer->ok = !e.has_value();
      answer->cv.notify_all();
    });
    task = std::jthread([this, token, answer](std::stop_token st) {
      {
        std::unique_lock l(answer->m);
        // A stop before the answer, or a refusal, returns without a begin, so no end is sent
        // either.
        if (!answer->cv.wait(l, st, [&] { return answer->ok.has_value(); })) return;
        if (!*answer->ok) return;
      }
      client->progressBegin(token, lsp::WorkDoneProgressBegin{"Processing", {}, {}, {}});
      std::mutex m;
      std::condition_variable_any cv;
      std::uint64_t last = 0;
      std::unique_lock l(m);
      while (!st.stop_requested()) {
        Types::ProgressReportingStyle s = style ? style() : Types::ProgressReportingStyle::Explicit;
        if (s == Types::ProgressReportingStyle::NoProgress) {
          // Nothing will be reported, so it sleeps until stopped; the end message is still sent
          // below.
          cv.wait(l, st, [] { return false; });
          break;
        }
        ProgressCounts c = read();
        if (cv.wait_for(l, st, Seconds(after), [] { return false; }) || st.stop_requested()) break;
        if (auto r = progressReportFor(s, c, last)) client->progressReport(token, *r);
      }
      client->progressEnd(token, lsp::WorkDoneProgressEnd{});
    });
    state = State::Running;
  }

  void transition(std::optional<ProgressEvent> event) {
    std::lock_guard lock(cell);
    // Stopped is final: later kicks are ignored.
    if (state == State::Stopped) return;
    if (!event) {
      if (state == State::Running) {
        cancelTask();
        state = State::Stopped;
      }
      return;
    }
    if (auto* started = std::get_if<KickStarted>(&*event)) {
      // A new kick replaces the running reporter, whose thread has to finish before `task` is
      // assigned again.
      cancelTask();
      startReporter(started->cancelled);
    } else if (state == State::Running) {
      cancelTask();
      state = State::NotStarted;
    }
  }
};

} // namespace

ProgressReporting delayedProgressReporting(double before, double after,
                                           std::shared_ptr<const Client> client,
                                           std::function<Types::ProgressReportingStyle()> style,
                                           std::function<ProgressCounts()>* counts) {
  if (!client) {
    // The caller's reader is set here too, so it can be called whether or not there is a client.
    if (counts) *counts = [] { return ProgressCounts{}; };
    return noProgressReporting();
  }
  auto d = std::make_shared<Delayed>(std::move(client));
  d->before = before;
  d->after = after;
  d->style = std::move(style);
  if (counts) *counts = [d] { return d->read(); };
  return {[d](ProgressEvent e) { d->transition(e); },
          [d](const lsp::NormalizedFilePath& file, const std::function<void()>& work) {
            d->record(file, +1);
            // The destructor takes the file off the count even when the work throws; otherwise it
            // would count as busy for good.
            struct Leave {
              Delayed& d;
              const lsp::NormalizedFilePath& f;
              ~Leave() { d.record(f, -1); }
            } leave{*d, file};
            work();
          },
          [d] { d->transition(std::nullopt); }};
}

} // namespace Ruvudizaraz::ODU::Core
