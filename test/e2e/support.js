// What every end-to-end test does first: a scratch copy of a fixture
// project, a private cache, `tessel lsp` started in testing mode and the npm
// protocol client connected to it and initialised.
'use strict';
const { spawn } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { pathToFileURL } = require('node:url');
const rpc = require('vscode-languageserver-protocol/node');

const TESSEL = process.env.TESSEL_EXE;

// A scratch copy of test/data/<name> (realpath'd, so paths the server
// reports compare equal).
function scratchProject(name) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), `tessel-${path.basename(name)}-`)));
  fs.cpSync(path.join(process.env.TESSEL_SOURCE_DIR, 'test', 'data', name), root, { recursive: true });
  return root;
}

// Starts the server in `root`. `env` adds to the environment; `cache` is the
// XDG cache home to use (a fresh one by default, give the same one to start
// warm); `capabilities` are the client's.
async function startServer(root, { env = {}, cache, capabilities = {}, initializationOptions, workspaceFolders = null } = {}) {
  const cacheHome = cache ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-e2e-cache-'));
  const child = spawn(TESSEL, ['lsp'], {
    cwd: root, stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, TESSEL_TESTING: '1', XDG_CACHE_HOME: cacheHome, ...env },
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  const conn = rpc.createProtocolConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  // Every notification the server sends, in order, for the tests to look at.
  const notifications = [];
  conn.onNotification((method, params) => { notifications.push({ method, params }); });
  // And every request it sends the client, answered with null.
  const requests = [];
  conn.onRequest((method, params) => { requests.push({ method, params }); return null; });
  conn.listen();
  const init = await conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: pathToFileURL(root).href, capabilities,
    workspaceFolders, initializationOptions,
  });
  await conn.sendNotification(rpc.InitializedNotification.type, {});

  const uriOf = (file) => pathToFileURL(path.join(root, file)).href;
  const texts = {};
  let version = 1;
  function open(file, text = fs.readFileSync(path.join(root, file), 'utf8')) {
    texts[file] = text;
    conn.sendNotification(rpc.DidOpenTextDocumentNotification.type, {
      textDocument: { uri: uriOf(file), languageId: 'haskell', version: version++, text },
    });
    return uriOf(file);
  }
  // A whole-text change, or the given content changes.
  function change(file, textOrChanges) {
    const contentChanges = typeof textOrChanges === 'string' ? [{ text: textOrChanges }] : textOrChanges;
    if (typeof textOrChanges === 'string') texts[file] = textOrChanges;
    conn.sendNotification(rpc.DidChangeTextDocumentNotification.type, {
      textDocument: { uri: uriOf(file), version: version++ }, contentChanges,
    });
  }
  // The testing-mode request method.
  const test = (tag, contents) => conn.sendRequest('test', contents === undefined ? { tag } : { tag, contents });
  const waitForRule = (rule, file) => test('WaitForIdeRule', [rule, uriOf(file)]);
  let stopped;
  async function stop() {
    stopped ??= stopOnce();
    return stopped;
  }
  async function stopOnce() {
    try {
      await conn.sendRequest(rpc.ShutdownRequest.type);
      await conn.sendNotification(rpc.ExitNotification.type);
    } catch (_) { /* already gone */ }
    const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
    child.kill('SIGKILL');
    conn.dispose();
    return code;
  }
  return {
    conn, child, init, root, cacheHome, exited, texts, uriOf, open, change, test, waitForRule, stop,
    notifications, requests, stderr: () => stderr,
  };
}

// GHC's column (1-based, code points, a tab to the next multiple of 8 plus
// one) to a UTF-16 offset in the line.
function utf16Of(line, column) {
  let col = 1;
  let units = 0;
  for (const ch of line) {
    if (col >= column) return units;
    col = ch === '\t' ? (Math.floor((col - 1) / 8) + 1) * 8 + 1 : col + 1;
    units += ch.length;
  }
  return units + Math.max(0, column - col);
}

// GHC's -ddump-json lines in its output, in one form for both compilers:
// 9.0 names a message's severity and reason ("SevError", null or
// "Opt_WarnTabs"), 9.6 gives a message class ("MCDiagnostic SevWarning
// WarningWithFlag Opt_WarnTabs Just GHC-94817", "MCOutput").
function ghcJsonMessages(output) {
  const out = [];
  for (const line of output.split('\n')) {
    if (!line.startsWith('{')) continue;
    const m = JSON.parse(line);
    if (m.messageClass !== undefined) {
      const [, sev, kind, flag] = /^MCDiagnostic (\S+) (\S+)(?: (Opt_\S+))?/.exec(m.messageClass) || [];
      m.severity = sev || (m.messageClass === 'MCOutput' ? 'SevOutput' : m.messageClass);
      m.reason = kind === 'WarningWithFlag' ? flag : null;
    }
    out.push(m);
  }
  return out;
}

module.exports = { scratchProject, startServer, rpc, utf16Of, ghcJsonMessages };
