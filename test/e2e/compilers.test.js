// A project whose compiler this build has no readers for: the server and the
// check say so in one diagnostic naming the supported versions, compile
// nothing and stay up. The compiler is a wrapper of the installed ghc (one of
// the supported ones, in either lane) that reports a third version.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');

const { startServer, rpc } = require('./support');

const SUPPORTED = ['9.0.2', '9.6.6'];
const UNSUPPORTED = '9.4.8';
const TESSEL = process.env.TESSEL_EXE;

// The environment whose ghc is unsupported, and the version it reports.
function unsupportedCompiler() {
  const real = spawnSync('ghc', ['--numeric-version'], { encoding: 'utf8' });
  assert.equal(real.status, 0, real.stderr);
  // The lane's own compiler is a supported one: what the wrapper changes is
  // the version alone.
  assert.ok(SUPPORTED.includes(real.stdout.trim()), real.stdout);
  const which = spawnSync('sh', ['-c', 'command -v ghc'], { encoding: 'utf8' }).stdout.trim();
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-fake-ghc-'));
  fs.writeFileSync(path.join(bin, 'ghc'),
    `#!/bin/sh\nif [ "$1" = --numeric-version ]; then echo ${UNSUPPORTED}; exit 0; fi\nexec '${which}' "$@"\n`,
    { mode: 0o755 });
  return { env: { PATH: `${bin}:${process.env.PATH}` }, version: UNSUPPORTED };
}

function project() {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-compilers-')));
  fs.writeFileSync(path.join(root, 'hie.yaml'), 'cradle:\n  direct:\n    arguments: []\n');
  fs.writeFileSync(path.join(root, 'A.hs'), 'module A where\n\nx :: Int\nx = 1\n');
  return root;
}

// Every file under dir whose name ends with one of exts.
function filesUnder(dir, exts) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true }).filter((f) => exts.some((e) => f.endsWith(e)));
}

const message = (version) =>
  `tessel supports GHC ${SUPPORTED.join(' and ')} but the project uses GHC ${version} \n` +
  'This is unsupported, the project must use a GHC version that tessel supports.';

test('an unsupported compiler gets one diagnostic naming the supported versions', async () => {
  const { env, version } = unsupportedCompiler();
  const root = project();
  const s = await startServer(root, { env });
  try {
    const uri = s.open('A.hs');
    const deadline = Date.now() + 60000;
    let published;
    while (!published && Date.now() < deadline) {
      published = s.notifications.find((n) => n.method === 'textDocument/publishDiagnostics' &&
        n.params.uri === uri && n.params.diagnostics.length > 0);
      if (!published) await new Promise((r) => setTimeout(r, 200));
    }
    assert.ok(published, `no diagnostics for A.hs\n${s.stderr().slice(-3000)}`);
    assert.deepEqual(published.params.diagnostics.map((d) => ({
      range: d.range, severity: d.severity, source: d.source, message: d.message,
    })), [{
      range: { start: { line: 0, character: 0 }, end: { line: 1, character: 0 } },
      severity: rpc.DiagnosticSeverity.Error, source: 'cradle', message: message(version),
    }]);
    // Nothing is read as if it were a supported compiler's: no type, and
    // nothing compiled into the cache.
    const hover = await s.conn.sendRequest(rpc.HoverRequest.type,
      { textDocument: { uri }, position: { line: 3, character: 0 } });
    assert.equal(hover, null);
    const others = s.notifications.filter((n) => n.method === 'textDocument/publishDiagnostics' &&
      n.params.diagnostics.some((d) => d.source !== 'cradle'));
    assert.deepEqual(others, []);
    assert.deepEqual(filesUnder(s.cacheHome, ['.hi', '.hie', '.o']), []);
  } finally {
    assert.equal(await s.stop(), 0, s.stderr().slice(-3000));
  }
});

test('the check of a project on an unsupported compiler fails with the same diagnostic', () => {
  const { env, version } = unsupportedCompiler();
  const root = project();
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-compilers-cache-'));
  const r = spawnSync(TESSEL, ['typecheck', 'A.hs'], {
    cwd: root, encoding: 'utf8', timeout: 120000,
    env: { ...process.env, XDG_CACHE_HOME: cache, ...env },
  });
  const out = r.stderr.replace(/\x1b\[[0-9;]*m/g, '');
  assert.match(out, /Completed \(0 files worked, 1 file failed\)/, out.slice(-3000));
  assert.equal(r.status, 1, out.slice(-3000));
  const messages = [...out.matchAll(/Message:\s+(.*)/g)].map((m) => m[1].trim());
  assert.deepEqual(messages, [message(version).split('\n')[0].trim()], out.slice(-3000));
  assert.deepEqual(filesUnder(cache, ['.hi', '.hie', '.o']), []);
  // The index is the project's compiler's.
  assert.ok(fs.readdirSync(path.join(cache, 'tessel')).some((f) => f.endsWith(`-${version}-1.hiedb`)),
    fs.readdirSync(path.join(cache, 'tessel')).join('\n'));
});
