// The page library as people get it: `npm pack` of sdk/, and a throwaway
// project that installs the tarball from its file (offline: the package has
// no dependencies).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SDK = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function npm(args, cwd) {
  return execFileSync('npm', [...args, '--no-audit', '--no-fund', '--no-update-notifier', '--loglevel=error'], {
    cwd,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

/**
 * Packs sdk/ into a temp folder and installs the tarball into a new project
 * there. Returns { dir, project, files } (files: the paths the tarball
 * holds); remove dir when done.
 */
export function installPacked() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyd-sdk-pack-'));
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', dir], SDK));
  const project = path.join(dir, 'project');
  fs.mkdirSync(project);
  fs.writeFileSync(
    path.join(project, 'package.json'),
    JSON.stringify({ name: 'throwaway', version: '1.0.0', private: true, type: 'module' }),
  );
  npm(['install', '--offline', '--no-package-lock', path.join(dir, packed.filename)], project);
  return { dir, project, files: packed.files.map((f) => f.path).sort() };
}
