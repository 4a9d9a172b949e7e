import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cloudKeysOf, openCopy, sealCopy } from '../../../tests/stand-ins/cloud-keys.mjs';
import { createCloudBackend, type CloudBackend } from '../../../tests/stand-ins/cloud-server.mjs';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, listAccounts, setVaultCrypto } from '../accounts/store';
import { setVaultSession } from '../accounts/vault-port';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { VaultLockedError } from '../accounts/vault-port';
import { enableVault } from '../vault/protection';
import { registerVault } from '../vault/register';
import { lockVault, writeSession } from '../vault/session';
import { unlockWithPassword } from '../vault/vault';
import {
  ApiError,
  apiErrorTextKey,
  INSTALLATION_KEY,
  installationId,
  MAX_REPLY_BYTES,
  postJson,
  requestList,
  requestUpload,
} from './api';
import {
  autoUploadCloudCopy,
  backUpNow,
  checkCloudCode,
  cloudCodeState,
  FAILURE_BACKOFF_MS,
  isCloudBackupActive,
  listCloudCopies,
  ownerProofForCode,
  pendingCloudCode,
  clearPendingCloudCode,
  readCloudState,
  restoreCloudCopy,
  startCloudBackupOver,
  turnOffCloudBackup,
  turnOnCloudBackup,
  useExistingCloudCode,
} from './client';
import { CLOUD_CODE_KEY } from './code-store';
import { DamagedCloudBackupError, NothingToBackUpError, WrongBackupCodeError } from './errors';
import { canonicalJson, cloudChangeMac, deriveCloudKeys } from './keys';

vi.mock('../vault/crypto', async (original) => ({
  ...(await original<typeof import('../vault/crypto')>()),
  PBKDF2_ITERATIONS: 1000,
}));

const CODE = 'ABCDE-FGHJK-LMNPQ-RSTUV';
const KEYS_KID = 'd9b0365b63f081ad';
const OTHER_CODE = 'ZZZZZ-YYYYY-XXXXX-WWWWW';
const A = account('a', 'JBSWY3DPEHPK3PXP', { name: 'alice@example.com', issuer: 'Example' });
const B = account('b', 'GEZDGNBVGY3TQOJQ', { name: 'bob@example.com', issuer: 'Other' });
const C = account('c', 'MFRGGZDFMZTWQ2LK', { name: 'carol@example.com', issuer: 'Third' });

let host: FakeHost;
let backend: CloudBackend;
let requests: Array<{ path: string; body: Record<string, unknown> }>;
// Replaces the server's answer to the next requests, in order.
let failures: Array<() => Response | Promise<Response>>;

const uploads = () => requests.filter((r) => r.path === '/v1/backup/upload');
const stored = () => host.local()[ACCOUNTS_KEY] as Array<Record<string, unknown>>;

async function setup(local: Record<string, unknown> = {}) {
  host = await installFakeHost({ [ACCOUNTS_KEY]: [A, B], [ACCOUNTS_REV_KEY]: 1, ...local });
}

// Each device is its own data file; the server is shared.
async function asDevice(data: FakeHost['data']) {
  host.data = data;
}

async function newDevice(local: Record<string, unknown> = {}): Promise<FakeHost['data']> {
  const data = { local: structuredClone(local), sync: {}, session: {} };
  await asDevice(data);
  return data;
}

beforeEach(async () => {
  (globalThis as Record<string, unknown>).__velotideTestApiOrigin = 'https://127.0.0.1:9';
  backend = createCloudBackend();
  requests = [];
  failures = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const path = new URL(url).pathname;
      requests.push({ path, body: JSON.parse(init.body as string) });
      const failure = failures.shift();
      if (failure) return failure();
      const { status, body } = backend.answer(path, init.body as string);
      return new Response(JSON.stringify(body), { status });
    }),
  );
  await setup();
});

