// The include rules of ARCHITECTURE.md checked over the tree: each platform
// layer includes only the layers it may depend on, and inside libtessel an
// area includes only areas at or below its place in the code map. A new
// include that goes against the map fails here with the file and the line.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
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
  ['index access', ['Session/Database', 'Session/Retry', 'Session/Log', 'Session/CacheDirs']],
  ['core', ['Core/', 'Session/', 'Spans/']],
  ['metrics', ['Monitoring/']],
  ['front end', ['Plugin/', 'Plugin.hpp', 'LSP/']],
  ['entry', ['Main/', 'Main.']],
];

// The protocol connection is the front end's: below it the IDE speaks to the
// editor through its client interface (Core/Client).
const connectionHeaders = ['lsp/Server.hpp', 'lsp/Progress.hpp'];
const frontEnd = levels.findIndex(([name]) => name === 'front end');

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

function ownModule(root, file) {
  const rel = path.relative(root, file);
  const m = /^(?:src|index-access|session-loader)\/(.*)$/.exec(rel);
  if (!m || m[1].startsWith('test/')) return null;
  return modulePath(m[1]);
}

// "file:line: what" for each include of a platform layer that is not below it.
function platformViolations(root) {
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
  return wrong;
}

// "file:line: what" for each include of a libtessel module above its level.
function codeMapViolations(root) {
  const wrong = [];
  const files = ['src', 'index-access', 'session-loader'].flatMap((d) => sources(path.join(root, d)));
  for (const file of files) {
    const own = ownModule(root, file);
    if (!own) continue;
    const ownLevel = levelOf(own);
    if (ownLevel === -1) {
      wrong.push(`${path.relative(root, file)}: ${own} has no place in the code map`);
      continue;
    }
    const inIndexFolder = path.relative(root, file).startsWith('index-access' + path.sep);
    if (inIndexFolder !== (levels[ownLevel][0] === 'index access'))
      wrong.push(`${path.relative(root, file)}: ${levels[ownLevel][0]} module ${own} outside its folder`);
    for (const { target, line } of includes(file)) {
      if (connectionHeaders.includes(target) && ownLevel < frontEnd)
        wrong.push(`${path.relative(root, file)}:${line}: ${levels[ownLevel][0]} module ${own} ` +
                   `includes the protocol connection "${target}"`);
      const dep = modulePath(target);
      if (!dep) continue;
      const depLevel = levelOf(dep);
      if (depLevel <= ownLevel) continue;
      wrong.push(`${path.relative(root, file)}:${line}: ${levels[ownLevel][0]} module ${own} ` +
                 `includes ${levels[depLevel][0]} module ${dep}`);
    }
  }
  return wrong;
}

test('platform layers include only the layers below them', () => {
  assert.deepStrictEqual(platformViolations(root), []);
});

test('libtessel areas include only areas at or below them in the code map', () => {
  assert.deepStrictEqual(codeMapViolations(root), []);
});

// The check itself: a scratch tree with one allowed and one wrong include of
// each kind must report exactly the wrong ones.
test('a planted upward include is reported with its file and line', () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-layering-'));
  try {
    const plant = (rel, text) => {
      fs.mkdirSync(path.dirname(path.join(scratch, rel)), { recursive: true });
      fs.writeFileSync(path.join(scratch, rel), text);
    };
    plant('lsp/Planted.hpp', '#pragma once\n#include "pretty/Doc.hpp"\n#include "ghc/Name.hpp"\n');
    plant('src/Ruvudizaraz/ODU/Types/Planted.hpp',
          '#include "Ruvudizaraz/ODU/Types/Location.hpp"\n' +
          '  #  include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"\n');
    plant('src/Ruvudizaraz/ODU/Core/Planted.cpp', '#include "lsp/Uri.hpp"\n#include "lsp/Server.hpp"\n');
    plant('src/Ruvudizaraz/ODU/LSP/Planted.cpp', '#include "lsp/Server.hpp"\n');
    plant('index-access/Ruvudizaraz/ODU/Session/Database.cpp',
          '#include "Ruvudizaraz/ODU/Session/Loader.hpp"\n');
    plant('src/Ruvudizaraz/ODU/Nowhere/Planted.cpp', '\n');
    plant('src/test/PlantedTest.cpp', '#include "Ruvudizaraz/ODU/Main/Check.hpp"\n');
    assert.deepStrictEqual(platformViolations(scratch),
                           ['lsp/Planted.hpp:3: lsp/ includes "ghc/Name.hpp"']);
    assert.deepStrictEqual(codeMapViolations(scratch).sort(), [
      'index-access/Ruvudizaraz/ODU/Session/Database.cpp:1: index access module ' +
          'Session/Database.cpp includes core module Session/Loader.hpp',
      'src/Ruvudizaraz/ODU/Core/Planted.cpp:2: core module Core/Planted.cpp ' +
          'includes the protocol connection "lsp/Server.hpp"',
      'src/Ruvudizaraz/ODU/Nowhere/Planted.cpp: Nowhere/Planted.cpp has no place in the code map',
      'src/Ruvudizaraz/ODU/Types/Planted.hpp:2: types module Types/Planted.hpp ' +
          'includes core module Core/Shake/Extras.hpp',
    ]);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
