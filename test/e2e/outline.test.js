// The document outline end to end: the real protocol client asks `tessel lsp`
// for the symbols of fixture modules, and the installed GHC's own parse
// (-ddump-parsed-ast) is the oracle of every declaration, constructor, field
// and method range, converted to UTF-16 with the file's text.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { pathToFileURL } = require('node:url');
const rpc = require('vscode-languageserver-protocol/node');

const TESSEL = process.env.TESSEL_EXE;
const DATA = path.join(process.env.TESSEL_SOURCE_DIR, 'test', 'data', 'outline');

async function startServer(root) {
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-outline-cache-'));
  const child = spawn(TESSEL, ['lsp'], {
    cwd: root, stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, TESSEL_TESTING: '1', XDG_CACHE_HOME: cache },
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const conn = rpc.createProtocolConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  conn.onNotification(() => {});
  conn.onRequest(() => null);
  conn.listen();
  await conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: pathToFileURL(root).href, capabilities: {},
    workspaceFolders: null,
  });
  await conn.sendNotification(rpc.InitializedNotification.type, {});
  const uriOf = (file) => pathToFileURL(path.join(root, file)).href;
  let version = 1;
  function open(file, text = fs.readFileSync(path.join(root, file), 'utf8')) {
    conn.sendNotification(rpc.DidOpenTextDocumentNotification.type, {
      textDocument: { uri: uriOf(file), languageId: 'haskell', version: version++, text },
    });
    return uriOf(file);
  }
  function change(file, text) {
    conn.sendNotification(rpc.DidChangeTextDocumentNotification.type, {
      textDocument: { uri: uriOf(file), version: version++ }, contentChanges: [{ text }],
    });
  }
  const symbols = (uri) =>
    conn.sendRequest(rpc.DocumentSymbolRequest.type, { textDocument: { uri } });
  async function stop() {
    try {
      await conn.sendRequest(rpc.ShutdownRequest.type);
      await conn.sendNotification(rpc.ExitNotification.type);
    } catch (_) { /* already gone */ }
    child.kill('SIGKILL');
    conn.dispose();
  }
  return { conn, open, change, symbols, stop, uriOf, stderr: () => stderr };
}

// GHC's column (1-based, code points, a tab to the next multiple of 8 plus
// one) to a UTF-16 offset in the line.
function utf16Of(line, column) {
  let col = 1;
  let units = 0;
  for (const ch of line) {
    if (col >= column) return units;
    col = ch === '\t' ? (Math.floor((col - 1) / 8) + 1) * 8 + 1 : col + 1;
    units += ch.length;
  }
  return units + Math.max(0, column - col);
}

// "F.hs:3:6-8", "F.hs:3:10", "F.hs:(3,1)-(5,4)", end columns inclusive.
function ghcRange(spanText, lines) {
  let m = /:\((\d+),(\d+)\)-\((\d+),(\d+)\)$/.exec(spanText);
  let l1, c1, l2, c2;
  if (m) [l1, c1, l2, c2] = m.slice(1).map(Number);
  else if ((m = /:(\d+):(\d+)-(\d+)$/.exec(spanText))) { [l1, c1, c2] = m.slice(1).map(Number); l2 = l1; }
  else if ((m = /:(\d+):(\d+)$/.exec(spanText))) { [l1, c1] = m.slice(1).map(Number); l2 = l1; c2 = c1; }
  else return null;
  return {
    start: { line: l1 - 1, character: utf16Of(lines[l1 - 1], c1) },
    end: { line: l2 - 1, character: utf16Of(lines[l2 - 1], c2 + 1) },
  };
}

