// The include rules of ARCHITECTURE.md checked over the tree: each platform
// layer includes only the layers it may depend on, and inside libtessel an
// area includes only areas at or below its place in the code map. A new
// include that goes against the map fails here with the file and the line.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const root = process.env.TESSEL_SOURCE_DIR || path.resolve(__dirname, '..', '..');

// Platform layers and the layers each may include besides itself.
const platform = {
  preprocessor: [],
  pretty: [],
  result: [],
  process: [],
  lsp: ['pretty', 'result'],
  'vesk-graph': ['result'],
  'vesk-plugin-api': ['lsp', 'pretty', 'result'],
  haddock: ['pretty', 'result'],
  ghc: ['pretty', 'process', 'result'],
  'hie-bios': ['pretty', 'process', 'result'],
  'implicit-hie': ['hie-bios', 'pretty', 'result'],
  hiedb: ['ghc', 'pretty', 'result'],
};

// Layers a layer's own tests may read besides, as oracles: the markup
// parser is checked against the documentation in installed interfaces.
const testOracles = {
  haddock: ['ghc', 'process'],
};

// The code map of libtessel, lowest first: a module may include modules of
// its own level and below. The first matching prefix places a module.
const levels = [
  ['leaf', ['Control/', 'Generics/', 'Core/Tracing', 'Core/FileVersion', 'Core/PositionMapping',
            'Core/LineDiff', 'Core/FileUtils', 'Core/Debouncer']],
  ['types', ['Types/']],
  ['compiler interface', ['GHC/']],
  ['imports', ['Import/']],
  ['core', ['Core/', 'Session/', 'Spans/']],
  ['metrics', ['Monitoring/']],
  ['front end', ['Plugin/', 'Plugin.hpp', 'LSP/']],
  ['entry', ['Main/', 'Main.']],
];

// Includes that go against the map today, each to be removed by moving what
// it needs down; none may be added.
const known = new Set([
  'Types/HscEnvEq.hpp -> GHC/Compat/Env.hpp',
  'Types/Options.cpp -> Core/RuleTypes.hpp',
  'GHC/CoreFile.hpp -> Core/RuleTypes.hpp',
]);

function levelOf(module) {
  const i = levels.findIndex(([, prefixes]) => prefixes.some((p) => module.startsWith(p)));
  return i;
}

function sources(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(hpp|cpp)$/.test(e.name)) out.push(p);
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out;
}

function includes(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const out = [];
  lines.forEach((l, i) => {
    const m = /^\s*#\s*include\s+"([^"]+)"/.exec(l);
    if (m) out.push({ target: m[1], line: i + 1 });
  });
  return out;
}

// The module path of a libtessel file or include: "Core/Shake/Rules.hpp".
function modulePath(p) {
  const m = /(?:^|\/)(?:Ruvudizaraz\/ODU\/)(.*)$/.exec(p);
  if (m) return m[1];
  const c = /(?:^|\/)((?:Control|Generics)\/.*)$/.exec(p);
  return c ? c[1] : null;
}

function ownModule(file) {
  const rel = path.relative(root, file);
  const m = /^(?:src|session-loader)\/(.*)$/.exec(rel);
  if (!m || m[1].startsWith('test/')) return null;
  return modulePath(m[1]);
}

test('platform layers include only the layers below them', () => {
  const wrong = [];
  for (const [layer, allowed] of Object.entries(platform)) {
    for (const file of sources(path.join(root, layer))) {
      for (const { target, line } of includes(file)) {
        const top = target.split('/')[0];
        const ours = top in platform || top === 'Ruvudizaraz' || top === 'Control' ||
                     top === 'Generics' || top === 'test';
        if (!ours || top === layer || top === 'test') continue;
        const inTests = path.relative(path.join(root, layer), file).startsWith('test' + path.sep);
        if (!allowed.includes(top) && !(inTests && (testOracles[layer] || []).includes(top)))
          wrong.push(`${path.relative(root, file)}:${line}: ${layer}/ includes "${target}"`);
      }
    }
  }
  assert.deepStrictEqual(wrong, []);
});

test('libtessel areas include only areas at or below them in the code map', () => {
  const wrong = [];
  const files = [...sources(path.join(root, 'src')), ...sources(path.join(root, 'session-loader'))];
  for (const file of files) {
    const own = ownModule(file);
    if (!own) continue;
    const ownLevel = levelOf(own);
    assert.notStrictEqual(ownLevel, -1, `${own} has no place in the code map`);
    for (const { target, line } of includes(file)) {
      const dep = modulePath(target);
      if (!dep) continue;
      const depLevel = levelOf(dep);
      if (depLevel <= ownLevel || known.has(`${own} -> ${dep}`)) continue;
      wrong.push(`${path.relative(root, file)}:${line}: ${levels[ownLevel][0]} module ${own} ` +
                 `includes ${levels[depLevel][0]} module ${dep}`);
    }
  }
  assert.deepStrictEqual(wrong, []);
});
