// What turning the vault on or off must also rewrite: the local snapshots of
// the list and the stored cloud backup code. Until those exist on the page
// there is nothing of theirs to rewrite; they register here when they do.
import type { Bytes } from './crypto';

export interface VaultBackups {
  // Replaces every snapshot by one of the given records; rejects on failure.
  replaceSnapshots(records: readonly unknown[]): Promise<void>;
  wipeSnapshots(): Promise<void>;
  sealCloudCode(masterKey: Bytes, vaultId: string): Promise<void>;
  unsealCloudCode(masterKey: Bytes, vaultId: string): Promise<void>;
}

const nothingKept: VaultBackups = {
  replaceSnapshots: async () => {},
  wipeSnapshots: async () => {},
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
