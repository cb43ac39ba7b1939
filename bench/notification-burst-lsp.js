// Hover latency while and after documents are opened and closed in a burst
// (an editor restoring its tabs): each notification asks for a restart of
// the build, which must not hold up the requests behind it. Run by hand:
//   NODE_PATH=deps/node_modules TESSEL_EXE=build/exe/tessel TESSEL_SOURCE_DIR=. \
//     node bench/notification-burst-lsp.js [pairs=300]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, rpc } = require('../test/e2e/support');
const { stats } = require('./latency');

async function main() {
  const pairs = Number(process.argv[2] ?? 300);
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-burst-')));
  fs.writeFileSync(path.join(root, 'hie.yaml'), 'cradle:\n  direct:\n    arguments: []\n');
  fs.writeFileSync(path.join(root, 'A.hs'), 'module A where\n\na :: Int\na = 1\n');
  for (let i = 0; i < 50; ++i)
    fs.writeFileSync(path.join(root, `B${i}.hs`), `module B${i} where\n\nb${i} :: Int\nb${i} = ${i}\n`);
  const s = await startServer(root);
  const a = s.open('A.hs');
  await s.waitForRule('gethieast', 'A.hs');
  const hover = async () => {
    const t0 = process.hrtime.bigint();
    await s.conn.sendRequest(rpc.HoverRequest.type, { textDocument: { uri: a }, position: { line: 3, character: 0 } });
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  const idle = [];
  for (let i = 0; i < 20; ++i) idle.push(await hover());
  // During: a hover after every ten pairs, sent behind them.
  const during = [];
  for (let i = 0; i < pairs; ++i) {
    const f = `B${i % 50}.hs`;
    s.open(f);
    s.conn.sendNotification(rpc.DidCloseTextDocumentNotification.type, { textDocument: { uri: s.uriOf(f) } });
    if (i % 10 === 9) during.push(await hover());
  }
  const after = [await hover()];
  await s.test('WaitForShakeQueue');
  for (let i = 0; i < 20; ++i) after.push(await hover());
  stats('idle', idle, 100);
  stats(`during ${pairs} pairs`, during, 100);
  stats('after', after, 100);
  await s.stop();
}

main().catch((e) => { console.error(e); process.exit(1); });
