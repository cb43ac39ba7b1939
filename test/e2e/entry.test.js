// End-to-end tests of the built `tessel`: the real protocol client drives
// `tessel lsp` over its standard streams, and `tessel typecheck` runs on
// fixture directories.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const rpc = require('vscode-languageserver-protocol/node');

const TESSEL = process.env.TESSEL_EXE;
const DATA = path.join(process.env.TESSEL_SOURCE_DIR, 'test', 'data', 'entry');

function startLsp() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-e2e-'));
  const child = spawn(TESSEL, ['lsp'], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, TESSEL_TESTING: '1', XDG_CACHE_HOME: home },
  });
  let raw = Buffer.alloc(0);
  child.stdout.on('data', (d) => { raw = Buffer.concat([raw, d]); });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  const conn = rpc.createProtocolConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  conn.listen();
  return { child, conn, exited, home, raw: () => raw, stderr: () => stderr };
}

// Splits the bytes into Content-Length frames; fails on anything else.
function frames(buf) {
  const out = [];
  let at = 0;
  while (at < buf.length) {
    const end = buf.indexOf('\r\n\r\n', at);
    assert.ok(end >= 0, `unframed bytes on stdout: ${JSON.stringify(buf.slice(at).toString())}`);
    const header = buf.slice(at, end).toString();
    const m = /^Content-Length: (\d+)$/mi.exec(header);
    assert.ok(m, `bad header ${JSON.stringify(header)}`);
    const len = Number(m[1]);
    out.push(JSON.parse(buf.slice(end + 4, end + 4 + len).toString()));
    at = end + 4 + len;
  }
  return out;
}

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('expected an error response');
}

test('a session: capabilities, dispatch errors, cancellation, shutdown and exit', async (t) => {
  const { child, conn, exited, raw, stderr } = startLsp();
  t.after(() => { child.kill('SIGKILL'); conn.dispose(); });

  const init = await conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: null, capabilities: {}, workspaceFolders: null,
  });
  const sync = init.capabilities.textDocumentSync;
  assert.equal(sync.openClose, true);
  assert.equal(sync.change, rpc.TextDocumentSyncKind.Incremental);
  assert.deepEqual(sync.save, {});
  assert.deepEqual(init.capabilities.executeCommandProvider.commands,
    [`${child.pid}:block-command:blockCommand`]);
  await conn.sendNotification(rpc.InitializedNotification.type, {});

  const again = await rejection(conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: null, capabilities: {},
  }));
  assert.equal(again.code, rpc.ErrorCodes.InvalidRequest);

  const unknown = await rejection(conn.sendRequest('tessel/noSuchMethod', {}));
  assert.equal(unknown.code, rpc.ErrorCodes.MethodNotFound);

  const exec = (command, args) =>
    rejection(conn.sendRequest(rpc.ExecuteCommandRequest.type, { command, arguments: args }));
  const cases = [
    ['a:b:c:d', undefined, rpc.ErrorCodes.InvalidParams, 'Invalid command identifier'],
    ['blockCommand', undefined, rpc.ErrorCodes.InvalidParams, 'Invalid command identifier'],
    ['nope:cmd', undefined, rpc.ErrorCodes.InvalidRequest, "Plugin nope doesn't exist"],
    [':cmd', undefined, rpc.ErrorCodes.InvalidRequest, "Plugin  doesn't exist"],
    [`${child.pid}:block-command:zzz`, undefined, rpc.ErrorCodes.InvalidRequest,
      "Command zzz isn't defined for plugin block-command. Legal commands are: blockCommand"],
  ];
  for (const [command, args, code, message] of cases) {
    const e = await exec(command, args);
    assert.equal(e.code, code, command);
    assert.equal(e.message, message, command);
  }
  const badArg = await exec('block-command:blockCommand', ['soon']);
  assert.equal(badArg.code, rpc.ErrorCodes.InvalidParams);
  assert.match(badArg.message,
    /^Error while parsing args for blockCommand in plugin block-command: .*, arg = "soon"$/);

  // The same command with and without the process id runs and answers null.
  assert.equal(await conn.sendRequest(rpc.ExecuteCommandRequest.type,
    { command: 'block-command:blockCommand', arguments: [1] }), null);
  assert.equal(await conn.sendRequest(rpc.ExecuteCommandRequest.type,
    { command: `${child.pid}:block-command:blockCommand`, arguments: [1] }), null);

  // Cancelled mid-flight: answered RequestCancelled long before the 3 s block ends.
  const source = new rpc.CancellationTokenSource();
  const started = Date.now();
  const pending = conn.sendRequest(rpc.ExecuteCommandRequest.type,
    { command: 'block-command:blockCommand', arguments: [3000] }, source.token);
  setTimeout(() => source.cancel(), 200);
  const cancelled = await rejection(pending);
  assert.equal(cancelled.code, rpc.LSPErrorCodes.RequestCancelled);
  assert.equal(cancelled.message, '');
  assert.ok(Date.now() - started < 2500, 'the cancellation answer waited for the work');

  assert.equal(await conn.sendRequest(rpc.ShutdownRequest.type), null);
  const late = await rejection(conn.sendRequest('textDocument/hover', {}));
  assert.equal(late.code, rpc.ErrorCodes.InvalidRequest);

  const exitStart = Date.now();
  await conn.sendNotification(rpc.ExitNotification.type);
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), 5000))]);
  assert.equal(code, 0, `exit status (stderr: ${stderr()})`);
  assert.ok(Date.now() - exitStart < 5000);

  // Every byte on the protocol stream is a framed message; exactly one
  // answer per request id.
  const msgs = frames(raw());
  const answers = new Map();
  for (const m of msgs) if ('id' in m && !('method' in m)) answers.set(m.id, (answers.get(m.id) || 0) + 1);
  for (const [id, n] of answers) assert.equal(n, 1, `request ${id} answered ${n} times`);
  // The stray-output guard's space went to the error stream.
  assert.ok(stderr().includes(' '));
});

