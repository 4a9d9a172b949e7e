// Fills the vault port with the vault's keys and session, for the account
// store, the desktop shell and the palette, which reach the vault only there.
import {
  setVaultCrypto,
  setVaultSession,
  VaultLockedError,
  type VaultCrypto,
  type VaultSession as SessionPort,
} from '../accounts/vault-port';
import { deriveVaultKeys, fingerprintSecret, openPayload, sealPayload } from './crypto';
import {
  getMasterKey,
  holdHideLock,
  isUnlocked,
  isVaultSessionChange,
  lockOnHide,
  lockVault,
  onSessionKeyChange,
  onVaultLocked,
  peekMasterKey,
  readAutoLockMinutes,
} from './session';

export const vaultCryptoAdapter: VaultCrypto = {
  async keysFor() {
    const masterKey = await getMasterKey();
    if (!masterKey) throw new VaultLockedError();
    return deriveVaultKeys(masterKey);
  },
  fingerprintSecret: (key, secret) => fingerprintSecret(key as CryptoKey, secret),
  sealPayload: (value, key) => sealPayload(value, key as CryptoKey),
  openPayload: (text, key) => openPayload(text, key as CryptoKey),
};

export const vaultSessionAdapter: SessionPort = {
  isUnlocked,
  lock: lockVault,
  isSessionChange: (changes, area) => isVaultSessionChange(area, changes),
  autoLockMinutes: readAutoLockMinutes,
  isOpen: async () => (await peekMasterKey()) !== null,
  onLocked: onVaultLocked,
  onKeyChange: onSessionKeyChange,
  lockOnHide,
  holdHideLock,
};

export function registerVault(): void {
  setVaultCrypto(vaultCryptoAdapter);
  setVaultSession(vaultSessionAdapter);
}
