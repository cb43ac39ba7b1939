// Type lenses end to end with the installed GHC: the signatures the lenses
// show and insert are GHC's, the diagnostics under each set of the user's
// own warning switches are those `ghc -c -fno-code` prints with exactly
// those switches, the modes choose their bindings, stale lenses move or are
// refused, and a warm restart answers from the cache without compiling.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');

const { scratchProject, startServer, rpc } = require('./support');

const WAIT_MS = 90000;
const FLAG_SETS = {
  none: [],
  wall: ['-Wall'],
  weverything: ['-Weverything'],
  wexported: ['-Wmissing-exported-signatures'],
  wpatsyn: ['-Wmissing-pattern-synonym-signatures'],
  wallw: ['-Wall', '-w'],
  werror: ['-Werror'],
};
const EXPORTED = ['f', '<+>', 'P', 'p', 'long'];
// One module per directory, each named after it: one server holds them all.
const moduleOf = (dir) => `Sigs${dir[0].toUpperCase()}${dir.slice(1)}`;
const fileOf = (dir) => `${dir}/${moduleOf(dir)}.hs`;

// The UTF-16 character of GHC's 1-based column: a tab advances GHC's
// column to the next multiple of 8.
function utf16Of(line, col) {
  let c = 1;
  let u = 0;
  for (const ch of line) {
    if (c >= col) break;
    c = ch === '\t' ? Math.floor((c - 1) / 8) * 8 + 9 : c + 1;
    u += ch.length;
  }
  return u;
}

function rangeOf(lines, s) {
  return {
    start: { line: s.startLine - 1, character: utf16Of(lines[s.startLine - 1], s.startCol) },
    end: { line: s.endLine - 1, character: utf16Of(lines[s.endLine - 1], s.endCol) },
  };
}

// What `ghc -c -fno-code` reports on the file with exactly these switches.
function ghcReports(file, flags) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-lens-ghc-'));
  const r = spawnSync('ghc', ['-c', '-fno-code', '-ddump-json', '-outputdir', out, ...flags, file],
    { encoding: 'utf8', cwd: path.dirname(file) });
  fs.rmSync(out, { recursive: true, force: true });
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  // A message about no place is the module's, at the start of its first
  // line, as the server shows it.
  const nowhere = { start: { line: 0, character: 0 }, end: { line: 1, character: 0 } };
  const messages = r.stdout.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l))
    .filter((m) => !m.span || path.basename(m.span.file) === path.basename(file))
    .map((m) => ({ range: m.span ? rangeOf(lines, m.span) : nowhere, message: m.doc, reason: m.reason }));
  return { status: r.status, messages, stderr: r.stderr };
}

// A diagnostic as compared: its range and message, keys in one order.
const pos = (p) => ({ line: p.line, character: p.character });
const norm = ({ range, message }) => ({ range: { start: pos(range.start), end: pos(range.end) }, message });
const byPlace = (a, b) => a.range.start.line - b.range.start.line
  || a.range.start.character - b.range.start.character || (a.message < b.message ? -1 : 1);

// Whether a module without pragmas may say `forall` under the present
// GHC's default language (GHC2021, the default since 9.2, implies
// ExplicitForAll; Haskell2010 does not).
function defaultLanguageHasForall() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-lens-forall-'));
  fs.writeFileSync(path.join(dir, 'F.hs'), 'module F where\n\nf :: forall a. a -> a\nf x = x\n');
  const r = spawnSync('ghc', ['-c', '-fno-code', '-outputdir', dir, 'F.hs'], { cwd: dir, encoding: 'utf8' });
  fs.rmSync(dir, { recursive: true, force: true });
  return r.status === 0;
}
const SAYS_FORALL = defaultLanguageHasForall();