test('exit before initialize ends the server with status 0', async (t) => {
  const { child, conn, exited } = startLsp();
  t.after(() => { child.kill('SIGKILL'); conn.dispose(); });
  await conn.sendNotification(rpc.ExitNotification.type);
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), 5000))]);
  // Exit without shutdown is the protocol's error exit... the run mode
  // itself ends normally, so the host returns 0.
  assert.equal(code, 0);
});

test('typecheck on a directory without sources or a missing one', () => {
  const cases = [
    [path.join(DATA, 'empty-project'), 'Couldn\'t find any .hs/.lhs files inside directory: '],
    [path.join(DATA, 'no-such-directory'), 'Couldn\'t'],
  ];
  for (const [dir, message] of cases) {
    const r = spawnSync(TESSEL, ['typecheck', dir], { encoding: 'utf8', timeout: 30000 });
    assert.notEqual(r.status, 0, dir);
    assert.ok(r.stderr.includes(message), r.stderr);
    assert.ok(r.stderr.includes('Step 1/4: Finding files to test in'), r.stderr);
    assert.ok(!r.stderr.includes('Step 2/4'), r.stderr);
    assert.equal(r.stdout, '', 'console texts reach the error stream');
  }
});

// The cache directory's index database files, by name.
function databasesIn(home) {
  const dir = path.join(home, 'tessel');
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.hiedb')) : [];
}

test('initialize opens the index database of the root under the cache directory', async (t) => {
  const { child, conn, exited, home } = startLsp();
  t.after(() => { child.kill('SIGKILL'); conn.dispose(); });
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-root-'));
  assert.deepEqual(databasesIn(home), []);
  await conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: `file://${root}`, rootPath: root, capabilities: {},
  });
  // The reactor opens it after the answer: wait for the file.
  const name = `-${path.basename(root)}-`;
  let found = [];
  for (let i = 0; i < 100 && found.length === 0; i++) {
    found = databasesIn(home).filter((f) => f.includes(name));
    if (found.length === 0) await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(found.length, 1, `databases: ${databasesIn(home)}`);
  assert.match(found[0], /^[0-9a-f]{40}-tessel-root-\w+-\d+(\.\d+)*-1\.hiedb$/);
  assert.equal(await conn.sendRequest(rpc.ShutdownRequest.type), null);
  await conn.sendNotification(rpc.ExitNotification.type);
  assert.equal(await exited, 0);
});

test('tessel hiedb indexes .hie files and answers a query from the index', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-hiedb-'));
  const home = path.join(work, 'cache');
  const src = path.join(process.env.TESSEL_SOURCE_DIR, 'test', 'data', 'hiedb', 'project');
  const sources = fs.readdirSync(src).filter((f) => f.endsWith('.hs'));
  for (const f of sources) fs.copyFileSync(path.join(src, f), path.join(work, f));
  const ghc = spawnSync('ghc', ['--make', '-fno-code', '-fwrite-ide-info', '-hiedir', 'hie',
    '-hidir', 'hi', '-odir', 'o', ...sources], { cwd: work, encoding: 'utf8', timeout: 120000 });
  assert.equal(ghc.status, 0, ghc.stdout + ghc.stderr);
  const tessel = (...args) => spawnSync(TESSEL, ['hiedb', ...args], {
    cwd: work, encoding: 'utf8', timeout: 60000, env: { ...process.env, XDG_CACHE_HOME: home },
  });

  const indexed = tessel('--no-colour', 'index', 'hie');
  assert.equal(indexed.status, 0, indexed.stderr);
  // The output guard writes one space first.
  assert.match(indexed.stderr, /^ ?Using hiedb at: .*\/tessel\/[0-9a-f]{40}-tessel-hiedb-\w+-.*\.hiedb$/m);
  assert.match(indexed.stderr, /Indexed 3 files/);
  assert.equal(databasesIn(home).length, 1);

  // The console texts reach the error stream; the answer names the uses of
  // `area` in the sources, at their lines.
  const refs = tessel('--no-colour', 'name-refs', 'area', 'Shapes');
  assert.equal(refs.status, 0, refs.stderr);
  const places = new Set(refs.stderr.split('\n')
    .map((l) => /^(\S+\.hs):(\d+):\d+-\d+:\d+/.exec(l)).filter(Boolean)
    .map((m) => `${path.basename(m[1])}:${m[2]}`));
  const expected = new Set();
  for (const f of sources) {
    fs.readFileSync(path.join(work, f), 'utf8').split('\n').forEach((line, i) => {
      if (!line.trimStart().startsWith('--') && /(^|[^\w'])area([^\w']|$)/.test(line)) {
        expected.add(`${f}:${i + 1}`);
      }
    });
  }
  assert.ok(expected.size >= 3);
  assert.deepEqual([...places].sort(), [...expected].sort());

  const missing = tessel('name-def', 'noSuchName');
  assert.notEqual(missing.status, 0);
});
