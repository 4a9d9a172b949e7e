// The keys of a backup code: everything the server sees (kid, auth, the owner
// proof) and everything that seals the copies comes from the code, which
// itself never leaves the device.
import { normalizeRecoveryCode, RECOVERY_CODE_LENGTH, type Bytes } from '../vault/crypto';
import { fromBase64, toBase64 } from '../lib/bytes';
import type { OwnerProof } from './api';

/** Four groups of five symbols of the recovery alphabet, joined by "-". */
export type CloudBackupCode = string;

export interface CloudKeySet {
  enc: CryptoKey;
  mac: CryptoKey;
  auth: string;
  kid: string;
}

export const ENC_INFO = 'velotide-cloud-backup-v1';
export const MAC_INFO = 'velotide-cloud-backup-mac-v1';
export const AUTH_INFO = 'velotide-cloud-backup-auth-v1';
export const KID_PREFIX = 'velotide-cloud-backup-kid-v1:';
export const OWNER_PROOF_PREFIX = 'velotide-cloud-owner-v1:';

const subtle = () => globalThis.crypto.subtle;
const utf8 = (text: string): Bytes => new TextEncoder().encode(text) as Bytes;
const EMPTY: Bytes = new Uint8Array(0);
const hex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');

export function isValidCloudCode(code: string): boolean {
  return typeof code === 'string' && normalizeRecoveryCode(code).length === RECOVERY_CODE_LENGTH;
}

export async function deriveCloudKeys(code: CloudBackupCode): Promise<CloudKeySet> {
  const normalized = normalizeRecoveryCode(code);
  const base = await subtle().importKey('raw', utf8(normalized), 'HKDF', false, ['deriveKey', 'deriveBits']);
  const hkdf = (info: string) => ({ name: 'HKDF', hash: 'SHA-256', salt: EMPTY, info: utf8(info) });
  const [enc, mac, authBits, digest] = await Promise.all([
    subtle().deriveKey(hkdf(ENC_INFO), base, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']),
    subtle().deriveKey(hkdf(MAC_INFO), base, { name: 'HMAC', hash: 'SHA-256', length: 256 }, false, ['sign']),
    subtle().deriveBits(hkdf(AUTH_INFO), base, 256),
    subtle().digest('SHA-256', utf8(KID_PREFIX + normalized)),
  ]);
  return { enc, mac, auth: toBase64(new Uint8Array(authBits)), kid: hex(new Uint8Array(digest).subarray(0, 8)) };
}

/** The proof, for this installation, that its user holds the code of the copies (see OwnerProof). */
export async function ownerProofFor(
  keys: Pick<CloudKeySet, 'auth' | 'kid'>,
  installation: string,
): Promise<OwnerProof> {
  const key = await subtle().importKey('raw', fromBase64(keys.auth), { name: 'HMAC', hash: 'SHA-256' }, false, [
    'sign',
  ]);
  const proof = await subtle().sign('HMAC', key, utf8(OWNER_PROOF_PREFIX + installation));
  return { kid: keys.kid, proof: toBase64(new Uint8Array(proof)) };
}

/** JSON with the keys of every object sorted by code unit and no white space. */
export function canonicalJson(value: unknown): string {
  if (value === null || typeof value !== 'object') return JSON.stringify(value) ?? 'null';
  if (Array.isArray(value)) return `[${value.map((v) => (v === undefined ? 'null' : canonicalJson(v))).join(',')}]`;
  const entries = Object.keys(value)
    .filter((k) => (value as Record<string, unknown>)[k] !== undefined)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((k) => `${JSON.stringify(k)}:${canonicalJson((value as Record<string, unknown>)[k])}`);
  return `{${entries.join(',')}}`;
}

const idText = (record: unknown): string =>
  String(record !== null && typeof record === 'object' ? (record as { id?: unknown }).id : undefined);

const byId = (list: readonly unknown[]): unknown[] =>
  [...list].sort((a, b) => {
    const x = idText(a);
    const y = idText(b);
    return x < y ? -1 : x > y ? 1 : 0;
  });

/** A MAC of the list that ignores the order of the records and of their keys. */
export async function cloudChangeMac(
  records: { accounts: readonly unknown[]; held: readonly unknown[] },
  mac: CryptoKey,
): Promise<string> {
  const text = canonicalJson({ accounts: byId(records.accounts), held: byId(records.held) });
  return toBase64(new Uint8Array(await subtle().sign('HMAC', mac, utf8(text))));
}
