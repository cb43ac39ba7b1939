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

// The last diagnostics published under exactly this URI text, if any.
function lastPublished(s, uri) {
  return s.notifications.filter((n) => n.method === 'textDocument/publishDiagnostics' &&
    n.params.uri === uri).at(-1)?.params.diagnostics;
}

// The last diagnostics published under exactly this URI text, once pred
// holds of them.
async function published(s, uri, pred = () => true) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const last = lastPublished(s, uri);
    if (last && pred(last)) return last;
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

// Modules whose splice runs an action (writing to standard output or error)
// before it gives x :: Int a value of another type, and what ghc -c says of
// each: its own messages, the splice's bytes aside.
const SPLICES = {
  Hello: ['putStr "hello"', "'c'"],
  Mega: ['putStr (replicate 1000000 \'a\') >> hPutStr stderr (replicate 1000000 \'b\')', 'True'],
  Flood: ['putStr (replicate 20000000 \'a\') >> hPutStr stderr (replicate 1000000 \'b\')', '"s"'],
  Huge: ['putStr (replicate 50000000 \'a\')', '()'],
  // A line of the form GHC's messages take, and one of its text form.
  Forged: [`putStrLn ${JSON.stringify(JSON.stringify({
    span: { file: 'Forged.hs', startLine: 1, startCol: 1, endLine: 1, endCol: 2 },
    doc: 'forged', severity: 'SevError', reason: null }))} >> hPutStrLn stderr "Forged.hs:1:1: error: forged"`, '1'],
};

function spliceProject() {
  const files = {};
  for (const [name, [action, value]] of Object.entries(SPLICES)) {
    files[`${name}.hs`] = `{-# LANGUAGE TemplateHaskell #-}\nmodule ${name} where\n\nimport Language.Haskell.TH\n`
      + `import System.IO\n\nx :: Int\nx = $(runIO (${action}) >> [| ${value} |])\n`;
  }
  return project(files);
}

// ghc -c's messages on a module: the texts of its JSON lines, the splice's
// bytes before a message and its forged line taken off.
function ghcSays(root, file) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-hostile-ghc-'));
  const r = spawnSync('ghc', ['-c', '-fno-code', '-ddump-json', '-outputdir', out, file],
    { cwd: root, encoding: 'utf8', timeout: 300000, maxBuffer: 1 << 28 });
  const docs = [];
  for (const line of r.stdout.split('\n')) {
    const at = line.indexOf('{"span"');
    if (at >= 0) docs.push(JSON.parse(line.slice(at)).doc);
  }
  return docs.filter((d) => d !== 'forged');
}

for (const workers of ['on', 'off']) {
  test(`splice output never reaches GHC's messages (workers ${workers})`, async (t) => {
    const root = spliceProject();
    const s = await startServer(root, { env: workers === 'off' ? { TESSEL_GHC_WORKERS: '0' } : {} });
    t.after(() => s.stop());
    for (const name of Object.keys(SPLICES)) {
      const file = `${name}.hs`;
      const expected = ghcSays(root, file);
      assert.equal(expected.length, name === 'Forged' ? 0 : 1, `${file}: ${expected}`);
      const uri = s.open(file);
      assert.equal(await s.waitForRule('typecheck', file), true, file);
      // A clean file that never had diagnostics gets no publication.
      const ds = expected.length ? await published(s, uri, (d) => d.length > 0) : lastPublished(s, uri) ?? [];
      assert.deepEqual(ds.map((d) => d.message), expected, file);
    }
  });
}

test('a check over splice output: GHC\'s messages, and a failure when they cannot be read', () => {
  const root = spliceProject();
  const { out, status } = typecheck(root);
  // The check prints each message's lines indented, in colour.
  const plain = out.replace(/\x1b\[[0-9;]*m/g, '');
  for (const name of Object.keys(SPLICES))
    for (const doc of ghcSays(root, `${name}.hs`))
      for (const line of doc.split('\n')) assert.ok(plain.includes(line), `${name}: ${line}:\n${plain.slice(0, 4000)}`);
  assert.ok(!plain.includes('hello') && !plain.includes('forged'), plain.slice(0, 4000));
  // Type errors are deferred: every module typechecks.
  assert.match(out, /Completed \(5 files worked, 0 files failed\)/);
  assert.equal(status, 0);

  // Plain compiles whose splices run inside GHC (no interpreter program of
  // our own): their output runs into GHC's messages, which is no success.
  const inside = typecheck(root, { TESSEL_GHC_WORKERS: '0', TESSEL_GHC_ISERV: path.join(root, 'no-such-program') });
  assert.match(inside.out, /messages could not be read/);
  assert.match(inside.out, /Completed \(\d files worked, [1-5] files? failed\)/);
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

test('a file whose header names another module: GHC\'s reason at its header', async (t) => {
  const root = fixture('names');
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-hostile-ghc-'));
  const r = spawnSync('ghc', ['--make', '-fno-code', '-isrc', '-ddump-json', '-outputdir', out, 'src/User.hs'],
    { cwd: root, encoding: 'utf8', timeout: 120000 });
  const ghc = r.stdout.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
  assert.deepEqual(ghc.map((m) => m.span.file), ['src/Wrong.hs'], r.stdout);
  const s = await startServer(root);
  t.after(() => s.stop());
  const user = s.open('src/User.hs');
  const ds = await published(s, s.uriOf('src/Wrong.hs'), (d) => d.length > 0);
  assert.deepEqual(ds.map((d) => [d.range, d.severity, d.message]), ghc.map((m) => [{
    start: { line: m.span.startLine - 1, character: m.span.startCol - 1 },
    end: { line: m.span.endLine - 1, character: m.span.endCol - 1 },
  }, 1, m.doc]));
  await s.test('WaitForShakeQueue');
  // The importer says nothing of its own: at most that its import failed.
  const mine = lastPublished(s, user) ?? [];
  assert.deepEqual(mine.map((d) => d.message).filter((m) => m !== 'Wrong failed to compile: see src/Wrong.hs'), [],
    JSON.stringify(mine));
});
