// A real editor: headless Neovim drives `tessel lsp` through its built-in
// LSP client (neovim.lua) on the CPP project of test/data/editors, and this
// test judges what the editor got against GHC: the diagnostic of an edit
// and its clearing, hover and definition on every name after the #include,
// completion after a qualifier.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { pathToFileURL } = require('node:url');

const { scratchProject } = require('./support');

test('Neovim on a CPP project with an included header', () => {
  const root = scratchProject('editors');
  const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-nvim-cache-'));
  const out = path.join(cache, 'results.json');
  const r = spawnSync('nvim', ['--headless', '--clean', '-n', '-i', 'NONE',
    '-c', `luafile ${path.join(__dirname, 'neovim.lua')}`], {
    cwd: root, encoding: 'utf8', timeout: 300000,
    env: {
      ...process.env, TESSEL_NVIM_ROOT: root, TESSEL_NVIM_OUT: out, TESSEL_NVIM_CACHE: cache,
      TESSEL_EXE: process.env.TESSEL_EXE,
    },
  });
  const results = fs.existsSync(out) ? JSON.parse(fs.readFileSync(out, 'utf8')) : {};
  assert.equal(r.status, 0, `nvim: ${r.error ?? ''} ${r.stderr}\n${JSON.stringify(results)}`);

  // GHC's errors for the edited text, at the same places; then nothing.
  const edited = scratchProject('editors');
  const q = path.join(edited, 'src/Q.hs');
  fs.writeFileSync(q, fs.readFileSync(q, 'utf8').replace('opts = twice z', 'opts = twice "z"'));
  const ghc = spawnSync('ghc', ['--make', '-fno-code', '-Iinclude', '-isrc', 'src/Q.hs'],
    { cwd: edited, encoding: 'utf8' });
  // 9.6 puts the error's code after `error:` (`[GHC-83865]`), 9.0 nothing.
  const errors = [...ghc.stderr.matchAll(/Q\.hs:(\d+):\d+: error:(?: \[GHC-\d+\])?\n\s*(.*)/g)];
  assert.ok(errors.length > 0, ghc.stderr);
  assert.deepEqual(results.edited.map((d) => d.line).sort(), errors.map((e) => Number(e[1]) - 1).sort());
  for (const [i, e] of errors.entries())
    assert.ok(results.edited.some((d) => d.message.includes(e[2].replace(/^• /, ''))), `${e[2]} ${JSON.stringify(results.edited[i])}`);
  assert.equal(results.cleared, true);

  // Every name: the hover's range is the name itself, its "Defined at"
  // and the definition the line of the name's equation in the real file.
  const file = path.join(root, 'src/N.hs');
  const text = fs.readFileSync(file, 'utf8').split('\n');
  const names = results.names;
  assert.deepEqual([...new Set(names.map((n) => n.line))], text.flatMap((l, k) => (/^[xyz]/.test(l) ? [k] : [])));
  for (const n of names) {
    const site = text.indexOf(`${n.name} = ${{ x: 'FOO', y: 'x + 1', z: 'y' }[n.name]}`);
    const here = { line: n.line, character: n.character };
    assert.deepEqual(n.hover.range, { start: here, end: { line: n.line, character: n.character + 1 } });
    assert.ok(n.hover.contents.value.includes(`Defined at ${file}:${site + 1}:1`), n.hover.contents.value);
    assert.deepEqual(n.definition, [{
      uri: pathToFileURL(file).href,
      range: { start: { line: site, character: 0 }, end: { line: site, character: 1 } },
    }]);
  }

  // After `L.` only Data.List's names, as GHCi lists them.
  const browse = spawnSync('ghc', ['-e', ':browse Data.List'], { encoding: 'utf8' }).stdout;
  const exported = new Set([...browse.matchAll(/^(?:\S+\.)?([^\s.]+) ::/gm)].map((m) => m[1]));
  assert.ok(results.completion.includes('sortOn'), results.completion.join(' '));
  for (const label of results.completion) assert.ok(exported.has(label), label);
});
