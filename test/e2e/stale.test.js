// State that must follow the project through a session: the exports index
// after a module's file is deleted, and the outline of a file whose text
// stopped parsing before the outline was ever asked.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { scratchProject, startServer, rpc } = require('./support');

const WAIT_MS = 120000;

// Polls `ask` until `pred` holds of its answer; the last answer when it
// never does.
async function until(ask, pred) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const got = await ask();
    if (pred(got) || Date.now() > deadline) return got;
    await new Promise((r) => setTimeout(r, 250));
  }
}

test('a deleted module leaves the exports index', async (t) => {
  const root = scratchProject('stale');
  const s = await startServer(root);
  t.after(() => s.stop());
  const kicks = () => s.notifications.filter((n) => n.method === 'kick/done').length;

  // Gone's exports enter the index with the kick that checked it.
  const gone = s.open('Gone.hs');
  assert.equal(await s.waitForRule('GetHieAst', 'Gone.hs'), true, s.stderr().slice(-3000));
  await until(async () => kicks(), (n) => n > 0);
  s.conn.sendNotification(rpc.DidCloseTextDocumentNotification.type, { textDocument: { uri: gone } });

  const main = s.open('Main.hs');
  assert.equal(await s.waitForRule('GetHieAst', 'Main.hs'), true, s.stderr().slice(-3000));
  const text = `${s.texts['Main.hs']}x = uniquely`;
  s.change('Main.hs', text);
  const position = { line: text.split('\n').length - 1, character: 'x = uniquely'.length };
  const offered = async () => (await s.conn.sendRequest(rpc.CompletionRequest.type,
    { textDocument: { uri: main }, position })).map((i) => i.label).filter((l) => l.startsWith('uniquely'));
  assert.deepEqual(await until(offered, (ls) => ls.length > 0), ['uniquelyGone']);

  fs.rmSync(path.join(root, 'Gone.hs'));
  s.conn.sendNotification(rpc.DidChangeWatchedFilesNotification.type, {
    changes: [{ uri: s.uriOf('Gone.hs'), type: rpc.FileChangeType.Deleted }],
  });
  assert.deepEqual(await until(offered, (ls) => ls.length === 0), []);
});

test('the outline of a broken text is its last good parse', async (t) => {
  const root = scratchProject('stale');
  const s = await startServer(root);
  t.after(() => s.stop());
  const uri = s.open('Later.hs');
  assert.equal(await s.waitForRule('GetParsedModule', 'Later.hs'), true, s.stderr().slice(-3000));
  // Broken before any outline was asked.
  s.change('Later.hs', s.texts['Later.hs'].replace('later = 2', 'later = (2'));
  await until(async () => s.notifications.filter((n) => n.method === 'textDocument/publishDiagnostics'
    && n.params.uri === uri && n.params.diagnostics.some((d) => d.source === 'parser')).length,
  (n) => n > 0);
  const outline = await s.conn.sendRequest(rpc.DocumentSymbolRequest.type, { textDocument: { uri } });
  const shape = (x) => [x.name, x.kind, (x.children || []).map(shape)];
  assert.deepEqual(outline.map(shape), [['Later', rpc.SymbolKind.File, [
    ['Shape', rpc.SymbolKind.Struct, [['Circle', rpc.SymbolKind.Constructor, []]]],
    ['later', rpc.SymbolKind.Function, []]]]]);
});
