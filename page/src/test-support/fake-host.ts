// Test doubles: the host store in memory and a vault whose sealing is
// reversible without real keys. Imported by tests only.
import { installChromeShim, type AreaName, type StorageBridge } from '../compat/chrome';
import type { VaultCrypto, VaultKeySet, VaultMetaLike } from '../accounts/vault-port';

export interface FakeHost {
  data: Record<AreaName, Record<string, unknown>>;
  writes: Array<{ area: AreaName; items: Record<string, unknown> }>;
  // Reads answered, in order (keys null: the whole area).
  reads: Array<{ area: AreaName; keys: string[] | null }>;
  // Runs before a write lands, e.g. to play another writer.
  beforeSet: ((area: AreaName, items: Record<string, unknown>) => Promise<void> | void) | null;
  failSets: number;
  failGets: number;
  failRemoves: number;
  local(): Record<string, unknown>;
}

const copy = <T>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// Values cross the bridge as JSON, as they do to the host and back.
export async function installFakeHost(initial: Record<string, unknown> = {}): Promise<FakeHost> {
  const host: FakeHost = {
    data: { local: copy(initial), sync: {}, session: {} },
    writes: [],
    reads: [],
    beforeSet: null,
    failSets: 0,
    failGets: 0,
    failRemoves: 0,
    local: () => host.data.local,
  };
  const bridge: StorageBridge = {
    get: async (area, keys) => {
      if (host.failGets > 0) {
        host.failGets--;
        throw 'storage read failed';
      }
      const all = host.data[area];
      const picked = keys === null ? all : Object.fromEntries(keys.filter((k) => k in all).map((k) => [k, all[k]]));
      host.reads.push({ area, keys: keys === null ? null : [...keys] });
      return copy(picked);
    },
    set: async (area, items) => {
      if (host.beforeSet) await host.beforeSet(area, items);
      if (host.failSets > 0) {
        host.failSets--;
        throw 'storage write failed';
      }
      host.writes.push({ area, items: copy(items) });
      Object.assign(host.data[area], copy(items));
      return null;
    },
    remove: async (area, keys) => {
      if (host.failRemoves > 0) {
        host.failRemoves--;
        throw 'storage remove failed';
      }
      for (const k of keys) delete host.data[area][k];
      return null;
    },
    subscribe: async () => () => {},
  };
  await installChromeShim(bridge, { version: 'test' });
  return host;
}

export function accountWrites(host: FakeHost) {
  return host.writes.filter((w) => w.area === 'local' && 'velotide_accounts' in w.items);
}

export function account(id: string, secret: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    name: `name ${id}`,
    issuer: `issuer ${id}`,
    secret,
    algorithm: 'SHA1',
    digits: 6,
    period: 30,
    createdAt: 1_700_000_000_000,
    ...extra,
  };
}

// "Sealing" is tagged JSON; opening checks the tag, so another key fails.
export function fakeVault(opts: { vaultId: string; key?: string; locked?: () => boolean }) {
  const key = opts.key ?? `key-${opts.vaultId}`;
  const meta: VaultMetaLike = { v: 1, vaultId: opts.vaultId };
  const crypto: VaultCrypto = {
    async keysFor(m): Promise<VaultKeySet> {
      if (opts.locked?.()) {
        const { VaultLockedError } = await import('../accounts/vault-port');
        throw new VaultLockedError();
      }
      if (m.vaultId !== opts.vaultId) throw new Error('unknown vault');
      return { dataKey: key, fingerprintKey: `fp-${key}` };
    },
    async fingerprintSecret(fpKey, secret) {
      return `${fpKey}:${secret.trim().toUpperCase()}`;
    },
    async sealPayload(value, dataKey) {
      return `sealed.${dataKey}.${btoa(JSON.stringify(value))}`;
    },
    async openPayload(text, dataKey) {
      const [head, k, body] = text.split('.');
      if (head !== 'sealed' || k !== dataKey) throw new Error('The operation failed for an operation-specific reason');
      return JSON.parse(atob(body));
    },
  };
  return { meta, crypto, key };
}
