// Whole-process benchmark, run by hand: a restart of the language server on
// a warm cache. The cache is warmed once by `tessel typecheck PROJECT`; then,
// each round, a new server on that cache opens FILE, timed from the didOpen
// to the type check's end (the test request "WaitForIdeRule" answers then)
// and to the file's first diagnostics publication (waited for up to a second
// after the check). Prints the first round, then p50, p99 and max of both
// over the later rounds (goal: diagnostics within 300 ms). The project is
// checked in a copy whose FILE asks for -Wunused-top-binds, so that it has
// diagnostics to publish (the server publishes a file's list when it
// changes, and an empty list never does).
//   NODE_PATH=deps/node_modules TESSEL_EXE=... TESSEL_SOURCE_DIR=. \
//     node bench/restart-diagnostics-lsp.js PROJECT FILE [ROUNDS]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startServer, rpc } = require('../test/e2e/support');
const { stats } = require('./latency');

const [rootArg, file] = process.argv.slice(2, 4);
const rounds = Number(process.argv[4] || 10);

(async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-restart-project-'));
  fs.cpSync(fs.realpathSync(rootArg), root, { recursive: true });
  const source = path.join(root, file);
  fs.writeFileSync(source, '{-# OPTIONS_GHC -Wunused-top-binds #-}\n' + fs.readFileSync(source, 'utf8'));
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-restart-cache-'));
  execFileSync(process.env.TESSEL_EXE, ['typecheck', root], {
    env: { ...process.env, XDG_CACHE_HOME: cache }, stdio: 'ignore',
  });
  const checked = [];
  const published = [];
  for (let r = 0; r < rounds; r++) {
    const server = await startServer(root, { cache });
    let last = null;
    const uri = server.uriOf(file);
    server.conn.onNotification(rpc.PublishDiagnosticsNotification.type, (p) => {
      if (p.uri === uri && last === null) last = process.hrtime.bigint();
    });
    const t = process.hrtime.bigint();
    server.open(file);
    if (!(await server.waitForRule('TypeCheck', file))) throw new Error(server.stderr().slice(-3000));
    checked.push(Number(process.hrtime.bigint() - t) / 1e6);
    // The publication follows the check (it is debounced): waited for a while.
    for (let i = 0; i < 50 && last === null; i++) await new Promise((r) => setTimeout(r, 20));
    if (last !== null) published.push(Number(last - t) / 1e6);
    await server.stop();
  }
  // The first server compiles the opened file once more: its compile as a
  // file of interest (errors deferred) is not the command-line check's. Each
  // later round is a restart after a server run, which is what an editor's
  // restart meets.
  console.log(`first server after the command-line check: type check ${checked[0].toFixed(1)} ms` +
              (published.length === rounds ? `, diagnostics ${published[0].toFixed(1)} ms` : ''));
  stats('restart: type check done', checked.slice(1), 300, 28);
  if (published.length === rounds) stats('restart: diagnostics published', published.slice(1), 300, 28);
  console.log(`${published.length} of ${rounds} rounds saw a publication`);
  fs.rmSync(cache, { recursive: true, force: true });
  fs.rmSync(root, { recursive: true, force: true });
})().catch((e) => { console.error(e); process.exit(1); });