// GHC's signature as a lens shows it: the warning's header and hang gone;
// a pattern synonym's inferred-only forall dropped where the module could
// not say it (the fixture enables no ExplicitForAll of its own).
function expectedTitle(doc) {
  const body = doc.replace(/^[^:]*no type signature:( |\n)/, '');
  const title = body.split('\n').map((l) => l.replace(/^ {2}/, '')).join('\n');
  return SAYS_FORALL ? title : title.replace(/^(pattern \S+ :: )forall (\{\w+\} ?)+\.\s*/, '$1');
}

// GHC's missing-signature entries: bindings in GHC's order, then pattern
// synonyms; a pattern synonym's range is its name's.
function expectedEntries(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const msgs = ghcReports(file, ['-Wmissing-signatures', '-Wmissing-pattern-synonym-signatures'])
    .messages.filter((m) => /no type signature/.test(m.message));
  const entry = (m) => {
    const title = expectedTitle(m.message);
    if (!title.startsWith('pattern ')) return { title, range: m.range };
    const name = title.split(' ')[1];
    const line = m.range.start.line;
    const at = lines[line].indexOf(name, lines[line].indexOf('pattern ') + 8);
    return { title, range: { start: { line, character: at }, end: { line, character: at + name.length } } };
  };
  const all = msgs.map(entry);
  return [...all.filter((e) => !e.title.startsWith('pattern ')), ...all.filter((e) => e.title.startsWith('pattern '))];
}

const nameOf = (title) => title.replace(/^pattern /, '').split(' :: ')[0].replace(/^\((.*)\)$/, '$1');

// Applies non-overlapping single-point insertions, last first.
function applyInsertions(text, edits) {
  const lines = text.split('\n');
  const sorted = [...edits].sort((a, b) => b.range.start.line - a.range.start.line);
  for (const e of sorted) {
    const l = e.range.start.line;
    lines[l] = lines[l].slice(0, e.range.start.character) + e.newText + lines[l].slice(e.range.start.character);
  }
  return lines.join('\n');
}

// (ino, mtime) of every interface under the cache.
function interfaces(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.hi')) { const s = fs.statSync(p); out[p] = `${s.ino}:${s.mtimeMs}`; }
    }
  };
  walk(dir);
  return out;
}

// fn's first defined answer; at the deadline a failure, or undefined when soft.
async function withDeadline(what, fn, stderr, soft = false) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const v = await fn();
    if (v !== undefined) return v;
    if (Date.now() > deadline) {
      if (soft) return undefined;
      assert.fail(`timed out waiting for ${what}\n${stderr().slice(-3000)}`);
    }
    await new Promise((r) => setTimeout(r, 200));
  }
}

