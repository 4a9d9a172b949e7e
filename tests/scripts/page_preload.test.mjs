import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

const page = join(import.meta.dirname, '../../page');

test("the page names the boot's later imports for preloading, in the boot's order", () => {
  const out = mkdtempSync(join(tmpdir(), 'page-preload-'));
  try {
    execFileSync('npx', ['vite', 'build', '--outDir', out, '--manifest', '--logLevel', 'error'], {
      cwd: page,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const manifest = JSON.parse(readFileSync(join(out, '.vite/manifest.json'), 'utf8'));
    const html = readFileSync(join(out, 'window.html'), 'utf8');
    const preloaded = [...html.matchAll(/<link rel="modulepreload"[^>]* href="\/([^"]+)"/g)].map((m) => m[1]);
    const at = (src) => {
      const file = manifest[src]?.file;
      assert.ok(file, `${src} is a chunk of its own`);
      return preloaded.indexOf(file);
    };
    // (the host bridge, src/native.ts, shares a chunk that the shell imports)
    const order = ['src/shell/shell.ts', 'src/i18n/desktop.ts', 'src/app.tsx'].map(at);
    assert.ok(
      order.every((i) => i >= 0),
      `all preloaded: ${preloaded}`,
    );
    assert.deepEqual(
      [...order].sort((a, b) => a - b),
      order,
    );
    // Each chunk those import statically comes before it.
    for (const src of ['src/shell/shell.ts', 'src/app.tsx']) {
      for (const dep of manifest[src].imports ?? []) {
        const file = manifest[dep].file;
        if (manifest[dep].isEntry) continue;
        assert.ok(preloaded.indexOf(file) >= 0 && preloaded.indexOf(file) < at(src), `${dep} before ${src}`);
      }
    }
    // Screens the start does not draw are not among them.
    assert.equal(at('src/scan/ScannerScreen.tsx'), -1);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
