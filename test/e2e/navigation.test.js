// Navigation end to end: the real protocol client asks `tessel lsp` for
// hovers, definitions, type definitions, highlights, references and
// workspace symbols on a small project, with GHCi (`ghc -e ':info ...'`) as
// the oracle of types and definition sites, and the fixture's own text for
// UTF-16 columns (a tab-indented binding, a non-BMP character before a
// name). Then, without waiting for a rebuild, unsaved edits move the
// answers: the requesting file's through its own edits, another open file's
// through that file's.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');

const { scratchProject, startServer, rpc, utf16Of } = require('./support');

// GHCi's answers about the fixture, loaded from Main.
function ghci(root, commands) {
  const args = [];
  for (const c of commands) args.push('-e', c);
  const r = spawnSync('ghc', [...args, 'Main.hs'], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

// GHCi's "-- Defined at Shapes.hs:L:C" lines, in order, as 0-based UTF-16
// positions.
function definedAt(root, out) {
  const shapes = fs.readFileSync(path.join(root, 'Shapes.hs'), 'utf8').split('\n');
  return [...out.matchAll(/-- Defined at ([^:]+):(\d+):(\d+)/g)].map((m) => {
    assert.equal(m[1], 'Shapes.hs');
    return { line: Number(m[2]) - 1, character: utf16Of(shapes[Number(m[2]) - 1], Number(m[3])) };
  });
}

// Every whole-word occurrence of `word` in `text` as a UTF-16 range.
function occurrences(text, word) {
  const out = [];
  text.split('\n').forEach((line, n) => {
    const re = new RegExp(`(?<![\\w'])${word}(?![\\w'])`, 'g');
    let m;
    while ((m = re.exec(line))) {
      out.push({ start: { line: n, character: m.index }, end: { line: n, character: m.index + word.length } });
    }
  });
  return out;
}

test('navigation over a real project, before and after unsaved edits', async (t) => {
  const root = scratchProject('navigation');
  const oracle = ghci(root, [':type area', ':info area', ':info Shape', ':info shapeName']);
  const typeOfArea = oracle.split('\n')[0].trim();
  const sites = definedAt(root, oracle);
  assert.equal(sites.length, 3, oracle);
  const [areaSite, shapeSite, fieldSite] = sites;

  const server = await startServer(root, { env: { TESSEL_LOG_LEVEL: 'debug' } });
  const { conn, texts, uriOf, stderr } = server;
  t.after(() => { server.child.kill('SIGKILL'); conn.dispose(); });
  const indexed = new Set();
  conn.onNotification('tessel/reference/ready', (file) => indexed.add(file));
  const until = async (what, ok, ms = 120000) => {
    const end = Date.now() + ms;
    while (!ok()) {
      if (Date.now() > end) assert.fail(`timed out waiting for ${what}\n${stderr().slice(-3000)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const logged = (line) => until(`the log line "${line}"`, () => stderr().includes(line), 10000);
  const full = (f) => path.join(root, f);

  // A position in the client's current text of `file`: the start of the
  // nth `needle`, moved by `plus` characters.
  const at = (file, needle, nth = 0, plus = 0) => {
    const text = texts[file];
    let i = -1;
    for (let k = 0; k <= nth; ++k) i = text.indexOf(needle, i + 1);
    assert.ok(i >= 0, needle);
    const before = text.slice(0, i);
    const line = before.split('\n').length - 1;
    return { line, character: i - (before.lastIndexOf('\n') + 1) + plus };
  };
  const span = (file, needle, word = needle, nth = 0) => {
    const s = at(file, needle, nth, needle.indexOf(word));
    return { start: s, end: { line: s.line, character: s.character + word.length } };
  };
  const textOf = (file, r) => {
    assert.equal(r.start.line, r.end.line);
    return (texts[file] ?? fs.readFileSync(full(file), 'utf8')).split('\n')[r.start.line].slice(r.start.character, r.end.character);
  };
  const params = (file, position) => ({ textDocument: { uri: uriOf(file) }, position });
  const hover = (file, p) => conn.sendRequest(rpc.HoverRequest.type, params(file, p));
  const definition = (file, p) => conn.sendRequest(rpc.DefinitionRequest.type, params(file, p));
  const typeDefinition = (file, p) => conn.sendRequest(rpc.TypeDefinitionRequest.type, params(file, p));
  const highlights = (file, p) => conn.sendRequest(rpc.DocumentHighlightRequest.type, params(file, p));
  const references = (file, p) => conn.sendRequest(rpc.ReferencesRequest.type,
    { ...params(file, p), context: { includeDeclaration: true } });
  const symbols = (query) => conn.sendRequest(rpc.WorkspaceSymbolRequest.type, { query });
  const loc = (file, range) => ({ uri: uriOf(file), range });
  const key = (l) => `${l.uri}|${l.range.start.line}:${l.range.start.character}-${l.range.end.line}:${l.range.end.character}`;

  server.open('Main.hs');
  server.open('Lists.hs');
  assert.equal(await server.waitForRule('GetHieAst', 'Main.hs'), true, stderr().slice(-3000));
  assert.equal(await server.waitForRule('GetHieAst', 'Lists.hs'), true);
  await until('Shapes.hs in the index', () => indexed.has(full('Shapes.hs')));

  // Hover: GHCi's type and the documentation, the range of the name.
  const areaUse = at('Main.hs', 'area origin');
  const h = await hover('Main.hs', areaUse);
  assert.equal(h.contents.kind, 'markdown');
  assert.ok(h.contents.value.includes(typeOfArea), h.contents.value);
  assert.ok(h.contents.value.includes('The area of a shape.'), h.contents.value);
  assert.deepEqual(h.range, span('Main.hs', 'area origin', 'area'));
  await logged(`Hover request at position ${areaUse.line + 1}:${areaUse.character + 1} in file: ${full('Main.hs')}`);
  // A class method's use: its own section, then the node's types, joined by
  // the section separator.
  const method = await hover('Main.hs', at('Main.hs', 'insert ('));
  const sections = method.contents.value.split('* * *\n');
  assert.equal(sections.length, 3, method.contents.value);
  for (const sec of sections) assert.ok(sec.startsWith('\n```haskell\n'), sec);
  assert.ok(sections[0].startsWith('\n```haskell\ninsert :: '), sections[0]);
  // After the non-BMP character the columns are UTF-16's.
  const field = at('Main.hs', 'shapeName origin');
  assert.deepEqual((await hover('Main.hs', field)).range, span('Main.hs', 'shapeName origin', 'shapeName'));

  // Definitions at GHCi's sites; a module name goes to its file.
  const areaDef = loc('Shapes.hs', { start: areaSite, end: { line: areaSite.line, character: areaSite.character + 4 } });
  assert.deepEqual(await definition('Main.hs', areaUse), [areaDef]);
  await logged(`Definition request at position ${areaUse.line + 1}:${areaUse.character + 1} in file: ${full('Main.hs')}`);
  assert.deepEqual(await definition('Main.hs', field), [loc('Shapes.hs',
    { start: fieldSite, end: { line: fieldSite.line, character: fieldSite.character + 'shapeName'.length } })]);
  assert.deepEqual(await definition('Main.hs', at('Main.hs', 'Shapes', 0, 1)),
    [loc('Shapes.hs', { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } })]);
  const originUse = at('Main.hs', 'origin)');
  // The type's name on GHCi's line of its declaration (GHCi gives the
  // declaration's column, the `.hie` file the name's span).
  const typeDefs = await typeDefinition('Main.hs', originUse);
  assert.deepEqual(typeDefs.map((l) => [l.uri, l.range.start.line]), [[uriOf('Shapes.hs'), shapeSite.line]]);
  assert.equal(textOf('Shapes.hs', typeDefs[0].range), 'Shape');
  await logged(`TypeDefinition request at position ${originUse.line + 1}:${originUse.character + 1} in file: ${full('Main.hs')}`);

  // References: Lists and Main from their ASTs, the closed Shapes from the
  // index; every occurrence once.
  const shapes = fs.readFileSync(full('Shapes.hs'), 'utf8');
  const refsAt = at('Lists.hs', 'shapeName');
  const refs = await references('Lists.hs', refsAt);
  assert.equal(new Set(refs.map(key)).size, refs.length, JSON.stringify(refs));
  const expected = [
    ...occurrences(shapes, 'shapeName').map((r) => loc('Shapes.hs', r)),
    ...occurrences(texts['Lists.hs'], 'shapeName').map((r) => loc('Lists.hs', r)),
    ...occurrences(texts['Main.hs'], 'shapeName').map((r) => loc('Main.hs', r)),
  ];
  assert.deepEqual(refs.map(key).sort(), expected.map(key).sort());
  await logged(`References request at position ${refsAt.line + 1}:${refsAt.character + 1} in file: NormalizedFilePath "${full('Lists.hs')}"`);
  assert.deepEqual(await references('Shapes.hs', { line: 5, character: 5 }), []);

  // Workspace symbols: the type at its name, with the symbol kind of a
  // type; the pattern characters of the index stand for themselves.
  const shapeSymbols = await symbols('Shape');
  await logged('Workspace symbols request: Shape');
  const tyCon = shapeSymbols.find((s) => s.name === 'Shape' && s.kind === 23);
  assert.ok(tyCon, JSON.stringify(shapeSymbols));
  assert.equal(tyCon.location.uri, uriOf('Shapes.hs'));
  assert.equal(tyCon.location.range.start.line, shapeSite.line);
  const tyLine = shapes.split('\n')[shapeSite.line];
  assert.equal(tyLine.slice(tyCon.location.range.start.character, tyCon.location.range.end.character), 'Shape');
  assert.ok(tyLine.slice(0, tyCon.location.range.start.character).startsWith('data'), tyLine);
  assert.deepEqual(await symbols('%'), []);
  const primed = await symbols("n'");
  assert.deepEqual(primed.map((s) => s.name), ["origin'"]);

  // A document that is not a file: null, and an error for references.
  const untitled = { textDocument: { uri: 'untitled:/Scratch.hs' }, position: { line: 0, character: 0 } };
  for (const type of [rpc.HoverRequest.type, rpc.DefinitionRequest.type, rpc.TypeDefinitionRequest.type,
    rpc.DocumentHighlightRequest.type]) {
    assert.equal(await conn.sendRequest(type, untitled), null, type.method);
  }
  await assert.rejects(conn.sendRequest(rpc.ReferencesRequest.type,
    { ...untitled, context: { includeDeclaration: true } }), (e) => e.code === rpc.ErrorCodes.InvalidParams);

  // Highlights across the tab-indented binding: GHC's tab stops, UTF-16's
  // single unit for the tab; the binding writes, the use reads.
  server.open('Shapes.hs');
  assert.equal(await server.waitForRule('GetHieAst', 'Shapes.hs'), true);
  const twiceUse = at('Shapes.hs', 'twice (');
  const hs = await highlights('Shapes.hs', twiceUse);
  const [bind, use] = occurrences(texts['Shapes.hs'], 'twice').reverse();
  assert.deepEqual(hs.sort((a, b) => a.range.start.line - b.range.start.line),
    [{ range: use, kind: 2 }, { range: bind, kind: 3 }]);
  await logged(`DocumentHighlight request at position ${twiceUse.line + 1}:${twiceUse.character + 1} in file: ${full('Shapes.hs')}`);

  // Unsaved edits that do not parse, so the stored ASTs stay those of the
  // last good build: two lines above the hover, three in Shapes above the
  // definition.
  const insertAt = (file, line, text) => {
    server.change(file, [{ range: { start: { line, character: 0 }, end: { line, character: 0 } }, text }]);
    const lines = texts[file].split('\n');
    lines.splice(line, 0, ...text.split('\n').slice(0, -1));
    texts[file] = lines.join('\n');
  };
  const before = h.range;
  insertAt('Main.hs', at('Main.hs', 'main ::').line, 'typed = (\n  untyped\n');
  const moved = await hover('Main.hs', at('Main.hs', 'area origin'));
  assert.ok(moved, 'a hover after the edit');
  assert.deepEqual(moved.range, {
    start: { line: before.start.line + 2, character: before.start.character },
    end: { line: before.end.line + 2, character: before.end.character },
  });
  assert.equal(moved.contents.value, h.contents.value);
  assert.equal(await hover('Main.hs', at('Main.hs', 'untyped', 0, 2)), null);

  insertAt('Shapes.hs', at('Shapes.hs', '-- | The area').line, 'broken = (\n  a\n  b\n');
  const movedDef = await definition('Main.hs', at('Main.hs', 'area origin'));
  assert.deepEqual(movedDef, [loc('Shapes.hs', {
    start: { line: areaDef.range.start.line + 3, character: areaDef.range.start.character },
    end: { line: areaDef.range.end.line + 3, character: areaDef.range.end.character },
  })]);

  // Lone carriage returns end lines for the stale answers' mapping as they
  // do for the editor: inserted by an edit, then in a whole-text change sent
  // at once (before a restart takes the edit, when the machine is busy).
  const shifted = (list, n) => list.map((x) => ({ ...x, range: {
    start: { ...x.range.start, line: x.range.start.line + n },
    end: { ...x.range.end, line: x.range.end.line + n } } }));
  const byLine = (list) => list.sort((a, b) => a.range.start.line - b.range.start.line);
  const twiceNow = at('Shapes.hs', 'twice (');
  const prior = byLine(await highlights('Shapes.hs', twiceNow));
  assert.equal(prior.length, 2);
  server.change('Shapes.hs', [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, text: '\r\r' }]);
  assert.deepEqual(byLine(await highlights('Shapes.hs', { ...twiceNow, line: twiceNow.line + 2 })), shifted(prior, 2));
  server.change('Shapes.hs', `\r\r\r${texts['Shapes.hs'].replace(/\n/g, '\r')}`);
  assert.deepEqual(byLine(await highlights('Shapes.hs', { ...twiceNow, line: twiceNow.line + 3 })), shifted(prior, 3));

  // A failing index (its definitions table gone under the server): the
  // definitions the file's own tree gives, the rest nothing, never an error.
  const dir = path.join(server.cacheHome, 'tessel');
  const db = fs.readdirSync(dir).find((f) => f.endsWith('.hiedb'));
  assert.ok(db, fs.readdirSync(dir).join(' '));
  const drop = spawnSync('sqlite3', [path.join(dir, db), 'DROP TABLE defs'], { encoding: 'utf8' });
  assert.equal(drop.status, 0, drop.stderr);
  // (Shapes.hs is three lines further down since the carriage returns.)
  assert.deepEqual(await definition('Main.hs', at('Main.hs', 'area origin')), shifted(movedDef, 3));
  assert.deepEqual(await definition('Main.hs', at('Main.hs', 'putStrLn')), []);
  assert.deepEqual(await typeDefinition('Main.hs', at('Main.hs', 'putStrLn')), []);
  await logged('The index database failed, answering without it');

  assert.equal(await server.stop(), 0);
});

// Hover's promoted constructors as GHCi ticks them: every one under GHC 9.0,
// under 9.6 only where a type of its name is in scope (the module's own
// `Dark`), a list of two elements not, a tuple always.
test('hover types with promoted constructors are GHCi\'s', async (t) => {
  const root = scratchProject('promoted');
  const r = spawnSync('ghc', ['-e', ':type shades', '-e', ':type pair', 'Kinds.hs'], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const types = r.stdout.trim().split('\n');
  assert.equal(types.length, 2, r.stdout);
  const server = await startServer(root);
  t.after(() => server.stop());
  const uri = server.open('Kinds.hs');
  assert.equal(await server.waitForRule('GetHieAst', 'Kinds.hs'), true, server.stderr().slice(-3000));
  const lines = server.texts['Kinds.hs'].split('\n');
  for (const [i, name] of ['shades', 'pair'].entries()) {
    const line = lines.findIndex((l) => l.startsWith(`${name} =`) || l.startsWith(`${name} _`));
    const h = await server.conn.sendRequest(rpc.HoverRequest.type,
      { textDocument: { uri }, position: { line, character: 0 } });
    assert.ok(h && h.contents.value.startsWith(`\n\`\`\`haskell\n${types[i]}\n\`\`\`\n`), `${types[i]}\n${h?.contents.value}`);
  }
});
