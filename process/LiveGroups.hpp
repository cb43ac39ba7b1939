// The process groups of the children running now, so that a termination
// signal to the server stops them before it dies, and the watchdog stops
// them after it died of anything else. The table is the one piece of global
// state of this library: fixed size, lock-free, read by the signal handler
// and the watchdog with async-signal-safe calls only.
#pragma once

namespace process {

// Records a running child's group; false when the table is full (the child
// then still dies with us through its parent-death signal, but not its own
// children). Thread-safe and async-signal-safe.
bool registerGroup(int pgid);
// Forgets a group; called before its leader is reaped so that the handler
// never signals a reused group id. Thread-safe and async-signal-safe.
void unregisterGroup(int pgid);
// SIGKILL to every recorded group. Async-signal-safe.
void killLiveGroups();

// Starts the watchdog: a small process of our own that waits for this one
// to end, however it ends (SIGKILL included), and then kills every group
// still recorded, so that a child's own children die with us too (the
// parent-death signal reaches the direct child alone). The table moves to
// memory shared with it. Call once, at start, before any child runs; false
// when it could not be started (the table then stays private). Idempotent.
bool watchOverGroups();

// Installs handlers for SIGTERM and SIGINT that kill every live group, then
// end the process by the same signal with its default action. Call once, at
// start, from the main thread.
void stopGroupsOnTermination();

} // namespace process
