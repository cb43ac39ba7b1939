// End-to-end diagnostics: the real protocol client drives `tessel lsp` with
// the installed GHC on fixture projects copied to a scratch directory, and
// `tessel typecheck` checks a whole fixture project.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { pathToFileURL } = require('node:url');
const rpc = require('vscode-languageserver-protocol/node');
const { ghcJsonMessages } = require('./support');

const TESSEL = process.env.TESSEL_EXE;
const DATA = path.join(process.env.TESSEL_SOURCE_DIR, 'test', 'data', 'diagnostics');
const WAIT_MS = 90000;

function scratchCopy(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tessel-diag-${name}-`));
  fs.cpSync(path.join(DATA, name), dir, { recursive: true });
  return fs.realpathSync(dir);
}

// A server over one project, with every published diagnostic kept per URI
// and every notification of the given methods counted.
async function startServer(root, { trace = false, env = {}, cache: given } = {}) {
  const cache = given || fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-diag-cache-'));
  const traceFile = trace ? path.join(cache, 'trace.json') : undefined;
  const child = spawn(TESSEL, ['lsp'], {
    cwd: root,
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, TESSEL_TESTING: '1', XDG_CACHE_HOME: cache,
      ...(trace ? { TESSEL_TRACE_FILE: traceFile } : {}), ...env },
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const conn = rpc.createProtocolConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  const published = new Map(); // uri -> list of params, oldest first
  const waiters = [];
  const wake = () => { for (const w of waiters.splice(0)) w(); };
  conn.onNotification(rpc.PublishDiagnosticsNotification.type, (p) => {
    if (!published.has(p.uri)) published.set(p.uri, []);
    published.get(p.uri).push(p);
    wake();
  });
  // In testing mode every kick of the files of interest is announced.
  const kicks = [];
  conn.onNotification('kick/start', () => { kicks.push('start'); wake(); });
  conn.onNotification('kick/done', () => { kicks.push('done'); wake(); });
  conn.onNotification(() => {});
  conn.onRequest(() => null); // registrations, progress tokens
  conn.listen();
  await conn.sendRequest(rpc.InitializeRequest.type, {
    processId: process.pid, rootUri: pathToFileURL(root).href,
    capabilities: { window: { workDoneProgress: true },
      workspace: { didChangeWatchedFiles: { dynamicRegistration: true } } },
    workspaceFolders: null,
  });
  await conn.sendNotification(rpc.InitializedNotification.type, {});

  // The newest publication for uri that satisfies pred.
  async function diagnostics(uri, pred) {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const list = published.get(uri) || [];
      const last = list[list.length - 1];
      if (last && pred(last)) return last;
      const left = deadline - Date.now();
      if (left <= 0) {
        assert.fail(`no matching diagnostics for ${uri}; last: ${JSON.stringify(last)}\n${stderr.slice(-3000)}`);
      }
      await new Promise((r) => { waiters.push(r); setTimeout(r, Math.min(left, 500)); });
    }
  }
  async function waitFor(what, pred) {
    const deadline = Date.now() + WAIT_MS;
    while (!pred()) {
      const left = deadline - Date.now();
      if (left <= 0) assert.fail(`timed out waiting for ${what}\n${stderr.slice(-3000)}`);
      await new Promise((r) => { waiters.push(r); setTimeout(r, Math.min(left, 500)); });
    }
  }
  // A mark of the kicks so far; settled(mark) waits until a kick begun after
  // the mark has finished and no other has begun since.
  const kickMark = () => kicks.length;
  const settled = (mark) => waitFor('a finished kick', () =>
    kicks.slice(mark).includes('start') && kicks[kicks.length - 1] === 'done');
  const quiet = () => waitFor('no kick running', () => kicks[kicks.length - 1] === 'done');
  const uriOf = (file) => pathToFileURL(path.join(root, file)).href;
  function open(file, version = 1) {
    const text = fs.readFileSync(path.join(root, file), 'utf8');
    conn.sendNotification(rpc.DidOpenTextDocumentNotification.type, {
      textDocument: { uri: uriOf(file), languageId: 'haskell', version, text },
    });
    return uriOf(file);
  }
  function change(file, version, text) {
    conn.sendNotification(rpc.DidChangeTextDocumentNotification.type, {
      textDocument: { uri: uriOf(file), version }, contentChanges: [{ text }],
    });
  }
  async function stop() {
    try {
      await conn.sendRequest(rpc.ShutdownRequest.type);
      await conn.sendNotification(rpc.ExitNotification.type);
    } catch (_) { /* already gone */ }
    child.kill('SIGKILL');
    conn.dispose();
  }
  return { conn, child, diagnostics, published, kickMark, settled, quiet, uriOf, open, change, stop, cache,
    trace: traceFile, stderr: () => stderr };
}

// How often the trace shows the typecheck rule of a file computed afresh:
// each rule run is a span named by its key, tagged with the file and with
// "ChangedNothing" when the old value was kept.
function typechecksOf(traceFile, fileName) {
  const names = new Map();
  const files = new Map();
  const kept = new Set();
  for (const line of fs.readFileSync(traceFile, 'utf8').split('\n')) {
    const text = line.trim().replace(/,$/, '');
    if (!text.startsWith('{')) continue;
    let e;
    try { e = JSON.parse(text); } catch (_) { continue; } // a line being written
    if (e.ph === 'b') names.set(e.id, e.name);
    else if (e.args && e.args.key === 'File') files.set(e.id, e.args.value);
    else if (e.args && e.args.key === 'changed' && e.args.value === 'ChangedNothing') kept.add(e.id);
  }
  let n = 0;
  for (const [id, name] of names) {
    if (name === 'TypeCheck' && !kept.has(id) && path.basename(files.get(id) || '') === fileName) n += 1;
  }
  return n;
}

const errorsOf = (p) => p.diagnostics.filter((d) => d.severity === rpc.DiagnosticSeverity.Error);

test('direct cradle: type errors, cycles and missing modules', async (t) => {
  const root = scratchCopy('direct');
  const s = await startServer(root);
  t.after(() => s.stop());

  // GHC's own text, at the UTF-16 range of 'x' after two astral characters.
  const te = s.open('TypeError.hs');
  const p = await s.diagnostics(te, (x) => errorsOf(x).length > 0);
  assert.equal(p.version, 1);
  const [d] = errorsOf(p);
  assert.match(d.message, /Couldn't match expected type ‘Int’ with actual type ‘Char’/);
  assert.deepEqual(d.range, { start: { line: 3, character: 24 }, end: { line: 3, character: 27 } });

  // Each member of a cycle gets its error at its own import.
  // With an explicit setup only loaded files are workspace modules: both
  // members of the cycle are opened.
  const cyc = s.open('CycA.hs');
  s.open('CycB.hs');
  const c = await s.diagnostics(cyc, (x) => x.diagnostics.some((y) => y.source === 'Import cycle detection'));
  const cd = c.diagnostics.find((y) => y.source === 'Import cycle detection');
  assert.equal(cd.message, 'Cyclic module dependency between CycA, CycB');
  assert.equal(cd.range.start.line, 2);

  const missing = s.open('Missing.hs');
  const m = await s.diagnostics(missing, (x) => errorsOf(x).length > 0);
  assert.match(errorsOf(m)[0].message, /Could not find module ‘No\.Such\.Module’/);
  assert.equal(errorsOf(m)[0].range.start.line, 2);
});

// `tessel typecheck` over a copy of the fixture project (or one file of it),
// with a fresh cache.
function typecheckProject(name, file = '') {
  const root = scratchCopy(name);
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-diag-cache-'));
  const r = spawnSync(TESSEL, ['typecheck', path.join(root, file)], {
    encoding: 'utf8', timeout: 120000, env: { ...process.env, XDG_CACHE_HOME: cache },
  });
  return { root, out: r.stderr, r };
}

test('typecheck a fixture project: summary lines and exit status', () => {
  const { root, out, r } = typecheckProject('direct');
  assert.match(out, /Found 6 files/);
  assert.match(out, /Found 1 cradle\n/);
  // Deferred type errors still give a typechecked module: TypeError.hs works.
  const failed = ['CycA.hs', 'CycB.hs', 'Missing.hs'];
  assert.match(out, /Files that failed:/);
  for (const f of failed) assert.ok(out.includes(` * ${path.join(root, f)}`), `${f} failed:\n${out}`);
  for (const f of ['Lib.hs', 'Use.hs', 'TypeError.hs']) assert.ok(!out.includes(` * ${path.join(root, f)}`), f);
  assert.match(out, /Completed \(3 files worked, 3 files failed\)/);
  assert.equal(r.status, 3);
});

// GHC's own errors for a file, as ghc -c reports them: [line, column, text],
// 0-based like the protocol's (the fixtures' lines are ASCII).
function ghcErrors(root, file) {
  const r = spawnSync('ghc', ['-c', '-fno-code', '-ddump-json', '-outputdir', fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-ghc-')), file],
    { cwd: root, encoding: 'utf8' });
  return ghcJsonMessages(r.stdout + r.stderr).filter((m) => m.severity === 'SevError' && m.span)
    .map((m) => [m.span.startLine - 1, m.span.startCol - 1, m.doc]);
}
const shapeOf = (d) => [d.source, d.range.start.line, d.range.start.character, d.message];
const A_BROKEN = 'module A (x) where\n\nx :: Int\nx = (\n';
const NO_SUCH = 'Could not find module ‘No.Such.Module’\nIt is not a module in the current program, or in any known package.';

// The files under dir whose names end in the suffix.
function filesUnder(dir, suffix) {
  const out = [];
  const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).forEach((e) => {
    const p = path.join(d, e.name);
    if (e.isDirectory()) walk(p);
    else if (p.endsWith(suffix)) out.push(p);
  });
  walk(dir);
  return out;
}

test('direct cradle: a syntax error beside an unfound import, and importers of modules without an interface', async (t) => {
  const root = scratchCopy('imports');
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-diag-cache-'));
  let s = await startServer(root, { cache });
  t.after(() => s.stop());

  // GHC parses before it looks for imports: both errors, each once.
  const [parseError] = ghcErrors(root, 'Both.hs');
  const both = s.open('Both.hs');
  const pboth = await s.diagnostics(both, (x) => x.diagnostics.length >= 2);
  assert.deepEqual(pboth.diagnostics.map(shapeOf).sort(),
    [['not found', 2, 7, NO_SUCH], ['parser', ...parseError]].sort());

  // B open, A broken on disk: B has one error at its import of A, A its own.
  const aText = fs.readFileSync(path.join(root, 'A.hs'), 'utf8');
  fs.writeFileSync(path.join(root, 'A.hs'), A_BROKEN);
  const aErrors = ghcErrors(root, 'A.hs');
  assert.equal(aErrors.length, 1);
  const b = s.open('B.hs');
  const a = s.uriOf('A.hs');
  const failedA = ['import', 2, 7, 'A failed to compile: see A.hs'];
  const pb = await s.diagnostics(b, (x) => x.diagnostics.length > 0);
  assert.deepEqual(pb.diagnostics.map(shapeOf), [failedA]);
  const pa = await s.diagnostics(a, (x) => x.diagnostics.length > 0);
  assert.deepEqual(pa.diagnostics.map((d) => [d.range.start.line, d.range.start.character, d.message]), aErrors);
  // Mended on disk: both clear.
  fs.writeFileSync(path.join(root, 'A.hs'), aText);
  notifyChanged(s, ['A.hs']);
  await s.diagnostics(b, (x) => x.diagnostics.length === 0);
  await s.diagnostics(a, (x) => x.diagnostics.length === 0);

  // Broken in the editor: GHC's parse error from A's parse, once; B's one error.
  s.open('A.hs');
  s.change('A.hs', 2, A_BROKEN);
  const pa2 = await s.diagnostics(a, (x) => x.diagnostics.length > 0);
  assert.deepEqual(pa2.diagnostics.map(shapeOf), [['parser', ...aErrors[0]]]);
  const pb2 = await s.diagnostics(b, (x) => x.diagnostics.length > 0);
  assert.deepEqual(pb2.diagnostics.map(shapeOf), [failedA]);
  s.change('A.hs', 3, aText);
  await s.diagnostics(b, (x) => x.diagnostics.length === 0);
  await s.diagnostics(a, (x) => x.diagnostics.length === 0);
  s.conn.sendNotification(rpc.DidCloseTextDocumentNotification.type, { textDocument: { uri: a } });
  await s.quiet();
  await s.stop();

  // A's extended interface cut short in the cache: its interface is refused,
  // and B says why instead of looking checked.
  const [hie] = filesUnder(cache, `${path.sep}A.hie`);
  assert.ok(hie, `A.hie under ${cache}`);
  fs.truncateSync(hie, Math.floor(fs.statSync(hie).size / 2));
  s = await startServer(root, { cache });
  const b3 = s.open('B.hs');
  const pb3 = await s.diagnostics(b3, (x) => x.diagnostics.length > 0);
  assert.equal(pb3.diagnostics.length, 1, JSON.stringify(pb3.diagnostics));
  assert.deepEqual(shapeOf(pb3.diagnostics[0]).slice(0, 3), ['import', 2, 7]);
  assert.ok(pb3.diagnostics[0].message.startsWith(`A's extended interface could not be read: ${hie}: `),
    pb3.diagnostics[0].message);
  // Editing A writes it afresh.
  fs.writeFileSync(path.join(root, 'A.hs'), aText.replace('The comment the tests edit.', 'Edited.'));
  notifyChanged(s, ['A.hs']);
  await s.diagnostics(b3, (x) => x.diagnostics.length === 0);
  await s.quiet();
  await s.stop();

  // An interface that cannot be read is compiled again, as GHC's own
  // recompilation check does: B is checked, and clean.
  const [hi] = filesUnder(cache, `${path.sep}A.hi`);
  assert.ok(hi, `A.hi under ${cache}`);
  fs.writeFileSync(hi, 'not an interface');
  s = await startServer(root, { cache });
  const b4 = s.open('B.hs');
  // The first kick may end before the cradle has loaded: wait for A's
  // interface itself, then for the build to go quiet.
  for (let waited = 0; fs.readFileSync(hi, 'utf8') === 'not an interface'; waited += 200) {
    assert.ok(waited < 120000, `A.hi never written again\n${s.stderr().slice(-3000)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  await s.quiet();
  const last = (s.published.get(b4) || []).slice(-1)[0];
  assert.ok(!last || last.diagnostics.length === 0, JSON.stringify(last));
});

test('typecheck: a syntax error beside an unfound import, and the importer of a module that does not parse', () => {
  const root = scratchCopy('imports');
  fs.writeFileSync(path.join(root, 'A.hs'), A_BROKEN);
  const [aError] = ghcErrors(root, 'A.hs');
  const [bothError] = ghcErrors(root, 'Both.hs');
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-diag-cache-'));
  const r = spawnSync(TESSEL, ['typecheck', root], {
    cwd: root, encoding: 'utf8', timeout: 120000, env: { ...process.env, XDG_CACHE_HOME: cache },
  });
  const out = r.stderr;
  // No file that was not checked passes for one that worked.
  assert.match(out, /Completed \(0 files worked, 3 files failed\)/, out);
  assert.equal(r.status, 3);
  const logged = [...out.replace(/\x1b\[[0-9;]*m/g, '')
    .matchAll(/File:\s+(\S+)\n\s*Hidden:[^\n]*\n\s*Range:\s+(\S+)\n[^\n]*\n\s*Severity:\s+(\S+)\n\s*Message:\s+([^\n]*)/g)]
    .map((m) => [path.basename(m[1]), m[2], m[3], m[4]]).sort();
  const at = ([l, c]) => `${l + 1}:${c + 1}`;
  assert.deepEqual(logged.map((d) => [d[0], d[1].split('-')[0], d[2], d[3]]), [
    ['A.hs', at(aError), 'DiagnosticSeverity_Error', aError[2].split('\n')[0]],
    ['B.hs', '3:8', 'DiagnosticSeverity_Error', 'A failed to compile: see A.hs'],
    ['Both.hs', '3:8', 'DiagnosticSeverity_Error', NO_SUCH.split('\n')[0]],
    ['Both.hs', at(bothError), 'DiagnosticSeverity_Error', bothError[2].split('\n')[0]],
  ].sort(), out);
});

// Watched-file events for files changed on disk behind the server's back.
function notifyChanged(s, files) {
  s.conn.sendNotification(rpc.DidChangeWatchedFilesNotification.type, {
    changes: files.map((f) => ({ uri: s.uriOf(f), type: rpc.FileChangeType.Changed })),
  });
}

test('direct cradle: edits of an imported module reach its importer', async (t) => {
  const root = scratchCopy('direct');
  const s = await startServer(root, { trace: true });
  t.after(() => s.stop());
  const libText = fs.readFileSync(path.join(root, 'Lib.hs'), 'utf8');
  const renamed = libText.replace(/greet/g, 'salute');
  const notExported = (x) => errorsOf(x).some((d) => /does not export ‘greet’/.test(d.message));
  const clean = (x) => errorsOf(x).length === 0;

  let mark = s.kickMark();
  const lib = s.open('Lib.hs');
  const use = s.open('Use.hs');
  await s.settled(mark);
  // A clean module has nothing published, or an empty list.
  const lastOf = (uri) => (s.published.get(uri) || []).slice(-1)[0];
  assert.ok(!lastOf(use) || clean(lastOf(use)));

  // An unsaved edit of Lib reaches Use, and so does its undoing.
  s.change('Lib.hs', 2, renamed);
  await s.diagnostics(use, notExported);
  s.change('Lib.hs', 3, libText);
  await s.diagnostics(use, clean);

  // A comment-only edit leaves Lib's interface as it was: Use is not
  // typechecked again, though Lib is.
  await s.quiet();
  const useRuns = typechecksOf(s.trace, 'Use.hs');
  const libRuns = typechecksOf(s.trace, 'Lib.hs');
  assert.ok(useRuns > 0);
  mark = s.kickMark();
  s.change('Lib.hs', 4, libText.replace('The comment the tests edit.', 'An edited comment.'));
  await s.settled(mark);
  assert.ok(typechecksOf(s.trace, 'Lib.hs') > libRuns);
  assert.equal(typechecksOf(s.trace, 'Use.hs'), useRuns);

  // Closing drops the unsaved edit; Lib is read from disk again.
  s.change('Lib.hs', 5, renamed);
  await s.diagnostics(use, notExported);
  s.conn.sendNotification(rpc.DidCloseTextDocumentNotification.type, { textDocument: { uri: lib } });
  await s.diagnostics(use, clean);

  // A closed file edited on disk: the watched-file event updates its importer.
  fs.writeFileSync(path.join(root, 'Lib.hs'), renamed);
  notifyChanged(s, ['Lib.hs']);
  await s.diagnostics(use, notExported);
});

test('cabal cradle: a type error across the component\'s modules', async (t) => {
  const root = scratchCopy('cabal');
  // Only the installed packages: a configuration without any repository
  // keeps cabal from reaching for a package index.
  const cabalDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-diag-cabal-'));
  fs.writeFileSync(path.join(cabalDir, 'config'), '');
  const s = await startServer(root, { env: { CABAL_DIR: cabalDir } });
  t.after(() => s.stop());
  const report = s.open('src/Report.hs');
  const p = await s.diagnostics(report, (x) => errorsOf(x).length > 0);
  const [d] = errorsOf(p);
  assert.match(d.message, /Couldn't match type ‘Int’ with ‘\[Char\]’|Couldn't match expected type/);
  assert.equal(d.range.start.line, 5);
  // The other module of the component is clean: nothing, or nothing but an
  // empty list, is published for it.
  const mark = s.kickMark();
  const shapes = s.open('src/Shapes.hs');
  await s.settled(mark);
  assert.ok((s.published.get(shapes) || []).every((x) => errorsOf(x).length === 0));
});

test('typecheck a splice that runs code of a module two imports away', () => {
  // Only the splicing module is of interest: its imports are compiled to
  // object code for the splice as files the editor does not show.
  const { out, r } = typecheckProject('splice', 'Th.hs');
  assert.match(out, /Found 1 files/);
  assert.match(out, /Completed \(1 file worked, 0 files failed\)/, out);
  assert.equal(r.status, 0);

  // Every module of interest: the typecheck of each import makes its code.
  const all = typecheckProject('splice');
  assert.match(all.out, /Completed \(3 files worked, 0 files failed\)/, all.out);
  assert.equal(all.r.status, 0);
});

// The errors `ghc --make -fno-code` reports: file, 1-based line and column,
// and the first line of the message.
function ghcMakeErrors(root, flags, files) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-diag-ghc-'));
  const r = spawnSync('ghc', ['--make', '-fno-code', '-fkeep-going', '-outputdir', out, ...flags, ...files],
    { cwd: root, encoding: 'utf8', timeout: 120000 });
  const errors = [];
  // GHC 9.6 gives the error's code after its severity: "error: [GHC-83865]".
  const re = /^(\S+):(\d+):(\d+)(?:-\d+)?: error:(?: \[GHC-\d+\])?\n\s+(?:• )?(.*)$/gm;
  for (let m; (m = re.exec(r.stderr + r.stdout));) {
    errors.push(`${path.resolve(root, m[1])}:${m[2]}:${m[3]}: ${m[4].trim()}`);
  }
  return errors.sort();
}

// The errors `tessel typecheck` logs, in the same form.
function checkErrors(out) {
  const plain = out.replace(/\x1b\[[0-9;]*m/g, '');
  const errors = [];
  const re = /File:\s+(\S+)\n\s*Hidden:\s+no\n\s*Range:\s+(\d+):(\d+)-\S+\n\s*Source:[^\n]*\n\s*Severity:\s+DiagnosticSeverity_Error\n\s*Message:\s+(?:• )?(.*)/g;
  // The log's ranges are GHC's own (1-based). Each file's final
  // diagnostics are logged once, so an error logged twice is a fault.
  for (let m; (m = re.exec(plain));) {
    errors.push(`${m[1]}:${m[2]}:${m[3]}: ${m[4].trim()}`);
  }
  return errors.sort();
}

// An installed package, on the session's package-database stack, that
// provides the home modules' names with other types.
function installTwin() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-diag-twin-'));
  const src = path.join(DATA, 'cpp-twin');
  const mods = ['Cpp/Exports.hs', 'Cpp/Included.hs', 'Lit/Doc.hs', 'Opt/Cpp.hs'];
  const built = spawnSync('ghc', ['--make', '-fno-code', '-fwrite-interface', '-this-unit-id', 'twin-0.1',
    '-hidir', path.join(dir, 'pkg'), '-outputdir', path.join(dir, 'out'), ...mods], { cwd: src, encoding: 'utf8' });
  assert.equal(built.status, 0, built.stderr);
  // The present compiler's base.
  const base = spawnSync('ghc-pkg', ['field', 'base', 'id', '--simple-output'], { encoding: 'utf8' }).stdout.trim();
  assert.ok(base.startsWith('base-'), base);
  const conf = path.join(dir, 'twin.conf');
  fs.writeFileSync(conf, ['name: twin', 'version: 0.1', 'id: twin-0.1', 'key: twin-0.1', 'exposed: True',
    'exposed-modules: Cpp.Exports Cpp.Included Lit.Doc Opt.Cpp', `import-dirs: ${path.join(dir, 'pkg')}`,
    `depends: ${base}`, ''].join('\n'));
  const db = path.join(dir, 'db');
  assert.equal(spawnSync('ghc-pkg', ['init', db]).status, 0);
  const reg = spawnSync('ghc-pkg', ['--package-db', db, 'register', '--force', conf], { encoding: 'utf8' });
  assert.equal(reg.status, 0, reg.stderr);
  return db;
}

// A cabal-generated `Paths_` module as cabal writes it: CPP, its own
// pragmas, package imports.
const PATHS_MODULE = `{-# LANGUAGE CPP #-}
{-# LANGUAGE NoRebindableSyntax #-}
{-# OPTIONS_GHC -fno-warn-missing-import-lists #-}
{-# OPTIONS_GHC -w #-}
module Paths_cpp (version, getDataDir, getDataFileName) where

import qualified Control.Exception as Exception
import Data.Version (Version(..))
import System.Environment (getEnv)
import Prelude

#if defined(VERSION_base)
#if MIN_VERSION_base(4,0,0)
catchIO :: IO a -> (Exception.IOException -> IO a) -> IO a
#else
catchIO :: IO a -> (Exception.Exception -> IO a) -> IO a
#endif
#else
catchIO :: IO a -> (Exception.IOException -> IO a) -> IO a
#endif
catchIO = Exception.catch

version :: Version
version = Version [0,1] []

datadir :: FilePath
datadir = "/usr/share/cpp-0.1"

getDataDir :: IO FilePath
getDataDir = catchIO (getEnv "cpp_datadir") (\\_ -> return datadir)

getDataFileName :: FilePath -> IO FilePath
getDataFileName name = do
  dir <- getDataDir
  return (dir ++ "/" ++ name)
`;

test('typecheck CPP, literate, boot and generated modules beside an installed twin as ghc --make does', () => {
  // A direct cradle of flags only: the modules are the files under -isrc,
  // the generated one under -iautogen.
  const root = scratchCopy('cpp');
  fs.mkdirSync(path.join(root, 'autogen'));
  fs.writeFileSync(path.join(root, 'autogen', 'Paths_cpp.hs'), PATHS_MODULE);
  fs.writeFileSync(path.join(root, 'src', 'Gen.hs'), [
    '{-# LANGUAGE LambdaCase, ScopedTypeVariables #-}',
    'module Gen (describe, dataFile) where', '',
    'import Data.Version (showVersion)', 'import qualified Data.Map as Map', 'import Paths_cpp (getDataFileName, version)', '',
    'describe :: Maybe Int -> String',
    'describe = \\case', '  Nothing -> showVersion version', '  Just (n :: Int) -> show (Map.fromList [(n, unused)])',
    '  where unused = ()', '',
    'dataFile = getDataFileName "x"', ''].join('\n'));
  // Fails to parse: its failure is remembered like any other result.
  fs.writeFileSync(path.join(root, 'src', 'Broken.hs'), 'module Broken where\n\nbroken = (\n');
  const db = installTwin();
  const flags = ['-isrc', '-iautogen', '-Wall', '-package-db', db, '-package', 'base', '-package', 'containers'];
  fs.writeFileSync(path.join(root, 'hie.yaml'),
    `cradle:\n  direct:\n    arguments: ${JSON.stringify(flags)}\n`);
  const files = ['Bad.hs', 'Use.hs', 'Cpp/Exports.hs', 'Cpp/Included.hs', 'Lit/Doc.lhs', 'Opt/Cpp.hs',
    'Knot/Expr.hs', 'Knot/Expr.hs-boot', 'Knot/Stmt.hs', 'Gen.hs', 'Broken.hs'].map((f) => path.join('src', f));
  const expected = ghcMakeErrors(root, flags, files.filter((f) => !f.endsWith('-boot')));
  assert.deepEqual(expected.map((e) => path.basename(e.split(":")[0])), ["Bad.hs", "Broken.hs"], expected.join("\n"));

  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-diag-cache-'));
  // At debug level each compile that runs GHC says why it was not replayed.
  const check = () => spawnSync(TESSEL, ['typecheck', path.join(root, 'src')], {
    cwd: root, encoding: 'utf8', timeout: 180000,
    env: { ...process.env, XDG_CACHE_HOME: cache, TESSEL_LOG_LEVEL: 'debug' },
  });
  const compiles = (out) => out.split('\n').filter((l) => /\] Compiling \S+ \(/.test(l));
  const allDiagnostics = (out) => [...out.replace(/\x1b\[[0-9;]*m/g, '')
    .matchAll(/File:\s+(\S+)\n\s*Hidden:[^\n]*\n\s*Range:\s+(\S+)\n[^\n]*\n\s*Severity:\s+(\S+)\n\s*Message:\s+([^\n]*)/g)]
    .map((m) => m.slice(1).join(' ')).sort();
  const first = {};
  for (const run of ['cold', 'warm']) {
    const r = check();
    const out = r.stderr;
    if (run === 'cold') {
      first.diagnostics = allDiagnostics(out);
      assert.ok(compiles(out).length >= 11, compiles(out).join('\n'));
      for (const f of ['Gen.hs', 'Paths_cpp.hs']) {
        assert.ok(compiles(out).some((l) => l.includes(f)), compiles(out).join('\n'));
      }
      assert.ok(first.diagnostics.some((d) => d.includes('Gen.hs') && d.includes('Warning')),
        first.diagnostics.join('\n'));
    } else {
      // A warm check replays every compile, the failed one included: GHC
      // does not run, and the same diagnostics, warnings included, are
      // reported.
      assert.deepEqual(compiles(out), []);
      assert.deepEqual(allDiagnostics(out), first.diagnostics);
    }
    // The boot module is no file of its own to check, as in ghc --make.
    assert.match(out, /Found 10 files/, `${run}:\n${out}`);
    // Type errors are deferred: Bad still typechecks, with its error.
    assert.match(out, /Completed \(9 files worked, 1 file failed\)/, `${run}:\n${out}`);
    assert.deepEqual(checkErrors(out), expected, `${run}:\n${out}`);
    // Nothing that is merely not loaded yet is reported.
    assert.doesNotMatch(out, /Failed to get the immediate reverse dependencies/, run);
    assert.doesNotMatch(out, /Could not find module/, run);
  }
  // Interfaces are published under the modules' names, a boot module's
  // extended interface beside its interface.
  const published = [];
  const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).forEach((e) => {
    const p = path.join(d, e.name);
    if (e.isDirectory()) walk(p);
    else if (/\.(hi|hie)(-boot)?$/.test(e.name)) published.push(p);
  });
  walk(cache);
  const names = published.map((p) => p.split(path.sep).slice(-2).join('/'));
  for (const n of ['Cpp/Exports.hi', 'Cpp/Included.hi', 'Lit/Doc.hi', 'Opt/Cpp.hi', 'Knot/Expr.hi-boot',
    'Knot/Expr.hie-boot', 'Knot/Stmt.hie']) {
    assert.ok(names.includes(n), `${n} in ${names.join(' ')}`);
  }
  assert.ok(!names.some((n) => /Main-/.test(n)), names.join(' '));
});

test('direct cradle listing its modules: a CPP module\'s importer gets its real diagnostics', async (t) => {
  const root = scratchCopy('cpp');
  const s = await startServer(root);
  t.after(() => s.stop());
  const bad = s.open('src/Bad.hs');
  const p = await s.diagnostics(bad, (x) => errorsOf(x).length > 0);
  const errs = errorsOf(p);
  assert.equal(errs.length, 1, JSON.stringify(errs));
  assert.match(errs[0].message, /Couldn't match expected type ‘Bool’ with actual type ‘Int’/);
  assert.deepEqual(errs[0].range.start, { line: 5, character: 6 });
  // The importer of every kind of module is clean.
  const mark = s.kickMark();
  const use = s.open('src/Use.hs');
  await s.settled(mark);
  assert.ok((s.published.get(use) || []).every((x) => errorsOf(x).length === 0),
    JSON.stringify(s.published.get(use)));
});

// GHC ends lines at "\n" only; the protocol also at "\r\n" and a lone "\r".
// The position GHC reports is found in the text by GHC's lines and given
// back in the protocol's, and an edit at a protocol position lands there.
test('lone carriage returns: GHC lines published and edited in protocol lines', async (t) => {
  const root = scratchCopy('direct');
  const text = 'module LoneCr where\n{- comment\rwith\rlone\rCRs -}\nc :: Int\nc = True\n';
  fs.writeFileSync(path.join(root, 'LoneCr.hs'), text);
  const ghc = spawnSync('ghc', ['-fno-code', '-ddump-json', 'LoneCr.hs'], { cwd: root, encoding: 'utf8' });
  const reported = ghcJsonMessages(ghc.stdout + ghc.stderr).find((j) => j.severity === 'SevError' && j.span);
  assert.ok(reported, ghc.stdout + ghc.stderr);
  const { startLine: line, startCol: col, endCol } = reported.span;
  assert.equal(reported.span.endLine, line);
  const offsetOf = (l, c) => text.split('\n').slice(0, l - 1).reduce((n, s) => n + s.length + 1, 0) + c - 1;
  const lspPosition = (offset) => {
    const before = text.slice(0, offset).split(/\r\n|\r|\n/);
    return { line: before.length - 1, character: before[before.length - 1].length };
  };
  const start = lspPosition(offsetOf(line, col));
  const end = lspPosition(offsetOf(line, endCol));
  assert.ok(start.line > line - 1, 'the fixture has lone CRs before the error');

  const s = await startServer(root);
  t.after(() => s.stop());
  const uri = s.open('LoneCr.hs');
  const first = await s.diagnostics(uri, (x) => errorsOf(x).length > 0);
  assert.deepEqual(errorsOf(first)[0].range, { start, end });

  s.conn.sendNotification(rpc.DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: 2 }, contentChanges: [{ range: { start, end }, text: '1' }],
  });
  await s.diagnostics(uri, (x) => x.diagnostics.length === 0);
});
