// The database engine. A demand classifies its keys under one lock: clean and
// failed keys answer at once, running ones are waited for, the rest are
// claimed and built, the first on the demanding thread itself (bounded by the
// inline depth) and the others by the workers, which the demander takes back
// when no worker has started them. Waits record wait-for edges between running
// keys so that a demand that would close a cycle fails instead of waiting.
#include "vesk-graph/Database.hpp"

#include "vesk-graph/Engine.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vesk::graph {

namespace detail {

namespace {
constexpr std::size_t kQuickCycleBudget = 32;
constexpr auto kShortWait = std::chrono::microseconds(500);
} // namespace

void RunState::fail(StackException e) {
  {
    std::lock_guard lock(failMutex);
    if (!failure) failure = std::move(e);
  }
  stop.request_stop();
}

Engine::Engine(ShakeOptions options, std::unordered_map<std::type_index, BuildFunction> rules)
    : options_(std::move(options)), rules_(std::move(rules)) {
  threads_ = options_.shakeThreads ? options_.shakeThreads
                                   : std::max(1u, std::thread::hardware_concurrency());
}

KeyState& Engine::stateLocked(const Key& k) {
  std::uint32_t id = k.id();
  if (id >= states_.size()) states_.resize(std::max<std::size_t>(id + 1, states_.size() * 3 / 2));
  auto& slot = states_[id];
  if (!slot) slot = std::make_unique<KeyState>(k);
  return *slot;
}

int Engine::step() const {
  std::lock_guard lock(mutex_);
  return step_;
}

void Engine::markDirtyLocked(const std::optional<std::vector<Key>>& keys) {
  std::vector<KeyState*> todo;
  if (!keys) {
    for (auto& s : states_)
      if (s && s->status != St::Absent) s->status = St::Dirty;
    return;
  }
  for (const Key& k : *keys)
    if (k.id() < states_.size() && states_[k.id()] && states_[k.id()]->status != St::Absent) {
      states_[k.id()]->forced = true;
      todo.push_back(states_[k.id()].get());
    }
  for (KeyState* s : rerunRoots_)
    todo.push_back(s);
  rerunRoots_.clear();
  // A dirty key's dependants are already dirty, so the walk stops there.
  while (!todo.empty()) {
    KeyState* s = todo.back();
    todo.pop_back();
    if (s->status == St::Dirty || s->status == St::Absent) continue;
    s->status = St::Dirty;
    for (KeyState* r : s->rdeps)
      todo.push_back(r);
  }
}

std::optional<std::vector<KeyState*>> Engine::cyclePathLocked(KeyState* from, KeyState* target,
                                                              std::size_t budget) const {
  // Depth-first over the wait-for edges of running keys: a path from `from`
  // back to `target` means target's demand would wait for itself. With a
  // budget the walk gives up early (answering no cycle); waits that last
  // walk again without one.
  std::vector<std::pair<KeyState*, std::size_t>> stack{{from, 0}};
  std::unordered_set<KeyState*> seen;
  std::vector<KeyState*> seenFew;
  std::size_t visited = 0;
  auto firstVisit = [&](KeyState* k) {
    if (budget) {
      if (std::find(seenFew.begin(), seenFew.end(), k) != seenFew.end()) return false;
      seenFew.push_back(k);
      return true;
    }
    return seen.insert(k).second;
  };
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (node == target) {
      std::vector<KeyState*> path;
      for (auto& [n, i] : stack)
        path.push_back(n);
      return path;
    }
    if (next >= node->pendingOn.size()) {
      stack.pop_back();
      continue;
    }
    KeyState* child = node->pendingOn[next++];
    if (budget && ++visited > budget) return std::nullopt;
    if (child->status == St::Running && firstVisit(child)) stack.emplace_back(child, 0);
  }
  return std::nullopt;
}

