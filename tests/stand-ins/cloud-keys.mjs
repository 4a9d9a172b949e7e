// The keys of a cloud backup code, worked out with Node's own crypto and
// apart from the page's code, so that tests can check the page against it:
// open what the page uploaded, seal copies for it, and prove ownership.
import { createCipheriv, createDecipheriv, createHash, hkdfSync, randomBytes } from 'node:crypto';

export const normalizeCode = (text) => text.toUpperCase().replace(/[^A-Z2-9]/g, '');

const hkdf = (code, info) =>
  Buffer.from(hkdfSync('sha256', Buffer.from(code, 'utf8'), Buffer.alloc(0), Buffer.from(info, 'utf8'), 32));

/** {enc, mac: raw 32-byte keys, auth: base64, kid: 16 hex digits} */
export function cloudKeysOf(text) {
  const code = normalizeCode(text);
  return {
    enc: hkdf(code, 'velotide-cloud-backup-v1'),
    mac: hkdf(code, 'velotide-cloud-backup-mac-v1'),
    auth: hkdf(code, 'velotide-cloud-backup-auth-v1').toString('base64'),
    kid: createHash('sha256')
      .update(`velotide-cloud-backup-kid-v1:${code}`, 'utf8')
      .digest()
      .subarray(0, 8)
      .toString('hex'),
  };
}

/** "v1.<iv>.<ciphertext and tag>", AES-256-GCM over the JSON text. */
export function sealCopy(value, enc) {
  const iv = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', enc, iv);
  const sealed = Buffer.concat([cipher.update(JSON.stringify(value), 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return `v1.${iv.toString('base64')}.${sealed.toString('base64')}`;
}

export function openCopy(text, enc) {
  const [version, iv, data] = text.split('.');
  if (version !== 'v1') throw new Error('not a sealed payload');
  const bytes = Buffer.from(data, 'base64');
  const decipher = createDecipheriv('aes-256-gcm', enc, Buffer.from(iv, 'base64'));
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  return JSON.parse(
    Buffer.concat([decipher.update(bytes.subarray(0, bytes.length - 16)), decipher.final()]).toString('utf8'),
  );
}
