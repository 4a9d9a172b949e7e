// A reader of share links written from the link format alone, apart from the
// page's code, so that tests can check what a recipient would see.
// Runs in Node (webcrypto) and in the page's unit tests.

const subtle = () => globalThis.crypto.subtle;

export class LinkRefused extends Error {
  constructor(why) {
    super(why);
    this.name = 'LinkRefused';
  }
}

function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new LinkRefused('not base64url');
  const b64 = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4);
  return new Uint8Array(Buffer.from(b64, 'base64'));
}

/** The envelope's parts, before any key is known. */
export function readEnvelope(url) {
  const hash = url.indexOf('#');
  if (hash < 0) throw new LinkRefused('no fragment');
  const bytes = fromBase64Url(url.slice(hash + 1));
  if (bytes.length < 30 + 16) throw new LinkRefused('too short');
  const version = bytes[0];
  if (version !== 1) throw new LinkRefused(`version ${version}`);
  const flags = bytes[1];
  return {
    page: url.slice(0, hash),
    version,
    flags,
    needsPassword: (flags & 1) === 1,
    header: bytes.slice(0, 2),
    salt: bytes.slice(2, 18),
    iv: bytes.slice(18, 30),
    sealed: bytes.slice(30),
  };
}

async function keyFor(envelope, { password, keyInfo }) {
  if (envelope.needsPassword) {
    if (typeof password !== 'string') throw new LinkRefused('password needed');
    const material = await subtle().importKey(
      'raw',
      new TextEncoder().encode(password.normalize('NFKC')),
      'PBKDF2',
      false,
      ['deriveBits'],
    );
    const bits = await subtle().deriveBits(
      { name: 'PBKDF2', hash: 'SHA-256', salt: envelope.salt, iterations: 600000 },
      material,
      256,
    );
    return subtle().importKey('raw', bits, 'AES-GCM', false, ['decrypt']);
  }
  if (typeof keyInfo !== 'string') throw new LinkRefused('key info needed');
  const material = await subtle().importKey('raw', envelope.salt, 'HKDF', false, ['deriveBits']);
  const bits = await subtle().deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: new TextEncoder().encode(keyInfo) },
    material,
    256,
  );
  return subtle().importKey('raw', bits, 'AES-GCM', false, ['decrypt']);
}

function readPayload(bytes) {
  let at = 0;
  const take = (n) => {
    if (at + n > bytes.length) throw new LinkRefused('payload cut short');
    const part = bytes.subarray(at, at + n);
    at += n;
    return part;
  };
  const uint = (n) => take(n).reduce((v, b) => v * 256 + b, 0);
  const period = uint(2);
  const digits = uint(1);
  const startCounter = uint(4);
  const count = uint(2);
  const issuer = new TextDecoder('utf-8', { fatal: true }).decode(take(uint(1)));
  const name = new TextDecoder('utf-8', { fatal: true }).decode(take(uint(1)));
  const width = BigInt(Math.ceil(Math.log2(10 ** digits)));
  const rest = bytes.subarray(at);
  if (rest.length !== Math.ceil((count * Number(width)) / 8)) throw new LinkRefused('code area size');
  let all = 0n;
  for (const b of rest) all = (all << 8n) | BigInt(b);
  const spare = BigInt(rest.length * 8) - BigInt(count) * width;
  const codes = [];
  for (let i = 0; i < count; i++) {
    const shift = spare + BigInt(count - 1 - i) * width;
    codes.push(Number((all >> shift) & ((1n << width) - 1n)));
  }
  return { period, digits, startCounter, count, issuer, name, codes };
}

/**
 * Opens a link: {version, flags, period, digits, startCounter, count, issuer,
 * name, codes, codeAt(ms)}. codeAt answers the padded code of that moment's
 * step, or null before the first and after the last.
 */
export async function decodeShareLink(url, { password, keyInfo } = {}) {
  const envelope = readEnvelope(url);
  const key = await keyFor(envelope, { password, keyInfo });
  let plain;
  try {
    plain = new Uint8Array(
      await subtle().decrypt(
        { name: 'AES-GCM', iv: envelope.iv, additionalData: envelope.header },
        key,
        envelope.sealed,
      ),
    );
  } catch {
    throw new LinkRefused('does not open');
  }
  const payload = readPayload(plain);
  return {
    version: envelope.version,
    flags: envelope.flags,
    page: envelope.page,
    ...payload,
    codeAt(ms) {
      const index = Math.floor(ms / 1000 / payload.period) - payload.startCounter;
      if (index < 0 || index >= payload.count) return null;
      return String(payload.codes[index]).padStart(payload.digits, '0');
    },
  };
}
