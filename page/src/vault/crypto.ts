// The page's cryptographic toolkit: password and vault keys, sealed payloads,
// recovery codes, and the byte and time helpers around them. Nothing here
// touches storage.

import { fromBase64, toBase64 } from '../lib/bytes';

export type Bytes = Uint8Array<ArrayBuffer>;

export const PBKDF2_ITERATIONS = 600_000;
export const SALT_LENGTH = 16;
export const IV_LENGTH = 12;
export const MASTER_KEY_LENGTH = 32;
export const RECOVERY_CODE_LENGTH = 20;
export const MIN_PASSWORD_LENGTH = 8;

export const PAYLOAD_VERSION = 'v1';
export const UNSUPPORTED_PAYLOAD = 'Unsupported encrypted payload format';
export const FINGERPRINT_INFO = 'velotide-account-fingerprint-v1';
export const PASSKEY_INFO = 'velotide-vault-passkey-v1';
export const RECOVERY_ALPHABET = 'ABCDEFGHIJKLMNPQRSTUVWXYZ23456789';

export interface VaultKeys {
  dataKey: CryptoKey;
  fingerprintKey: CryptoKey;
}

const subtle = () => globalThis.crypto.subtle;
const utf8 = (text: string): Bytes => new TextEncoder().encode(text) as Bytes;
const EMPTY: Bytes = new Uint8Array(0);

// The random source hands out at most 65536 bytes a call.
export function randomBytes(n: number): Bytes {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 65_536) globalThis.crypto.getRandomValues(out.subarray(i, i + 65_536));
  return out;
}

export const newSalt = (): Bytes => randomBytes(SALT_LENGTH);
export const newMasterKey = (): Bytes => randomBytes(MASTER_KEY_LENGTH);

export async function derivePasswordKey(
  password: string,
  salt: Bytes,
  iterations = PBKDF2_ITERATIONS,
): Promise<CryptoKey> {
  const base = await subtle().importKey('raw', utf8(password.normalize('NFKC')), 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export function importDataKey(masterKey: Bytes): Promise<CryptoKey> {
  return subtle().importKey('raw', masterKey, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

async function hkdfBase(material: Bytes): Promise<CryptoKey> {
  return subtle().importKey('raw', material, 'HKDF', false, ['deriveKey']);
}

export async function deriveFingerprintKey(masterKey: Bytes): Promise<CryptoKey> {
  return subtle().deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: EMPTY, info: utf8(FINGERPRINT_INFO) },
    await hkdfBase(masterKey),
    { name: 'HMAC', hash: 'SHA-256', length: 256 },
    false,
    ['sign'],
  );
}

export async function derivePasskeyKey(prfBytes: Bytes): Promise<CryptoKey> {
  return subtle().deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: EMPTY, info: utf8(PASSKEY_INFO) },
    await hkdfBase(prfBytes),
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export async function sealPayload(value: unknown, key: CryptoKey): Promise<string> {
  const iv = randomBytes(IV_LENGTH);
  const plain = utf8(JSON.stringify(value));
  const sealed = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, plain));
  return `${PAYLOAD_VERSION}.${toBase64(iv)}.${toBase64(sealed)}`;
}

export async function openPayload(text: string, key: CryptoKey): Promise<unknown> {
  const parts = typeof text === 'string' ? text.split('.') : [];
  if (parts.length !== 3 || parts[0] !== PAYLOAD_VERSION) throw new Error(UNSUPPORTED_PAYLOAD);
  const iv = fromBase64(parts[1]);
  const sealed = fromBase64(parts[2]);
  const plain = await subtle().decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, sealed);
  return JSON.parse(new TextDecoder().decode(plain));
}

export function wrapMasterKey(masterKey: Bytes, key: CryptoKey): Promise<string> {
  return sealPayload(toBase64(masterKey), key);
}

export async function unwrapMasterKey(text: string, key: CryptoKey): Promise<Bytes> {
  const value = await openPayload(text, key);
  if (typeof value !== 'string') throw new Error(UNSUPPORTED_PAYLOAD);
  return fromBase64(value);
}

// The key set of the unlocked vault, kept so that every record operation
// does not derive the fingerprint key again. A lock forgets it; a derivation
// that was running during the lock does not bring it back.
let remembered: { masterKey: string; keys: VaultKeys } | null = null;
let generation = 0;

export async function deriveVaultKeys(masterKey: Bytes): Promise<VaultKeys> {
  const text = toBase64(masterKey);
  if (remembered?.masterKey === text) return remembered.keys;
  const started = generation;
  const [dataKey, fingerprintKey] = await Promise.all([importDataKey(masterKey), deriveFingerprintKey(masterKey)]);
  const keys = { dataKey, fingerprintKey };
  if (started === generation) remembered = { masterKey: text, keys };
  return keys;
}

export function clearVaultKeys(): void {
  remembered = null;
  generation++;
}

export async function fingerprintSecret(fingerprintKey: CryptoKey, secret: string): Promise<string> {
  const mac = await subtle().sign('HMAC', fingerprintKey, utf8(secret.trim().toUpperCase()));
  return toBase64(new Uint8Array(mac));
}

// Rejection sampling keeps every symbol equally likely.
export function makeRecoveryCode(): string {
  const n = RECOVERY_ALPHABET.length;
  const limit = 256 - (256 % n);
  let code = '';
  while (code.length < RECOVERY_CODE_LENGTH) {
    for (const byte of randomBytes(RECOVERY_CODE_LENGTH)) {
      if (byte >= limit) continue;
      code += RECOVERY_ALPHABET[byte % n];
      if (code.length === RECOVERY_CODE_LENGTH) break;
    }
  }
  return code.match(/.{5}/g)!.join('-');
}

export function normalizeRecoveryCode(text: string): string {
  return text.toUpperCase().replace(/[^A-Z2-9]/g, '');
}

export type PasswordStrength = 'weak' | 'fair' | 'good' | 'strong';

export function passwordStrength(password: string): PasswordStrength {
  const length = [...password].length;
  if (length < MIN_PASSWORD_LENGTH) return 'weak';
  const points = [
    length >= 12,
    length >= 16,
    /[a-z]/.test(password) && /[A-Z]/.test(password),
    /[0-9]/.test(password),
    /[^A-Za-z0-9]/.test(password),
  ].filter(Boolean).length;
  if (points <= 1) return 'weak';
  if (points === 2) return 'fair';
  if (points === 3) return 'good';
  return 'strong';
}

// Null for a time that is no number or lies ahead (the clock moved back).
export function elapsedSince(ms: unknown): number | null {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return null;
  const elapsed = Date.now() - ms;
  return elapsed < 0 ? null : elapsed;
}

export function isWithin(deadline: unknown, windowMs: number): boolean {
  if (typeof deadline !== 'number' || !Number.isFinite(deadline)) return false;
  const left = deadline - Date.now();
  return left > 0 && left <= windowMs;
}