test('type lenses: GHC signatures, the user\'s own warnings, modes, stale lenses and a warm restart', async (t) => {
  const root = scratchProject('typelenses');
  const template = fs.readFileSync(path.join(root, 'template', 'Sigs.hs'), 'utf8');
  for (const dir of Object.keys(FLAG_SETS)) {
    fs.mkdirSync(path.join(root, dir), { recursive: true });
    fs.writeFileSync(path.join(root, fileOf(dir)), template.replace('module Sigs ', `module ${moduleOf(dir)} `));
  }
  const server = await startServer(root);
  t.after(() => { server.child.kill('SIGKILL'); server.conn.dispose(); });
  const { conn, uriOf, stderr } = server;
  const published = new Map();
  conn.onNotification(rpc.PublishDiagnosticsNotification.type, (p) => published.set(p.uri, p.diagnostics));
  const edits = [];
  conn.onRequest(rpc.ApplyWorkspaceEditRequest.type, (p) => { edits.push(p.edit); return { applied: true }; });
  const lensesOf = (file) => conn.sendRequest(rpc.CodeLensRequest.type, { textDocument: { uri: uriOf(file) } });
  const resolve = (lens) => conn.sendRequest(rpc.CodeLensResolveRequest.type, lens);
  const setMode = (mode) => conn.sendNotification(rpc.DidChangeConfigurationNotification.type,
    { settings: { haskell: { plugin: { 'tessel-type-lenses': { config: { mode } } } } } });

  for (const dir of Object.keys(FLAG_SETS)) server.open(fileOf(dir));
  for (const dir of Object.keys(FLAG_SETS))
    assert.equal(await withDeadline(`${dir} typechecked`, async () =>
      ((await server.waitForRule('TypeCheck', fileOf(dir))) ? true : (await server.test('WaitForShakeQueue'), undefined)), stderr), true,
      `${dir}: the module typechecks whatever its switches\n${stderr().slice(-3000)}`);

  // Shown diagnostics equal GHC's with the user's switches alone, text and
  // range; the forced warnings show only where those switches ask.
  for (const [dir, flags] of Object.entries(FLAG_SETS)) {
    const file = path.join(root, fileOf(dir));
    const expected = ghcReports(file, flags).messages.map(norm).sort(byPlace);
    // The newest publication, once it is GHC's (an early one may still hold
    // a passing state); a module without diagnostics may have none.
    const latest = () => (published.get(uriOf(fileOf(dir))) ?? []).map(norm).sort(byPlace);
    await withDeadline(`diagnostics of ${dir}`,
      () => (JSON.stringify(latest()) === JSON.stringify(expected) ? true : undefined), stderr, true);
    assert.deepEqual(latest(), expected, `${dir} (${flags.join(' ')})`);
  }
  assert.notEqual(ghcReports(path.join(root, fileOf('werror')), ['-Werror']).status, 0,
    'GHC fails the module under -Werror (the tab), the server still typechecks it');

  // Mode "always" (the default): one lens per unsigned binding and pattern
  // synonym, at GHC's ranges, resolving to GHC's signatures.
  const NONE = fileOf('none');
  const WALL = fileOf('wall');
  const file = path.join(root, NONE);
  const entries = expectedEntries(file);
  assert.equal(entries.length, 8);
  const always = await lensesOf(NONE);
  assert.deepEqual(always.map((l) => l.range), entries.map((e) => e.range));
  const resolved = [];
  for (const lens of always) {
    const r = await resolve(lens);
    assert.deepEqual(r.range, lens.range);
    assert.deepEqual(r.data, lens.data, 'the resolved lens carries its data again');
    resolved.push(r);
  }
  assert.deepEqual(resolved.map((r) => r.command.title), entries.map((e) => e.title));
  const long = resolved.find((r) => r.command.title.startsWith('long ::'));
  assert.ok(long.command.title.includes('\n'), 'the long signature wraps in the title');
  const longText = long.command.arguments[0].changes[uriOf(NONE)][0].newText;
  assert.match(longText, /^long :: [^\n]*\n$/);
  assert.doesNotMatch(longText.trimEnd(), / {2}/, 'continuations are joined without their indentation');

  // Every command inserts its signature; GHC then finds none missing and
  // the module compiles (the pattern synonym's with a forall only where
  // the module may say one).
  for (const r of resolved)
    assert.equal(await conn.sendRequest(rpc.ExecuteCommandRequest.type,
      { command: r.command.command, arguments: r.command.arguments }), null);
  await withDeadline('the edits', () => (edits.length === resolved.length ? true : undefined), stderr);
  const signed = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-lens-signed-')), `${moduleOf('none')}.hs`);
  fs.writeFileSync(signed, applyInsertions(fs.readFileSync(file, 'utf8'), edits.map((e) => e.changes[uriOf(NONE)][0])));
  const after = ghcReports(signed, ['-Wmissing-signatures', '-Wmissing-pattern-synonym-signatures']);
  assert.equal(after.status, 0, fs.readFileSync(signed, 'utf8') + after.stderr);
  assert.deepEqual(after.messages.filter((m) => /no type signature/.test(m.message)), []);

  // Mode "exported": the export list's names only.
  setMode('exported');
  const exported = await withDeadline('exported lenses', async () => {
    const ls = await lensesOf(NONE);
    return ls.length !== always.length ? ls : undefined;
  }, stderr);
  assert.deepEqual(exported.map((l) => l.range),
    entries.filter((e) => EXPORTED.includes(nameOf(e.title))).map((e) => e.range));

  // Mode "diagnostics": nothing without a warning switch, every warning
  // under -Wall, each resolving (the pattern synonym's from its declaration).
  setMode('diagnostics');
  await withDeadline('diagnostics lenses', async () => ((await lensesOf(NONE)).length === 0 ? true : undefined), stderr);
  const wall = await lensesOf(WALL);
  const wallWarnings = published.get(uriOf(WALL)).filter((d) => /no type signature/.test(d.message));
  assert.deepEqual(wall.map((l) => l.range).sort((a, b) => a.start.line - b.start.line || a.start.character - b.start.character),
    wallWarnings.map((d) => d.range).sort((a, b) => a.start.line - b.start.line || a.start.character - b.start.character));
  assert.equal(wall.length, 8);
  const wallTitles = [];
  for (const lens of wall) wallTitles.push((await resolve(lens)).command.title);
  assert.deepEqual(wallTitles.sort(), entries.map((e) => e.title).sort());

  // Stale lenses. Two lines above the bindings that stop the module from
  // parsing: the last good signatures serve, moved two lines down, and
  // resolving f's lens inserts on f's new line.
  setMode('always');
  const lines = template.split('\n');
  const fLine = lines.findIndex((l) => l.startsWith('f x'));
  const gLine = lines.findIndex((l) => l.startsWith('g key'));
  server.change(NONE, [{ range: { start: { line: fLine - 1, character: 0 }, end: { line: fLine - 1, character: 0 } },
    text: 'oops = (\n-- unfinished\n' }]);
  assert.equal(await server.waitForRule('TypeCheck', NONE), false);
  const moved = await withDeadline('lenses in mode always', async () => {
    const ls = await lensesOf(NONE);
    return ls.length === always.length ? ls : undefined;
  }, stderr);
  assert.deepEqual(moved.map((l) => l.range.start.line), always.map((l) => l.range.start.line + 2));
  const fLens = moved.find((l) => l.range.start.line === fLine + 2);
  const fEdit = (await resolve(fLens)).command.arguments[0].changes[uriOf(NONE)][0];
  assert.deepEqual(fEdit.range, { start: { line: fLine + 2, character: 0 }, end: { line: fLine + 2, character: 0 } });
  assert.equal(fEdit.newText, 'f :: Int -> Int\n');
  // A lens whose line was edited since no longer lines up: ContentModified.
  const gLens = moved.find((l) => l.range.start.line === gLine + 2);
  server.change(NONE, [{ range: { start: { line: gLine + 2, character: 0 }, end: { line: gLine + 2, character: 1 } }, text: 'gg' }]);
  await server.test('WaitForShakeQueue');
  const stale = await resolve(gLens).then(() => null, (e) => e);
  assert.ok(stale, 'the stale lens must not resolve');
  assert.equal(stale.code, -32801);
  await server.stop();

  // A second start on the same cache: the same entries, the interfaces as
  // they were (no compile ran).
  const before = interfaces(server.cacheHome);
  assert.ok(Object.keys(before).length > 0);
  const warm = await startServer(root, { cache: server.cacheHome });
  t.after(() => { warm.child.kill('SIGKILL'); warm.conn.dispose(); });
  warm.open(NONE);
  assert.equal(await warm.waitForRule('TypeCheck', NONE), true);
  const again = await warm.conn.sendRequest(rpc.CodeLensRequest.type, { textDocument: { uri: warm.uriOf(NONE) } });
  const againTitles = [];
  for (const lens of again) againTitles.push((await warm.conn.sendRequest(rpc.CodeLensResolveRequest.type, lens)).command.title);
  assert.deepEqual(againTitles, entries.map((e) => e.title));
  assert.deepEqual(interfaces(server.cacheHome), before);
  await warm.stop();
});
