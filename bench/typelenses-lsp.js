// Whole-process benchmark, run by hand: code lens and code lens resolve
// latency on a warm module with N unsigned top-level bindings (default 200),
// over the npm protocol client against `tessel lsp` with the installed GHC.
//   NODE_PATH=deps/node_modules TESSEL_EXE=$PWD/build/exe/tessel TESSEL_SOURCE_DIR=. \
//     node bench/typelenses-lsp.js [N] [ROUNDS]
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { startServer, rpc } = require('../test/e2e/support');

const n = Number(process.argv[2] || 200);
const rounds = Number(process.argv[3] || 200);

function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

async function timed(f) {
  const t = process.hrtime.bigint();
  const v = await f();
  return [Number(process.hrtime.bigint() - t) / 1e6, v];
}

(async () => {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-lens-bench-')));
  fs.writeFileSync(path.join(root, 'hie.yaml'), 'cradle:\n  direct:\n    arguments: []\n');
  let text = 'module Many where\n\nimport qualified Data.Map as Map\n\n';
  for (let i = 0; i < n; i++)
    text += `b${i} k m = Map.insertWith (+) k (${i} :: Int) m\n\n`;
  fs.writeFileSync(path.join(root, 'Many.hs'), text);
  const server = await startServer(root);
  const uri = server.open('Many.hs');
  if (!(await server.waitForRule('TypeCheck', 'Many.hs'))) throw new Error(server.stderr());
  const lensesOf = () => server.conn.sendRequest(rpc.CodeLensRequest.type, { textDocument: { uri } });
  const lenses = await lensesOf(); // warm
  if (lenses.length !== n) throw new Error(`expected ${n} lenses, got ${lenses.length}`);
  const lensTimes = [];
  const resolveTimes = [];
  for (let r = 0; r < rounds; r++) {
    lensTimes.push((await timed(lensesOf))[0]);
    const lens = lenses[r % lenses.length];
    resolveTimes.push((await timed(() => server.conn.sendRequest(rpc.CodeLensResolveRequest.type, lens)))[0]);
  }
  const show = (name, xs) => console.log(`${name}: p50 ${percentile(xs, 50).toFixed(2)} ms, p99 ${percentile(xs, 99).toFixed(2)} ms, max ${Math.max(...xs).toFixed(2)} ms (${xs.length} requests)`);
  console.log(`module with ${n} unsigned bindings`);
  show('textDocument/codeLens', lensTimes);
  show('codeLens/resolve', resolveTimes);
  await server.stop();
  fs.rmSync(root, { recursive: true, force: true });
})().catch((e) => { console.error(e); process.exit(1); });
