// Latency summaries of the protocol benchmarks: p50, p99 and max of a list
// of milliseconds, with the goal the figure is held to.
'use strict';

function stats(name, ms, goal, width = 18) {
  const s = [...ms].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)];
  const fmt = (v) => v.toFixed(1);
  console.log(`${name.padEnd(width)} n=${String(s.length).padEnd(4)} p50 ${fmt(q(0.5))} ms  p99 ${fmt(q(0.99))} ms  ` +
    `max ${fmt(s[s.length - 1])} ms  (goal p99 <= ${goal} ms)`);
}

module.exports = { stats };
