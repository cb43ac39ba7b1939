// Navigation latencies through the protocol, run by hand (never by CI):
// `tessel lsp` on the generated project (bench/gen-project.sh), warm (every
// open file built and the project indexed), while a leaf module is edited
// and rebuilt over and over. Times each request from send to answer with the
// npm protocol client and prints p50/p99/max per kind.
//   node bench/navigation-protocol.js [TESSEL_EXE] [N]
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
process.env.NODE_PATH = path.join(ROOT, 'deps', 'node_modules');
require('node:module').Module._initPaths();
process.env.TESSEL_EXE = path.resolve(process.argv[2] ?? path.join(ROOT, 'build', 'exe', 'tessel'));
const N = Number(process.argv[3] ?? 100);

const { startServer, rpc } = require(path.join(ROOT, 'test', 'e2e', 'support.js'));
const { stats } = require('./latency');


async function timed(count, make) {
  const out = [];
  for (let i = 0; i < count; ++i) {
    const t0 = process.hrtime.bigint();
    const r = await make(i);
    out.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (process.env.BENCH_TRACE) console.log(`${i} ${out[i].toFixed(1)} ms ${JSON.stringify(r).slice(0, 120)}`);
    if (r === undefined) throw new Error('no answer');
  }
  return out;
}

async function main() {
  const proj = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-nav-bench-'));
  const gen = spawnSync(path.join(ROOT, 'bench', 'gen-project.sh'), [proj, String(N)], { stdio: 'inherit' });
  if (gen.status !== 0) throw new Error('generator failed');
  const server = await startServer(proj);
  const { conn, texts, uriOf } = server;
  const indexed = new Set();
  conn.onNotification('tessel/reference/ready', (f) => indexed.add(f));
  const mod = (i) => `src/Gen/M${i}.hs`;

  // Ten open files of the top layer: every other module is built (and
  // indexed) as their dependencies.
  const top = Math.max(0, N - 10);
  const open = [];
  for (let i = top; i < N; ++i) { server.open(mod(i)); open.push(mod(i)); }
  const t0 = Date.now();
  for (const f of open) await server.waitForRule('GetHieAst', f);
  while (indexed.size < N && Date.now() - t0 < 600000) await new Promise((r) => setTimeout(r, 100));
  await server.test('WaitForShakeQueue');
  console.log(`warm after ${((Date.now() - t0) / 1000).toFixed(1)} s, ${indexed.size} files indexed`);

  const subject = mod(N - 2);
  const busy = mod(N - 1);
  const lines = texts[subject].split('\n');
  const points = [];
  lines.forEach((line, n) => {
    for (const m of line.matchAll(/\b(value\d+|fun\d+_\d+|filter|show|even|Just|Rec\d+)\b/g))
      points.push({ line: n, character: m.index + 1 });
  });
  const at = (i) => ({ textDocument: { uri: uriOf(subject) }, position: points[i % points.length] });
  const valueLine = lines.findIndex((l) => /^value\d+ = /.test(l));
  const refPoints = [...lines[valueLine].matchAll(/value\d+/g)].map((m) => ({ line: valueLine, character: m.index + 1 }));
  const refsAt = (i) => ({
    textDocument: { uri: uriOf(subject) }, position: refPoints[i % refPoints.length],
    context: { includeDeclaration: true },
  });
  const queries = ['value', 'fun1', 'Rec', 'name5', 'field', 'fun9_1', 'M', 'x'];

  // Warm: every point asked once, so that the files the answers lie in have
  // their ASTs (a first read of one waits for its build).
  for (let i = 0; i < points.length; ++i) {
    await conn.sendRequest(rpc.HoverRequest.type, at(i));
    await conn.sendRequest(rpc.DefinitionRequest.type, at(i));
  }
  for (let i = 0; i < refPoints.length; ++i) await conn.sendRequest(rpc.ReferencesRequest.type, refsAt(i));

  // Another open module rebuilds while the requests are timed: an edit as
  // soon as its previous build is done.
  let edits = 0;
  let running = true;
  const rebuilding = (async () => {
    while (running) {
      edits += 1;
      server.change(busy, `${texts[busy]}\nextra${edits} :: Int\nextra${edits} = ${edits}\n`);
      await server.waitForRule('GetHieAst', busy);
    }
  })();

  console.log(`modules: ${N}, open files: ${open.length}, ${busy} rebuilding all along`);
  stats('hover', await timed(500, (i) => conn.sendRequest(rpc.HoverRequest.type, at(i))), 20);
  stats('definition', await timed(500, (i) => conn.sendRequest(rpc.DefinitionRequest.type, at(i))), 20);
  stats('references', await timed(100, (i) => conn.sendRequest(rpc.ReferencesRequest.type, refsAt(i))), 200);
  stats('workspace/symbol', await timed(200,
    (i) => conn.sendRequest(rpc.WorkspaceSymbolRequest.type, { query: queries[i % queries.length] })), 50);
  running = false;
  await rebuilding;
  console.log(`builds of ${busy} during the run: ${edits}`);
  // References wait for the open files' current ASTs, the rebuilding one's
  // too: the same requests once nothing rebuilds.
  await server.test('WaitForShakeQueue');
  stats('references, idle', await timed(100, (i) => conn.sendRequest(rpc.ReferencesRequest.type, refsAt(i))), 200);
  await server.stop();
  fs.rmSync(proj, { recursive: true, force: true });
  fs.rmSync(server.cacheHome, { recursive: true, force: true });
}

main().catch((e) => { console.error(e); process.exit(1); });