// GHC's located nodes of the module's own file, by constructor label.
function ghcNodes(root, file) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-outline-ghc-'));
  const r = spawnSync('ghc', ['-fno-code', '-ddump-parsed-ast', '-outputdir', out, file],
    { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
  const nodes = new Map();
  const re = /\(\{ ([^}]*) \}\s*\((\w+)/g;
  let m;
  while ((m = re.exec(r.stdout))) {
    if (!m[1].startsWith(`${file}:`)) continue;
    const range = ghcRange(m[1], lines);
    if (!range) continue;
    if (!nodes.has(m[2])) nodes.set(m[2], []);
    nodes.get(m[2]).push(JSON.stringify(range));
  }
  return nodes;
}

const KIND = rpc.SymbolKind;
const TOP_LABELS = ['TyClD', 'InstD', 'ValD', 'ForD'];
const LABELS = {
  [KIND.Constructor]: ['ConDeclH98', 'ConDeclGADT'],
  [KIND.Field]: ['FieldOcc'],
  [KIND.Method]: ['ClassOpSig'],
};

// Every symbol below the File symbol and outside the imports group has
// GHC's range, names the text it selects (comments dropped, blanks folded)
// and selects inside its range.
function checkAgainstGhc(root, file, answer) {
  const nodes = ghcNodes(root, file);
  const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
  const textAt = (r) => {
    const parts = [];
    for (let l = r.start.line; l <= r.end.line; l++) {
      const s = l === r.start.line ? r.start.character : 0;
      const e = l === r.end.line ? r.end.character : lines[l].length;
      parts.push(lines[l].slice(s, e));
    }
    return parts.join('\n').replace(/\{-[\s\S]*?-\}/g, ' ').replace(/\s+/g, ' ').trim();
  };
  const before = (a, b) => a.line < b.line || (a.line === b.line && a.character <= b.character);
  let checked = 0;
  const visit = (sym, top) => {
    const labels = top ? TOP_LABELS : LABELS[sym.kind];
    assert.ok(labels, `unexpected ${sym.name}`);
    const ghc = labels.flatMap((l) => nodes.get(l) || []);
    assert.ok(ghc.includes(JSON.stringify(sym.range)),
      `${file}: ${sym.name} at ${JSON.stringify(sym.range)} is no ${labels} span of GHC`);
    assert.equal(textAt(sym.selectionRange), sym.name, `${file}: selection of ${sym.name}`);
    assert.ok(before(sym.range.start, sym.selectionRange.start) &&
      before(sym.selectionRange.end, sym.range.end), `${file}: ${sym.name} selects outside`);
    checked += 1;
    for (const c of sym.children || []) visit(c, false);
  };
  assert.equal(answer.length, 1);
  for (const sym of answer[0].children) if (sym.name !== 'imports') visit(sym, true);
  return checked;
}

function scratchCopy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-outline-'));
  fs.cpSync(DATA, dir, { recursive: true });
  return fs.realpathSync(dir);
}

test('documentSymbol: golden outline, GHC\'s ranges, CPP and literate modules', async (t) => {
  const root = scratchCopy();
  const s = await startServer(root);
  t.after(() => s.stop());

  const uri = s.open('Outline.hs');
  const answer = await s.symbols(uri);
  const golden = JSON.parse(fs.readFileSync(path.join(DATA, 'Outline.hs.symbols.json'), 'utf8'));
  assert.deepEqual(answer, golden);
  assert.ok(checkAgainstGhc(root, 'Outline.hs', answer) > 20);

  // The stored parse of these is the preprocessors' output; the ranges are
  // still the file's own lines.
  for (const file of ['CppOutline.hs', 'LitOutline.lhs']) {
    const a = await s.symbols(s.open(file));
    const n = checkAgainstGhc(root, file, a);
    assert.ok(n >= 4, `${file}: ${JSON.stringify(a)}`);
  }
  const cpp = await s.symbols(s.uriOf('CppOutline.hs'));
  assert.deepEqual(cpp[0].children.map((x) => [x.name, x.range.start.line]),
    [['newer', 5], ['Shape', 11], ['area', 14]]);

  // A broken edit keeps the last clean outline; a URI that names no file
  // has none.
  const text = fs.readFileSync(path.join(root, 'Outline.hs'), 'utf8');
  s.change('Outline.hs', text.replace('data R = R {', 'data R = R {{ ('));
  assert.deepEqual(await s.symbols(uri), golden);
  assert.deepEqual(await s.symbols('untitled:Untitled-1'), []);
});
