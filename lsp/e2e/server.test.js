// End-to-end tests of the lsp library: the real protocol client drives the
// test server over its standard input and output.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const rpc = require('vscode-languageserver-protocol/node');

const SERVER = process.env.TESSEL_TEST_SERVER;

function startServer() {
  const child = spawn(SERVER, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  return { child, exited, stderr: () => stderr };
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timeout: ${what}`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

test('a whole session with the protocol client', async (t) => {
  const { child, exited } = startServer();
  t.after(() => child.kill('SIGKILL'));
  const conn = rpc.createProtocolConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  t.after(() => conn.dispose());

  const configRequests = [];
  conn.onRequest(rpc.ConfigurationRequest.type, (params) => {
    configRequests.push(params);
    return [{ mode: 'from-client' }];
  });
  conn.onRequest('tessel-test/question', (params) => ({ answer: params.n * 2 }));
  const created = [];
  conn.onRequest(rpc.WorkDoneProgressCreateRequest.type, (params) => { created.push(params.token); return null; });
  const progress = [];
  conn.onUnhandledProgress((p) => progress.push(p));
  conn.listen();

  const init = await conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid,
    rootUri: 'file:///tmp/tessel-e2e',
    capabilities: { window: { workDoneProgress: true }, workspace: { configuration: true } },
    workspaceFolders: null,
  });
  assert.equal(init.capabilities.textDocumentSync.change, rpc.TextDocumentSyncKind.Incremental);
  assert.equal(init.capabilities.textDocumentSync.openClose, true);
  assert.deepEqual(init.capabilities.textDocumentSync.save, {});
  assert.equal(init.capabilities.hoverProvider, true);
  assert.deepEqual(init.capabilities.executeCommandProvider.commands, ['tessel-test:noop']);
  assert.equal(init.serverInfo.name, 'tessel-test-server');
  await conn.sendNotification(rpc.InitializedNotification.type, {});

  // A request answered.
  const echoed = await conn.sendRequest('tessel-test/echo', { text: 'ünïcode 😀', n: [1, 2] });
  assert.deepEqual(echoed, { text: 'ünïcode 😀', n: [1, 2] });

  // The server pulled the "haskell" section after initialized; the client answered.
  const config = await conn.sendRequest('tessel-test/config', {});
  assert.deepEqual(config, { mode: 'from-client' });
  assert.equal(configRequests.length, 1);
  assert.equal(configRequests[0].items[0].section, 'haskell');

  // Incremental edits in UTF-16 columns, seen by the next request.
  const uri = 'file:///tmp/tessel-e2e/A.hs';
  await conn.sendNotification(rpc.DidOpenTextDocumentNotification.type, {
    textDocument: { uri, languageId: 'haskell', version: 1, text: 'héllo 😀 world\nsecond\n' },
  });
  await conn.sendNotification(rpc.DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: 2 },
    contentChanges: [{ range: { start: { line: 0, character: 9 }, end: { line: 0, character: 14 } }, text: 'there' }],
  });
  const hover = await conn.sendRequest(rpc.HoverRequest.type, { textDocument: { uri }, position: { line: 0, character: 0 } });
  assert.equal(hover.contents.kind, 'markdown');
  assert.equal(hover.contents.value, 'héllo 😀 there');
  assert.deepEqual(hover.range, { start: { line: 0, character: 0 }, end: { line: 0, character: 14 } });

  // A request cancelled by the client: answered once, with RequestCancelled.
  const source = new rpc.CancellationTokenSource();
  const slow = conn.sendRequest('tessel-test/slow', {}, source.token);
  setTimeout(() => source.cancel(), 50);
  await withTimeout(
    assert.rejects(slow, (err) => err.code === rpc.LSPErrorCodes.RequestCancelled),
    10000, 'cancelled request');

  // A request to the client, answered by the client, whose answer the server relays.
  const relayed = await conn.sendRequest('tessel-test/askClient', { n: 21 });
  assert.deepEqual(relayed, { answer: 42 });

  // Work-done progress on a token the client created.
  const token = await conn.sendRequest('tessel-test/progress', {});
  assert.deepEqual(created, [token]);
  const kinds = progress.filter((p) => p.token === token).map((p) => p.value.kind);
  assert.deepEqual(kinds, ['begin', 'report', 'report', 'end']);
  const values = progress.map((p) => p.value);
  assert.equal(values[0].title, 'Processing');
  assert.equal(values[1].message, '1/2');
  assert.equal(values[2].percentage, 50);

  // Shutdown, then exit: exit code 0.
  const down = await conn.sendRequest(rpc.ShutdownRequest.type);
  assert.equal(down, null);
  await conn.sendNotification(rpc.ExitNotification.type);
  assert.equal(await withTimeout(exited, 10000, 'exit'), 0);
});

// Raw frames: what the client library would never send.
function frame(body) {
  const b = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${b.length}\r\n\r\n`, 'ascii'), b]);
}

