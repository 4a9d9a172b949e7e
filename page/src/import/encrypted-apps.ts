// Password-protected exports of Aegis (scrypt password slots over a wrapped
// vault key) and 2FAS (a PBKDF2 key over the services list), opened into the
// plain JSON that the format detection reads.
import { DamagedBackupFileError, WrongExportPasswordError } from '../backup/errors';
import { base64OrUrlBytes } from '../lib/bytes';
import { isObject } from './entries';
import { deriveScrypt } from './kdf';
import { cancellableImportStep, reportImportProgress } from './progress';
import { scryptParamsOk } from './scrypt';

const subtle = () => globalThis.crypto.subtle;
const utf8 = (text: string) => new TextEncoder().encode(text);

export function hexBytes(value: unknown): Uint8Array {
  if (typeof value !== 'string' || value === '' || value.length % 2 !== 0 || !/^[0-9a-fA-F]+$/.test(value)) {
    throw new Error('expected hex');
  }
  const out = new Uint8Array(value.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(value.slice(2 * i, 2 * i + 2), 16);
  return out;
}

function looksLikeBase64(value: string): boolean {
  const text = value.trim();
  return text !== '' && text.length % 4 !== 1 && /^[A-Za-z0-9+/_-]*={0,2}$/.test(text);
}

function base64Field(value: unknown): Uint8Array {
  const bytes = typeof value === 'string' && value !== '' ? base64OrUrlBytes(value.trim()) : null;
  if (!bytes) throw new Error('expected base64');
  return bytes;
}

const concat = (a: Uint8Array, b: Uint8Array) => {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
};

async function aesGcmOpen(
  key: Uint8Array | CryptoKey,
  iv: Uint8Array,
  data: Uint8Array,
  tagBits = 128,
  aad?: Uint8Array,
): Promise<Uint8Array> {
  const k =
    key instanceof Uint8Array
      ? await subtle().importKey('raw', key as BufferSource, 'AES-GCM', false, ['decrypt'])
      : key;
  const params: AesGcmParams = { name: 'AES-GCM', iv: iv as BufferSource, tagLength: tagBits };
  if (aad) params.additionalData = aad as BufferSource;
  return new Uint8Array(await subtle().decrypt(params, k, data as BufferSource));
}

export { aesGcmOpen };

interface AegisSlot {
  key: Uint8Array;
  nonce: Uint8Array;
  salt: Uint8Array;
  n: number;
  r: number;
  p: number;
}

function readAegisHeader(json: Record<string, unknown>): { slots: AegisSlot[] } {
  if (!isObject(json.header) || typeof json.db !== 'string') throw new Error('not an Aegis backup');
  const { header } = json;
  if (!Array.isArray(header.slots) || !isObject(header.params)) throw new Error('not an Aegis backup');
  const slots: AegisSlot[] = [];
  for (const slot of header.slots) {
    if (!isObject(slot) || slot.type !== 1) continue;
    const params = isObject(slot.key_params) ? slot.key_params : {};
    slots.push({
      key: concat(hexBytes(slot.key), hexBytes(params.tag)),
      nonce: hexBytes(params.nonce),
      salt: hexBytes(slot.salt),
      n: Number(slot.n),
      r: Number(slot.r),
      p: Number(slot.p),
    });
  }
  // The vault's own fields are checked here, before any key is derived; the
  // vault itself is decoded when it is opened (in the reading worker, for a
  // large file).
  readAegisVaultParams(json);
  if (!looksLikeBase64(json.db)) throw new Error('expected base64');
  return { slots };
}

function readAegisVaultParams(json: Record<string, unknown>): { nonce: Uint8Array; tag: Uint8Array } {
  const params = isObject(json.header) && isObject(json.header.params) ? json.header.params : {};
  return { nonce: hexBytes(params.nonce), tag: hexBytes(params.tag) };
}

const damaged = (error: unknown, fallback: string) =>
  new DamagedBackupFileError(error instanceof Error && error.message ? error.message : fallback);

// Real files hold one password slot, rarely a few; each costs up to several
// seconds of a core at the largest parameters allowed. Both limits are checked
// before any key is derived.
export const MAX_AEGIS_PASSWORD_SLOTS = 8;
// N x r x p summed over the slots: twice the most one slot may ask, 64 slots
// of the usual N = 2^15, r = 8, p = 1.
export const MAX_AEGIS_SLOT_WORK = 2 ** 24;

function checkAegisSlotWork(slots: readonly AegisSlot[]): void {
  if (slots.length > MAX_AEGIS_PASSWORD_SLOTS)
    throw new DamagedBackupFileError(`too many password slots (${slots.length})`);
  // Slots past the scrypt limits fail on their own when their turn comes.
  const work = slots.reduce((sum, s) => sum + (scryptParamsOk({ N: s.n, r: s.r, p: s.p }) ? s.n * s.r * s.p : 0), 0);
  if (work > MAX_AEGIS_SLOT_WORK) throw new DamagedBackupFileError('the password slots ask for too much work');
}

/** The vault key of an encrypted Aegis export, from its password slots. */
export async function unlockAegisVault(json: unknown, password: string): Promise<Uint8Array> {
  if (!isObject(json)) throw new DamagedBackupFileError('not an Aegis backup');
  let header: ReturnType<typeof readAegisHeader>;
  try {
    header = readAegisHeader(json);
  } catch (error) {
    throw damaged(error, 'not an Aegis backup');
  }
  if (header.slots.length === 0) throw new DamagedBackupFileError('no password slot');
  checkAegisSlotWork(header.slots);
  const master = await cancellableImportStep(async (signal) => {
    try {
      for (const slot of header.slots) {
        if (!scryptParamsOk({ N: slot.n, r: slot.r, p: slot.p })) {
          throw new DamagedBackupFileError(`unsupported scrypt parameters n=${slot.n} r=${slot.r} p=${slot.p}`);
        }
        reportImportProgress(0);
        const params = { N: slot.n, r: slot.r, p: slot.p };
        const derived = await deriveScrypt(utf8(password), slot.salt, params, 32, reportImportProgress, signal);
        try {
          return await aesGcmOpen(derived, slot.nonce, slot.key);
        } catch {
          // Not this slot's password; try the next one.
        }
      }
      return null;
    } finally {
      reportImportProgress(null);
    }
  });
  if (!master) throw new WrongExportPasswordError();
  return master;
}

/** The export with its vault opened by the vault key (the import reading worker runs this for large files). */
export async function openAegisDb(json: Record<string, unknown>, master: Uint8Array): Promise<Record<string, unknown>> {
  let db: unknown;
  try {
    const { nonce, tag } = readAegisVaultParams(json);
    const data = concat(base64Field(json.db), tag);
    db = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(await aesGcmOpen(master, nonce, data)));
  } catch {
    throw new DamagedBackupFileError('the vault does not open with its key');
  }
  if (!isObject(db)) throw new DamagedBackupFileError('the vault does not open with its key');
  return { ...json, db };
}

