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
const { startServer } = require('./support');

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

test('shutdown lets running requests answer, and answers one still running after the grace with an error', async (t) => {
  const { child, conn, exited, raw } = startLsp();
  t.after(() => { child.kill('SIGKILL'); conn.dispose(); });
  await conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: null, capabilities: {}, workspaceFolders: null,
  });
  await conn.sendNotification(rpc.InitializedNotification.type, {});
  const blocking = [];
  conn.onNotification('tessel/blocking/request', (p) => blocking.push(p));
  const short = conn.sendRequest('test', { tag: 'BlockSeconds', contents: 1.5 });
  const endless = conn.sendRequest('test', { tag: 'BlockSeconds', contents: 1e9 });
  for (let i = 0; i < 200 && blocking.length < 2; i++) await new Promise((r) => setTimeout(r, 25));
  assert.deepEqual(blocking.sort(), [1.5, 1e9]);

  const started = Date.now();
  const shutdown = conn.sendRequest(rpc.ShutdownRequest.type);
  // The short one finishes its work and gives its own answer.
  assert.equal(await short, null);
  const e = await rejection(endless);
  assert.equal(e.code, rpc.ErrorCodes.InternalError);
  assert.equal(e.message, 'The server stopped before the request finished');
  assert.equal(await shutdown, null);
  const took = Date.now() - started;
  assert.ok(took >= 2500 && took < 8000, `shutdown took ${took} ms`);

  await conn.sendNotification(rpc.ExitNotification.type);
  assert.equal(await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), 5000))]), 0);
  const answers = new Map();
  for (const m of frames(raw())) if ('id' in m && !('method' in m)) answers.set(m.id, (answers.get(m.id) || 0) + 1);
  assert.equal(answers.size, 4, 'initialize, both requests and shutdown');
  for (const [id, n] of answers) assert.equal(n, 1, `request ${id} answered ${n} times`);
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

// Hostile and unlucky surroundings of a check: each case prepares a scratch
// copy of a small project and its cache, and the check must end with the
// results a clean check gives.
const PROJECT = path.join(DATA, 'project');

function projectCopy() {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-entry-project-')));
  fs.cpSync(PROJECT, root, { recursive: true });
  return root;
}

function typecheck(root, cache, env = {}) {
  return spawnSync(TESSEL, ['typecheck', 'src'], {
    cwd: root, encoding: 'utf8', timeout: 120000, env: { ...process.env, XDG_CACHE_HOME: cache, ...env },
  });
}

// What a check reports: its summary, its status and each diagnostic logged
// (file relative to the root, range, severity, first line of the message).
function outcome(root, r) {
  const out = r.stderr.replace(/\x1b\[[0-9;]*m/g, '');
  const summary = /Completed \([^)]*\)/.exec(out);
  assert.ok(summary, `no summary (status ${r.status}, signal ${r.signal}):\n${out.slice(-3000)}`);
  const diagnostics = new Set();
  const re = /File:\s+(\S+)\n\s*Hidden:\s+\S+\n\s*Range:\s+(\S+)\n\s*Source:[^\n]*\n\s*Severity:\s+(\S+)\n\s*Message:\s+(.*)/g;
  for (let m; (m = re.exec(out));) diagnostics.add(`${path.relative(root, m[1])} ${m[2]} ${m[3]} ${m[4].trim()}`);
  return { summary: summary[0], status: r.status, diagnostics: [...diagnostics].sort() };
}

const freshCache = () => fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-entry-cache-'));
const databaseOf = (cache) => path.join(cache, 'tessel', databasesIn(cache)[0]);

