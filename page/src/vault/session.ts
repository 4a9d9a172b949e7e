// The unlocked vault: the master key in a session with its idle expiry, the
// lock, and the one-time hand-over of the key to the device unlock's registration.
// The "session" area lives in the host's memory, so every launch starts locked.
import { withLock } from '../accounts/lock';
import { local, session, type Area } from '../accounts/storage-areas';
import { clearVaultKeys, elapsedSince, type Bytes } from './crypto';
import { fromBase64, toBase64 } from '../lib/bytes';

export interface VaultSession {
  mk: string;
  lastActivity: number;
}

export type HandoffPurpose = 'register' | 'unlock';

export interface VaultHandoff {
  mk: string;
  stagedAt: number;
  purpose: HandoffPurpose;
}

export const SESSION_KEY = 'vault_session';
export const HANDOFF_KEY = 'vault_handoff';
export const AUTO_LOCK_KEY = 'vault_autolock_minutes';
export const AUTO_LOCK_CHOICES = [0, 5, 15, 60, -1] as const;
export const DEFAULT_AUTO_LOCK_MINUTES = 15;
export const HANDOFF_VALID_MS = 120_000;
export const VAULT_SESSION_LOCK = 'velotide-vault-session';

// The page's own copy, and whether the stored one must be ignored.
let memory: VaultSession | null = null;
let memoryOnly = false;

function sessionArea(): Area | null {
  try {
    return session();
  } catch {
    return null;
  }
}

export async function readSession(): Promise<{ state: VaultSession; persisted: boolean } | null> {
  const fromMemory = () => (memory ? { state: memory, persisted: false } : null);
  const area = sessionArea();
  if (memoryOnly || !area) return fromMemory();
  try {
    const stored = (await area.get(SESSION_KEY))[SESSION_KEY];
    return stored === undefined || stored === null ? null : { state: stored as VaultSession, persisted: true };
  } catch {
    return fromMemory();
  }
}

// A session kept in page memory only ("every time" mode) announces no
// storage change, so the screens hear of unlocking and locking here too.
const keyListeners = new Set<() => void>();

export function onSessionKeyChange(listener: () => void): () => void {
  keyListeners.add(listener);
  return () => void keyListeners.delete(listener);
}

export async function writeSession(state: VaultSession | null): Promise<void> {
  const changed = memory?.mk !== state?.mk;
  try {
    await storeSession(state);
  } finally {
    if (changed) for (const listener of [...keyListeners]) listener();
  }
}

async function storeSession(state: VaultSession | null): Promise<void> {
  memory = state;
  memoryOnly = false;
  const area = sessionArea();
  if (!area) return;
  try {
    if (state !== null && (await readAutoLockMinutes()) !== 0) {
      await area.set({ [SESSION_KEY]: state });
      return;
    }
    await area.remove(SESSION_KEY);
    if (state !== null) memoryOnly = true;
  } catch {
    // A stored session that could not be removed must not keep the vault
    // open: ignoring the stored copy reads the (empty) memory copy.
    memoryOnly = true;
  }
}

export async function readAutoLockMinutes(): Promise<number> {
  const value = (await local().get(AUTO_LOCK_KEY))[AUTO_LOCK_KEY];
  return typeof value === 'number' && Number.isFinite(value) ? value : DEFAULT_AUTO_LOCK_MINUTES;
}

function isExpired(found: { state: VaultSession; persisted: boolean }, minutes: number): boolean {
  if (minutes < 0) return false;
  // In the "every time" mode the key lives in page memory only.
  if (minutes === 0) return found.persisted;
  const idle = elapsedSince(found.state.lastActivity);
  return idle === null || idle > minutes * 60_000;
}

export const withSessionLock = <T>(fn: () => Promise<T>): Promise<T> => withLock(VAULT_SESSION_LOCK, fn);

const lockListeners = new Set<() => void>();

export function onVaultLocked(listener: () => void): () => void {
  lockListeners.add(listener);
  return () => void lockListeners.delete(listener);
}

async function lockNow(): Promise<void> {
  clearVaultKeys();
  await writeSession(null);
  await clearHandoff();
  for (const listener of [...lockListeners]) listener();
}

export function lockVault(): Promise<void> {
  return withSessionLock(lockNow);
}

// Work that the window's hiding must not cut short by locking in the "every
// time" mode: the palette hides the window to type the code it was opened
// for, and remembers the choice under the vault meanwhile.
const holds = new Set<Promise<unknown>>();
// A hold that never ends must not keep the vault open.
export const HOLD_LIMIT_MS = 10_000;

/** Runs work with the hold already in place, so a hiding it causes finds it. */
export function holdHideLock<T>(work: () => Promise<T>): Promise<T> {
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  holds.add(held);
  const running = (async () => work())();
  void running.then(release, release);
  void held.then(() => holds.delete(held));
  return running;
}

