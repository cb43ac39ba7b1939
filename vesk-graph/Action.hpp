// The context of rule work and of the actions a run executes: asking for other
// keys (recorded as dependencies), marking a key to rerun every run, forking
// work onto a thread of its own, and reading the database's extra value.
#pragma once

#include "vesk-graph/Dynamic.hpp"
#include "vesk-graph/Key.hpp"
#include "vesk-graph/Types.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::graph {

namespace detail {
class Engine;
struct RunState;
struct KeyState;
} // namespace detail

class Action;
class ShakeDatabase;

// The chain of keys being built, innermost first, shared between nested
// builds. Thread-safety: immutable.
struct KeyStack {
  Key key;
  std::shared_ptr<const KeyStack> parent;
  // The keys outermost first, as text.
  static std::vector<std::string> texts(const std::shared_ptr<const KeyStack>& top);
};

// A forked action: runs on a thread of its own with its own dependency record.
// Destroying the handle cancels the fork and joins its thread.
// Thread-safety: owned by one thread; the fork itself runs on another.
class ForkedAction {
public:
  ForkedAction(ForkedAction&&) noexcept;
  ForkedAction& operator=(ForkedAction&&) noexcept;
  ~ForkedAction();

  // Waits for the fork to end and rethrows what it raised.
  void wait();
  // Asks the fork to stop; it sees Cancelled at its next wait or check.
  void cancel();
  bool done() const;

private:
  friend class Action;
  friend class detail::Engine;
  struct State;
  explicit ForkedAction(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Thread-safety: an Action belongs to the one thread that runs its body; it
// must not be shared with other threads (fork instead).
class Action {
public:
  using Body = std::function<void(Action&)>;

  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;
  ~Action();

  // Builds the keys not yet built in this run (in parallel), waits for them,
  // records them as dependencies, and answers their values in order. Throws
  // StackException when one failed (a dependency cycle included) and Cancelled
  // when the run is being stopped.
  std::vector<Dynamic> apply(const std::vector<Key>& keys);
  Dynamic apply1(const Key& key);
  // The same, without recording a dependency.
  std::vector<Dynamic> applyWithoutDependency(const std::vector<Key>& keys);
  // Whether the rules hold one for the key's type.
  bool hasRule(const Key& key) const;

  // The running key is built again in every run that asks for it.
  void alwaysRerun();
  // Work this action hands to the workers from now on waits at this priority
  // (higher first).
  void reschedule(double priority);

  // Starts body on a thread of its own and runs cont at once with the handle;
  // when cont returns or throws, the fork is cancelled and joined.
  template <class Cont> decltype(auto) actionFork(Body body, Cont&& cont) {
    ForkedAction fork = startFork(std::move(body));
    return std::forward<Cont>(cont)(fork);
  }
  // Starts body on a thread of its own, owned by this action: when this
  // action's body returns, it waits for its forks; when it ends by an
  // exception, they are cancelled. A fork's failure fails the run.
  void actionForkOwned(Body body);

  // The database's dirty keys, each with its age in builds.
  std::vector<std::pair<Key, int>> getDirtySet() const;
  const Dynamic& getShakeExtra() const;
  std::optional<Key> currentKey() const { return key_; }
  int currentStep() const;
  ShakeDatabase& database() const;

  std::stop_token stopToken() const { return stop_; }
  // Throws Cancelled when the run is being stopped.
  void checkCancelled() const;

  // Marks a stretch in which the thread blocks (a child process, a lock), so
  // that the run can start another worker meanwhile. Thread-safety: lives on
  // the action's thread.
  class BlockingScope {
  public:
    explicit BlockingScope(Action& a);
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

  private:
    Action& action_;
  };

private:
  friend class detail::Engine;
  friend class ForkedAction;
  Action(detail::Engine& engine, detail::RunState& run, std::optional<Key> key,
         detail::KeyState* state, int depth, bool poolWorker, std::stop_token stop, double priority,
         std::shared_ptr<const KeyStack> stack, std::uintptr_t stackTop = 0,
         int* blocked = nullptr);
  // A thread's waits nest (a blocking scope around a rule that waits for
  // keys); the pool hears of the outermost only.
  void beginBlocking(bool mayGrow);
  void endBlocking();
  ForkedAction startFork(Body body);

  detail::Engine& engine_;
  detail::RunState& run_;
  std::optional<Key> key_;
  detail::KeyState* state_;
  int depth_;
  std::uintptr_t stackTop_; // where this thread's frames begin, to bound inline builds
  bool poolWorker_;
  int blockedHere_ = 0;
  int* blocked_; // the count of the thread's outermost action
  std::stop_token stop_;
  double priority_;
  std::shared_ptr<const KeyStack> stack_;
  std::vector<std::vector<Key>> deps_;
  bool alwaysRerun_ = false;
  std::vector<ForkedAction> owned_;
};

} // namespace vesk::graph
