// Actions and forked actions: thin front ends over the engine.
#include "vesk-graph/Action.hpp"

#include "vesk-graph/Database.hpp"
#include "vesk-graph/Engine.hpp"

#include <algorithm>

namespace vesk::graph {

// Follows parent links from the innermost key, so a chain c, b, a is collected in that order and
// reversed to a, b, c. A null top gives an empty list.
std::vector<std::string> KeyStack::texts(const std::shared_ptr<const KeyStack>& top) {
  std::vector<std::string> out;
  for (const KeyStack* s = top.get(); s; s = s->parent.get())
    out.push_back(s->key.text());
  std::reverse(out.begin(), out.end());
  return out;
}

struct ForkedAction::State {
  std::stop_source stop;
  // Optional because a stop_callback can be neither copied nor moved: startFork builds it in place
  // once the State has its final address.
  std::optional<std::stop_callback<std::function<void()>>> link;
  std::exception_ptr error;
  std::atomic<bool> done{false};
  // Declared last so that it is destroyed, and thus joined, before the fields its body writes
  // through a raw pointer.
  std::jthread thread;
};

ForkedAction::ForkedAction(std::unique_ptr<State> state) : state_(std::move(state)) {}
ForkedAction::ForkedAction(ForkedAction&&) noexcept = default;

ForkedAction& ForkedAction::operator=(ForkedAction&& other) noexcept {
  if (this != &other) {
    if (state_) {
      // The body watches State::stop, not the jthread's own token, so without this the join would
      // wait for the body to run its full course.
      cancel();
      if (state_->thread.joinable()) state_->thread.join();
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

ForkedAction::~ForkedAction() {
  if (!state_) return;
  cancel();
  if (state_->thread.joinable()) state_->thread.join();
}

void ForkedAction::wait() {
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->error) {
    auto e = state_->error;
    // Cleared so that the failure is thrown once; a second wait finds nothing to join and returns
    // normally.
    state_->error = nullptr;
    std::rethrow_exception(e);
  }
}

void ForkedAction::cancel() {
  state_->stop.request_stop();
}

bool ForkedAction::done() const {
  return state_->done.load(std::memory_order_acquire);
}

Action::Action(detail::Engine& engine, detail::RunState& run, std::optional<Key> key,
               detail::KeyState* state, int depth, bool poolWorker, std::stop_token stop,
               double priority, std::shared_ptr<const KeyStack> stack, std::uintptr_t stackTop,
               int* blocked)
    : engine_(engine), run_(run), key_(key), state_(state), depth_(depth),
      stackTop_(stackTop ? stackTop : reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))),
      poolWorker_(poolWorker), blocked_(blocked ? blocked : &blockedHere_), stop_(std::move(stop)),
      priority_(priority), stack_(std::move(stack)) {}

Action::~Action() {
  // Forks outlive their owner never: cancel and join what is left.
  for (auto& f : owned_)
    f.cancel();
  // Destroying the handles joins them one by one; all were cancelled beforehand, so they wind down
  // side by side.
  owned_.clear();
}

std::vector<Dynamic> Action::apply(const std::vector<Key>& keys) {
  if (keys.empty()) return {};
  // Recorded before the demand, so the group stays a dependency even when the demand throws and
  // the rule catches it. Each call adds one group, which buildWith later checks in order.
  deps_.push_back(keys);
  auto results = engine_.demand(*this, keys);
  std::vector<Dynamic> out;
  out.reserve(results.size());
  for (const auto& r : results)
    out.push_back(r->resultValue);
  return out;
}

Dynamic Action::apply1(const Key& key) {
  return apply({key}).front();
}

std::vector<Dynamic> Action::applyWithoutDependency(const std::vector<Key>& keys) {
  if (keys.empty()) return {};
  auto results = engine_.demand(*this, keys);
  std::vector<Dynamic> out;
  out.reserve(results.size());
  for (const auto& r : results)
    out.push_back(r->resultValue);
  return out;
}

void Action::alwaysRerun() {
  alwaysRerun_ = true;
}

void Action::reschedule(double priority) {
  priority_ = priority;
}

ForkedAction Action::startFork(Body body) {
  auto st = std::make_unique<ForkedAction::State>();
  ForkedAction::State* raw = st.get();
  // If stop_ has already been requested, the callback runs right here and the fork starts out
  // stopped.
  st->link.emplace(stop_, [raw] { raw->stop.request_stop(); });
  detail::Engine& engine = engine_;
  detail::RunState& run = run_;
  double priority = priority_;
  st->thread = std::jthread([&engine, &run, raw, priority, body = std::move(body)] {
    // Without a key or KeyState the fork adds no wait-for edges, and what it asks for goes into
    // its own deps_, not the parent's.
    Action a(engine, run, std::nullopt, nullptr, 0, false, raw->stop.get_token(), priority,
             nullptr);
    engine.runFork(a, body, raw->error);
    // Set after runFork has stored any error; the release pairs with the acquire in done().
    raw->done.store(true, std::memory_order_release);
  });
  return ForkedAction(std::move(st));
}

void Action::actionForkOwned(Body body) {
  // Settles forks that have already ended, so owned_ does not keep their handles and their
  // failures reach the run early.
  engine_.pruneOwned(*this);
  owned_.push_back(startFork(std::move(body)));
}

std::vector<std::pair<Key, int>> Action::getDirtySet() const {
  return engine_.dirtySet();
}

const Dynamic& Action::getShakeExtra() const {
  return engine_.options().shakeExtra;
}

bool Action::hasRule(const Key& key) const {
  return engine_.hasRule(key.type());
}

int Action::currentStep() const {
  return run_.step;
}

ShakeDatabase& Action::database() const {
  return run_.db;
}

void Action::beginBlocking(bool mayGrow) {
  // A scope around a waiting demand counts 0, 1, 2, 1, 0; the pool is told only on leaving and
  // regaining 0.
  if (poolWorker_ && (*blocked_)++ == 0) run_.pool.beginBlocking(mayGrow);
}

void Action::endBlocking() {
  if (poolWorker_ && --(*blocked_) == 0) run_.pool.endBlocking();
}

void Action::checkCancelled() const {
  if (stop_.stop_requested()) throw Cancelled();
}

Action::BlockingScope::BlockingScope(Action& a) : action_(a) {
  action_.beginBlocking(true);
}

Action::BlockingScope::~BlockingScope() {
  action_.endBlocking();
}

} // namespace vesk::graph
