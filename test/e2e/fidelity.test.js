// End-to-end fidelity of the compile step: `tessel typecheck` of a fixture
// project reports exactly what `ghc --make -fno-code -fkeep-going` reports on
// the same files with the cradle's flags (text, range, severity), cold and
// warm, with compile workers and without.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { scratchProject } = require('./support');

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

// GHC's messages as "file:line:col-line:col severity: text", from its JSON
// lines. GHC is given the files by absolute path, as the server gives them, so
// that the paths inside messages ("bound at …") read alike. GHC 9.0 files the C preprocessor's warnings (#warning) as errors of
// a run that succeeds; they are the preprocessor's warnings.
function ghcMake(root, flags, files) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-fidelity-ghc-'));
  const r = spawnSync('ghc', ['--make', '-fno-code', '-fkeep-going', '-ddump-json', '-outputdir', out,
    ...flags, ...files.map((f) => path.resolve(root, f))], { cwd: root, encoding: 'utf8', timeout: 180000 });
  const messages = [];
  for (const line of r.stdout.split('\n')) {
    if (!line.startsWith('{')) continue;
    const m = JSON.parse(line);
    if (!m.span) continue;
    let severity = m.severity === 'SevError' ? 'Error' : 'Warning';
    if (severity === 'Error' && m.reason === null && m.doc.startsWith(' warning:')) severity = 'Warning';
    const s = m.span;
    messages.push(`${path.resolve(root, s.file)}:${s.startLine}:${s.startCol}-${s.endLine}:${s.endCol} `
      + `${severity}: ${words(m.doc)}`);
  }
  return { messages: messages.sort(), status: r.status, stderr: r.stderr };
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
    messages.push(`${file[1]}:${range} ${severity.replace('DiagnosticSeverity_', '')}: ${words(text.join(''))}`);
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

function checkLikeGhc(name, files, count) {
  const root = scratchProject(path.join('diagnostics', name));
  const flags = cradleFlags(root);
  const expected = ghcMake(root, flags, files);
  assert.equal(expected.status, 0, expected.stderr);
  for (const workers of ['default', '0']) {
    const env = workers === '0' ? { TESSEL_GHC_WORKERS: '0' } : {};
    const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-fidelity-cache-'));
    for (const run of ['cold', 'warm']) {
      const { out, status } = typecheck(root, cache, env);
      const what = `${name}, workers ${workers}, ${run}:\n${out}`;
      assert.match(out, new RegExp(`Completed \\(${count} files worked, 0 files failed\\)`), what);
      assert.equal(status, 0, what);
      assert.deepEqual(checkMessages(out), expected.messages, what);
    }
  }
  return expected.messages;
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
