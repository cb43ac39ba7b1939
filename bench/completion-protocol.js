// Completion latencies through the protocol, run by hand (never by CI):
// `tessel lsp` on a generated module with more than 10,000 candidates (a
// home module exporting 10,000 names, the Prelude, a qualified Data.Map and
// 200 local declarations), warm. Each completion follows an edit of the
// line being typed, as in an editor, so the rebuild it starts runs beside
// the requests; each request is timed from send to answer, queued actions
// included. Then the items' resolve. Prints p50/p99/max per kind.
//   node bench/completion-protocol.js [TESSEL_EXE] [N]
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');

const ROOT = path.resolve(__dirname, '..');
process.env.NODE_PATH = path.join(ROOT, 'deps', 'node_modules');
require('node:module').Module._initPaths();
process.env.TESSEL_EXE = path.resolve(process.argv[2] ?? path.join(ROOT, 'build', 'exe', 'tessel'));
const N = Number(process.argv[3] ?? 300);

const { startServer, rpc } = require(path.join(ROOT, 'test', 'e2e', 'support.js'));
const latency = require('./latency');
const stats = (name, ms, goal) => latency.stats(name, ms, goal, 12);


function generate(dir) {
  const big = ['module Big where', ''];
  for (let i = 0; i < 10000; ++i) big.push(`big${i} :: Int`, `big${i} = ${i}`);
  fs.writeFileSync(path.join(dir, 'Big.hs'), `${big.join('\n')}\n`);
  const main = ['module Main (main) where', '', 'import Big', 'import qualified Data.Map as M', ''];
  for (let i = 0; i < 200; ++i) main.push(`local${i} :: Int`, `local${i} = big${i} + ${i}`);
  main.push('', 'main :: IO ()', 'main = print (M.size (M.fromList [(local1, ())]))', '');
  fs.writeFileSync(path.join(dir, 'Main.hs'), main.join('\n'));
  fs.writeFileSync(path.join(dir, 'hie.yaml'), 'cradle: {direct: {arguments: []}}\n');
}

async function main() {
  const proj = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-compl-bench-')));
  generate(proj);
  const server = await startServer(proj, {
    capabilities: { textDocument: { completion: { completionItem: { snippetSupport: true } } } },
  });
  const { conn } = server;
  try {
    const uri = server.open('Main.hs');
    const base = server.texts['Main.hs'];
    const t0 = Date.now();
    if (!(await server.waitForRule('GetHieAst', 'Main.hs'))) throw new Error(server.stderr().slice(-3000));
    await server.test('WaitForShakeQueue');
    console.log(`warm after ${((Date.now() - t0) / 1000).toFixed(1)} s`);

    const typed = ['b', 'big1', 'big99', 'lo', 'local1', 'M.ins', 'M.f', 'fo', 'ma', 'sh', 'x'];
    // BENCH_STILL=1: no edit between requests (the typed text is set once),
    // to tell the answer's own cost from the rebuilds the edits start.
    const still = process.env.BENCH_STILL === '1';
    const request = (i) => {
      const line = `probe = ${typed[still ? 0 : i % typed.length]}`;
      if (!still || i === 0) server.change('Main.hs', `${base}${line}`);
      return conn.sendRequest(rpc.CompletionRequest.type, {
        textDocument: { uri }, position: { line: base.split('\n').length - 1, character: line.length },
      });
    };
    // The first answers wait for the rules' first values.
    for (let i = 0; i < typed.length; ++i) await request(i);

    const ms = [];
    const resolvable = [];
    for (let i = 0; i < N; ++i) {
      const s = process.hrtime.bigint();
      const items = await request(i);
      ms.push(Number(process.hrtime.bigint() - s) / 1e6);
      if (!Array.isArray(items) || items.length === 0) throw new Error(`no items for request ${i}`);
      for (const it of items.slice(0, 3)) if (it.data !== undefined) resolvable.push(it);
    }
    stats('completion', ms, 30);

    const resolves = [];
    if (server.init.capabilities.completionProvider?.resolveProvider) {
      for (let i = 0; i < Math.min(N, resolvable.length); ++i) {
        const s = process.hrtime.bigint();
        await conn.sendRequest(rpc.CompletionResolveRequest.type, resolvable[i]);
        resolves.push(Number(process.hrtime.bigint() - s) / 1e6);
      }
      if (resolves.length) stats('resolve', resolves, 20);
    } else {
      console.log('resolve: the server does not resolve completion items');
    }
  } finally {
    await server.stop();
    fs.rmSync(proj, { recursive: true, force: true });
    fs.rmSync(server.cacheHome, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
