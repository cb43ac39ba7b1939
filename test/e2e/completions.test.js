// Completions end to end with the installed GHC: names from the imports as
// GHC resolves them (qualified and not), keywords, import lines (exported
// names, module names), pragma lines, duplicates, the numbering, the dot
// after an expression, backticks after a character outside the BMP, the
// snippet setting and the resolve of an item.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');

const { scratchProject, startServer, rpc } = require('./support');

const KEYWORD = 14;
const PLAIN_TEXT = 1;
const SNIPPET = 2;

test('completions over a real project', async (t) => {
  const root = scratchProject('completions');
  const server = await startServer(root, {
    capabilities: { textDocument: { completion: { completionItem: { snippetSupport: true } } } },
  });
  t.after(() => server.stop());
  const { conn } = server;
  const uri = server.open('Main.hs');
  const base = server.texts['Main.hs'];
  assert.equal(await server.waitForRule('gethieast', 'Main.hs'), true, server.stderr().slice(-3000));

  // The module with one more line, the cursor at that line's end.
  async function complete(line, context) {
    const text = `${base}${line}`;
    server.change('Main.hs', text);
    const params = {
      textDocument: { uri },
      position: { line: text.split('\n').length - 1, character: line.length },
    };
    if (context) params.context = context;
    return conn.sendRequest(rpc.CompletionRequest.type, params);
  }
  const labels = (items) => items.map((i) => i.label);

  const so = await complete('probe = so');
  const sortOn = so.find((i) => i.label === 'sortOn');
  assert.ok(sortOn, labels(so).join(' '));
  assert.equal(sortOn.insertText, 'sortOn');
  assert.equal(sortOn.insertTextFormat, SNIPPET);

  // The qualifier's own names first; no keyword under a qualifier.
  const qualified = await complete('probe = M.ins');
  assert.equal(qualified[0].label, 'insert', labels(qualified).join(' '));
  const firstOther = qualified.findIndex((i) => !i.label.startsWith('ins'));
  const insertWith = qualified.findIndex((i) => i.label === 'insertWith');
  assert.ok(insertWith > 0 && (firstOther === -1 || insertWith < firstOther), labels(qualified).join(' '));
  assert.ok(qualified.every((i) => i.kind !== KEYWORD));

  const where = await complete('probe = whe');
  assert.ok(where.some((i) => i.label === 'where' && i.kind === KEYWORD), labels(where).join(' '));

  // The module of an import list, whatever comes before its name. Package
  // exports reach the index in the background, never on a request's path:
  // the first answers may come before them.
  let listed = [];
  for (let i = 0; i < 200 && !listed.some((x) => x.label === 'insert'); i++) {
    if (i > 0) await new Promise((r) => setTimeout(r, 100));
    listed = await complete('import Data.Map (ins');
  }
  assert.ok(listed.some((i) => i.label === 'insert' && i.detail === 'Data.Map'), labels(listed).join(' '));
  assert.deepEqual(labels(await complete('import qualified Data.Map as M (ins')), labels(listed));

  const modules = await complete('import Data.Ma');
  assert.ok(modules.some((i) => i.label === 'Map' && i.detail === 'Data.Map'), labels(modules).join(' '));
  assert.ok(modules.every((i) => !i.label.startsWith('Data.')), labels(modules).join(' '));

  assert.deepEqual(await complete('{-# LANGUAGE La'), []);

  // The local isDigit hides the imported one; A's and B's helper both stay.
  const digits = (await complete('probe = isDigi')).filter((i) => i.label === 'isDigit');
  assert.equal(digits.length, 1);
  const helpers = (await complete('probe = helpe')).filter((i) => i.label === 'helper');
  assert.equal(helpers.length, 2, JSON.stringify(helpers));

  const twelve = await complete('probe = zq');
  assert.deepEqual(labels(twelve).sort(), Array.from({ length: 12 }, (_, i) => `zq${i + 1}`).sort());
  assert.deepEqual(twelve.map((i) => i.sortText), Array.from({ length: 12 }, (_, i) => String(i).padStart(2, '0')));

  assert.deepEqual(await complete('probe = (negate .', { triggerKind: 2, triggerCharacter: '.' }), []);

  // U+1D465 is two UTF-16 units before the backtick: the item is infix.
  const ticked = await complete('probe = "\u{1D465}" `sortO');
  const infix = ticked.find((i) => i.label === 'sortOn');
  assert.ok(infix, labels(ticked).join(' '));
  assert.equal(infix.insertText, undefined);
  assert.equal(infix.insertTextFormat, PLAIN_TEXT);

  // Resolve: the type as GHCi prints it before the item's own detail, and
  // markdown documentation; forged data finds nothing and reads nothing.
  // GHCi 9.6 has no `:type +v` (it says so): its `:type` shows that type.
  const ghci = (command) => spawnSync('ghc', ['-e', `${command} Data.List.sortOn`], { encoding: 'utf8' }).stdout.trim();
  let shown = ghci(':type +v');
  if (shown.includes('has gone')) shown = ghci(':type');
  const type = shown.replace(/^Data\.List\.sortOn :: /, '');
  const resolved = await conn.sendRequest(rpc.CompletionResolveRequest.type, sortOn);
  assert.equal(resolved.detail, `:: ${type}\n${sortOn.detail ?? ''}`);
  assert.equal(resolved.documentation.kind, 'markdown');
  assert.equal(resolved.label, 'sortOn');
  const forge = (at, text) => {
    const item = structuredClone(sortOn);
    item.data.value.itemName[at] = text;
    return conn.sendRequest(rpc.CompletionResolveRequest.type, item).then(
      (r) => assert.equal(r.documentation?.value ?? '', '', JSON.stringify(r)),
      (e) => assert.ok(e.code < 0, String(e)));
  };
  await forge(0, '.etc.passwd');
  await forge(1, 'forged-unit-0.1');

  // Snippets switched off in the settings: no item carries insert text.
  await conn.sendNotification(rpc.DidChangeConfigurationNotification.type,
    { settings: { haskell: { plugin: { 'tessel-completions': { config: { snippetsOn: false } } } } } });
  const plain = await complete('probe = so');
  assert.ok(plain.some((i) => i.label === 'sortOn'));
  for (const i of plain) assert.equal(i.insertText, undefined, i.label);
});

