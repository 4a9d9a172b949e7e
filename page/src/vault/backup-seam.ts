// The stored cloud backup code, which turning the vault on or off must seal
// or open again. Until cloud backup exists on the page there is nothing of
// its own to rewrite; it registers here when it does.
import type { Bytes } from './crypto';

export interface VaultBackups {
  sealCloudCode(masterKey: Bytes, vaultId: string): Promise<void>;
  unsealCloudCode(masterKey: Bytes, vaultId: string): Promise<void>;
}

const nothingKept: VaultBackups = {
  sealCloudCode: async () => {},
  unsealCloudCode: async () => {},
};

let backups: VaultBackups = nothingKept;

export function setVaultBackups(next: VaultBackups | null): void {
  backups = next ?? nothingKept;
}

export function vaultBackups(): VaultBackups {
  return backups;
}
