// Navigation inside Template Haskell code end to end: hover, definition and
// references on names written inside a splice `$(…)`, a quote `[| … |]` and
// a quasi-quote, with GHCi (`ghc -e ':info …'`) as the oracle of types and
// definition sites. On the compile workers the extended interface holds
// the splice code; a function used only in the splice of a file nobody has
// open is found through the index. A plain `ghc -c` run has only GHC's
// file, whose nodes at a splice are the expansion's (and, from 9.6 on, the
// splice's untyped names): nothing of the expansion's `+` is answered.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');

const { scratchProject, startServer, rpc } = require('./support');

// GHCi's `:type` line and "Defined at" site (0-based) of each name, in the
// context of the module that defines them.
function ghci(root, names) {
  const run = (command) => {
    const args = [];
    for (const n of names) args.push('-e', `${command} ${n}`);
    const r = spawnSync('ghc', [...args, 'Gen.hs'], { cwd: root, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    return r.stdout;
  };
  const types = run(':type').trim().split('\n');
  const sites = [...run(':info').matchAll(/-- Defined at ([^:]+):(\d+):(\d+)/g)].map((m) => ({
    file: m[1], line: Number(m[2]) - 1, character: Number(m[3]) - 1,
  }));
  assert.equal(types.length, names.length, types.join('\n'));
  assert.equal(sites.length, names.length);
  return Object.fromEntries(names.map((n, i) => [n, { type: types[i], site: sites[i] }]));
}

// Every whole-word occurrence of `word` in the given files as locations.
function occurrences(root, uriOf, files, word) {
  const out = [];
  for (const file of files)
    fs.readFileSync(path.join(root, file), 'utf8').split('\n').forEach((line, n) => {
      const re = new RegExp(`(?<![\\w'])${word}(?![\\w'])`, 'g');
      let m;
      while ((m = re.exec(line)))
        out.push({ uri: uriOf(file), range: { start: { line: n, character: m.index }, end: { line: n, character: m.index + word.length } } });
    });
  return out;
}

const key = (l) => `${l.uri}|${l.range.start.line}:${l.range.start.character}-${l.range.end.line}:${l.range.end.character}`;
const sorted = (ls) => ls.map(key).sort();

async function session(t, env) {
  const root = scratchProject('splices');
  const server = await startServer(root, { env });
  t.after(() => { server.child.kill('SIGKILL'); server.conn.dispose(); });
  const { conn, uriOf, stderr } = server;
  const indexed = new Set();
  conn.onNotification('tessel/reference/ready', (file) => indexed.add(file));
  const until = async (what, ok, ms = 180000) => {
    const end = Date.now() + ms;
    while (!ok()) {
      if (Date.now() > end) assert.fail(`timed out waiting for ${what}\n${stderr().slice(-3000)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  server.open('Use.hs');
  server.open('Gen.hs');
  assert.equal(await server.waitForRule('GetHieAst', 'Use.hs'), true, stderr().slice(-3000));
  assert.equal(await server.waitForRule('GetHieAst', 'Gen.hs'), true, stderr().slice(-3000));
  for (const f of ['Gen.hs', 'Use.hs', 'Closed.hs'])
    await until(`${f} in the index`, () => indexed.has(path.join(root, f)));
  // The start of `needle` in `file`, moved by `plus` characters.
  const at = (file, needle, plus = 0) => {
    const text = fs.readFileSync(path.join(root, file), 'utf8');
    assert.ok(text.includes(needle), needle);
    const before = text.slice(0, text.indexOf(needle) + plus);
    return { line: before.split('\n').length - 1, character: before.length - (before.lastIndexOf('\n') + 1) };
  };
  const params = (file, position) => ({ textDocument: { uri: uriOf(file) }, position });
  return {
    root, uriOf, at,
    hover: (file, p) => conn.sendRequest(rpc.HoverRequest.type, params(file, p)),
    definition: (file, p) => conn.sendRequest(rpc.DefinitionRequest.type, params(file, p)),
    references: (file, p) => conn.sendRequest(rpc.ReferencesRequest.type,
      { ...params(file, p), context: { includeDeclaration: true } }),
  };
}

// Where each name is written inside splice code of Use.hs.
const uses = [
  { name: 'mkExp', needle: '$(mkExp)', plus: 2 },
  { name: 'helper', needle: '[| helper', plus: 3 },
  { name: 'q', needle: '[q|', plus: 1 },
];

test('hover, definition and references inside splices, quotes and quasi-quotes on workers', async (t) => {
  const s = await session(t, {});
  const oracle = ghci(s.root, uses.map((u) => u.name));
  for (const u of uses) {
    const p = s.at('Use.hs', u.needle, u.plus);
    const h = await s.hover('Use.hs', p);
    assert.ok(h, u.name);
    assert.ok(h.contents.value.includes(oracle[u.name].type), `${u.name}: ${h.contents.value}`);
    assert.ok(!h.contents.value.includes('Num a'), `${u.name}: ${h.contents.value}`);
    assert.deepEqual(h.range, { start: p, end: { line: p.line, character: p.character + u.name.length } });
    const site = oracle[u.name].site;
    const d = await s.definition('Use.hs', p);
    assert.deepEqual(d.map((l) => [l.uri, l.range.start]),
      [[s.uriOf(site.file), { line: site.line, character: site.character }]], u.name);
  }
  // Every written use, splice code and quotes included; `spliced` appears
  // only in the splice of Closed.hs, which is not open: the index has it.
  for (const [name, files] of [['mkExp', ['Gen.hs', 'Use.hs']], ['helper', ['Gen.hs', 'Use.hs']],
    ['q', ['Gen.hs', 'Use.hs']], ['spliced', ['Gen.hs', 'Closed.hs']]]) {
    const refs = await s.references('Gen.hs', s.at('Gen.hs', `\n${name} ::`, 1));
    assert.deepEqual(sorted(refs), sorted(occurrences(s.root, s.uriOf, files, name)), name);
  }
});

test('a plain compile answers nothing of the expansion at a splice', async (t) => {
  const s = await session(t, { TESSEL_GHC_WORKERS: '0' });
  const p = s.at('Use.hs', '$(mkExp)', 2);
  const h = await s.hover('Use.hs', p);
  const d = await s.definition('Use.hs', p);
  // GHC 9.6's own file has the code written in a splice (its names, without
  // their types) beside the expansion; 9.0's has only the expansion there.
  const [major, minor] = spawnSync('ghc', ['--numeric-version'], { encoding: 'utf8' })
    .stdout.trim().split('.').map(Number);
  if (major * 100 + minor >= 906) {
    assert.deepEqual(h.range, { start: p, end: { line: p.line, character: p.character + 'mkExp'.length } });
    assert.ok(h.contents.value.includes('mkExp') && !/Num|\+/.test(h.contents.value), h.contents.value);
    const site = ghci(s.root, ['mkExp']).mkExp.site;
    assert.deepEqual(d.map((l) => [l.uri, l.range.start]),
      [[s.uriOf(site.file), { line: site.line, character: site.character }]]);
  } else {
    assert.equal(h, null);
    assert.deepEqual(d, []);
  }
  // Outside splices the plain run's file answers as before.
  const outside = await s.hover('Use.hs', s.at('Use.hs', 'closed\n'));
  assert.ok(outside.contents.value.includes('closed :: Int'), outside.contents.value);
});