// Record fields after a dot, where the installed GHC has OverloadedRecordDot
// (9.2 and later): the fields of the record type GHC gave the expression
// before the dot, its own module's or an imported one's, while the edit that
// left the dot does not parse (the last typechecked tree answers) and after a
// chain of selections.
const dotSyntax = spawnSync('ghc', ['--supported-extensions'], { encoding: 'utf8' })
  .stdout.split('\n').includes('OverloadedRecordDot');
test('record fields after a dot', { skip: !dotSyntax && 'the installed GHC has no OverloadedRecordDot' }, async (t) => {
  const root = scratchProject('record-dot');
  const server = await startServer(root);
  t.after(() => server.stop());
  const { conn } = server;
  const uri = server.open('Dot.hs');
  const base = server.texts['Dot.hs'];
  assert.equal(await server.waitForRule('gethieast', 'Dot.hs'), true, server.stderr().slice(-3000));

  // The module with the line that begins `start` replaced by `line`, the
  // cursor at its end.
  async function complete(start, line) {
    const lines = base.split('\n');
    const at = lines.findIndex((l) => l.startsWith(start));
    assert.ok(at >= 0, start);
    lines[at] = line;
    server.change('Dot.hs', lines.join('\n'));
    const items = await conn.sendRequest(rpc.CompletionRequest.type, {
      textDocument: { uri }, position: { line: at, character: line.length },
      context: { triggerKind: 2, triggerCharacter: '.' },
    });
    return items.map((i) => [i.label, i.kind, i.detail]).sort();
  }
  const FIELD = 5;
  const fields = (owner, names) => names.map((n) => [n, FIELD, `from ${owner}`]).sort();

  assert.deepEqual(await complete('norm p =', 'norm p = p.'), fields('Point', ['px', 'py', 'label']));
  assert.deepEqual(await complete('widthOf s =', 'widthOf s = s.'),
    fields('Shape', ['radius', 'width', 'height']));
  assert.deepEqual(await complete('inner w =', 'inner w = w.unwrap.p'), fields('Point', ['px', 'py']));
});
