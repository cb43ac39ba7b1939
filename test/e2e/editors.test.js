// What editors show on a small CPP project whose modules include a header
// (test/data/editors), with the installed GHC as the oracle: hover and
// definition after an #include at the places of GHC's own extended
// interface dump; completions in a CPP module (not the word being typed,
// the file's own lines, only the names a qualifier reaches); hover in the
// client's format, long types laid out as GHCi lays them out; no watcher on
// the server's own files; no typecheck of a file nobody has open for a
// definition; references while the index is written say that it is partial.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { pathToFileURL } = require('node:url');

const { scratchProject, startServer, rpc } = require('./support');

const NOT_OPEN = 'Typechecked a file which is not currently open';

function ghc(root, args) {
  const r = spawnSync('ghc', args, { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

// GHC's extended interface of src/N.hs as `-ddump-hie` prints it: every
// node that names exactly one of the module's own values, with its span and
// whether it binds the name.
function hieDump(root) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-editors-hie-'));
  const dump = ghc(root, ['-c', '-fforce-recomp', '-fno-code', '-fwrite-ide-info', '-ddump-hie',
    '-Iinclude', '-isrc', '-hidir', out, '-hiedir', out, 'src/N.hs']);
  fs.rmSync(out, { recursive: true, force: true });
  const nodes = dump.split(/(?=Node@)/).slice(1);
  const rows = [];
  for (const chunk of nodes) {
    const m = /^Node@src\/N\.hs:(\d+):(\d+)(?:-(\d+))?:/.exec(chunk);
    if (!m) continue;
    const names = [...chunk.matchAll(/\(name N\.([a-z]\w*),/g)].map((n) => n[1]);
    if (names.length !== 1) continue;
    const line = Number(m[1]) - 1;
    const start = Number(m[2]) - 1;
    const end = m[3] ? Number(m[3]) : start + 1;
    rows.push({
      name: names[0], binds: chunk.includes('LHS of a match group'),
      range: { start: { line, character: start }, end: { line, character: end } },
    });
  }
  return rows;
}

// The server with the client's open, change and the requests these tests
// make; `until` polls.
async function editorsServer(t, root, options = {}) {
  const server = await startServer(root, { env: { TESSEL_LOG_LEVEL: 'debug' }, ...options });
  t.after(() => server.stop());
  const params = (file, position) => ({ textDocument: { uri: server.uriOf(file) }, position });
  return {
    ...server,
    hover: (file, p) => server.conn.sendRequest(rpc.HoverRequest.type, params(file, p)),
    definition: (file, p) => server.conn.sendRequest(rpc.DefinitionRequest.type, params(file, p)),
    references: (file, p) => server.conn.sendRequest(rpc.ReferencesRequest.type,
      { ...params(file, p), context: { includeDeclaration: true } }),
    complete: (file, p) => server.conn.sendRequest(rpc.CompletionRequest.type, params(file, p)),
    async ready(file) {
      assert.equal(await server.waitForRule('GetHieAst', file), true, server.stderr().slice(-3000));
    },
  };
}

// The position just after the last character of `text`.
function endOf(text) {
  const lines = text.split('\n');
  return { line: lines.length - 1, character: lines[lines.length - 1].length };
}

test('after an #include, hover and definition answer at GHC\'s places on every line', async (t) => {
  const root = scratchProject('editors');
  const rows = hieDump(root);
  const text = fs.readFileSync(path.join(root, 'src/N.hs'), 'utf8').split('\n');
  // Every line of the module that holds a name has its rows.
  const lines = new Set(rows.map((r) => r.range.start.line));
  text.forEach((l, n) => { if (/^[xyz]/.test(l)) assert.ok(lines.has(n), `no row of line ${n + 1}`); });
  const site = new Map(rows.filter((r) => r.binds).map((r) => [r.name, r.range]));
  assert.deepEqual([...site.keys()].sort(), ['x', 'y', 'z']);

  const s = await editorsServer(t, root);
  s.open('src/N.hs');
  await s.ready('src/N.hs');
  const file = path.join(root, 'src/N.hs');
  for (const row of rows) {
    const h = await s.hover('src/N.hs', row.range.start);
    assert.ok(h, `no hover at ${JSON.stringify(row)}`);
    assert.deepEqual(h.range, row.range, row.name);
    const def = site.get(row.name);
    assert.ok(h.contents.value.includes(`Defined at ${file}:${def.start.line + 1}:${def.start.character + 1}*`),
      h.contents.value);
    assert.ok(!h.contents.value.includes('/tessel-edit-'), h.contents.value);
    assert.deepEqual(await s.definition('src/N.hs', row.range.start), [{ uri: s.uriOf('src/N.hs'), range: def }]);
  }
});

test('completions in a CPP module: not the word being typed, the file\'s lines, only what a qualifier reaches', { todo: 'package names under a qualifier are still missing (L.so offers no sort)' },
  async (t) => {
    const root = scratchProject('editors');
    const s = await editorsServer(t, root);
    const base = fs.readFileSync(path.join(root, 'src/Q.hs'), 'utf8');
    s.open('src/Q.hs');
    await s.ready('src/Q.hs');
    const labels = (items) => items.map((i) => i.label).join(' ');

    // Once the text with the unfinished word has been typechecked (the
    // compiler then knows `twic` as a name without a place), completing it
    // offers the module's own `twice` first and never `twic` itself.
    const typing = `${base}probe :: Int\nprobe = twic`;
    s.change('src/Q.hs', typing);
    await s.ready('src/Q.hs');
    const items = await s.complete('src/Q.hs', endOf(typing));
    assert.equal(items[0].label, 'twice', labels(items));
    assert.ok(items.every((i) => i.label !== 'twic'), labels(items));
    // Its documentation names the line of the file, not of the text after
    // the C preprocessor.
    const resolved = await s.conn.sendRequest(rpc.CompletionResolveRequest.type, items[0]);
    const sigLine = base.split('\n').indexOf('twice :: Int -> Int') + 1;
    assert.ok(resolved.documentation.value.includes(`*Defined at line ${sigLine}, column 1 in this module*`),
      resolved.documentation.value);

    // Under the alias only Data.List's names: GHCi's list of its exports.
    const exported = new Set([...ghc(root, ['-e', ':browse Data.List']).matchAll(/^(?:\S+\.)?([^\s.]+) ::/gm)].map((m) => m[1]));
    const qualified = `${base}probe = L.so`;
    s.change('src/Q.hs', qualified);
    const under = await s.complete('src/Q.hs', endOf(qualified));
    for (const name of ['sort', 'sortOn', 'sortBy']) assert.ok(under.some((i) => i.label === name), labels(under));
    for (const i of under) assert.ok(exported.has(i.label), `${i.label} is not Data.List's: ${labels(under)}`);

    // A definition in a module nobody has open reads the index, and
    // typechecks nothing.
    const zUse = base.split('\n').indexOf('opts = twice z');
    const nText = fs.readFileSync(path.join(root, 'src/N.hs'), 'utf8').split('\n');
    const zSite = nText.indexOf('z = y');
    s.change('src/Q.hs', base);
    await s.ready('src/Q.hs');
    assert.deepEqual(await s.definition('src/Q.hs', { line: zUse, character: 'opts = twice '.length }),
      [{ uri: s.uriOf('src/N.hs'), range: { start: { line: zSite, character: 0 }, end: { line: zSite, character: 1 } } }]);
    await s.test('WaitForShakeQueue');
    assert.ok(!s.stderr().includes(NOT_OPEN), s.stderr().slice(-3000));
  });

test('hover in the client\'s format; long types laid out as GHCi lays them out', { todo: 'hover still prints forall a. where GHCi hides it' }, async (t) => {
  const root = scratchProject('editors');
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-e2e-cache-'));
  const ghci = (name) => ghc(root, ['-e', `:type ${name}`, 'src/Long.hs']).replace(/\n$/, '');
  const longType = ghci('mkParser');
  assert.ok(longType.includes('\n     -> '), longType);
  const text = fs.readFileSync(path.join(root, 'src/Long.hs'), 'utf8').split('\n');
  const at = (prefix) => ({ line: text.findIndex((l) => l.startsWith(prefix)), character: 0 });

  const md = await editorsServer(t, root, { cache });
  md.open('src/Long.hs');
  await md.ready('src/Long.hs');
  const mdHover = await md.hover('src/Long.hs', at('mkParser ::'));
  assert.equal(mdHover.contents.kind, 'markdown');
  assert.ok(mdHover.contents.value.startsWith(`\n\`\`\`haskell\n${longType}\n\`\`\`\n`), mdHover.contents.value);
  // (The renderer sets a word it marks apart by a space on each side.)
  const words = (v) => v.replace(/ +/g, ' ');
  assert.match(words(mdHover.contents.value), /Builds a \*parser\* from the \*\*defaults\*\* ?; see `dp` ?\./);
  const short = await md.hover('src/Long.hs', at('short ='));
  assert.ok(short.contents.value.startsWith(`\n\`\`\`haskell\n${ghci('short')}\n\`\`\`\n`), short.contents.value);
  await md.stop();

  // A client that reads plain text only: the same sections without marks.
  const plain = await editorsServer(t, root, {
    cache, capabilities: { textDocument: { hover: { contentFormat: ['plaintext', 'markdown'] } } },
  });
  plain.open('src/Long.hs');
  await plain.ready('src/Long.hs');
  const h = await plain.hover('src/Long.hs', at('mkParser ::'));
  assert.equal(h.contents.kind, 'plaintext');
  const unmarked = mdHover.contents.value.split('* * *\n')
    .map((s) => s.replaceAll('```haskell\n', '').replaceAll('```\n', '').replace(/[*`]/g, '')).join('\n');
  assert.equal(h.contents.value, unmarked);
  assert.match(words(h.contents.value), /Builds a parser from the defaults ?; see dp ?\./);
  assert.deepEqual(h.range, mdHover.range);
});

test('no watcher on the server\'s own files; references while indexing say the index is partial', async (t) => {
  const root = scratchProject('editors');
  // The cache inside the workspace, as under a home directory opened as
  // the project: the server's interfaces there are its own writes.
  const cache = path.join(root, '.cache');
  fs.mkdirSync(cache);
  const s = await editorsServer(t, root, {
    cache,
    workspaceFolders: [{ uri: pathToFileURL(root).href, name: 'editors' }],
    capabilities: {
      workspace: { didChangeWatchedFiles: { dynamicRegistration: true } },
      window: { workDoneProgress: true },
    },
  });
  // Every references answer while the first indexing runs, with the
  // progress reports that had arrived when it came.
  const partialSeen = () => s.notifications.some((n) => n.method === '$/progress' &&
    n.params.value.kind === 'report' && /^References from a partial index: \d+ files? not indexed yet$/.test(n.params.value.message ?? ''));
  const base = fs.readFileSync(path.join(root, 'src/Q.hs'), 'utf8').split('\n');
  const zUse = { line: base.indexOf('opts = twice z'), character: 'opts = twice '.length };
  s.open('src/Q.hs');
  const answers = [];
  const key = (ls) => ls.map((l) => `${l.uri}:${l.range.start.line}:${l.range.start.character}`).sort().join(' ');
  for (let k = 0; k < 40; ++k) {
    const refs = await s.references('src/Q.hs', zUse);
    answers.push({ refs: key(refs), partial: partialSeen() });
    await new Promise((r) => setTimeout(r, 50));
  }
  await s.ready('src/Q.hs');
  await s.test('WaitForShakeQueue');
  const indexed = Date.now() + 60000;
  while (s.notifications.filter((n) => n.method === 'tessel/reference/ready').length < 2) {
    assert.ok(Date.now() < indexed, 'the index was never written');
    await new Promise((r) => setTimeout(r, 50));
  }
  const full = key(await s.references('src/Q.hs', zUse));
  const nText = fs.readFileSync(path.join(root, 'src/N.hs'), 'utf8').split('\n');
  assert.ok(full.includes(`${s.uriOf('src/N.hs')}:${nText.indexOf('z = y')}:0`), full);
  // An answer that missed a place came after a report that said so.
  for (const a of answers) if (a.refs !== full) assert.ok(a.partial, `a silent partial answer: ${a.refs}`);

  const watchers = s.requests.filter((r) => r.method === 'client/registerCapability')
    .flatMap((r) => r.params.registrations)
    .filter((r) => r.method === 'workspace/didChangeWatchedFiles')
    .flatMap((r) => r.registerOptions.watchers.map((w) => w.globPattern));
  assert.ok(watchers.length > 0, 'no watcher registered at all');
  for (const w of watchers) assert.ok(!w.startsWith(cache) && !/\.(hi|hie|o|dyn_o)$/.test(w), w);
});
