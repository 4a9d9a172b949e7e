// The vault's passkey slot filled by the device key: a random secret that
// the host seals to this machine and opens only after the user is present.
// The host never sees the vault key, only this secret.
import { translateDocument } from '../../i18n';
import { native, type Rect } from '../../native';
import { randomBytes, type Bytes } from '../crypto';
import { fromBase64, toBase64 } from '../../lib/bytes';
import { takeStagedMasterKey } from '../session';
import { readVaultMeta } from '../meta';
import { enablePasskey, unlockWithPasskey } from './passkey';

export interface TouchIdSecret {
  v: 1;
  prf: string;
  /** Left by the earlier edition, which generated the vault password itself. */
  password?: string;
}

export type CeremonyMode = 'register' | 'unlock';

export const TOUCH_ID_CREDENTIAL_ID = 'macos-secure-enclave';
export const DEVICE_KEY_LABEL = 'Touch ID on this Mac';
export const UNREADABLE_SECRET = 'The device key holds something this version cannot read';
export const NOT_GIVEN_BACK = 'The device key did not give back what was sealed';
const PRF_LENGTH = 32;

export interface DeviceStatus {
  secureEnclave: boolean;
  biometry: string;
  hasKey: boolean;
}

/** What the host says about the device key; a host that cannot answer has none. */
export async function readDeviceStatus(): Promise<DeviceStatus> {
  let reply: unknown;
  try {
    reply = await native.deviceStatus();
  } catch {
    return { secureEnclave: false, biometry: 'none', hasKey: false };
  }
  const r = (reply ?? {}) as { secureEnclave?: unknown; biometry?: unknown; hasKey?: unknown };
  return {
    secureEnclave: r.secureEnclave === true,
    biometry: typeof r.biometry === 'string' ? r.biometry : 'none',
    hasKey: r.hasKey === true,
  };
}

function encodeSecret(secret: TouchIdSecret): string {
  return toBase64(new TextEncoder().encode(JSON.stringify(secret)));
}

function decodeSecret(text: unknown): TouchIdSecret {
  let parsed: unknown;
  try {
    if (typeof text !== 'string') throw new Error('not text');
    parsed = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(fromBase64(text)));
  } catch {
    throw new Error(UNREADABLE_SECRET);
  }
  const p = parsed as { v?: unknown; prf?: unknown; password?: unknown } | null;
  if (p === null || typeof p !== 'object' || p.v !== 1 || typeof p.prf !== 'string') throw new Error(UNREADABLE_SECRET);
  try {
    fromBase64(p.prf);
  } catch {
    throw new Error(UNREADABLE_SECRET);
  }
  const secret: TouchIdSecret = { v: 1, prf: p.prf };
  if (typeof p.password === 'string') secret.password = p.password;
  return secret;
}

export async function sealTouchIdSecret(secret: TouchIdSecret): Promise<void> {
  await native.deviceCreate(encodeSecret(secret));
}

export async function openTouchIdSecret(reason: string, rect: Rect | null): Promise<TouchIdSecret> {
  return decodeSecret(await native.deviceOpen(reason, rect));
}

export async function isTouchIdLinked(): Promise<boolean> {
  return (await readVaultMeta())?.passkey?.credentialId === TOUCH_ID_CREDENTIAL_ID;
}

/** Seals a new secret, proves it opens, then wraps the master key under it. */
export async function linkTouchId(masterKeyBytes: Bytes): Promise<void> {
  const secret: TouchIdSecret = { v: 1, prf: toBase64(randomBytes(PRF_LENGTH)) };
  await sealTouchIdSecret(secret);
  try {
    const opened = await openTouchIdSecret(translateDocument('desktop.ui.touchid.reasonLink'), null);
    if (opened.prf !== secret.prf) throw new Error(NOT_GIVEN_BACK);
    await enablePasskey(masterKeyBytes, TOUCH_ID_CREDENTIAL_ID, '', fromBase64(opened.prf), DEVICE_KEY_LABEL);
  } catch (failure) {
    // A key that no slot uses must not stay behind.
    await native.deviceDelete().catch(() => null);
    throw failure;
  }
}

export async function unlockWithTouchId(rect: Rect | null): Promise<TouchIdSecret> {
  const secret = await openTouchIdSecret(translateDocument('desktop.ui.touchid.reasonUnlock'), rect);
  await unlockWithPasskey(fromBase64(secret.prf));
  return secret;
}

/** Seals the secret again without the earlier edition's password. */
export async function resealTouchIdKey(secret: TouchIdSecret): Promise<void> {
  await sealTouchIdSecret({ v: 1, prf: secret.prf });
  const opened = await openTouchIdSecret(translateDocument('desktop.ui.touchid.reasonPassword'), null);
  if (opened.prf !== secret.prf || opened.password !== undefined) throw new Error(NOT_GIVEN_BACK);
}

/** The passkey page's work: an unlock gives the opened secret, a registration nothing. */
export async function touchIdCeremony(mode: CeremonyMode): Promise<TouchIdSecret | null> {
  if (mode === 'unlock') return unlockWithTouchId(null);
  const masterKey = await takeStagedMasterKey('register');
  if (!masterKey) throw new Error(translateDocument('desktop.ui.touchid.retype'));
  await linkTouchId(masterKey);
  return null;
}