afterEach(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  await lockVault().catch(() => {});
  setVaultCrypto(null);
  setVaultSession(null);
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('the keys of a backup code', () => {
  it('match the independent derivation, for the code written either way', async () => {
    const reference = cloudKeysOf(CODE);
    expect(reference.kid).toBe('d9b0365b63f081ad');
    expect(reference.auth).toBe('CQj5iVMg/MlOgCc09PjSXiGC8ZSScUHNEKJGUJTRbvU=');
    for (const written of [CODE, 'abcde fghjk-lmnpq rstuv', 'ABCDEFGHJKLMNPQRSTUV']) {
      const keys = await deriveCloudKeys(written);
      expect([keys.kid, keys.auth]).toEqual([reference.kid, reference.auth]);
    }
    // The sealing key is the same one too: each side opens what the other sealed.
    const keys = await deriveCloudKeys(CODE);
    const { sealPayload, openPayload } = await import('../vault/crypto');
    expect(openCopy(await sealPayload({ x: 1 }, keys.enc), reference.enc)).toEqual({ x: 1 });
    expect(await openPayload(sealCopy({ y: 2 }, reference.enc), keys.enc)).toEqual({ y: 2 });
    expect(keys.enc.extractable || keys.mac.extractable).toBe(false);
  });

  it('a code of 19 symbols fails before any request', async () => {
    const short = 'ABCDE-FGHJK-LMNPQ-RSTU';
    await expect(useExistingCloudCode(short)).rejects.toBeInstanceOf(WrongBackupCodeError);
    await expect(restoreCloudCopy('x', { typed: short })).rejects.toBeInstanceOf(WrongBackupCodeError);
    await expect(ownerProofForCode(short)).rejects.toBeInstanceOf(WrongBackupCodeError);
    expect(requests).toEqual([]);
  });

  it('the change MAC ignores the order of records and keys, and sees an edit', async () => {
    const { mac } = await deriveCloudKeys(CODE);
    const base = await cloudChangeMac(
      {
        accounts: [A, B],
        held: [
          { id: 'h1', enc: 'x' },
          { id: 'h0', enc: 'y' },
        ],
      },
      mac,
    );
    const shuffled = (r: Record<string, unknown>) => Object.fromEntries(Object.entries(r).reverse());
    expect(
      await cloudChangeMac(
        {
          accounts: [shuffled(B), shuffled(A)],
          held: [
            { enc: 'y', id: 'h0' },
            { id: 'h1', enc: 'x' },
          ],
        },
        mac,
      ),
    ).toBe(base);
    expect(
      await cloudChangeMac(
        {
          accounts: [A, { ...B, name: 'bobby' }],
          held: [
            { id: 'h1', enc: 'x' },
            { id: 'h0', enc: 'y' },
          ],
        },
        mac,
      ),
    ).not.toBe(base);
    expect(await cloudChangeMac({ accounts: [A, B], held: [] }, mac)).not.toBe(base);
    expect(canonicalJson({ b: [1, { d: 1, c: undefined, a: 'é' }], a: null })).toBe(
      '{"a":null,"b":[1,{"a":"é","d":1}]}',
    );
  });
});

describe('the server client', () => {
  const cases: Array<[string, () => Response | Promise<Response>, string, number]> = [
    ['a failure with a server code', () => Response.json({ error: 'backup_off' }, { status: 409 }), 'backup_off', 409],
    ['a 500 with an unknown code', () => Response.json({ error: 'teapot' }, { status: 500 }), 'internal', 500],
    ['a 429', () => Response.json({ error: 'rate_limited' }, { status: 429 }), 'rate_limited', 429],
    ['a failure that is not JSON', () => new Response('<html>bad gateway</html>', { status: 502 }), 'internal', 502],
    ['a failure without a body', () => new Response(null, { status: 503 }), 'internal', 503],
    ['no connection', () => Promise.reject(new TypeError('Load failed')), 'network', 0],
  ];
  it.each(cases)('%s gives its ApiError', async (_name, reply, code, status) => {
    failures.push(reply);
    const error = await postJson('/v1/backup/list', { iid: 'x' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ name: 'ApiError', code, status });
  });

  it('answers a 200 without a body or with junk as null, and the body otherwise', async () => {
    failures.push(() => new Response('', { status: 200 }));
    expect(await postJson('/p', {})).toBeNull();
    failures.push(() => new Response('{not json', { status: 201 }));
    expect(await postJson('/p', {})).toBeNull();
    failures.push(() => Response.json({ deleted: 3 }));
    expect(await postJson('/p', {})).toEqual({ deleted: 3 });
  });

  it('gives up after its time limit with "network"', async () => {
    let aborted = false;
    failures.push(
      () =>
        new Promise<Response>((_resolve, reject) => {
          const signal = (vi.mocked(fetch).mock.calls.at(-1)![1] as RequestInit).signal!;
          signal.addEventListener('abort', () => {
            aborted = true;
            reject(new DOMException('aborted', 'AbortError'));
          });
        }),
    );
    const started = Date.now();
    await expect(postJson('/v1/backup/list', {}, 200)).rejects.toMatchObject({ code: 'network', status: 0 });
    expect(aborted).toBe(true);
    expect(Date.now() - started).toBeGreaterThanOrEqual(190);
  });

  it('waits 10 s for a list and 30 s for an upload', async () => {
    vi.useFakeTimers();
    const hang = () =>
      new Promise<Response>((_resolve, reject) => {
        const signal = (vi.mocked(fetch).mock.calls.at(-1)![1] as RequestInit).signal!;
        signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    const settled = (p: Promise<unknown>) => {
      const state = { done: false, error: undefined as unknown };
      p.catch((e: unknown) => (state.error = e)).finally(() => (state.done = true));
      return state;
    };
    await installationId();
    failures.push(hang, hang);
    const list = settled(requestList());
    const upload = settled(requestUpload(KEYS_KID, 'CQj5iVMg/MlOgCc09PjSXiGC8ZSScUHNEKJGUJTRbvU=', 'v1.AA.BB', false));
    await vi.advanceTimersByTimeAsync(9_999);
    expect([list.done, upload.done]).toEqual([false, false]);
    await vi.advanceTimersByTimeAsync(1);
    expect(list).toMatchObject({ done: true, error: { code: 'network', status: 0 } });
    await vi.advanceTimersByTimeAsync(19_999);
    expect(upload.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(upload).toMatchObject({ done: true, error: { code: 'network', status: 0 } });
  });

  // A body that the test hands out in chunks, counting what was read and whether it was cancelled.
  function streamedBody(chunk: Uint8Array, chunks: number) {
    const seen = { pulled: 0, cancelled: false };
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (seen.pulled >= chunks * chunk.length) return controller.close();
        seen.pulled += chunk.length;
        controller.enqueue(chunk);
      },
      cancel() {
        seen.cancelled = true;
      },
    });
    return { body, seen };
  }

  it('refuses a reply past the cap as it arrives, and cancels the rest', async () => {
    const MiB = 1024 * 1024;
    // 64 MiB of white space would parse to nothing and answer null if it were read whole.
    const { body, seen } = streamedBody(new Uint8Array(MiB).fill(0x20), 64);
    failures.push(() => new Response(body, { status: 200 }));
    await expect(postJson('/v1/backup/get', {})).rejects.toMatchObject({
      name: 'ApiError',
      code: 'internal',
      status: 200,
    });
    expect(seen.cancelled).toBe(true);
    expect(seen.pulled).toBeLessThanOrEqual(MAX_REPLY_BYTES + 2 * MiB);
    // A declared length past the cap is refused before any of it is read.
    const declared = streamedBody(new Uint8Array(MiB), 64);
    failures.push(() => new Response(declared.body, { status: 404, headers: { 'Content-Length': String(64 * MiB) } }));
    await expect(postJson('/v1/backup/get', {})).rejects.toMatchObject({ code: 'internal', status: 404 });
    expect(declared.seen.pulled).toBeLessThanOrEqual(2 * MiB);
  }, 30_000);

  it('reads the largest copy a full data file makes', async () => {
    // 16 MiB of JSON sealed: about 21.4 MiB of base64 in the reply.
    const data = `v1.AAAAAAAAAAAAAAAA.${'A'.repeat(Math.ceil(((16 * 1024 * 1024 + 16) * 4) / 3))}`;
    failures.push(() => Response.json({ data, kid: KEYS_KID }));
    const reply = (await postJson('/v1/backup/get', {})) as { data: string; kid: string };
    expect([reply.data.length, reply.kid]).toEqual([data.length, KEYS_KID]);
  }, 30_000);

  it('a body that never ends is given up at the time limit with "network"', async () => {
    const seen = { cancelled: false };
    const endless = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('{"backups":['));
      },
      cancel() {
        seen.cancelled = true;
      },
    });
    failures.push(() => new Response(endless, { status: 200 }));
    await expect(postJson('/v1/backup/list', {}, 200)).rejects.toMatchObject({ code: 'network', status: 0 });
    expect(seen.cancelled).toBe(true);
  });

  it('refuses a redirect of its POST', async () => {
    // The fake follows a redirect the way fetch does unless it is told not to.
    failures.push(async () => {
      const init = vi.mocked(fetch).mock.calls.at(-1)![1] as RequestInit;
      if (init.redirect === 'error') throw new TypeError('redirect was not allowed');
      return Response.json({ backups: [], kid: null });
    });
    await expect(postJson('/v1/backup/list', {})).rejects.toMatchObject({ code: 'network', status: 0 });
  });

  it('sends a text/plain POST without credentials or cache, to the API origin', async () => {
    await postJson('/v1/backup/list', { iid: 'x' });
    const [url, init] = vi.mocked(fetch).mock.calls[0] as [string, RequestInit];
    expect(url).toBe('https://127.0.0.1:9/v1/backup/list');
    expect(init).toMatchObject({
      method: 'POST',
      credentials: 'omit',
      cache: 'no-store',
      headers: { 'Content-Type': 'text/plain' },
    });
    expect(init.body).toBe('{"iid":"x"}');
  });

  it('words network and rate failures apart, everything else as a failure', () => {
    expect(apiErrorTextKey(new ApiError('network', 0))).toBe('cloud.api.network');
    expect(apiErrorTextKey(new ApiError('rate_limited', 429))).toBe('cloud.api.rateLimited');
    expect(apiErrorTextKey(new ApiError('internal', 500))).toBe('cloud.failed');
    expect(apiErrorTextKey(new Error('x'))).toBe('cloud.failed');
  });

  it('keeps one installation identifier for good', async () => {
    const first = await installationId();
    expect(first).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(await Promise.all([installationId(), installationId()])).toEqual([first, first]);
    expect(host.local()[INSTALLATION_KEY]).toBe(first);
    await newDevice();
    expect(await installationId()).not.toBe(first);
  });
});

