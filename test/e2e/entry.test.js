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

function startLsp(extraEnv = {}, cache = undefined) {
  const home = cache || fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-e2e-'));
  // A null in extraEnv unsets the variable.
  const env = { ...process.env, TESSEL_TESTING: '1', XDG_CACHE_HOME: home, ...extraEnv };
  for (const k of Object.keys(env)) if (env[k] === null) delete env[k];
  // Two build workers, as a host would ask with -j.
  const child = spawn(TESSEL, ['-j', '2', 'lsp'], { stdio: ['pipe', 'pipe', 'pipe'], env });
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
    [`${child.pid}:tessel-type-lenses:typesignature.add`, `${child.pid}:block-command:tessel.command.block`]);
  assert.deepEqual(init.capabilities.codeLensProvider, { resolveProvider: true });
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
    ['tessel.command.block', undefined, rpc.ErrorCodes.InvalidParams, 'Invalid command identifier'],
    ['nope:cmd', undefined, rpc.ErrorCodes.InvalidRequest, "Plugin nope doesn't exist"],
    [':cmd', undefined, rpc.ErrorCodes.InvalidRequest, "Plugin  doesn't exist"],
    [`${child.pid}:block-command:zzz`, undefined, rpc.ErrorCodes.InvalidRequest,
      "Command zzz isn't defined for plugin block-command. Legal commands are: tessel.command.block"],
  ];
  for (const [command, args, code, message] of cases) {
    const e = await exec(command, args);
    assert.equal(e.code, code, command);
    assert.equal(e.message, message, command);
  }
  const badArg = await exec('block-command:tessel.command.block', ['soon']);
  assert.equal(badArg.code, rpc.ErrorCodes.InvalidParams);
  assert.match(badArg.message,
    /^Error while parsing args for tessel.command.block in plugin block-command: .*, arg = "soon"$/);

  // The block command, with and without the process id, announces itself
  // and blocks until cancelled; cancelled, it is answered RequestCancelled at
  // once. A 1e9 s BlockSeconds the same.
  const blocking = [];
  conn.onNotification('tessel/blocking/command', (p) => blocking.push(['command', p]));
  conn.onNotification('tessel/blocking/request', (p) => blocking.push(['request', p]));
  const sources = [];
  const send = (method, params) => {
    const source = new rpc.CancellationTokenSource();
    sources.push(source);
    return conn.sendRequest(method, params, source.token);
  };
  const blockArgs = [{ command: 'anything' }];
  const pendings = [
    send(rpc.ExecuteCommandRequest.type, { command: 'block-command:tessel.command.block', arguments: blockArgs }),
    send(rpc.ExecuteCommandRequest.type,
      { command: `${child.pid}:block-command:tessel.command.block`, arguments: blockArgs }),
    send('test', { tag: 'BlockSeconds', contents: 1e9 }),
  ];
  for (let i = 0; i < 200 && blocking.length < 3; i++) await new Promise((r) => setTimeout(r, 25));
  assert.deepEqual(blocking.sort(), [['command', null], ['command', null], ['request', 1e9]]);
  for (let i = 0; i < pendings.length; i++) {
    const started = Date.now();
    sources[i].cancel();
    const cancelled = await rejection(pendings[i]);
    assert.equal(cancelled.code, rpc.LSPErrorCodes.RequestCancelled);
    assert.equal(cancelled.message, '');
    assert.ok(Date.now() - started < 2000, 'the cancellation answer waited for the work');
  }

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

test('without testing mode there is no test method and no block command', async (t) => {
  const { child, conn, exited } = startLsp({ TESSEL_TESTING: null });
  t.after(() => { child.kill('SIGKILL'); conn.dispose(); });
  const init = await conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: null, capabilities: {},
  });
  const commands = (init.capabilities.executeCommandProvider || {}).commands || [];
  assert.ok(!commands.some((c) => c.includes('block-command')), commands.join(', '));
  const e = await rejection(conn.sendRequest('test', { tag: 'GetRebuildsCount' }));
  assert.equal(e.code, rpc.ErrorCodes.MethodNotFound);
  assert.equal(await conn.sendRequest(rpc.ShutdownRequest.type), null);
  await conn.sendNotification(rpc.ExitNotification.type);
  assert.equal(await exited, 0);
});