test('typecheck ends with a clean check\'s results whatever it finds around it', async (t) => {
  const clean = projectCopy();
  const expected = outcome(clean, typecheck(clean, freshCache()));
  assert.equal(expected.summary, 'Completed (2 files worked, 0 files failed)');
  assert.equal(expected.status, 0);
  assert.equal(expected.diagnostics.length, 1, expected.diagnostics.join('\n'));
  assert.match(expected.diagnostics[0], /^src\/A\.hs 3:1-3:24 DiagnosticSeverity_Warning The import of ‘Data\.List’ is redundant/);

  // Each case: set the scene in (root, cache), then check what is left.
  const cases = [
    ['symbolic links back to the source folder and its parent', (root) => {
      fs.symlinkSync('.', path.join(root, 'src', 's1'));
      fs.symlinkSync('..', path.join(root, 'src', 's2'));
    }],
    ['an index database overwritten with text', (root, cache) => {
      typecheck(root, cache);
      fs.writeFileSync(databaseOf(cache), 'not a database at all\n'.repeat(200));
      return () => {
        const kept = `${databaseOf(cache)}.damaged-1`;
        assert.equal(fs.readFileSync(kept, 'utf8'), 'not a database at all\n'.repeat(200));
      };
    }],
    ['an index database cut short', (root, cache) => {
      typecheck(root, cache);
      const db = databaseOf(cache);
      fs.truncateSync(db, Math.floor(fs.statSync(db).size / 2));
      return () => assert.ok(fs.existsSync(`${db}.damaged-1`));
    }],
    ['interfaces, .hie files and compile records in the cache damaged', (root, cache) => {
      typecheck(root, cache);
      const dir = path.join(cache, 'tessel');
      let damaged = 0;
      for (const sub of fs.readdirSync(dir).filter((f) => fs.statSync(path.join(dir, f)).isDirectory())) {
        for (const f of fs.readdirSync(path.join(dir, sub), { recursive: true })) {
          const file = path.join(dir, sub, f);
          if (!fs.statSync(file).isFile()) continue;
          // Every other file cut short, the rest overwritten.
          if (damaged++ % 2) fs.truncateSync(file, Math.floor(fs.statSync(file).size / 2));
          else fs.writeFileSync(file, 'garbage');
        }
      }
      assert.ok(damaged >= 6, `${damaged} cache files`);
    }],
    ['a check killed while it ran', async (root, cache) => {
      const child = spawn(TESSEL, ['typecheck', 'src'], {
        cwd: root, stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, XDG_CACHE_HOME: cache },
      });
      let err = '';
      const done = new Promise((r) => child.on('close', r));
      await new Promise((resolve) => {
        child.stderr.on('data', (d) => { err += d; if (err.includes('Step 4/4')) resolve(); });
        child.on('close', resolve);
      });
      child.kill('SIGKILL');
      await done;
    }],
    ['a cache directory that is a file', (root, cache) => {
      fs.rmSync(cache, { recursive: true });
      fs.writeFileSync(cache, '');
      return (r) => assert.match(r.stderr, /The cache directory cannot be used \(.*\); this session keeps its caches in /);
    }],
  ];
  for (const [name, scene] of cases) {
    await t.test(name, async () => {
      const root = projectCopy();
      const cache = freshCache();
      const after = await scene(root, cache);
      const r = typecheck(root, cache);
      assert.deepEqual(outcome(root, r), expected, r.stderr.slice(-3000));
      if (after) after(r);
    });
  }
});