describe('turning on and the uploads', () => {
  it('turns on with a claimed first copy that the code opens, and reads as active', async () => {
    await turnOnCloudBackup(CODE);
    expect(requests.map((r) => r.path)).toEqual(['/v1/backup/list', '/v1/backup/upload']);
    const body = uploads()[0].body;
    expect(Object.keys(body)).toEqual(['iid', 'kid', 'auth', 'data', 'claim']);
    expect(body).toMatchObject({ kid: 'd9b0365b63f081ad', auth: cloudKeysOf(CODE).auth, claim: true });
    const payload = openCopy(body.data as string, cloudKeysOf(CODE).enc) as Record<string, unknown>;
    expect(Object.keys(payload)).toEqual(['format', 'v', 'kid', 'createdAt', 'appVersion', 'accounts', 'held']);
    expect(payload).toMatchObject({
      format: 'velotide-cloud-backup',
      v: 1,
      kid: 'd9b0365b63f081ad',
      appVersion: 'test',
      held: [],
    });
    expect(payload.accounts).toEqual([A, B]);
    expect(await cloudCodeState()).toEqual({ kind: 'ready', code: 'ABCDEFGHJKLMNPQRSTUV', kid: 'd9b0365b63f081ad' });
    expect(host.local()[CLOUD_CODE_KEY]).toEqual({ c: 'ABCDEFGHJKLMNPQRSTUV' });
    expect(await isCloudBackupActive()).toBe(true);
    const state = await readCloudState();
    expect(state).toMatchObject({ kid: 'd9b0365b63f081ad', failedAt: null, rejectedKid: null });
    expect(typeof state.at).toBe('number');
  });

  it('uploads once for two loads without a change, nothing for a reordering, once for an edit', async () => {
    await turnOnCloudBackup(CODE);
    host.local()[ACCOUNTS_KEY] = [A, B, C];
    expect(await autoUploadCloudCopy([A])).toBe('uploaded');
    expect(await autoUploadCloudCopy([A])).toBe('unchanged');
    expect(uploads()).toHaveLength(2);
    expect(uploads()[1].body.claim).toBeUndefined();
    // The same records in another order, with their keys in another order.
    host.local()[ACCOUNTS_KEY] = [C, A, B].map((r) => Object.fromEntries(Object.entries(r).reverse()));
    expect(await autoUploadCloudCopy([A])).toBe('unchanged');
    expect(uploads()).toHaveLength(2);
    host.local()[ACCOUNTS_KEY] = [A, B, { ...C, name: 'renamed' }];
    expect(await autoUploadCloudCopy([A])).toBe('uploaded');
    expect(uploads()).toHaveLength(3);
    expect(await autoUploadCloudCopy([])).toBe('skipped');
  });

  it('after a failed upload waits 15 minutes for changed records, under a fake clock', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const t0 = 1_800_000_000_000;
    vi.setSystemTime(t0);
    await turnOnCloudBackup(CODE);
    host.local()[ACCOUNTS_KEY] = [A, B, C];
    failures.push(() => Promise.reject(new TypeError('offline')));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await autoUploadCloudCopy([A])).toBe('failed');
    expect((await readCloudState()).failedAt).toBe(t0);
    expect(await isCloudBackupActive()).toBe(false);

    vi.setSystemTime(t0 + FAILURE_BACKOFF_MS - 1);
    host.local()[ACCOUNTS_KEY] = [A, B, { ...C, name: 'later' }];
    const before = requests.length;
    expect(await autoUploadCloudCopy([A])).toBe('skipped');
    expect(requests.length).toBe(before);
    // A clock that went back does not hold the upload back.
    expect(await autoUploadCloudCopy([A], t0 - 1)).toBe('uploaded');
    host.local()[ACCOUNTS_KEY] = [A, B, C];
    failures.push(() => Promise.reject(new TypeError('offline')));
    expect(await autoUploadCloudCopy([A])).toBe('failed');
    const failedAt = Date.now();
    // An unchanged list answers "unchanged" before the back-off is looked at.
    host.local()[ACCOUNTS_KEY] = [A, B, { ...C, name: 'later' }];
    expect(await autoUploadCloudCopy([A])).toBe('unchanged');
    host.local()[ACCOUNTS_KEY] = [A, B, C, account('d', 'NBSWY3DP')];
    vi.setSystemTime(failedAt + FAILURE_BACKOFF_MS);
    expect(await autoUploadCloudCopy([A])).toBe('uploaded');
    expect((await readCloudState()).failedAt).toBeNull();
    // A manual upload is never held back.
    failures.push(() => Promise.reject(new TypeError('offline')));
    await expect(backUpNow()).rejects.toMatchObject({ code: 'network' });
    await backUpNow();
  });

  it('an upload refused with backup_off stops using the code but keeps it; a list naming its kid takes it up again', async () => {
    await turnOnCloudBackup(CODE);
    // One wrong answer: the server still keeps the copies of this code.
    failures.push(() => Response.json({ error: 'backup_off' }, { status: 409 }));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.local()[ACCOUNTS_KEY] = [A];
    expect(await autoUploadCloudCopy([A])).toBe('failed');
    expect(host.local()[CLOUD_CODE_KEY]).toEqual({ c: 'ABCDEFGHJKLMNPQRSTUV' });
    expect(await readCloudState()).toEqual({ at: null, mac: null, kid: null, failedAt: null, rejectedKid: KEYS_KID });
    expect(await autoUploadCloudCopy([A])).toBe('skipped');
    expect(await cloudCodeState()).toEqual({ kind: 'none', keptKid: KEYS_KID });
    expect(uploads()).toHaveLength(2);
    await checkCloudCode();
    expect(await cloudCodeState()).toMatchObject({ kind: 'ready', kid: KEYS_KID });
    expect(await autoUploadCloudCopy([A])).toBe('uploaded');
    expect(
      (openCopy(uploads()[2].body.data as string, cloudKeysOf(CODE).enc) as { accounts: unknown[] }).accounts,
    ).toEqual([A]);
  });

  it('a list without a kid stops using the code but keeps it; a failed turn-on with a new code keeps it too', async () => {
    await turnOnCloudBackup(CODE);
    failures.push(() => Response.json({ backups: [], kid: null }));
    await checkCloudCode();
    expect(await cloudCodeState()).toEqual({ kind: 'none', keptKid: KEYS_KID });
    failures.push(
      () => Response.json({ backups: [], kid: null }),
      () => Response.json({ error: 'internal' }, { status: 500 }),
    );
    await expect(turnOnCloudBackup(OTHER_CODE)).rejects.toMatchObject({ code: 'internal' });
    expect(host.local()[CLOUD_CODE_KEY]).toEqual({ c: 'ABCDEFGHJKLMNPQRSTUV' });
    expect(await cloudCodeState()).toEqual({ kind: 'none', keptKid: KEYS_KID });
    // The server lists its copies again: it is taken up again.
    await checkCloudCode();
    expect((await cloudCodeState()).kind).toBe('ready');
  });

  it('a failed first upload leaves no code stored and the old state', async () => {
    failures.push(
      () => Response.json({}, { status: 200 }),
      () => Response.json({ error: 'internal' }, { status: 500 }),
    );
    await expect(turnOnCloudBackup(CODE)).rejects.toMatchObject({ code: 'internal' });
    expect(host.local()[CLOUD_CODE_KEY]).toBeUndefined();
    expect(await readCloudState()).toEqual({ at: null, mac: null, kid: null, failedAt: null, rejectedKid: null });
  });

  it('refuses to turn on while another device holds copies of another code', async () => {
    backend.setMode('shared');
    await turnOnCloudBackup(OTHER_CODE);
    await newDevice({ [ACCOUNTS_KEY]: [C] });
    await expect(turnOnCloudBackup(CODE)).rejects.toBeInstanceOf(WrongBackupCodeError);
    expect(host.local()[CLOUD_CODE_KEY]).toBeUndefined();
    // An upload with claim that meets another kid fails the same way.
    failures.push(() => Response.json({ backups: [], kid: null }));
    await expect(turnOnCloudBackup(CODE)).rejects.toBeInstanceOf(WrongBackupCodeError);
    expect(host.local()[CLOUD_CODE_KEY]).toBeUndefined();
  });

  it('back up now with nothing to back up says so', async () => {
    await turnOnCloudBackup(CODE);
    host.local()[ACCOUNTS_KEY] = [];
    await expect(backUpNow()).rejects.toBeInstanceOf(NothingToBackUpError);
    // Only held records are backed up by hand, not automatically.
    host.local()[ACCOUNTS_KEY] = [{ id: 'h', v: 'otherVault', fp: 'x', enc: 'v1.AA.BB' }];
    expect(await autoUploadCloudCopy([A])).toBe('skipped');
    await backUpNow();
  });
});

