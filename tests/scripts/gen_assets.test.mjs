import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { buildPhf, generate, scriptHash, siphash13_128 } from '../../scripts/gen-assets.mjs';

const U32 = 0xffffffffn;
function slotOf(phf, key, n) {
  const [h1, h2] = siphash13_128(0n, phf.key, Buffer.from(key));
  const [d1, d2] = phf.disps[Number(h1 >> 32n) % phf.disps.length];
  return Number(((BigInt(d2) + (h1 & U32) * BigInt(d1) + (h2 & U32)) & U32) % BigInt(n));
}

test('every key gets its own slot', () => {
  for (const n of [1, 2, 5, 45, 300]) {
    const keys = Array.from({ length: n }, (_, i) => `/assets/file-${i}.js`);
    const phf = buildPhf(keys);
    const slots = keys.map((k) => slotOf(phf, k, n));
    assert.equal(new Set(slots).size, n);
    keys.forEach((k, i) => assert.equal(phf.order[slots[i]], i));
  }
});

test('the table lists every file, hashes scripts only, and records inline scripts of pages', () => {
  const dist = mkdtempSync(join(tmpdir(), 'gen-assets-'));
  try {
    mkdirSync(join(dist, 'assets'));
    writeFileSync(
      join(dist, 'window.html'),
      '<html><script type="module" src="/assets/a.js"></script><style>p{}</style></html>',
    );
    writeFileSync(join(dist, 'other.html'), '<script>alert(1)</script>');
    writeFileSync(join(dist, 'assets', 'a.js'), 'console.log(1)');
    writeFileSync(join(dist, 'assets', 'b.css'), 'p{}');
    const out = generate(dist);
    for (const p of ['/window.html', '/other.html', '/assets/a.js', '/assets/b.css'])
      assert.ok(out.includes(JSON.stringify(p)), p);
    assert.ok(out.includes(scriptHash(Buffer.from('console.log(1)'))));
    assert.ok(!out.includes(scriptHash(Buffer.from('p{}')) + '",\n  nullptr}'), 'style sheets are not script hashes');
    assert.ok(out.includes(scriptHash(Buffer.from('alert(1)'))), 'inline script of other.html is a page hash');
  } finally {
    rmSync(dist, { recursive: true, force: true });
  }
});

test('a build without window.html is refused', () => {
  const dist = mkdtempSync(join(tmpdir(), 'gen-assets-'));
  try {
    writeFileSync(join(dist, 'index.html'), '<p>');
    assert.throws(() => generate(dist), /window\.html missing/);
  } finally {
    rmSync(dist, { recursive: true, force: true });
  }
});

test('script hash is the base64 SHA-256 as a policy source', () => {
  assert.equal(scriptHash(Buffer.from('')), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
});