// Paths are bytes: a project under a directory and a module whose names are
// not ASCII checks on the compile workers as on plain runs, cold and warm.
test('a project under a non-ASCII directory: workers give what plain runs give', () => {
  const root = path.join(fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-entry-'))), '\u00fcn\u00ef');
  fs.mkdirSync(path.join(root, 'src'), { recursive: true });
  fs.writeFileSync(path.join(root, 'src', 'A.hs'), 'module A where\na :: Int\na = 1\n');
  fs.writeFileSync(path.join(root, 'src', 'B.hs'), 'module B where\nimport A\ny :: Int\ny = a + True\n');
  fs.writeFileSync(path.join(root, 'src', '\u00c4.hs'), 'module \u00c4 where\nz :: Int\nz = True\n');
  const plain = outcome(root, typecheck(root, freshCache(), { TESSEL_GHC_WORKERS: '0' }));
  assert.equal(plain.summary, 'Completed (3 files worked, 0 files failed)');
  assert.deepEqual(plain.diagnostics, [
    'src/B.hs 4:9-4:13 DiagnosticSeverity_Error • Couldn\'t match expected type ‘Int’ with actual type ‘Bool’',
    'src/\u00c4.hs 3:5-3:9 DiagnosticSeverity_Error • Couldn\'t match expected type ‘Int’ with actual type ‘Bool’',
  ]);
  const cache = freshCache();
  for (const run of ['cold', 'warm']) {
    const r = typecheck(root, cache);
    assert.deepEqual(outcome(root, r), plain, `${run}:\n${r.stderr.slice(-3000)}`);
  }
});

// Mounts need root; without it the cases that use them cannot be set up.
const asRoot = process.getuid && process.getuid() === 0;

function mount(args) {
  const r = spawnSync('mount', args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `mount ${args.join(' ')}: ${r.stderr}`);
}

test('a cache directory mounted read-only: a private cache, the same results', { skip: !asRoot && 'needs root to mount' }, (t) => {
  const root = projectCopy();
  const cache = freshCache();
  const first = outcome(root, typecheck(root, cache));
  mount(['--bind', cache, cache]);
  t.after(() => spawnSync('umount', ['-l', cache]));
  mount(['-o', 'remount,ro,bind', cache]);
  const r = typecheck(root, cache);
  assert.deepEqual(outcome(root, r), first, r.stderr.slice(-3000));
  assert.match(r.stderr, /The cache directory cannot be used \(cannot write in .*Read-only file system\)/);
});

test('a full disk under the index: the summary counts the files not indexed', { skip: !asRoot && 'needs root to mount' }, (t) => {
  const root = projectCopy();
  const cache = freshCache();
  const init = spawnSync(TESSEL, ['hiedb', 'init'], {
    cwd: root, encoding: 'utf8', timeout: 60000, env: { ...process.env, XDG_CACHE_HOME: cache },
  });
  assert.equal(init.status, 0, init.stderr);
  // The index alone moves to a small file system, left with room for
  // SQLite's shared-memory file and little more.
  const db = databaseOf(cache);
  const disk = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-full-'));
  mount(['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', disk]);
  t.after(() => spawnSync('umount', ['-l', disk]));
  fs.copyFileSync(db, path.join(disk, 'index.hiedb'));
  fs.rmSync(db);
  fs.symlinkSync(path.join(disk, 'index.hiedb'), db);
  const { bavail, bsize } = fs.statfsSync(disk);
  fs.writeFileSync(path.join(disk, 'filler'), Buffer.alloc(bavail * bsize - 40 * 1024));

  const r = typecheck(root, cache);
  const o = outcome(root, r);
  assert.match(r.stderr, /database or disk is full/);
  assert.equal(o.summary, 'Completed (2 files worked, 0 files failed, 2 files could not be indexed)');
  assert.equal(o.status, 2);
});

test('tessel hiedb -D PATH uses the database at PATH', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-hiedb-d-'));
  const home = path.join(work, 'cache');
  const own = path.join(work, 'own.hiedb');
  const r = spawnSync(TESSEL, ['hiedb', '-D', own, 'init'], {
    cwd: work, encoding: 'utf8', timeout: 60000, env: { ...process.env, XDG_CACHE_HOME: home },
  });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stderr, new RegExp(`Using hiedb at: ${own}$`, 'm'));
  assert.equal(fs.readFileSync(own).subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
  assert.deepEqual(databasesIn(home), [], 'the default database is left alone');
});

// The newest diagnostics published for uri, once pred holds of them.
async function published(s, uri, pred) {
  for (let i = 0; i < 1200; i++) {
    const last = s.notifications.filter((n) => n.method === 'textDocument/publishDiagnostics' &&
      n.params.uri === uri).pop();
    if (last && pred(last.params)) return last.params;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`no matching diagnostics for ${uri}\n${s.stderr().slice(-3000)}`);
}

const frame = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;