StackException Engine::cycleError(const Action& a, const std::vector<KeyState*>& path) const {
  std::string text = "dependency cycle: " + a.state_->key.text();
  for (KeyState* n : path)
    text += " -> " + n->key.text();
  return StackException(KeyStack::texts(a.stack_), std::move(text));
}

std::vector<const KeyResult*> Engine::demand(Action& a, const std::vector<Key>& keys) {
  // Dependencies are built on this thread while its stack has room; beyond
  // that (or the depth option) they are handed to the workers.
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  bool inlineOk = a.depth_ < options_.shakeMaxInlineDepth && here <= a.stackTop_ &&
                  a.stackTop_ - here < options_.shakeMaxInlineStack;
  for (;;) {
    a.checkCancelled();
    DemandPass d = claim(a, keys, inlineOk);
    for (const auto& [task, s] : d.tasks)
      a.run_.pool.submit(task);
    if (inlineOk) buildInline(a, d);
    if (d.waitFor.empty() && d.ours == d.toBuild.size() && d.allSettled) {
      // Clean and failed keys stay so for the rest of the run, and this
      // thread settled the others itself: read without the lock.
      std::vector<const KeyResult*> results;
      results.reserve(keys.size());
      std::shared_ptr<const StackException> failure;
      for (KeyState* s : d.at) {
        if (s->status == St::Clean)
          results.push_back(s->result.get());
        else if (!failure)
          failure = s->failure;
      }
      if (failure) throw *failure;
      return results;
    }
    if (auto results = waitFor(a, d, keys, inlineOk)) return std::move(*results);
  }
}

Engine::DemandPass Engine::claim(Action& a, const std::vector<Key>& keys, bool inlineOk) {
  DemandPass d;
  d.at.reserve(keys.size());
  std::lock_guard lock(mutex_);
  std::uint64_t token = ++demandSeq_;
  // Edges left from this action's last demand point at settled keys.
  if (a.state_) a.state_->pendingOn.clear();
  for (const Key& k : keys) {
    KeyState& s = stateLocked(k);
    d.at.push_back(&s);
    if (s.seen == token) continue;
    s.seen = token;
    if (s.status == St::Running)
      d.waitFor.push_back(&s);
    else if (s.status == St::Absent || s.status == St::Dirty)
      d.toBuild.push_back(&s);
  }
  if (a.state_) {
    // Short cycles are caught before waiting; long wait chains are walked
    // only once a wait has lasted, which keeps deep graphs cheap.
    for (KeyState* w : d.waitFor)
      if (auto path = cyclePathLocked(w, a.state_, kQuickCycleBudget)) throw cycleError(a, *path);
  }
  for (KeyState* s : d.toBuild) {
    s->before = s->status;
    s->status = St::Running;
  }
  for (std::size_t i = inlineOk ? 1 : 0; i < d.toBuild.size(); ++i) {
    KeyState* s = d.toBuild[i];
    s->task = WorkerPool::makeTask(
        [this, s, &run = a.run_, stack = a.stack_, priority = a.priority_] {
          Action root(*this, run, std::nullopt, nullptr, -1, true, run.stop.get_token(), priority,
                      stack);
          buildKey(root, *s, run);
        },
        a.priority_);
    d.tasks.emplace_back(s->task, s);
  }
  if (a.state_) {
    a.state_->pendingOn.insert(a.state_->pendingOn.end(), d.toBuild.begin(), d.toBuild.end());
    a.state_->pendingOn.insert(a.state_->pendingOn.end(), d.waitFor.begin(), d.waitFor.end());
  }
  return d;
}