test('exit without shutdown ends the server with status 1', async (t) => {
  const { child, conn, exited } = startLsp();
  t.after(() => { child.kill('SIGKILL'); conn.dispose(); });
  await conn.sendNotification(rpc.ExitNotification.type);
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), 5000))]);
  // The protocol's error exit: the client never asked the server to shut down.
  assert.equal(code, 1);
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

  // A database that cannot be opened ends the server by itself, as a failure.
  const db = path.join(home, 'tessel', found[0]);
  fs.rmSync(db);
  fs.mkdirSync(db);
  const again = startLsp({}, home);
  t.after(() => { again.child.kill('SIGKILL'); again.conn.dispose(); });
  await again.conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: `file://${root}`, rootPath: root, capabilities: {},
  });
  const code = await Promise.race([again.exited,
    new Promise((r) => setTimeout(() => r('timeout'), 5000))]);
  assert.equal(code, 1, again.stderr());
  assert.match(again.stderr(), /ReactorThreadException/);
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

  // A cache directory that cannot be made is reported and ends the run.
  const blocker = path.join(work, 'blocker');
  fs.writeFileSync(blocker, '');
  const blocked = spawnSync(TESSEL, ['hiedb', 'init'], {
    cwd: work, encoding: 'utf8', timeout: 60000, env: { ...process.env, XDG_CACHE_HOME: blocker },
  });
  assert.equal(blocked.status, 1);
  assert.match(blocked.stderr, /^ ?tessel: .*Not a directory/m);
});

test('configuration changes reach the IDE once each, pulled when the client holds them', async (t) => {
  const { child, conn, exited, stderr } = startLsp({ TESSEL_LOG_LEVEL: 'debug' });
  t.after(() => { child.kill('SIGKILL'); conn.dispose(); });
  let pulls = 0;
  conn.onRequest(rpc.ConfigurationRequest.type, (params) => {
    pulls++;
    assert.deepEqual(params.items.map((i) => i.section), ['haskell']);
    return [{ checkProject: false, maxCompletions: 7 + pulls }];
  });
  const changes = () => stderr().split('\n').filter((l) => l.includes('Configuration changed: '));
  const settle = async (n) => {
    for (let i = 0; i < 100 && changes().length < n; i++) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 200)); // and no more than n
  };

  await conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: null, capabilities: { workspace: { configuration: true } },
  });
  await conn.sendNotification(rpc.InitializedNotification.type, {});
  await settle(1);
  assert.equal(pulls, 1);
  assert.equal(changes().length, 1, stderr());
  assert.match(changes()[0], /checkProject = False, maxCompletions = 8,/);

  // Settings without our section: the server asks for it, once.
  await conn.sendNotification(rpc.DidChangeConfigurationNotification.type, { settings: {} });
  await settle(2);
  assert.equal(pulls, 2);
  assert.equal(changes().length, 2);
  assert.match(changes()[1], /maxCompletions = 9,/);

  // Settings that carry the section are taken as they are.
  await conn.sendNotification(rpc.DidChangeConfigurationNotification.type,
    { settings: { haskell: { maxCompletions: 3 } } });
  await settle(3);
  assert.equal(pulls, 2);
  assert.equal(changes().length, 3);
  // Parsed over the current configuration: the pulled checkProject stays.
  assert.match(changes()[2], /checkProject = False, maxCompletions = 3,/);

  assert.equal(await conn.sendRequest(rpc.ShutdownRequest.type), null);
  await conn.sendNotification(rpc.ExitNotification.type);
  assert.equal(await exited, 0);
});
