// Guarded cells (`Var`) and their strict updates.
//
// A cell is full (it holds one value) or empty; an update takes the value out,
// runs the update function on it and puts the result back, so the cell itself
// is the lock: readers and other updaters of the cell wait while an update
// runs. Whatever the update does, the cell is never left empty: when the
// update function throws (an error, or `Cancelled` after it saw its stop
// token), the old value goes back and the very same exception is rethrown.
// The cell always holds a finished value, never pending work.
//
// Cancellation is cooperative. A caller may pass an `Interrupt`: a stop token
// and the caller's masking state. Waiting for an empty cell observes the token
// unless all interruption is held off; the update function, when it accepts a
// second `std::stop_token` argument, receives the caller's token, or a token
// that never stops when the caller holds off all interruption.
//
// Using a cell from inside its own update (read, write or update on the same
// thread) would wait for itself forever; it is detected and raises
// `SelfDeadlock` in place of the hang.
//
// Thread-safety: every operation may be called from any thread; a `Var` handle
// may be copied freely and all copies name the same cell.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace Control::Concurrent::Strict {

enum class MaskingState {
  Unmasked,              // cancellation is seen at once
  MaskedInterruptible,   // cancellation is seen only at blocking waits
  MaskedUninterruptible, // cancellation is not seen at all
};

// The caller's cancellation context. The default is a caller that cannot be
// cancelled.
struct Interrupt {
  std::stop_token token{};
  MaskingState state = MaskingState::Unmasked;
};

// Raised when the stop token fires while waiting for a cell, and by update
// functions that give up because their token fired.
struct Cancelled : std::exception {
  const char* what() const noexcept override;
};

// Raised when a thread uses a cell that it has itself emptied for an update.
struct SelfDeadlock : std::logic_error {
  SelfDeadlock();
};

template <typename T> class Var {
public:
  explicit Var(T value) : cell_(std::make_shared<Cell>(std::move(value))) {}

  // Waits while the cell is empty; returns a copy of the value.
  T read(const Interrupt& in) const {
    std::unique_lock lock(cell_->mutex);
    waitFull(lock, in);
    return *cell_->value;
  }

  // Takes the value out, leaving the cell empty and this thread its holder.
  T take(const Interrupt& in) const {
    std::unique_lock lock(cell_->mutex);
    waitFull(lock, in);
    T value = std::move(*cell_->value);
    cell_->value.reset();
    cell_->holder = std::this_thread::get_id();
    return value;
  }

  // Fills the cell that `take` emptied.
  void put(T value) const {
    {
      std::lock_guard lock(cell_->mutex);
      cell_->value.emplace(std::move(value));
      cell_->holder = std::thread::id{};
    }
    cell_->filled.notify_all();
  }

private:
  struct Cell {
    explicit Cell(T v) : value(std::move(v)) {}
    std::mutex mutex;
    std::condition_variable_any filled;
    std::optional<T> value;
    std::thread::id holder; // the thread running an update, while empty
  };

  void waitFull(std::unique_lock<std::mutex>& lock, const Interrupt& in) const {
    if (cell_->value) return;
    if (cell_->holder == std::this_thread::get_id()) throw SelfDeadlock();
    auto full = [this] { return cell_->value.has_value(); };
    if (in.state != MaskingState::MaskedUninterruptible && in.token.stop_possible()) {
      if (!cell_->filled.wait(lock, in.token, full)) throw Cancelled();
    } else {
      cell_->filled.wait(lock, full);
    }
  }

  std::shared_ptr<Cell> cell_;
};

template <typename T> Var<T> newVar(T value) {
  return Var<T>(std::move(value));
}

template <typename T> T readVar(const Var<T>& var, const Interrupt& in = {}) {
  return var.read(in);
}

namespace detail {

// Calls `f(old)` or `f(old, token)`, whichever the function accepts.
template <typename T, typename F>
decltype(auto) callUpdate(F& f, const T& old, const std::stop_token& token) {
  if constexpr (std::is_invocable_v<F&, const T&, std::stop_token>)
    return std::invoke(f, old, token);
  else
    return std::invoke(f, old);
}

// The protocol shared by every update: take, run under a handler, put back
// the old value on failure (rethrowing) or the new one on success. `split`
// turns the update's result into (new value, what the caller gets).
template <typename T, typename F, typename Split>
auto update(const Var<T>& var, F& f, const Interrupt& in, Split split) {
  T old = var.take(in);
  std::stop_token token =
      in.state == MaskingState::MaskedUninterruptible ? std::stop_token{} : in.token;
  using Out = decltype(split(callUpdate<T>(f, old, token)));
  std::optional<Out> out;
  try {
    out.emplace(split(callUpdate<T>(f, old, token)));
  } catch (...) {
    var.put(std::move(old));
    throw;
  }
  var.put(std::move(out->first));
  return std::move(out->second);
}

struct Unit {};

} // namespace detail

// Replaces the value, waiting while the cell is empty.
template <typename T> void writeVar(const Var<T>& var, T value, const Interrupt& in = {}) {
  auto f = [&](const T&) { return std::move(value); };
  detail::update(var, f, in, [](T v) { return std::pair{std::move(v), detail::Unit{}}; });
}

// `f`: old value -> std::pair(new value, extra result); returns the extra result.
template <typename T, typename F> auto modifyVar(const Var<T>& var, F f, const Interrupt& in = {}) {
  return detail::update(var, f, in, [](auto pair) {
    return std::pair{T(std::move(pair.first)), std::move(pair.second)};
  });
}

// `f`: old value -> new value; returns the new value.
template <typename T, typename F>
T modifyVarIOPrime(const Var<T>& var, F f, const Interrupt& in = {}) {
  return detail::update(var, f, in, [](T v) {
    T copy = v;
    return std::pair{std::move(v), std::move(copy)};
  });
}

// The pure form of `modifyVarIOPrime`: `f` only computes the new value.
template <typename T, typename F>
T modifyVarPrime(const Var<T>& var, F f, const Interrupt& in = {}) {
  return modifyVarIOPrime(var, std::move(f), in);
}

// `modifyVarIOPrime` without the result.
template <typename T, typename F>
void modifyVar_(const Var<T>& var, F f, const Interrupt& in = {}) {
  detail::update(var, f, in, [](T v) { return std::pair{std::move(v), detail::Unit{}}; });
}

} // namespace Control::Concurrent::Strict