describe('the copies', () => {
  it('lists only well-formed entries, newest first', async () => {
    failures.push(() =>
      Response.json({
        kid: 'k1',
        backups: [
          { id: 'old', created_at: 1, bytes: 10, kid: 'k1', this_device: true },
          { id: 'new', created_at: 3, bytes: 'big', kid: 'k1' },
          { id: 7, created_at: 2, kid: 'k1' },
          { id: 'x', created_at: '2', kid: 'k1' },
          { id: 'y', created_at: 2 },
          null,
        ],
      }),
    );
    expect(await listCloudCopies()).toEqual({
      kid: 'k1',
      copies: [
        { id: 'new', createdAt: 3, bytes: 0, kid: 'k1', thisDevice: false },
        { id: 'old', createdAt: 1, bytes: 10, kid: 'k1', thisDevice: true },
      ],
    });
    failures.push(() => Response.json({ kid: 'k1' }));
    await expect(listCloudCopies()).rejects.toMatchObject({ code: 'internal', status: 200 });
  });

  it('a new installation reaches the copies only with its owner proof, and then for good', async () => {
    await turnOnCloudBackup(CODE);
    const first = await installationId();
    await newDevice();
    expect(await listCloudCopies()).toEqual({ copies: [], kid: null });
    // A proof made for another installation links nothing.
    const theirs = await ownerProofForCode(CODE);
    await newDevice();
    const stolen = await listCloudCopies(theirs).catch((e: unknown) => e);
    expect(stolen).toMatchObject({ code: 'backup_wrong_code' });
    const mine = await ownerProofForCode(CODE);
    const found = await listCloudCopies(mine);
    expect(found.kid).toBe('d9b0365b63f081ad');
    expect(found.copies).toHaveLength(1);
    expect(found.copies[0].thisDevice).toBe(false);
    expect(requests.at(-1)!.body).toEqual({ iid: await installationId(), ownerProof: mine });
    expect(JSON.stringify(requests)).not.toContain('ABCDE');
    // Later requests carry no proof.
    expect((await listCloudCopies()).kid).toBe('d9b0365b63f081ad');
    expect(backend.ownerOf(await installationId())).toBe(backend.ownerOf(first));
    // Restoring with the typed code brings the accounts in.
    host.data.local[ACCOUNTS_KEY] = [C];
    const result = await restoreCloudCopy(found.copies[0].id, { typed: 'abcde fghjk lmnpq rstuv' });
    expect(result).toEqual({ added: 2, skipped: 0, unreadable: 0 });
    expect((await listAccounts()).map((a) => a.secret).sort()).toEqual([A, B, C].map((a) => a.secret).sort());
  });

  it('using an existing code restores the newest copy and uploads what the copy lacks', async () => {
    await turnOnCloudBackup(CODE);
    host.local()[ACCOUNTS_KEY] = [A, B, C];
    await backUpNow();
    const deviceA = host.data;
    await newDevice({ [ACCOUNTS_KEY]: [account('d', 'NBSWY3DP')] });
    const result = await useExistingCloudCode('abcdefghjklmnpqrstuv', await ownerProofForCode(CODE));
    expect(result).toEqual({ added: 3, skipped: 0, unreadable: 0 });
    expect(await listAccounts()).toHaveLength(4);
    // The newest copy lacked this device's own account: a copy from here went up at once.
    const last = uploads().at(-1)!;
    expect(last.body.claim).toBeUndefined();
    expect(
      (openCopy(last.body.data as string, cloudKeysOf(CODE).enc) as { accounts: unknown[] }).accounts,
    ).toHaveLength(4);
    expect((await readCloudState()).at).not.toBeNull();
    // Back on the first device nothing is missing from the newest copy: no upload, "no copy yet".
    await asDevice(deviceA);
    const before = uploads().length;
    delete host.local()[CLOUD_CODE_KEY];
    host.local()[ACCOUNTS_KEY] = [A];
    expect(await useExistingCloudCode(CODE)).toEqual({ added: 3, skipped: 1, unreadable: 0 });
    expect(uploads().length).toBe(before);
    const state = await readCloudState();
    expect(state).toMatchObject({ at: null, kid: 'd9b0365b63f081ad', failedAt: null });
    expect(await autoUploadCloudCopy([A])).toBe('unchanged');
  });

  it('another code is refused for using existing copies', async () => {
    await turnOnCloudBackup(CODE);
    delete host.local()[CLOUD_CODE_KEY];
    await expect(useExistingCloudCode(OTHER_CODE)).rejects.toBeInstanceOf(WrongBackupCodeError);
    expect(host.local()[CLOUD_CODE_KEY]).toBeUndefined();
  });

  it('a copy whose payload names another kid, or that does not open, is damaged and changes nothing', async () => {
    const keys = cloudKeysOf(CODE);
    const copies = [
      {
        id: 'wrongKid',
        data: sealCopy({ format: 'velotide-cloud-backup', v: 1, kid: 'ffffffffffffffff', accounts: [C] }, keys.enc),
      },
      {
        id: 'otherKey',
        data: sealCopy(
          { format: 'velotide-cloud-backup', v: 1, kid: keys.kid, accounts: [C] },
          cloudKeysOf(OTHER_CODE).enc,
        ),
      },
      { id: 'noAccounts', data: sealCopy({ format: 'velotide-cloud-backup', v: 1, kid: keys.kid }, keys.enc) },
    ];
    backend.seed({ kid: keys.kid, auth: keys.auth, copies, installations: [await installationId()] });
    const before = structuredClone(stored());
    for (const { id } of copies)
      await expect(restoreCloudCopy(id, { typed: CODE })).rejects.toBeInstanceOf(DamagedCloudBackupError);
    expect(stored()).toEqual(before);
    failures.push(() => Response.json({ data: copies[0].data, kid: 'ffffffffffffffff' }));
    await expect(restoreCloudCopy('x', { typed: CODE })).rejects.toBeInstanceOf(WrongBackupCodeError);
    failures.push(() => new Response('', { status: 200 }));
    await expect(restoreCloudCopy('x', { typed: CODE })).rejects.toBeInstanceOf(DamagedCloudBackupError);
    await expect(restoreCloudCopy('x')).rejects.toBeInstanceOf(WrongBackupCodeError);
  });

  it('turning off deletes every copy; the other device learns it and forgets its code', async () => {
    backend.setMode('shared');
    await turnOnCloudBackup(CODE);
    const deviceA = host.data;
    await newDevice({ [ACCOUNTS_KEY]: [C] });
    await useExistingCloudCode(CODE);
    expect((await cloudCodeState()).kind).toBe('ready');
    await asDevice(deviceA);
    expect(await turnOffCloudBackup()).toBe(2);
    expect(host.local()[CLOUD_CODE_KEY]).toBeUndefined();
    expect((await readCloudState()).rejectedKid).toBe('d9b0365b63f081ad');
    expect(await listCloudCopies()).toEqual({ copies: [], kid: null });
  });

  it('the other device stops using its code when cloud backup was turned off elsewhere, and takes it up when it is on again', async () => {
    backend.setMode('shared');
    await turnOnCloudBackup(CODE);
    const deviceA = host.data;
    const deviceB = await newDevice({ [ACCOUNTS_KEY]: [C] });
    await useExistingCloudCode(CODE);
    await asDevice(deviceA);
    await turnOffCloudBackup();
    await asDevice(deviceB);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    // Its next upload is refused and it stops using the code; or the check finds no kid.
    await checkCloudCode();
    expect(await cloudCodeState()).toEqual({ kind: 'none', keptKid: KEYS_KID });
    expect(deviceB.local[CLOUD_CODE_KEY]).toEqual({ c: 'ABCDEFGHJKLMNPQRSTUV' });
    expect(await autoUploadCloudCopy([C])).toBe('skipped');
    await checkCloudCode();
    expect((await cloudCodeState()).kind).toBe('none');
    // Turned on again with the same code: the kept code is this device's again.
    await asDevice(deviceA);
    await turnOnCloudBackup(CODE);
    await asDevice(deviceB);
    await checkCloudCode();
    expect(await cloudCodeState()).toMatchObject({ kind: 'ready', kid: KEYS_KID });
    expect(await autoUploadCloudCopy([C])).toBe('uploaded');
  });

  it('starting over deletes the copies of a lost code and forgets it', async () => {
    await turnOnCloudBackup(CODE);
    await backUpNow();
    host.local()[CLOUD_CODE_KEY] = { w: 'v1.unreadable.x', v: 'gone' };
    expect((await cloudCodeState()).kind).toBe('unreadable');
    expect(await startCloudBackupOver()).toBe(2);
    expect(host.local()[CLOUD_CODE_KEY]).toBeUndefined();
    expect(await listCloudCopies()).toEqual({ copies: [], kid: null });
    await turnOnCloudBackup(OTHER_CODE);
    expect((await listCloudCopies()).kid).toBe(cloudKeysOf(OTHER_CODE).kid);
  });

  it('offers the same pending code until it is cleared', async () => {
    const first = await pendingCloudCode();
    expect(first).toMatch(/^[A-Z2-9]{5}(-[A-Z2-9]{5}){3}$/);
    expect(await pendingCloudCode()).toBe(first);
    await clearPendingCloudCode();
    expect(await pendingCloudCode()).not.toBe(first);
  });
});