export async function AegisVaultDecryptor(json: unknown, password: string): Promise<Record<string, unknown>> {
  const master = await unlockAegisVault(json, password);
  return openAegisDb(json as Record<string, unknown>, master);
}

export const TWOFAS_ITERATIONS = 10_000;

export async function TwoFasBackupDecryptor(json: unknown, password: string): Promise<Record<string, unknown>> {
  if (!isObject(json) || typeof json.servicesEncrypted !== 'string')
    throw new DamagedBackupFileError('not a 2FAS backup');
  const parts = json.servicesEncrypted.split(':');
  if (parts.length < 3) throw new DamagedBackupFileError(`${parts.length} parts`);
  let cipher: Uint8Array, salt: Uint8Array, iv: Uint8Array;
  try {
    [cipher, salt, iv] = parts.slice(0, 3).map(base64Field);
  } catch (error) {
    throw damaged(error, 'not a 2FAS backup');
  }
  let plain: Uint8Array;
  try {
    const base = await subtle().importKey('raw', utf8(password) as BufferSource, 'PBKDF2', false, ['deriveKey']);
    const key = await subtle().deriveKey(
      { name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations: TWOFAS_ITERATIONS },
      base,
      { name: 'AES-GCM', length: 256 },
      false,
      ['decrypt'],
    );
    plain = await aesGcmOpen(key, iv, cipher);
  } catch {
    throw new WrongExportPasswordError();
  }
  let services: unknown;
  try {
    services = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
  } catch {
    services = undefined;
  }
  if (!Array.isArray(services)) throw new DamagedBackupFileError('the services are not a list');
  const { servicesEncrypted: _s, reference: _r, ...rest } = json;
  return { ...rest, services };
}
