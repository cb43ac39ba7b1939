// Whole-process benchmark, run by hand (bench/typecheck-vs-ghc.sh runs it):
// a one-line edit of one module of a project over the npm protocol client
// (bench/real-packages.sh runs it on a real package's module too),
// timed from the change notification to the published diagnostics that
// show it. Edits alternate between two different type errors on one line
// (a Char, then a String where an Int is wanted), so that only the new
// compile's result can satisfy the wait: a new version's first publication
// (before its type check) has no type error at all. Each text is new, so no
// compile is replayed from the compile memo. Prints the p50 and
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
  // The last function's body of a generated module, with a Char or a String
  // where an Int is wanted; in any other module (a real package's) a line
  // added at the end that does the same.
  let at = lines.length - 2;
  const withChar = [...lines];
  withChar[at] = withChar[at].replace(/\(y \+ (\d+),/, "(y + 'c',");
  const withString = [...lines];
  withString[at] = withString[at].replace(/\(y \+ (\d+),/, '(y + "s",');
  if (withChar[at] === lines[at]) {
    at = lines.length;
    withChar[at] = "tesselBenchEdit = ('c' :: Int)";
    withString[at] = 'tesselBenchEdit = ("s" :: Int)';
  }
  const uri = server.open(file);
  const published = [];
  let wake = () => {};
  server.conn.onNotification(rpc.PublishDiagnosticsNotification.type, (p) => {
    if (p.uri !== uri) return;
    if (process.env.BENCH_TRACE) console.log(JSON.stringify(p.diagnostics.map((d) => d.message.slice(0, 80))));
    published.push(p);
    wake();
  });
  // The IDE defers type errors: the broken line shows as a warning.
  const shows = (p, actual) => p.diagnostics.some((d) => actual.test(d.message));
  const charError = /actual type .Char./;
  // GHC words this one "Couldn't match type ‘[Char]’ with ‘Int’".
  const stringError = /\[Char\]/;
  const until = (pred) => new Promise((resolve) => {
    const check = () => { if (published.some(pred)) resolve(); else wake = check; };
    check();
  });
  if (!(await server.waitForRule('TypeCheck', file))) throw new Error(server.stderr());
  const times = [];
  for (let r = 0; r < rounds; r++) {
    const wantChar = r % 2 === 0;
    published.length = 0;
    const t = process.hrtime.bigint();
    // A text not seen before, so that the compile runs and is not replayed.
    const next = [...(wantChar ? withChar : withString)];
    next[at] += ` -- edit ${r}`;
    server.change(file, next.join('\n'));
    await until((p) => shows(p, wantChar ? charError : stringError));
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  const rss = workersRss(server.child.pid);
  console.log(`${file}: edit -> diagnostics p50 ${percentile(times, 50).toFixed(0)} ms, ` +
    `p95 ${percentile(times, 95).toFixed(0)} ms (${times.length} edits); workers' RSS ${rss} kB`);
  await server.stop();
  fs.rmSync(server.cacheHome, { recursive: true, force: true });
})().catch((e) => { console.error(e); process.exit(1); });
