// End-to-end fidelity of the compile step: `tessel typecheck` of a fixture
// project reports exactly what `ghc --make -fno-code -fkeep-going` reports on
// the same files with the cradle's flags, or what `cabal build` reports of a
// package (text, range, severity), cold and warm, with compile workers and
// without.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { scratchProject, ghcJsonMessages: ghcJson } = require('./support');

const TESSEL = process.env.TESSEL_EXE;

// The flags of a fixture's direct cradle.
function cradleFlags(root) {
  const m = /arguments:\s*(\[.*\])/.exec(fs.readFileSync(path.join(root, 'hie.yaml'), 'utf8'));
  return JSON.parse(m[1]);
}

// The check's log reflows a message (its words joined by soft breaks, its
// paragraphs run together when they fit), so texts are compared with their
// white space taken out, on both sides alike.
const words = (text) => text.replace(/\s+/g, '');
const NOWHERE = '<no place>';

// GHC's messages in its JSON lines as "file:line:col-line:col severity:
// text". GHC 9.0 files the C preprocessor's warnings (#warning) as errors of
// a run that succeeds; they are the preprocessor's warnings. A message about
// no place names no file (GHC 9.6 warns so of an extension its default
// language turns on that a module's Safe Haskell refuses): it is the check's
// at the start of the module it came from, compared without the file.
function ghcJsonMessages(root, stdout) {
  const messages = [];
  for (const m of ghcJson(stdout)) {
    if (m.severity !== 'SevError' && m.severity !== 'SevWarning') continue;
    let severity = m.severity === 'SevError' ? 'Error' : 'Warning';
    if (severity === 'Error' && m.reason === null && m.doc.startsWith(' warning:')) severity = 'Warning';
    const s = m.span;
    const place = s ? `${path.resolve(root, s.file)}:${s.startLine}:${s.startCol}-${s.endLine}:${s.endCol}` : NOWHERE;
    messages.push(`${place} ${severity}: ${words(m.doc)}`);
  }
  return messages.sort();
}

// `ghc --make` of the files. GHC is given them by absolute path, as the
// server gives them, so that paths inside messages ("bound at …") read alike.
function ghcMake(root, flags, files) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-fidelity-ghc-'));
  const r = spawnSync('ghc', ['--make', '-fno-code', '-fkeep-going', '-ddump-json', '-outputdir', out,
    ...flags, ...files.map((f) => path.resolve(root, f))], { cwd: root, encoding: 'utf8', timeout: 180000 });
  assert.equal(r.status, 0, r.stderr);
  return ghcJsonMessages(root, r.stdout);
}

// The shown diagnostics `tessel typecheck` logs, in the same form: each
// block is "File:", "Hidden:", "Range:", "Source:", "Severity:" and a
// "Message:" whose further lines are indented under it; a log line's own
// prefix may stand before the first block's "File:".
function checkMessages(out) {
  const lines = out.replace(/\x1b\[[0-9;]*m/g, '').split('\n');
  const messages = [];
  for (let i = 0; i < lines.length; i++) {
    const file = /(?:^|\s)File:\s+(\S+)$/.exec(lines[i]);
    if (!file) continue;
    const field = (k, name) => new RegExp(`^\\s*${name}:\\s*(.*)$`).exec(lines[i + k] || '')?.[1];
    const hidden = field(1, 'Hidden');
    const range = field(2, 'Range');
    const severity = field(4, 'Severity');
    const first = /^(\s*)Message:\s?(.*)$/.exec(lines[i + 5] || '');
    if (!first || hidden !== 'no') continue;
    const below = first[1].length + 1;
    const text = [first[2]];
    for (let j = i + 6; j < lines.length; j++) {
      const l = lines[j];
      if (l.length <= below || !l.startsWith(' '.repeat(below))) break;
      text.push(l);
    }
    const place = range === '1:1-2:1' ? NOWHERE : `${file[1]}:${range}`;
    messages.push(`${place} ${severity.replace('DiagnosticSeverity_', '')}: ${words(text.join(''))}`);
  }
  return messages.sort();
}

function typecheck(root, cache, env = {}) {
  const r = spawnSync(TESSEL, ['typecheck', path.join(root, 'src')], {
    cwd: root, encoding: 'utf8', timeout: 300000,
    env: { ...process.env, XDG_CACHE_HOME: cache, ...env },
  });
  return { out: r.stderr + r.stdout, status: r.status };
}

// The check of the project's sources, cold and warm, on workers and on plain
// runs, reports exactly the expected messages.
function checkLike(root, expected, count, env = {}) {
  for (const workers of ['default', '0']) {
    const runEnv = workers === '0' ? { ...env, TESSEL_GHC_WORKERS: '0' } : env;
    const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-fidelity-cache-'));
    for (const run of ['cold', 'warm']) {
      const { out, status } = typecheck(root, cache, runEnv);
      const what = `${path.basename(root)}, workers ${workers}, ${run}:\n${out}`;
      assert.match(out, new RegExp(`Completed \\(${count} files worked, 0 files failed\\)`), what);
      assert.equal(status, 0, what);
      assert.deepEqual(checkMessages(out), expected, what);
    }
  }
}

function checkLikeGhc(name, files, count) {
  const root = scratchProject(path.join('diagnostics', name));
  const expected = ghcMake(root, cradleFlags(root), files);
  checkLike(root, expected, count);
  return expected;
}

test('module settings chosen by CPP, code-generation flags and #warning: as ghc --make', () => {
  const files = ['Safe.hs', 'Ext.hs', 'Cradle.hs', 'ByteCode.hs', 'ObjectCode.hs', 'Warn.hs']
    .map((f) => path.join('src', f));
  const messages = checkLikeGhc('settings', files, files.length);
  // The fixture says something: GHC warns in the modules whose settings a
  // wrong branch would change, and the #warning is among the warnings.
  for (const f of ['Cradle.hs', 'ObjectCode.hs', 'Warn.hs']) {
    assert.ok(messages.some((m) => m.includes(`${f}:`)), `${f} in\n${messages.join('\n')}`);
  }
  assert.ok(messages.some((m) => /Warning: warning:#warning/.test(m)), messages.join('\n'));
});

test('a boot pair whose importer derives an instance mentioning the boot type: clean as under ghc --make', () => {
  // The boot module is no file of its own to check.
  checkLikeGhc('bootpair', ['src/M.hs', 'src/S.hs'], 2);
});

test('a cabal package without hie.yaml: the warnings of cabal build, which optimises where its repl does not', () => {
  const root = scratchProject(path.join('diagnostics', 'cabalrules'));
  // Only the installed packages: no repository, no package index.
  const cabalDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-fidelity-cabal-'));
  fs.writeFileSync(path.join(cabalDir, 'config'), '');
  const env = { CABAL_DIR: cabalDir };
  const r = spawnSync('cabal', ['build', 'lib:rules', '--ghc-options=-fno-code -ddump-json'],
    { cwd: root, encoding: 'utf8', timeout: 300000, env: { ...process.env, ...env } });
  const expected = ghcJsonMessages(root, r.stdout + r.stderr);
  fs.rmSync(path.join(root, 'dist-newstyle'), { recursive: true, force: true });
  // The rule's warning needs the optimised build's view of `maybe`.
  assert.ok(expected.some((m) => m.includes('Rules.hs:9:11') && /mayneverfire/.test(m)), expected.join('\n'));
  assert.ok(expected.some((m) => m.includes('Use.hs:5:1')), expected.join('\n'));
  checkLike(root, expected, 2, env);
});