void Engine::buildInline(Action& a, DemandPass& d) {
  auto buildHere = [&](KeyState& s) {
    ++d.ours;
    d.allSettled = buildKey(a, s, a.run_) && d.allSettled;
  };
  if (!d.toBuild.empty()) buildHere(*d.toBuild[0]);
  // Then whatever no worker has started yet, ours or another demander's: a
  // key this action waits for is safe to build on this thread (a key that
  // needs us back is a cycle, and fails as one).
  if (d.toBuild.size() <= 1 && d.waitFor.empty()) return;
  std::vector<std::pair<WorkerPool::TaskRef, KeyState*>> waiting;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 1; i < d.toBuild.size(); ++i)
      if (d.toBuild[i]->status == St::Running && d.toBuild[i]->task)
        waiting.emplace_back(d.toBuild[i]->task, d.toBuild[i]);
    for (KeyState* s : d.waitFor)
      if (s->status == St::Running && s->task) waiting.emplace_back(s->task, s);
  }
  for (auto& [task, s] : waiting)
    if (a.run_.pool.tryTake(task)) buildHere(*s);
}

std::optional<std::vector<const KeyResult*>>
Engine::waitFor(Action& a, DemandPass& d, const std::vector<Key>& keys, bool inlineOk) {
  std::unique_lock lock(mutex_);
  Waiter w;
  auto watch = [&](KeyState* s) {
    if (s->status == St::Running) {
      s->waiters.push_back(&w);
      ++w.pending;
    }
  };
  for (KeyState* s : d.toBuild)
    watch(s);
  for (KeyState* s : d.waitFor)
    watch(s);
  // A short wait keeps its place in the pool, so that the waits of cheap
  // rules do not start a thread each.
  if (w.pending && inlineOk && a.poolWorker_)
    w.cv.wait_for(lock, a.stop_, kShortWait, [&] { return w.pending == 0; });
  if (w.pending) waitLonger(a, d, w, lock, inlineOk);
  if (a.state_) a.state_->pendingOn.clear();
  std::vector<const KeyResult*> results;
  results.reserve(keys.size());
  std::shared_ptr<const StackException> failure;
  bool retry = false;
  for (const Key& k : keys) {
    KeyState& s = *states_[k.id()];
    if (s.status == St::Clean) {
      results.push_back(s.result.get());
    } else if (s.status == St::Failed) {
      if (!failure) failure = s.failure;
    } else {
      // Given up by a demander that was cancelled: build it again.
      retry = true;
    }
  }
  if (failure) throw *failure;
  if (retry) return std::nullopt;
  return results;
}

void Engine::waitLonger(Action& a, DemandPass& d, Waiter& w, std::unique_lock<std::mutex>& lock,
                        bool inlineOk) {
  // Keys handed over at the inline limit must get a worker; other waits are
  // for keys that threads are building, so the pool grows only a little for
  // them, to keep the cores busy.
  a.beginBlocking(!inlineOk);
  auto patience = std::chrono::milliseconds(20);
  std::optional<StackException> cycle;
  std::uint64_t progress = completions_;
  int quietWaits = 0;
  while (!w.cv.wait_for(lock, a.stop_, patience, [&] { return w.pending == 0; }) &&
         !a.stop_.stop_requested()) {
    // Walk the whole wait-for graph only when no key settled meanwhile (or
    // now and then): a cycle stops progress, a long chain does not.
    bool quiet = completions_ == progress;
    progress = completions_;
    if (a.state_ && (quiet || ++quietWaits % 8 == 0)) {
      for (const auto* group : {&d.toBuild, &d.waitFor})
        for (KeyState* s : *group)
          if (s->status == St::Running && !cycle)
            if (auto path = cyclePathLocked(s, a.state_, 0)) cycle = cycleError(a, *path);
    }
    if (cycle) break;
    patience = std::min(patience * 2, std::chrono::milliseconds(1000));
  }
  a.endBlocking();
  if (!w.pending) return;
  for (const auto* group : {&d.toBuild, &d.waitFor})
    for (KeyState* s : *group)
      std::erase(s->waiters, &w);
  if (a.state_) a.state_->pendingOn.clear();
  if (cycle) throw *cycle;
  throw Cancelled();
}

bool Engine::buildKey(Action& parent, KeyState& s, RunState& run) {
  auto stack = std::make_shared<const KeyStack>(KeyStack{s.key, parent.stack_});
  Action self(*this, run, s.key, &s, parent.depth_ + 1, parent.poolWorker_, parent.stop_,
              parent.priority_, std::move(stack), parent.stackTop_, parent.blocked_);
  return buildWith(self, s);
}

