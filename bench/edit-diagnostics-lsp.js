// Whole-process benchmark, run by hand (bench/typecheck-vs-ghc.sh runs it):
// a one-line edit of one module of a project over the npm protocol client,
// timed from the change notification to the published diagnostics that
// show it. Edits alternate between a type error on one line and its
// undoing, so that every edit changes what is published; each text is new,
// so no compile is replayed from the compile memo. Prints the p50 and
// p95 and the server's GHC workers' total resident memory at the end.
//   NODE_PATH=deps/node_modules TESSEL_EXE=... TESSEL_SOURCE_DIR=. \
//     node bench/edit-diagnostics-lsp.js PROJECT FILE [ROUNDS]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startServer, rpc } = require('../test/e2e/support');

const [root, file] = process.argv.slice(2, 4);
const rounds = Number(process.argv[4] || 20);

function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

// Resident kB of the server's children that are compile workers.
function workersRss(pid) {
  let out = '';
  try {
    out = execFileSync('ps', ['--ppid', String(pid), '-o', 'rss=,comm='], { encoding: 'utf8' });
  } catch (_) { return 0; }
  return out.split('\n').filter((l) => /tessel-ghc-work/.test(l))
    .reduce((s, l) => s + Number(l.trim().split(/\s+/)[0]), 0);
}

(async () => {
  const server = await startServer(fs.realpathSync(root));
  const text = fs.readFileSync(path.join(root, file), 'utf8');
  const lines = text.split('\n');
  // The last function's body, with a Char where an Int is wanted.
  const at = lines.length - 2;
  const broken = [...lines];
  broken[at] = broken[at].replace(/\(y \+ (\d+),/, "(y + 'c',");
  if (broken[at] === lines[at]) throw new Error(`no line to edit in ${file}`);
  const uri = server.open(file);
  const published = [];
  let wake = () => {};
  server.conn.onNotification(rpc.PublishDiagnosticsNotification.type, (p) => {
    if (p.uri === uri) { published.push(p); wake(); }
  });
  // The IDE defers type errors: the broken line shows as a warning.
  const errors = (p) => p.diagnostics.filter((d) => /Couldn't match/.test(d.message)).length;
  const until = (pred) => new Promise((resolve) => {
    const check = () => { if (published.some(pred)) resolve(); else wake = check; };
    check();
  });
  if (!(await server.waitForRule('TypeCheck', file))) throw new Error(server.stderr());
  const times = [];
  for (let r = 0; r < rounds; r++) {
    const wantError = r % 2 === 0;
    published.length = 0;
    const t = process.hrtime.bigint();
    // A text not seen before, so that the compile runs and is not replayed.
    const next = [...(wantError ? broken : lines)];
    next[at] += ` -- edit ${r}`;
    server.change(file, next.join('\n'));
    await until((p) => (errors(p) > 0) === wantError);
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  const rss = workersRss(server.child.pid);
  console.log(`${file}: edit -> diagnostics p50 ${percentile(times, 50).toFixed(0)} ms, ` +
    `p95 ${percentile(times, 95).toFixed(0)} ms (${times.length} edits); workers' RSS ${rss} kB`);
  await server.stop();
  fs.rmSync(server.cacheHome, { recursive: true, force: true });
})().catch((e) => { console.error(e); process.exit(1); });