test('hostile messages are refused one by one and the server serves on', async (t) => {
  const root = projectCopy();
  const s = await startServer(root);
  t.after(() => s.stop());
  const b = s.open('src/B.hs');
  assert.equal(await s.waitForRule('TypeCheck', 'src/B.hs'), true, s.stderr().slice(-3000));

  // A length over the cap with a body that never comes, a body that is no
  // JSON, a line that is no header, and JSON nested too deep.
  s.child.stdin.write('Content-Length: 300000000\r\n\r\n{"jsonrpc":');
  s.child.stdin.write(frame('{not json'));
  s.child.stdin.write('garbage line\r\n\r\n');
  s.child.stdin.write(frame('['.repeat(100000) + ']'.repeat(100000)));
  assert.equal(typeof await s.test('GetRebuildsCount'), 'number');

  // A change whose range ends before it starts is refused as a whole: had
  // it been applied, B would no longer parse.
  s.conn.sendNotification(rpc.DidChangeTextDocumentNotification.type, {
    textDocument: { uri: b, version: 10 },
    contentChanges: [{ range: { start: { line: 5, character: 15 }, end: { line: 5, character: 9 } }, text: '((' }],
  });
  s.conn.sendNotification(rpc.DidChangeTextDocumentNotification.type, {
    textDocument: { uri: b, version: 11 },
    contentChanges: [{ range: { start: { line: 6, character: 0 }, end: { line: 6, character: 0 } }, text: '-- edited\n' }],
  });
  assert.equal(await s.waitForRule('TypeCheck', 'src/B.hs'), true, s.stderr().slice(-3000));
  assert.match(s.stderr(), /Change whose range ends before it starts, refused/);
  // The heap-statistics line names the switch this program has.
  assert.match(s.stderr(), /Heap statistics are not enabled \(set TESSEL_HEAP_STATS=1 to enable them\)/);
  assert.equal(await s.stop(), 0);
});

test('an unwritable cache or a damaged index: the server warns and serves', async (t) => {
  // The cache directory is a file: a private cache, and the user is told.
  const root = projectCopy();
  const blocked = path.join(freshCache(), 'file');
  fs.writeFileSync(blocked, '');
  const s = await startServer(root, { cache: blocked });
  t.after(() => s.stop());
  const a = s.open('src/A.hs');
  const p = await published(s, a, (x) => x.diagnostics.length > 0);
  assert.match(p.diagnostics[0].message, /The import of ‘Data\.List’ is redundant/);
  const shown = s.notifications.filter((n) => n.method === 'window/showMessage');
  assert.equal(shown.length, 1, JSON.stringify(s.notifications.map((n) => n.method)));
  assert.equal(shown[0].params.type, rpc.MessageType.Warning);
  assert.match(shown[0].params.message, /The cache directory cannot be used/);
  assert.equal(await s.stop(), 0);

  // An index that is no database: moved aside, and the next start serves.
  const cache = freshCache();
  const first = await startServer(root, { cache });
  t.after(() => first.stop());
  for (let i = 0; i < 100 && databasesIn(cache).length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(await first.stop(), 0);
  const db = databaseOf(cache);
  fs.writeFileSync(db, 'overwritten '.repeat(1000));
  const again = await startServer(root, { cache });
  t.after(() => again.stop());
  const q = await published(again, again.open('src/A.hs'), (x) => x.diagnostics.length > 0);
  assert.match(q.diagnostics[0].message, /The import of ‘Data\.List’ is redundant/);
  assert.equal(fs.readFileSync(`${db}.damaged-1`, 'utf8'), 'overwritten '.repeat(1000));
  assert.equal(await again.stop(), 0);
});

// A process that is gone or a zombie.
function gone(pid) {
  try {
    const state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0];
    return state === 'Z' || state === 'X';
  } catch (_) {
    return true;
  }
}