bool Engine::buildWith(Action& self, KeyState& s) {
  std::shared_ptr<const KeyResult> old;
  bool failedLast = false;
  bool forced = false;
  int step = self.run_.step;
  // While a key runs only its builder writes these, so reading them needs no lock.
  old = s.result;
  failedLast = s.failedLast;
  forced = s.forced;
  auto textStack = [&] { return KeyStack::texts(self.stack_); };
  try {
    auto rule = rules_.find(s.key.type());
    if (rule == rules_.end())
      throw StackException(textStack(), std::string("no rule for key type ") + s.key.type().name() +
                                            " (key " + s.key.text() + ")");
    RunMode mode = RunMode::RunDependenciesChanged;
    if (old && !old->resultAlwaysRerun && !failedLast && !forced) {
      mode = RunMode::RunDependenciesSame;
      for (const auto& group : old->resultDeps) {
        std::vector<const KeyResult*> rs;
        try {
          rs = demand(self, group);
        } catch (const StackException&) {
          mode = RunMode::RunDependenciesChanged;
          break;
        }
        if (std::any_of(rs.begin(), rs.end(),
                        [&](const auto& r) { return r->resultChanged > old->resultBuilt; })) {
          mode = RunMode::RunDependenciesChanged;
          break;
        }
      }
      if (mode == RunMode::RunDependenciesSame) self.deps_ = old->resultDeps;
    }
    std::optional<std::string> oldStore;
    if (old) oldStore = old->resultData;
    auto t0 = std::chrono::steady_clock::now();
    RunResult rr = rule->second(self, s.key, oldStore, mode);
    finishOwned(self, true);
    auto result = std::make_shared<KeyResult>();
    result->resultExecution =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    result->resultValue = std::move(rr.runValue);
    result->resultData = std::move(rr.runStore);
    // A rule that kept its old value (its dependencies were the same) was
    // not built again: its last build stays the step it was computed.
    result->resultBuilt =
        old && rr.runChanged == RunChanged::ChangedNothing ? old->resultBuilt : step;
    result->resultVisited = step;
    bool changed = !old || failedLast || rr.runChanged == RunChanged::ChangedRecomputeDiff;
    result->resultChanged = changed ? step : old->resultChanged;
    result->resultDeps = std::move(self.deps_);
    result->resultAlwaysRerun = self.alwaysRerun_;
    std::lock_guard lock(mutex_);
    completeLocked(s, std::move(result));
    return true;
  } catch (const Cancelled&) {
    finishOwned(self, false);
    if (self.stop_.stop_requested()) {
      abandonKey(s);
      return false;
    }
    failKey(s, StackException(textStack(), "build cancelled"));
  } catch (...) {
    finishOwned(self, false);
    // A rule stopped by the run's stop may end with an error of its own (a
    // wait or a child process cut short): that is the stop, not a failure
    // to record against the key.
    if (self.stop_.stop_requested()) {
      abandonKey(s);
      return false;
    }
    try {
      throw;
    } catch (const StackException& e) {
      failKey(s, e);
    } catch (const std::exception& e) {
      failKey(s, StackException(textStack(), e.what()));
    } catch (...) {
      failKey(s, StackException(textStack(), "unknown exception"));
    }
  }
  return true;
}

void Engine::settleLocked(KeyState& s) {
  ++completions_;
  s.task = nullptr;
  s.pendingOn.clear();
  for (Waiter* w : s.waiters)
    if (--w->pending == 0) w->cv.notify_all();
  s.waiters.clear();
}

