// End-to-end tests of hostile and unlucky input: splices that write to
// standard output, bursts of opened and closed documents, nesting too deep
// for the in-process parser, and URIs in unusual spellings. Real GHC, the
// real protocol client.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { pathToFileURL } = require('node:url');
const { startServer, rpc } = require('./support');

const TESSEL = process.env.TESSEL_EXE;
const WAIT_MS = 120000;
const DIRECT = 'cradle:\n  direct:\n    arguments: []\n';

// A scratch project made of the given files.
function project(files) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-hostile-')));
  for (const [name, text] of Object.entries({ 'hie.yaml': DIRECT, ...files })) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
  return root;
}

// The last diagnostics published under exactly this URI text, once pred
// holds of them.
async function published(s, uri, pred = () => true) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const last = s.notifications.filter((n) => n.method === 'textDocument/publishDiagnostics' &&
      n.params.uri === uri).at(-1);
    if (last && pred(last.params.diagnostics)) return last.params.diagnostics;
    if (Date.now() > deadline) {
      const uris = [...new Set(s.notifications.filter((n) => n.method === 'textDocument/publishDiagnostics')
        .map((n) => n.params.uri))];
      assert.fail(`no diagnostics under ${uri}; published under: ${uris.join(', ')}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A scratch copy of test/data/hostile/<name>.
function fixture(name) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), `tessel-hostile-${name}-`)));
  fs.cpSync(path.join(process.env.TESSEL_SOURCE_DIR, 'test', 'data', 'hostile', name), root, { recursive: true });
  return root;
}

function typecheck(root, env = {}) {
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-hostile-cache-'));
  const r = spawnSync(TESSEL, ['typecheck', root], {
    encoding: 'utf8', timeout: 300000, maxBuffer: 1 << 28,
    env: { ...process.env, XDG_CACHE_HOME: cache, ...env },
  });
  return { out: r.stderr, status: r.status };
}

test('splices that write to standard output leave GHC\'s messages whole', () => {
  const root = fixture('splices');
  // What GHC says of each module, the splice's output aside.
  const ghcSays = {
    'Hello.hs': 'Couldn\'t match expected type \u2018Int\u2019 with actual type \u2018Char\u2019',
    'Flood.hs': 'Couldn\'t match expected type \u2018Int\u2019 with actual type \u2018Bool\u2019',
  };
  const { out, status } = typecheck(root);
  for (const [file, text] of Object.entries(ghcSays)) {
    assert.ok(out.includes(path.join(root, file)), `${file} named:\n${out.slice(0, 4000)}`);
    assert.ok(out.includes(text), `${file}: ${text}:\n${out.slice(0, 4000)}`);
  }
  assert.ok(!out.includes('hello'), 'the splice\'s output is no message');
  // Type errors are deferred: both modules typecheck.
  assert.match(out, /Completed \(2 files worked, 0 files failed\)/);
  assert.equal(status, 0);

  // With the splices run inside GHC (no interpreter program of our own),
  // their output runs into GHC's messages: the compile is no success.
  const inside = typecheck(root, { TESSEL_GHC_ISERV: path.join(root, 'no-such-program') });
  assert.match(inside.out, /messages could not be read/);
  assert.notEqual(inside.status, 0);
});

test('300 documents opened and closed do not hold up a hover', async (t) => {
  const files = { 'A.hs': 'module A where\n\na :: Int\na = 1\n' };
  for (let i = 0; i < 50; ++i) files[`B${i}.hs`] = `module B${i} where\n\nb${i} :: Int\nb${i} = ${i}\n`;
  const root = project(files);
  const s = await startServer(root);
  t.after(() => s.stop());
  const kicks = () => s.notifications.filter((n) => n.method === 'kick/start').length;
  const a = s.open('A.hs');
  assert.equal(await s.waitForRule('gethieast', 'A.hs'), true);
  const before = kicks();
  for (let i = 0; i < 300; ++i) {
    const f = `B${i % 50}.hs`;
    s.open(f);
    s.conn.sendNotification(rpc.DidCloseTextDocumentNotification.type, { textDocument: { uri: s.uriOf(f) } });
  }
  const hover = await s.conn.sendRequest(rpc.HoverRequest.type,
    { textDocument: { uri: a }, position: { line: 3, character: 0 } });
  assert.match(hover.contents.value, /a :: Int/);
  await s.test('WaitForShakeQueue');
  // 600 notifications, each asking for a restart: merged into a few.
  assert.ok(kicks() - before < 100, `${kicks() - before} build sessions for 600 notifications`);
});

test('nesting too deep for the parser refuses that file only', async (t) => {
  const n = 100000;
  const root = project({
    'P.hs': `module P where\n\nx :: Int\nx = ${'('.repeat(n)}1${')'.repeat(n)}\n`,
    'Q.hs': 'module Q where\n\nq :: Int\nq = True\n',
  });
  const s = await startServer(root);
  t.after(() => s.stop());
  const p = s.open('P.hs');
  const q = s.open('Q.hs');
  const pd = await published(s, p, (ds) => ds.length > 0);
  assert.equal(pd.length, 1);
  assert.equal(pd[0].severity, 1);
  assert.equal(pd[0].source, 'parser');
  assert.match(pd[0].message, /^Brackets nest deeper than 2000 levels here/);
  assert.deepEqual(pd[0].range.start, { line: 3, character: 4 + 2000 });
  const qd = await published(s, q, (ds) => ds.length > 0);
  assert.equal(qd.length, 1);
  assert.match(qd[0].message, /Couldn't match expected type \u2018Int\u2019 with actual type \u2018Bool\u2019/);
  // The server is alive and answers for the other file.
  assert.equal(await s.waitForRule('typecheck', 'Q.hs'), true);
});

test('documents are answered under the URI the client spelt', async (t) => {
  const names = { 'a(b).hs': 'a%28b%29.hs', 'c@d.hs': 'c%40d.hs', 'd+u.hs': 'd%2bu.hs', 's p.hs': 's p.hs' };
  const files = {};
  for (const f of Object.keys(names)) files[f] = 'x :: Int\nx = \'c\'\n\nmain :: IO ()\nmain = pure ()\n';
  const root = project(files);
  const s = await startServer(root);
  t.after(() => s.stop());
  const base = pathToFileURL(root).href;
  for (const [file, spelt] of Object.entries(names)) {
    const uri = `${base}/${spelt}`;
    s.conn.sendNotification(rpc.DidOpenTextDocumentNotification.type, {
      textDocument: { uri, languageId: 'haskell', version: 1, text: files[file] },
    });
    const ds = await published(s, uri, (d) => d.length > 0);
    assert.match(ds[0].message, /Couldn't match expected type \u2018Int\u2019 with actual type \u2018Char\u2019/, file);
  }
  const spellings = new Set(s.notifications.filter((n) => n.method === 'textDocument/publishDiagnostics')
    .map((n) => n.params.uri));
  assert.deepEqual([...spellings].sort(), Object.values(names).map((n) => `${base}/${n}`).sort());
});
