// Two pieces of work side by side, as one: both see a stop token that fires
// when the caller's does or when either of them fails, so a failure of one
// stops the other instead of waiting for it to finish its work.
#pragma once

#include <atomic>
#include <exception>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace Control::Concurrent {

// Runs left on the calling thread and right on a thread of its own, each
// given the shared stop token, and answers both results. When one throws, the
// other's token fires and, once both have ended, the failure that came first
// is rethrown (the other side's, if any, is a consequence of the stop).
template <class L, class R>
auto concurrently(std::stop_token caller, L&& left, R&& right)
    -> std::pair<std::invoke_result_t<L&, std::stop_token>,
                 std::invoke_result_t<R&, std::stop_token>> {
  std::stop_source both;
  std::stop_callback onCaller(caller, [&both] { both.request_stop(); });
  const std::stop_token stop = both.get_token();
  std::optional<std::invoke_result_t<L&, std::stop_token>> a;
  std::optional<std::invoke_result_t<R&, std::stop_token>> b;
  std::exception_ptr failed[2];
  std::atomic<int> first{-1};
  auto fail = [&](int side) {
    failed[side] = std::current_exception();
    int none = -1;
    first.compare_exchange_strong(none, side);
    both.request_stop();
  };
  {
    std::jthread other([&] {
      try {
        b.emplace(right(stop));
      } catch (...) {
        fail(1);
      }
    });
    try {
      a.emplace(left(stop));
    } catch (...) {
      fail(0);
    }
  }
  if (first.load() >= 0) std::rethrow_exception(failed[first.load()]);
  return {std::move(*a), std::move(*b)};
}

} // namespace Control::Concurrent