void Engine::completeLocked(KeyState& s, std::shared_ptr<const KeyResult> result) {
  // Most rebuilds keep their dependencies; only a change moves reverse edges.
  if (!s.result || s.result->resultDeps != result->resultDeps) {
    if (s.result)
      for (const auto& group : s.result->resultDeps)
        for (const Key& d : group)
          stateLocked(d).rdeps.erase(&s);
    for (const auto& group : result->resultDeps)
      for (const Key& d : group)
        stateLocked(d).rdeps.insert(&s);
  }
  if (result->resultAlwaysRerun)
    rerunRoots_.insert(&s);
  else
    rerunRoots_.erase(&s);
  s.visitedStep = result->resultVisited;
  s.result = std::move(result);
  s.status = St::Clean;
  s.failedLast = false;
  s.forced = false;
  s.failure = nullptr;
  settleLocked(s);
}

void Engine::failKey(KeyState& s, const StackException& e) {
  auto failure = std::make_shared<const StackException>(e);
  std::lock_guard lock(mutex_);
  s.status = St::Failed;
  s.failure = std::move(failure);
  s.failedLast = true;
  s.visitedStep = step_;
  rerunRoots_.insert(&s);
  settleLocked(s);
}

void Engine::abandonKey(KeyState& s) {
  std::lock_guard lock(mutex_);
  s.status = s.before;
  settleLocked(s);
}

void Engine::settleFork(Action& a, ForkedAction& f, bool normal) {
  try {
    f.wait();
  } catch (const Cancelled&) {
    if (normal && !a.run_.stop.stop_requested())
      a.run_.fail(StackException({}, "forked action cancelled"));
  } catch (const StackException& e) {
    a.run_.fail(e);
  } catch (const std::exception& e) {
    a.run_.fail(StackException({}, e.what()));
  } catch (...) {
    a.run_.fail(StackException({}, "unknown exception in forked action"));
  }
}

void Engine::pruneOwned(Action& a) {
  std::erase_if(a.owned_, [&](ForkedAction& f) {
    if (!f.done()) return false;
    settleFork(a, f, true);
    return true;
  });
}

void Engine::finishOwned(Action& a, bool normal) {
  if (a.owned_.empty()) return;
  if (!normal)
    for (auto& f : a.owned_)
      f.cancel();
  for (auto& f : a.owned_)
    settleFork(a, f, normal);
  a.owned_.clear();
}

void Engine::runFork(Action& a, const Action::Body& body, std::exception_ptr& error) {
  try {
    body(a);
    finishOwned(a, true);
  } catch (...) {
    finishOwned(a, false);
    error = std::current_exception();
  }
}

void Engine::runTopAction(RunState& run, const Action::Body& body) {
  Action a(*this, run, std::nullopt, nullptr, 0, false, run.stop.get_token(), 0, nullptr);
  try {
    body(a);
    finishOwned(a, true);
  } catch (const Cancelled&) {
    finishOwned(a, false);
    if (!run.stop.stop_requested()) run.fail(StackException({}, "build cancelled"));
  } catch (const StackException& e) {
    finishOwned(a, false);
    run.fail(e);
  } catch (const std::exception& e) {
    finishOwned(a, false);
    run.fail(StackException({}, e.what()));
  } catch (...) {
    finishOwned(a, false);
    run.fail(StackException({}, "unknown exception"));
  }
}

std::optional<RunFailure> Engine::run(ShakeDatabase& db, std::optional<std::vector<Key>> keys,
                                      std::vector<Action::Body> actions, std::stop_token stop) {
  std::lock_guard runLock(runMutex_);
  int step;
  {
    std::lock_guard lock(mutex_);
    step = ++step_;
    markDirtyLocked(keys);
  }
  RunState run(db, threads_, step);
  bool callerStopped = false;
  {
    std::stop_callback link(stop, [&] { run.stop.request_stop(); });
    {
      std::vector<std::jthread> threads;
      threads.reserve(actions.size());
      for (auto& body : actions)
        threads.emplace_back([this, &run, &body] { runTopAction(run, body); });
    }
    callerStopped = stop.stop_requested();
  }
  // Every action has ended; whatever still waits belongs to nobody.
  run.stop.request_stop();
  // Work nobody started is dropped; its keys are reset below with the rest.
  run.pool.shutdown();
  std::lock_guard lock(mutex_);
  for (auto& s : states_)
    if (s && s->status == St::Running) {
      s->status = s->before;
      settleLocked(*s);
    }
  if (run.failure) return RunFailure(std::move(*run.failure));
  if (callerStopped) return RunFailure(RunCancelled{});
  return std::nullopt;
}