function frameReader(stream) {
  let buf = Buffer.alloc(0);
  const messages = [];
  const waiters = [];
  stream.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    for (;;) {
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) break;
      const m = /Content-Length: (\d+)/i.exec(buf.subarray(0, end).toString('ascii'));
      const len = Number(m[1]);
      if (buf.length < end + 4 + len) break;
      messages.push(JSON.parse(buf.subarray(end + 4, end + 4 + len).toString('utf8')));
      buf = buf.subarray(end + 4 + len);
    }
    while (waiters.length && messages.length) waiters.shift()(messages.shift());
  });
  return () => (messages.length ? Promise.resolve(messages.shift())
    : new Promise((resolve) => waiters.push(resolve)));
}

test('garbage frames are answered or skipped and a valid request is still answered', async (t) => {
  const { child, exited, stderr } = startServer();
  t.after(() => child.kill('SIGKILL'));
  const next = frameReader(child.stdout);
  const send = (obj) => child.stdin.write(frame(JSON.stringify(obj)));
  const recv = () => withTimeout(next(), 10000, 'a message from the server');

  send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { processId: null, rootUri: null, capabilities: {} } });
  assert.ok((await recv()).result.capabilities);
  send({ jsonrpc: '2.0', method: 'initialized', params: {} });

  const garbage = [
    frame('{this is not json'),                          // parse error
    frame(Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d])), // invalid UTF-8
    frame('[1,2,3]'),                                    // not an object
    frame('"just a string"'),                            // not an object
    frame('{"jsonrpc":"2.0","id":"no-method"}'),        // request without a method
    Buffer.from('Content-Length: banana\r\n\r\n'),       // bad header
    Buffer.from('Some-Header: no length\r\n\r\n'),       // missing length
    Buffer.from('Content-Length: 3\r\n\r\n{"jsonrpc":"2.0"}\r\n\r\n'), // too short a length
    frame('{"jsonrpc":"2.0","method":42}'),             // invalid notification: logged only
  ];
  for (const g of garbage) child.stdin.write(g);
  send({ jsonrpc: '2.0', id: 'after', method: 'tessel-test/echo', params: { still: 'alive' } });

  const answers = [];
  for (;;) {
    const m = await recv();
    answers.push(m);
    if (m.id === 'after') break;
  }
  const last = answers.pop();
  assert.deepEqual(last.result, { still: 'alive' });
  const codes = answers.map((m) => [m.id, m.error && m.error.code]);
  assert.deepEqual(codes, [
    [null, -32700], [null, -32700], [null, -32600], [null, -32600], ['no-method', -32600], [null, -32700],
  ]);

  // End of input ends the loop cleanly; without shutdown the exit code is 1.
  child.stdin.end();
  assert.equal(await withTimeout(exited, 10000, 'end of input'), 1);
  assert.match(stderr(), /Framing error/);
});
