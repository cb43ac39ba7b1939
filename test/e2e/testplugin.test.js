// The test request method end to end with the installed GHC: rule waits,
// the build keys of the last run, the rebuild count and the queue wait, as
// a harness uses them in place of sleeping.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { scratchProject, startServer, rpc } = require('./support');

test('rule waits, build keys, rebuilds and the queue wait over a real project', async (t) => {
  const root = scratchProject('testplugin');
  const server = await startServer(root);
  const { conn, texts, uriOf, exited } = server;
  const stderr = server.stderr;
  t.after(() => { server.child.kill('SIGKILL'); conn.dispose(); });
  const open = (f) => server.open(f);
  const change = (f, text) => server.change(f, text);
  const req = server.test;
  const rule = (name, f) => req('WaitForIdeRule', [name, uriOf(f)]);
  const failure = async (p) => { try { await p; } catch (e) { return e; } assert.fail('expected an error'); };
  const keysOf = (keys, f) => keys.filter((k) => k.endsWith(`; ${path.join(root, f)}`));

  open('A.hs');
  open('B.hs');
  open('Bad.hs');
  // The rule's name in any letter case; a good module typechecks, one that
  // does not parse gives false, not an error.
  assert.equal(await rule('TypeCheck', 'B.hs'), true, stderr().slice(-3000));
  assert.equal(await rule('typecheck', 'A.hs'), true);
  assert.equal(await rule('TYPECHECK', 'A.hs'), true);
  assert.equal(await rule('TypeCheck', 'Bad.hs'), false);
  const blank = await failure(rule('typecheck ', 'A.hs'));
  assert.equal(blank.code, rpc.ErrorCodes.InvalidParams);
  assert.equal(blank.message, 'test: Invalid Params: Cannot parse ide rule: typecheck ');
  const unknown = await failure(req('NoSuchRequest'));
  assert.equal(unknown.message, 'test: Invalid Params: Cannot parse request');

  assert.deepEqual((await req('GetFilesOfInterest')).sort(),
    ['A.hs', 'B.hs', 'Bad.hs'].map((f) => path.join(root, f)));
  assert.ok(keysOf(await req('GetStoredKeys'), 'A.hs').includes(`TypeCheck; ${path.join(root, 'A.hs')}`));
  assert.ok((await req('GetBuildEdgesCount')) > 0);
  const hiDir = await req('GetInterfaceFilesDir', uriOf('A.hs'));
  assert.ok(hiDir === null || typeof hiDir === 'string', String(hiDir));
  // No dirty key is older than 2^62 builds (as an int, the age would be 0).
  assert.deepEqual(await req('GarbageCollectDirtyKeys', ['NeverCheck', 2 ** 62]), []);

  // An edit of A's exports: both modules are built again in the next run.
  await req('WaitForShakeQueue');
  const rebuilds = await req('GetRebuildsCount');
  change('A.hs', texts['A.hs'].replace('module A (a)', 'module A (a, a2)') + 'a2 :: Int\na2 = 2\n');
  assert.equal(await rule('TypeCheck', 'B.hs'), true);
  assert.equal(await req('WaitForShakeQueue'), null);
  assert.equal(await req('GetShakeSessionQueueCount'), 0);
  const built = await req('GetBuildKeysBuilt');
  assert.ok(built.includes(`TypeCheck; ${path.join(root, 'A.hs')}`), built.join('\n'));
  assert.ok(built.includes(`TypeCheck; ${path.join(root, 'B.hs')}`), built.join('\n'));
  const visited = await req('GetBuildKeysVisited');
  for (const k of built) assert.ok(visited.includes(k), k);
  assert.ok((await req('GetRebuildsCount')) > rebuilds);

  // A comment-only edit of B: nothing of A is built again but the inputs
  // every build looks at afresh (an open file's version, whether it is of
  // interest, whether it exists).
  change('B.hs', texts['B.hs'].replace('The comment the test edits.', 'An edited comment.'));
  assert.equal(await rule('TypeCheck', 'B.hs'), true);
  await req('WaitForShakeQueue');
  const afterComment = await req('GetBuildKeysBuilt');
  assert.ok(afterComment.includes(`TypeCheck; ${path.join(root, 'B.hs')}`), afterComment.join('\n'));
  const inputs = ['IsFileOfInterest', 'GetModificationTime', 'GetFileExists'];
  assert.deepEqual(keysOf(afterComment, 'A.hs').filter((k) => !inputs.includes(k.split(';')[0])), []);
  const changed = await req('GetBuildKeysChanged');
  assert.deepEqual(keysOf(changed, 'A.hs'), []);

  assert.equal(await conn.sendRequest(rpc.ShutdownRequest.type), null);
  await conn.sendNotification(rpc.ExitNotification.type);
  assert.equal(await exited, 0);
});
