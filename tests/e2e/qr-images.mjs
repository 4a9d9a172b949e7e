// QR codes for the end-to-end checks, written here: PNG pictures of a code
// (qrcode-generator and node:zlib) and migration links (protobuf by hand).
import { deflateSync } from 'node:zlib';
import qrcode from 'qrcode-generator';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
  return Buffer.concat([head, data, crc]);
}

/** An 8-bit grey PNG of width x height whose pixel (x, y) is shade(x, y). */
export function greyPng(width, height, shade) {
  const rows = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y++) {
    rows[y * (width + 1)] = 0;
    for (let x = 0; x < width; x++) rows[y * (width + 1) + 1 + x] = shade(x, y);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // grey
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export function qrModules(text) {
  const qr = qrcode(0, 'M');
  qr.addData(text, 'Byte');
  qr.make();
  const n = qr.getModuleCount();
  return { n, dark: (r, c) => r >= 0 && c >= 0 && r < n && c < n && qr.isDark(r, c) };
}

/** A PNG of the code, `scale` pixels a module, with a four-module quiet zone. */
export function qrPng(text, scale = 6) {
  const { n, dark } = qrModules(text);
  const side = (n + 8) * scale;
  return greyPng(side, side, (x, y) => (dark(Math.floor(y / scale) - 4, Math.floor(x / scale) - 4) ? 0 : 255));
}

function varint(n) {
  const out = [];
  while (n > 0x7f) {
    out.push((n & 0x7f) | 0x80);
    n >>>= 7;
  }
  out.push(n);
  return Buffer.from(out);
}
const field = (no, bytes) => Buffer.concat([varint((no << 3) | 2), varint(bytes.length), bytes]);
const number = (no, n) => Buffer.concat([varint(no << 3), varint(n)]);

/** An export link holding TOTP accounts {secret: Buffer, name, issuer}. */
export function migrationLink(accounts, batch) {
  const parts = accounts.map((a) =>
    field(
      1,
      Buffer.concat([
        field(1, a.secret),
        field(2, Buffer.from(a.name)),
        field(3, Buffer.from(a.issuer)),
        number(4, 1),
        number(5, 1),
        number(6, 2),
      ]),
    ),
  );
  parts.push(number(2, 1));
  if (batch) parts.push(number(3, batch.size), number(4, batch.index));
  return `otpauth-migration://offline?data=${encodeURIComponent(Buffer.concat(parts).toString('base64'))}`;
}

/** RFC 4648 base32 of bytes, without padding. */
export function base32(bytes) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const b of bytes) bits += b.toString(2).padStart(8, '0');
  let out = '';
  for (let i = 0; i < bits.length; i += 5) out += alphabet[parseInt(bits.slice(i, i + 5).padEnd(5, '0'), 2)];
  return out;
}

/**
 * A 4000 x 3000 photo-like PNG: shading and grain of +-amp levels from a
 * fixed seed, with the code (7 pixels a module) near its lower right when
 * text is given.
 */
export function photoPng(text, amp, { width = 4000, height = 3000, module = 7, at = { x: 2600, y: 1900 } } = {}) {
  const { n, dark } = text ? qrModules(text) : { n: 0, dark: () => false };
  const quiet = 4 * module;
  const side = n * module + 2 * quiet;
  let seed = 12345;
  const grain = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % (2 * amp + 1)) - amp;
  return greyPng(width, height, (x, y) => {
    if (text && x >= at.x && y >= at.y && x < at.x + side && y < at.y + side) {
      const r = Math.floor((y - at.y - quiet) / module);
      const c = Math.floor((x - at.x - quiet) / module);
      return (dark(r, c) ? 30 : 225) + (grain() >> 2);
    }
    const base = 90 + 60 * Math.sin(x / 370) * Math.cos(y / 290) + 40 * Math.sin((x + y) / 900);
    return Math.max(0, Math.min(255, Math.round(base + grain())));
  });
}
