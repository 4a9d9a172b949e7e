import { local } from './storage-areas';

// The vault port: what the account store, the shell and the palette need from
// the vault, which fills it in at boot (vault/register.ts). Until then a
// stored vault cannot be opened and reads as locked.

export class VaultLockedError extends Error {
  constructor() {
    super('Vault is locked');
    this.name = 'VaultLockedError';
  }
}

export interface VaultMetaLike {
  vaultId?: unknown;
  [key: string]: unknown;
}

export interface VaultKeySet {
  dataKey: unknown;
  fingerprintKey: unknown;
}

export interface VaultCrypto {
  // The unlocked vault's keys; throws VaultLockedError while locked.
  keysFor(meta: VaultMetaLike): Promise<VaultKeySet>;
  fingerprintSecret(fingerprintKey: unknown, secret: string): Promise<string>;
  sealPayload(value: unknown, dataKey: unknown): Promise<string>;
  openPayload(text: string, dataKey: unknown): Promise<unknown>;
}

const lockedCrypto: VaultCrypto = {
  keysFor: async () => {
    throw new VaultLockedError();
  },
  fingerprintSecret: async () => {
    throw new VaultLockedError();
  },
  sealPayload: async () => {
    throw new VaultLockedError();
  },
  openPayload: async () => {
    throw new VaultLockedError();
  },
};

let crypto: VaultCrypto = lockedCrypto;

export function setVaultCrypto(next: VaultCrypto | null): void {
  crypto = next ?? lockedCrypto;
}

export function vaultCrypto(): VaultCrypto {
  return crypto;
}

export function vaultIdOf(meta: VaultMetaLike | null): string | null {
  if (!meta) return null;
  return typeof meta.vaultId === 'string' ? meta.vaultId : null;
}

export const VAULT_META_KEY = 'vault_meta';

// Its presence means a vault exists.
export async function readStoredVaultMeta(): Promise<VaultMetaLike | null> {
  const value = (await local().get(VAULT_META_KEY))[VAULT_META_KEY];
  return value === undefined || value === null ? null : (value as VaultMetaLike);
}

// The vault's session as the desktop shell and the palette see it. Until the
// vault registers itself there is no session to unlock: a stored vault reads
// as locked and locking does nothing.
export interface VaultSession {
  isUnlocked(): Promise<boolean>;
  lock(): Promise<void>;
  isSessionChange(changes: Record<string, unknown>, area: string): boolean;
  autoLockMinutes(): Promise<number | null>;
  // Without moving the idle time.
  isOpen?(): Promise<boolean>;
  // Called after every lock; answers the function that stops the calls.
  onLocked?(listener: () => void): () => void;
  // Unlocking and locking, also of a session kept in page memory only, which
  // no storage change announces.
  onKeyChange(listener: () => void): () => void;
  // The lock of a hidden window ("every time" mode), after the work held off.
  lockOnHide(): Promise<void>;
  holdHideLock<T>(work: () => Promise<T>): Promise<T>;
}

const noSession: VaultSession = {
  isUnlocked: async () => false,
  lock: async () => {},
  isSessionChange: () => false,
  autoLockMinutes: async () => null,
  isOpen: async () => false,
  onLocked: () => () => {},
  onKeyChange: () => () => {},
  lockOnHide: async () => {},
  holdHideLock: (work) => work(),
};

let session: VaultSession = noSession;
const keyListeners = new Set<() => void>();
let unhook = (): void => {};

// What a session leaves out behaves as without a vault.
export function setVaultSession(next: Partial<VaultSession> | null): void {
  session = { ...noSession, ...next };
  unhook();
  unhook = session.onKeyChange(() => {
    for (const listener of [...keyListeners]) listener();
  });
}

/** Hears every unlock and lock of whichever session is registered, now or later. */
export function onVaultKeyChange(listener: () => void): () => void {
  keyListeners.add(listener);
  return () => void keyListeners.delete(listener);
}

export function vaultSession(): VaultSession {
  return session;
}

export async function vaultExists(): Promise<boolean> {
  return (await readStoredVaultMeta()) !== null;
}

// True when the accounts can be read now: no vault, or an unlocked one.
export async function vaultOpen(): Promise<boolean> {
  return !(await vaultExists()) || (await session.isUnlocked());
}
