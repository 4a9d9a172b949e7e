#!/usr/bin/env node
// Turns the page's build output into the host's asset table: Brotli bodies,
// a perfect-hash layout for exact-match lookup, and the script hashes that
// go into the security policy.
// usage: gen-assets.mjs <page dist folder> <output .cpp>
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const M64 = (1n << 64n) - 1n;
const rotl = (x, b) => ((x << BigInt(b)) | (x >> BigInt(64 - b))) & M64;

export function siphash13_128(k0, k1, bytes) {
  let v0 = k0 ^ 0x736f6d6570736575n;
  let v1 = k1 ^ 0x646f72616e646f6dn;
  let v2 = k0 ^ 0x6c7967656e657261n;
  let v3 = k1 ^ 0x7465646279746573n;
  v1 ^= 0xeen;
  const round = () => {
    v0 = (v0 + v1) & M64;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 = (v2 + v3) & M64;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 = (v0 + v3) & M64;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 = (v2 + v1) & M64;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const le = (off, n) => {
    let v = 0n;
    for (let i = 0; i < n; i++) v |= BigInt(bytes[off + i]) << BigInt(8 * i);
    return v;
  };
  const len = bytes.length;
  let i = 0;
  for (; i + 8 <= len; i += 8) {
    const m = le(i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  const b = ((BigInt(len) << 56n) | le(i, len - i)) & M64;
  v3 ^= b;
  round();
  v0 ^= b;
  v2 ^= 0xeen;
  round();
  round();
  round();
  const h1 = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xddn;
  round();
  round();
  round();
  const h2 = v0 ^ v1 ^ v2 ^ v3;
  return [h1, h2];
}

const U32 = 0xffffffffn;

// Hash, displace: buckets of about five keys, biggest first, each given the
// first displacement pair that puts all its keys into free slots.
export function buildPhf(keys) {
  const n = keys.length;
  const bucketCount = Math.max(1, Math.ceil(n / 5));
  for (let attempt = 0; attempt < 64; attempt++) {
    const key = (BigInt(0x5eed0000 + attempt) * 0x9e3779b97f4a7c15n) & M64;
    const hashes = keys.map((k) => {
      const [h1, h2] = siphash13_128(0n, key, Buffer.from(k, 'utf8'));
      return { g: Number(h1 >> 32n), f1: h1 & U32, f2: h2 & U32 };
    });
    const buckets = Array.from({ length: bucketCount }, (_, i) => ({ i, keys: [] }));
    hashes.forEach((h, k) => buckets[h.g % bucketCount].keys.push(k));
    buckets.sort((a, b) => b.keys.length - a.keys.length);
    const slots = new Array(n).fill(-1);
    const disps = new Array(bucketCount).fill(null).map(() => [0, 0]);
    let ok = true;
    for (const bucket of buckets) {
      let placed = false;
      for (let d1 = 0; d1 < n && !placed; d1++) {
        search: for (let d2 = 0; d2 < n; d2++) {
          const taken = new Set();
          for (const k of bucket.keys) {
            const h = hashes[k];
            const idx = Number(((BigInt(d2) + h.f1 * BigInt(d1) + h.f2) & U32) % BigInt(n));
            if (slots[idx] !== -1 || taken.has(idx)) continue search;
            taken.add(idx);
          }
          let j = 0;
          for (const idx of taken) slots[idx] = bucket.keys[j++];
          disps[bucket.i] = [d1, d2];
          placed = true;
          break;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return { key, disps, order: slots };
  }
  throw new Error('no perfect hash found');
}

export const scriptHash = (buf) => `'sha256-${createHash('sha256').update(buf).digest('base64')}'`;

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p));
    else out.push(p);
  }
  return out;
}

// Inline <script> and <style> bodies of an HTML page.
function inlineHashes(html) {
  const out = [];
  for (const m of html.matchAll(/<(script|style)\b([^>]*)>([\s\S]*?)<\/\1>/gi)) {
    if (m[1].toLowerCase() === 'script' && /\bsrc\s*=/.test(m[2])) continue;
    out.push(scriptHash(Buffer.from(m[3], 'utf8')));
  }
  return out.sort();
}

const cstr = (s) => JSON.stringify(s);
const hex64 = (v) => `0x${v.toString(16).padStart(16, '0')}ULL`;

function bytesLiteral(buf) {
  const parts = [];
  for (let i = 0; i < buf.length; i += 24) {
    parts.push(Array.from(buf.subarray(i, i + 24), (b) => `${b}`).join(','));
  }
  return parts.join(',\n');
}

export function generate(dist) {
  const files = walk(dist).sort();
  const entries = files.map((file) => {
    const path = '/' + relative(dist, file).split(sep).join('/');
    const plain = readFileSync(file);
    const body = brotliCompressSync(plain, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: plain.length },
    });
    return { path, plain, body };
  });
  if (!entries.some((e) => e.path === '/window.html')) throw new Error('window.html missing from the page build');
  const scripts = entries.filter((e) => /\.m?js$/.test(e.path)).map((e) => scriptHash(e.plain));
  scripts.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  const pages = entries
    .filter((e) => e.path.endsWith('.html'))
    .map((e) => ({ path: e.path, hashes: inlineHashes(e.plain.toString('utf8')) }));

  const phf = buildPhf(entries.map((e) => e.path));
  const pagePhf = buildPhf(pages.map((p) => p.path));

  let out = '// Generated from the page build. Do not edit.\n#include "assets.h"\n\n';
  out += 'namespace velotide::assets {\nnamespace {\n';
  phf.order.forEach((k, i) => {
    out += `const unsigned char body_${i}[] = {\n${bytesLiteral(entries[k].body)}};\n`;
  });
  out += 'const Entry kEntries[] = {\n';
  phf.order.forEach((k, i) => {
    const e = entries[k];
    out += `  {${cstr(e.path)}, body_${i}, ${e.body.length}, ${e.plain.length}},\n`;
  });
  out += '};\n';
  const disps = (d) => d.map(([a, b]) => `{${a}u, ${b}u}`).join(', ');
  out += `const Displacement kDisps[] = {${disps(phf.disps)}};\n`;
  out += `const char* const kScriptHashes[] = {\n${scripts.map((s) => `  ${cstr(s)},`).join('\n')}\n  nullptr};\n`;
  pagePhf.order.forEach((k, i) => {
    out += `const char* const page_hashes_${i}[] = {${pages[k].hashes.map(cstr).concat(['nullptr']).join(', ')}};\n`;
  });
  out += 'const PageHashes kPageHashes[] = {\n';
  pagePhf.order.forEach((k, i) => {
    out += `  {${cstr(pages[k].path)}, page_hashes_${i}, ${pages[k].hashes.length}},\n`;
  });
  out += '};\n';
  out += `const Displacement kPageDisps[] = {${disps(pagePhf.disps)}};\n`;
  out += '}  // namespace\n\n';
  out += 'const Table& table() {\n  static const Table t{\n';
  out += `    kEntries, kDisps, ${hex64(phf.key)},\n`;
  out += `    std::span<const char* const>(kScriptHashes, ${scripts.length}),\n`;
  out += `    kPageHashes, kPageDisps, ${hex64(pagePhf.key)}};\n  return t;\n}\n\n`;
  out += '}  // namespace velotide::assets\n';
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [dist, output] = process.argv.slice(2);
  if (!dist || !output) {
    console.error('usage: gen-assets.mjs <dist> <out.cpp>');
    process.exit(2);
  }
  writeFileSync(output, generate(dist));
}
