// The library as a package: its manifest, what `npm pack` puts in the
// tarball, and a throwaway project that installs the tarball and imports it
// in Node and in TypeScript (`tsc --noEmit --strict` over a page's usage).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { SDK, installPacked } from '../e2e/packed.mjs';

const manifest = JSON.parse(fs.readFileSync(path.join(SDK, 'package.json'), 'utf8'));
let packed;

before(() => {
  packed = installPacked();
});

after(() => {
  if (packed) fs.rmSync(packed.dir, { recursive: true, force: true });
});

test('the manifest is publishable and its version is the program\'s', () => {
  // The program's version (project() in CMake), not the protocol's own text.
  const cmake = fs.readFileSync(path.join(SDK, '../CMakeLists.txt'), 'utf8');
  assert.equal(manifest.version, cmake.match(/project\(wyd_acx VERSION ([0-9.]+)/)[1]);
  assert.equal(manifest.private, undefined);
  assert.equal(manifest.name, 'wyd-acx-sdk');
  assert.equal(manifest.type, 'module');
  assert.deepEqual(manifest.exports, { '.': { types: './js/wyd_acx.d.ts', import: './js/wyd_acx.js' } });
  assert.equal(manifest.sideEffects, false);
  assert.equal(typeof manifest.license, 'string');
  assert.equal(manifest.engines.node, '>=20');
});

test('the tarball holds the module, its declarations and the manifest, nothing else', () => {
  assert.deepEqual(packed.files, ['js/wyd_acx.d.ts', 'js/wyd_acx.js', 'package.json']);
});

test('an installed copy imports in Node by the package name, and only through its exports', () => {
  const run = (code) =>
    execFileSync(process.execPath, ['--input-type=module', '-e', code], {
      cwd: packed.project,
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  const names = JSON.parse(run("import * as m from 'wyd-acx-sdk'; console.log(JSON.stringify(Object.keys(m)))"));
  for (const name of ['WydAcxClient', 'WydAcxError', 'DEFAULT_ENDPOINTS', 'toBase64', 'describeCode'])
    assert.ok(names.includes(name), name);
  assert.equal(
    run("import { WydAcxClient } from 'wyd-acx-sdk'; console.log(new WydAcxClient().defaultSignHash)").trim(),
    'SHA256',
  );
  assert.throws(() => run("import 'wyd-acx-sdk/js/wyd_acx.js'"), /ERR_PACKAGE_PATH_NOT_EXPORTED/);
});

test('the declarations pass tsc --strict against a page\'s usage', () => {
  const tsc = path.join(SDK, 'node_modules/typescript/bin/tsc');
  assert.ok(fs.existsSync(tsc), 'typescript is not installed: run scripts/install-deps.sh test');
  const usage = path.join(packed.project, 'usage.mts');
  fs.copyFileSync(path.join(SDK, 'test/types/usage.mts'), usage);
  const args = ['--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext',
    '--target', 'es2022', '--lib', 'es2022,dom', usage];
  try {
    execFileSync(process.execPath, [tsc, ...args], { cwd: packed.project, encoding: 'utf8' });
  } catch (e) {
    assert.fail(`tsc: ${e.stdout}${e.stderr}`);
  }
});
