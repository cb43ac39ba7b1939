// The document outline end to end: the real protocol client asks `tessel lsp`
// for the symbols of fixture modules. The installed GHC's own parse
// (-ddump-parsed-ast) is the oracle of every range, converted to UTF-16 with
// the file's text; the expected tree below holds only what GHC cannot tell
// (names, kinds, details and nesting).
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');

const { scratchProject, startServer, rpc, utf16Of } = require('./support');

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

const rangeKey = (r) => `${r.start.line}:${r.start.character}-${r.end.line}:${r.end.character}`;

// GHC's located nodes of the module's own file, by constructor label (a
// module name's label is "ModuleName"), each list in source order.
function ghcNodes(root, file) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-outline-ghc-'));
  const r = spawnSync('ghc', ['-fno-code', '-ddump-parsed-ast', '-outputdir', out, file],
    { cwd: root, encoding: 'utf8' });
  fs.rmSync(out, { recursive: true, force: true });
  assert.equal(r.status, 0, r.stderr);
  const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
  const nodes = new Map();
  // A located node is `({ span } (Label` under GHC 9.0; 9.6 writes `(L { span }
  // (Label`, or `(L (SrcSpanAnn … { span }) (Label` with its annotations.
  const re = /(?:\(|\(L\s+)\{ ([^}]*) \}\s*[({](\w+)|\{ ([^}]*) \}\)\s*[({](\w+)/g;
  let m;
  while ((m = re.exec(r.stdout))) {
    const [spanText, label] = m[1] === undefined ? [m[3], m[4]] : [m[1], m[2]];
    if (!spanText.startsWith(`${file}:`)) continue;
    const range = ghcRange(spanText, lines);
    if (!range) continue;
    if (!nodes.has(label)) nodes.set(label, []);
    nodes.get(label).push(rangeKey(range));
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

const before = (a, b) => a.line < b.line || (a.line === b.line && a.character <= b.character);

// Every symbol has GHC's range: the module symbol selects GHC's header name,
// the imports group spans GHC's import declarations, each import is one of
// them, and every other symbol is GHC's node of its kind, names the text it
// selects (comments dropped, blanks folded) and selects inside its range.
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
  let checked = 0;
  const visit = (sym, top) => {
    const labels = top ? TOP_LABELS : LABELS[sym.kind];
    assert.ok(labels, `unexpected ${sym.name}`);
    const ghc = labels.flatMap((l) => nodes.get(l) || []);
    if (sym.detail === 'data family') {
      // GHC's span of a data family covers its keywords only, which would
      // leave the name outside the range: ours runs from there to the end.
      const key = rangeKey(sym.range);
      assert.ok(ghc.some((g) => key.startsWith(g.split('-')[0] + '-')),
        `${file}: ${sym.name} at ${key} starts no ${labels} span of GHC`);
    } else {
      assert.ok(ghc.includes(rangeKey(sym.range)),
        `${file}: ${sym.name} at ${rangeKey(sym.range)} is no ${labels} span of GHC`);
    }
    assert.equal(textAt(sym.selectionRange), sym.name, `${file}: selection of ${sym.name}`);
    assert.ok(before(sym.range.start, sym.selectionRange.start) &&
      before(sym.selectionRange.end, sym.range.end), `${file}: ${sym.name} selects outside`);
    checked += 1;
    for (const c of sym.children || []) visit(c, false);
  };
  assert.equal(answer.length, 1);
  const [moduleSymbol] = answer;
  assert.equal(moduleSymbol.kind, KIND.File);
  assert.deepEqual(moduleSymbol.range,
    { start: { line: 0, character: 0 }, end: { line: 2147483647, character: 0 } });
  assert.equal(rangeKey(moduleSymbol.selectionRange), nodes.get('ModuleName')[0]);
  for (const sym of moduleSymbol.children) {
    if (sym.name !== 'imports') { visit(sym, true); continue; }
    const decls = nodes.get('ImportDecl');
    assert.deepEqual(sym.children.map((c) => rangeKey(c.range)), decls);
    const ends = sym.children.map((c) => c.range.end);
    assert.equal(rangeKey(sym.range), rangeKey({ start: sym.children[0].range.start, end: ends[ends.length - 1] }));
  }
  return checked;
}

// What GHC cannot tell: [name, kind, detail, children], a child list only
// where the answer has one.
function shape(sym) {
  const s = [sym.name, sym.kind, sym.detail ?? null];
  if (sym.children) s.push(sym.children.map(shape));
  return s;
}

const K = KIND;
const OUTLINE = [['Outline', K.File, null, [
  ['imports', K.Module, null, [
    ['import Data.Map', K.Module, 'qualified'],
    ['import Data.List', K.Module, 'qualified'],
    ['import Data.Char', K.Module, null]]],
  ['R', K.Struct, null, [
    ['R', K.Constructor, null, [['rx', K.Field, null], ['ry', K.Field, null], ['rz', K.Field, null]]]]],
  ['G', K.Struct, null, [
    ['A', K.Constructor, null], ['B', K.Constructor, null],
    ['C', K.Constructor, null, [['gf', K.Field, null]]]]],
  ['Container f', K.Interface, 'class', [
    ['empty', K.Method, null], ['full', K.Method, null], ['grow', K.Method, null]]],
  ['Show R', K.Interface, null],
  ['Open a', K.Function, 'type family'],
  ['Closed a', K.Function, 'type family'],
  ['DF a', K.Function, 'data family'],
  ['DF Int', K.Interface, null],
  ['Open Int', K.Interface, null],
  ['c_sin', K.Object, 'import'],
  ['doubled', K.Object, 'export'],
  ['doubled', K.Function, null],
  ['(p, q)', K.Function, null],
  ['<+>', K.Function, null],
  ['E', K.Struct, null, [['E1', K.Constructor, null], ['E2', K.Constructor, null]]],
  ['wide', K.Function, null]]]];

test('documentSymbol: the outline tree, GHC\'s ranges, CPP and literate modules', async (t) => {
  const root = scratchProject('outline');
  const s = await startServer(root);
  t.after(() => s.stop());

  const uri = s.open('Outline.hs');
  const answer = await s.conn.sendRequest(rpc.DocumentSymbolRequest.type, { textDocument: { uri } });
  assert.deepEqual(answer.map(shape), OUTLINE);
  assert.ok(checkAgainstGhc(root, 'Outline.hs', answer) > 20);
  const symbols = (u) => s.conn.sendRequest(rpc.DocumentSymbolRequest.type, { textDocument: { uri: u } });

  // The stored parse of these is the preprocessors' output; the ranges are
  // still the file's own lines.
  for (const file of ['CppOutline.hs', 'LitOutline.lhs']) {
    const a = await symbols(s.open(file));
    const n = checkAgainstGhc(root, file, a);
    assert.ok(n >= 4, `${file}: ${JSON.stringify(a)}`);
  }
  const cpp = await symbols(s.uriOf('CppOutline.hs'));
  assert.deepEqual(cpp[0].children.map((x) => [x.name, x.range.start.line]),
    [['newer', 5], ['Shape', 11], ['area', 14]]);

  // A broken edit keeps the last clean outline; a URI that names no file
  // has none.
  s.change('Outline.hs', s.texts['Outline.hs'].replace('data R = R {', 'data R = R {{ ('));
  assert.deepEqual(await symbols(uri), answer);
  assert.deepEqual(await symbols('untitled:Untitled-1.hs'), []);
});