describe('with a vault', () => {
  const PASSWORD = 'correct horse 1';

  async function withVault() {
    registerVault();
    await writeSession(null);
    const prepared = await enableVault(PASSWORD);
    await prepared.commit();
  }

  it('stores the code sealed, reads as locked while locked, and refuses uploads then', async () => {
    await withVault();
    await turnOnCloudBackup(CODE);
    const record = host.local()[CLOUD_CODE_KEY] as Record<string, unknown>;
    expect(Object.keys(record).sort()).toEqual(['v', 'w']);
    expect(JSON.stringify(host.data)).not.toContain('ABCDEFGHJKLMNPQRSTUV');
    expect(
      (openCopy(uploads()[0].body.data as string, cloudKeysOf(CODE).enc) as { accounts: unknown[] }).accounts,
    ).toEqual([A, B]);
    await lockVault();
    expect(await cloudCodeState()).toEqual({ kind: 'locked' });
    await expect(backUpNow()).rejects.toBeInstanceOf(VaultLockedError);
    expect(await autoUploadCloudCopy([A])).toBe('skipped');
    await expect(turnOnCloudBackup(CODE)).rejects.toBeInstanceOf(VaultLockedError);
    await unlockWithPassword(PASSWORD);
    expect((await cloudCodeState()).kind).toBe('ready');
  });

  it('a refused code stays sealed, and reads as none rather than locked while the vault is locked', async () => {
    await withVault();
    await turnOnCloudBackup(CODE);
    const sealed = host.local()[CLOUD_CODE_KEY];
    failures.push(() => Response.json({ error: 'backup_wrong_code' }, { status: 409 }));
    await expect(backUpNow()).rejects.toMatchObject({ code: 'backup_wrong_code' });
    expect(host.local()[CLOUD_CODE_KEY]).toEqual(sealed);
    expect(await cloudCodeState()).toEqual({ kind: 'none', keptKid: KEYS_KID });
    await lockVault();
    expect(await cloudCodeState()).toEqual({ kind: 'none' });
    await unlockWithPassword(PASSWORD);
    await checkCloudCode();
    expect(await cloudCodeState()).toMatchObject({ kind: 'ready', kid: KEYS_KID });
  });

  it('seals a plain code found beside an unlocked vault', async () => {
    await withVault();
    host.local()[CLOUD_CODE_KEY] = { c: CODE };
    expect(await cloudCodeState()).toMatchObject({ kind: 'ready', kid: 'd9b0365b63f081ad' });
    expect(Object.keys(host.local()[CLOUD_CODE_KEY] as object).sort()).toEqual(['v', 'w']);
    // A code sealed under another vault cannot be read here.
    host.local()[CLOUD_CODE_KEY] = { ...(host.local()[CLOUD_CODE_KEY] as object), v: 'another' };
    expect(await cloudCodeState()).toEqual({ kind: 'unreadable' });
  });
});