/** The lock of a hidden window, once the held work has ended. */
export async function lockOnHide(): Promise<void> {
  if (holds.size > 0) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, HOLD_LIMIT_MS)));
    await Promise.race([Promise.all([...holds]), limit]);
    clearTimeout(timer);
  }
  await lockVault();
}

// The current session, or null after locking an expired one.
async function liveSession(): Promise<VaultSession | null> {
  const found = await readSession();
  if (!found) return null;
  if (isExpired(found, await readAutoLockMinutes())) {
    await lockNow();
    return null;
  }
  return found.state;
}

export function getMasterKey(): Promise<Bytes | null> {
  return withSessionLock(async () => {
    const state = await liveSession();
    if (!state) return null;
    await writeSession({ mk: state.mk, lastActivity: Date.now() });
    return fromBase64(state.mk);
  });
}

export function peekMasterKey(): Promise<Bytes | null> {
  return withSessionLock(async () => {
    const state = await liveSession();
    return state ? fromBase64(state.mk) : null;
  });
}

export async function isUnlocked(): Promise<boolean> {
  return (await getMasterKey()) !== null;
}

export async function touchVaultActivity(): Promise<void> {
  await getMasterKey();
}

export function checkAutoLock(): Promise<boolean> {
  return withSessionLock(async () => (await liveSession()) === null);
}

/**
 * Milliseconds until idle time would lock the session as it stands (at
 * least 1): 0 when it already has (or no session is open), null when time
 * never locks it.
 * Activity only moves the moment later, so a check at this moment is never late.
 */
export async function autoLockDelay(): Promise<number | null> {
  const found = await readSession();
  if (!found) return 0;
  const minutes = await readAutoLockMinutes();
  if (isExpired(found, minutes)) return 0;
  if (minutes <= 0) return null;
  // Expired is idle for more than the minutes: one millisecond past them.
  return Math.max(1, found.state.lastActivity + minutes * 60_000 + 1 - Date.now());
}

// Starts a session with the key (unlocking needs no lock).
export function startSession(masterKey: Bytes): Promise<void> {
  return writeSession({ mk: toBase64(masterKey), lastActivity: Date.now() });
}

export function setAutoLockMinutes(minutes: number): Promise<void> {
  return withSessionLock(async () => {
    await local().set({ [AUTO_LOCK_KEY]: minutes });
    // Moves a stored session into page memory at once.
    if (minutes === 0) await writeSession((await readSession())?.state ?? null);
  });
}

export async function stageHandoff(masterKey: Bytes, purpose: HandoffPurpose): Promise<void> {
  const area = sessionArea();
  if (!area) return;
  const handoff: VaultHandoff = { mk: toBase64(masterKey), stagedAt: Date.now(), purpose };
  try {
    await area.set({ [HANDOFF_KEY]: handoff });
  } catch {
    // The registration then asks for the password again.
  }
}

export async function takeStagedMasterKey(purpose: HandoffPurpose): Promise<Bytes | null> {
  const area = sessionArea();
  if (!area) return null;
  let handoff: Partial<VaultHandoff> | null | undefined;
  try {
    handoff = (await area.get(HANDOFF_KEY))[HANDOFF_KEY] as Partial<VaultHandoff> | null | undefined;
  } catch {
    return null;
  }
  if (!handoff || typeof handoff !== 'object' || typeof handoff.mk !== 'string') return null;
  const age = elapsedSince(typeof handoff.stagedAt === 'number' ? handoff.stagedAt : 0);
  const expired = age === null || age > HANDOFF_VALID_MS;
  const other: HandoffPurpose = purpose === 'register' ? 'unlock' : 'register';
  // Left in place for its own taker.
  if (!expired && handoff.purpose === other) return null;
  void area.remove(HANDOFF_KEY).catch(() => {});
  if (expired || handoff.purpose !== purpose) return null;
  const key = fromBase64(handoff.mk);
  if (purpose === 'unlock') await startSession(key);
  return key;
}

export async function clearHandoff(): Promise<void> {
  try {
    await sessionArea()?.remove(HANDOFF_KEY);
  } catch {
    // It expires within two minutes anyway.
  }
}

const mkOf = (value: unknown): unknown =>
  value !== null && typeof value === 'object' ? (value as { mk?: unknown }).mk : undefined;

// A move of lastActivity alone is no change of the unlocked state.
export function isVaultSessionChange(areaName: string, changes: Record<string, unknown> | null | undefined): boolean {
  if (areaName !== 'session' || !changes) return false;
  if (Object.prototype.hasOwnProperty.call(changes, HANDOFF_KEY)) return true;
  if (!Object.prototype.hasOwnProperty.call(changes, SESSION_KEY)) return false;
  const change = changes[SESSION_KEY] as { oldValue?: unknown; newValue?: unknown } | undefined;
  return mkOf(change?.oldValue) !== mkOf(change?.newValue);
}