std::vector<std::pair<Key, int>> Engine::keysAndVisitAge() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<Key, int>> out;
  for (const auto& s : states_)
    if (s && s->status != St::Absent) out.emplace_back(s->key, step_ - s->visitedStep);
  return out;
}

std::vector<std::pair<Key, int>> Engine::dirtySet() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<Key, int>> out;
  for (const auto& s : states_)
    if (s && s->status == St::Dirty) out.emplace_back(s->key, step_ - s->visitedStep);
  return out;
}

std::vector<DatabaseValue> Engine::values() const {
  std::lock_guard lock(mutex_);
  std::vector<DatabaseValue> out;
  for (const auto& s : states_) {
    if (!s || s->status == St::Absent) continue;
    KeyStatus status = s->status == St::Clean    ? KeyStatus::Clean
                       : s->status == St::Dirty  ? KeyStatus::Dirty
                       : s->status == St::Failed ? KeyStatus::Failed
                                                 : KeyStatus::Running;
    std::optional<KeyResult> result;
    if (s->result) result = *s->result;
    out.push_back(DatabaseValue{s->key, status, std::move(result)});
  }
  return out;
}

} // namespace detail

ShakeDatabase::ShakeDatabase(std::unique_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}
namespace detail {
struct DatabaseAccess {
  static Engine& engine(const ShakeDatabase& db) { return db.engine(); }
};
} // namespace detail

namespace {
detail::Engine& engineOf(const ShakeDatabase& db) {
  return detail::DatabaseAccess::engine(db);
}
} // namespace

ShakeDatabase::~ShakeDatabase() = default;

Result<std::unique_ptr<ShakeDatabase>> shakeNewDatabase(ShakeOptions options, const Rules& rules) {
  RuleRegistry registry(options.shakeExtra);
  for (const auto& step : rules.steps()) {
    try {
      step(registry);
    } catch (const std::exception& e) {
      registry.fail(e.what());
    } catch (...) {
      registry.fail("unknown exception while registering rules");
    }
    if (registry.failure()) return Error{*registry.failure()};
  }
  auto engine = std::make_unique<detail::Engine>(std::move(options), registry.rules());
  return std::unique_ptr<ShakeDatabase>(new ShakeDatabase(std::move(engine)));
}

std::optional<RunFailure> shakeRunDatabaseForKeys(std::optional<std::vector<Key>> keys,
                                                  ShakeDatabase& db,
                                                  std::vector<Action::Body> actions,
                                                  std::stop_token stop) {
  return engineOf(db).run(db, std::move(keys), std::move(actions), std::move(stop));
}

int getDatabaseStep(const ShakeDatabase& db) {
  return engineOf(db).step();
}

std::vector<std::pair<Key, int>> getKeysAndVisitAge(const ShakeDatabase& db) {
  return engineOf(db).keysAndVisitAge();
}

std::vector<std::pair<Key, int>> getDirtySet(const ShakeDatabase& db) {
  return engineOf(db).dirtySet();
}

std::vector<DatabaseValue> getDatabaseValues(const ShakeDatabase& db) {
  return engineOf(db).values();
}

std::vector<std::pair<Key, KeyResult>> shakeGetCleanKeys(const ShakeDatabase& db) {
  std::vector<std::pair<Key, KeyResult>> out;
  for (auto& v : engineOf(db).values())
    if (v.status == KeyStatus::Clean && v.result) out.emplace_back(v.key, std::move(*v.result));
  return out;
}

} // namespace vesk::graph