test('a check killed during a cradle run takes the cradle\'s own children with it', async () => {
  const root = projectCopy();
  const pids = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-entry-pids-'));
  // The cradle program starts a child of its own and never answers.
  const program = path.join(root, 'cradle.sh');
  fs.writeFileSync(program, `#!/bin/sh\nsleep 300 &\necho $! > ${pids}/grandchild.tmp\necho $$ > ${pids}/child\n` +
    `mv ${pids}/grandchild.tmp ${pids}/grandchild\nwait\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(root, 'hie.yaml'), `cradle:\n  bios:\n    program: ${program}\n`);
  const child = spawn(TESSEL, ['typecheck', 'src'], {
    cwd: root, stdio: 'ignore', env: { ...process.env, XDG_CACHE_HOME: freshCache() },
  });
  const closed = new Promise((r) => child.on('close', r));
  const grandchild = path.join(pids, 'grandchild');
  for (let i = 0; i < 600 && !fs.existsSync(grandchild); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(fs.existsSync(grandchild), 'the cradle never ran');
  const victims = ['child', 'grandchild'].map((f) => Number(fs.readFileSync(path.join(pids, f), 'utf8')));
  child.kill('SIGKILL');
  await closed;
  for (let i = 0; i < 50 && !victims.every(gone); i++) await new Promise((r) => setTimeout(r, 100));
  const survivors = victims.filter((pid) => !gone(pid));
  for (const pid of survivors) process.kill(pid, 'SIGKILL');
  assert.deepEqual(survivors, [], 'processes that outlived the server');
});

// A project of two modules under a direct cradle that lists none: the second
// file joins the component the first one loaded.
function joinProject() {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-join-')));
  fs.writeFileSync(path.join(root, 'hie.yaml'), 'cradle:\n  direct:\n    arguments: ["-i."]\n');
  fs.writeFileSync(path.join(root, 'A.hs'), 'module A where\n\nanswer :: Int\nanswer = 42\n');
  fs.writeFileSync(path.join(root, 'B.hs'), 'module B where\n\nimport A\n\nb :: Int\nb = answer\n');
  return root;
}

test('the built-in plugins in order, navigation and the outline under one plugin id', async (t) => {
  const root = joinProject();
  const s = await startServer(root, { env: { TESSEL_LOG_LEVEL: 'debug' } });
  t.after(() => s.stop());
  const m = /PluginIds: (.*)/.exec(s.stderr());
  assert.ok(m, s.stderr());
  assert.equal(m[1], '[tessel-hover-and-symbols, tessel-completions, tessel-type-lenses, '
    + 'block-command, test, tessel-core]');

  const uri = s.open('A.hs');
  await s.waitForRule('typecheck', 'A.hs');
  const symbols = () => s.conn.sendRequest(rpc.DocumentSymbolRequest.type, { textDocument: { uri } });
  const names = (await symbols()).flatMap((d) => [d.name, ...(d.children || []).map((c) => c.name)]);
  assert.deepEqual(names, ['A', 'answer']);
  const hover = await s.conn.sendRequest(rpc.HoverRequest.type,
    { textDocument: { uri }, position: { line: 3, character: 1 } });
  assert.match(hover.contents.value, /answer :: Int/);
  assert.match(s.stderr(), /Tessel\.hover entered \(ideLogger\)/);

  // The navigation plugin's switch for symbols turns the outline off, and
  // leaves hover on.
  await s.conn.sendNotification(rpc.DidChangeConfigurationNotification.type, {
    settings: { haskell: { plugin: { 'tessel-hover-and-symbols': { symbolsOn: false } } } },
  });
  const off = await rejection(symbols());
  assert.equal(off.code, rpc.ErrorCodes.MethodNotFound, off.message);
  const still = await s.conn.sendRequest(rpc.HoverRequest.type,
    { textDocument: { uri }, position: { line: 3, character: 1 } });
  assert.match(still.contents.value, /answer :: Int/);
});

test('a file joining a loaded component is announced and set up like any load', async (t) => {
  const root = joinProject();
  const s = await startServer(root, { capabilities: { window: { workDoneProgress: true } } });
  t.after(() => s.stop());
  // The client library keeps $/progress from its catch-all handler.
  const reports = [];
  s.conn.onUnhandledProgress((p) => reports.push(p));
  s.open('A.hs');
  await s.waitForRule('typecheck', 'A.hs');
  s.open('B.hs');
  await s.waitForRule('typecheck', 'B.hs');
  const loaded = s.notifications.filter((n) => n.method === 'tessel/cradle/loaded').map((n) => n.params);
  assert.deepEqual(loaded, [path.join(root, 'A.hs'), path.join(root, 'B.hs')]);
  // Each load's progress begins and ends, the join's too, whose setting up
  // is over before the client has made its token.
  const settingUp = () => reports.filter((p) => p.value.kind === 'begin' && p.value.title.startsWith('Setting up'));
  const ended = () => new Set(reports.filter((p) => p.value.kind === 'end').map((p) => p.token));
  // The client's answers to the token requests may still be on their way.
  for (const end = Date.now() + 10000; Date.now() < end;) {
    if (settingUp().length >= 2 && settingUp().every((p) => ended().has(p.token))) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  const begun = settingUp();
  const name = path.basename(root);
  assert.deepEqual(begun.map((p) => p.value.title),
    [`Setting up ${name} (for A.hs)`, `Setting up ${name} (for B.hs)`]);
  for (const p of begun) assert.ok(ended().has(p.token), p.value.title);
});
