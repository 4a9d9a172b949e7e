// @vitest-environment-options {"settings":{"fetch":{"disableStrictSSL":true}}}
// The client against the loopback stand-in over HTTPS: what goes over the wire.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { cloudKeysOf, openCopy } from '../../../tests/stand-ins/cloud-keys.mjs';
import {
  createCloudBackend,
  MAX_BODY_BYTES,
  ownerProofOf,
  startCloudServer,
  type CloudServer,
} from '../../../tests/stand-ins/cloud-server.mjs';
import { ACCOUNTS_KEY } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { ApiError, postJson, requestDelete, requestGet, requestList, requestReset, requestUpload } from './api';
import {
  backUpNow,
  listCloudCopies,
  restoreCloudCopy,
  turnOffCloudBackup,
  turnOnCloudBackup,
  startCloudBackupOver,
} from './client';
import { DamagedCloudBackupError } from './errors';

const CODE = 'ABCDE-FGHJK-LMNPQ-RSTUV';
const KEYS = cloudKeysOf(CODE);
const A = account('a', 'JBSWY3DPEHPK3PXP');

let server: CloudServer;
let host: FakeHost;

beforeAll(async () => {
  server = await startCloudServer();
});
afterAll(() => server.close());

beforeEach(async () => {
  server.reset();
  server.setMode('per-install');
  (globalThis as Record<string, unknown>).__velotideTestApiOrigin = server.origin;
  host = await installFakeHost({ [ACCOUNTS_KEY]: [A] });
});

describe('the requests on the wire', () => {
  it('are POSTs of text/plain JSON with the keys in order, no cookies even after one was set, claim only when turning on', async () => {
    server.inject({ setCookie: 'session=abc; Path=/; SameSite=None; Secure', times: 5 });
    await turnOnCloudBackup(CODE);
    await backUpNow();
    const { copies } = await listCloudCopies();
    await restoreCloudCopy(copies[0].id);
    expect(await turnOffCloudBackup()).toBe(2);
    const sent = server.requests();
    expect(sent.map((r) => r.path)).toEqual([
      '/v1/backup/list',
      '/v1/backup/upload',
      '/v1/backup/upload',
      '/v1/backup/list',
      '/v1/backup/get',
      '/v1/backup/delete',
    ]);
    for (const r of sent) {
      expect(r.method).toBe('POST');
      expect(String(r.headers['content-type'])).toMatch(/^text\/plain\b/);
      expect(r.headers.cookie).toBeUndefined();
      expect(r.headers.authorization).toBeUndefined();
    }
    expect(sent.map((r) => Object.keys(r.json as object))).toEqual([
      ['iid'],
      ['iid', 'kid', 'auth', 'data', 'claim'],
      ['iid', 'kid', 'auth', 'data'],
      ['iid'],
      ['iid', 'id', 'auth'],
      ['iid', 'auth'],
    ]);
    const [, first, second] = sent.map((r) => r.json as Record<string, unknown>);
    expect(first.claim).toBe(true);
    expect([first.kid, first.auth]).toEqual([KEYS.kid, KEYS.auth]);
    // The data opens with the key derived from the code apart from the page.
    for (const body of [first, second]) {
      const payload = openCopy(body.data as string, KEYS.enc) as { kid: string; accounts: unknown[] };
      expect(payload.kid).toBe(KEYS.kid);
      expect(payload.accounts).toEqual([A]);
    }
    // Nothing of the code itself went out.
    expect(JSON.stringify(sent.map((r) => r.text))).not.toMatch(/ABCDE|FGHJK|RSTUV/);
  });

  it("maps the stand-in's failures to ApiError codes", async () => {
    server.inject({ path: '/v1/backup/list', status: 500, body: { error: 'teapot' } });
    await expect(listCloudCopies()).rejects.toMatchObject({ name: 'ApiError', code: 'internal', status: 500 });
    server.inject({ path: '/v1/backup/list', status: 429, body: { error: 'rate_limited' } });
    await expect(listCloudCopies()).rejects.toMatchObject({ code: 'rate_limited', status: 429 });
    server.inject({ path: '/v1/backup/list', status: 401, body: { error: 'unknown_install' } });
    await expect(listCloudCopies()).rejects.toMatchObject({ code: 'unknown_install', status: 401 });
    server.inject({ path: '/v1/backup/list', close: true });
    await expect(listCloudCopies()).rejects.toMatchObject({ code: 'network', status: 0 });
    await expect(requestUpload(KEYS.kid, KEYS.auth, 'v1.AAAA.BBBB', false)).rejects.toMatchObject({
      code: 'backup_off',
      status: 409,
    });
    await expect(requestGet('nothing', KEYS.auth)).rejects.toMatchObject({ code: 'backup_not_found', status: 404 });
    await expect(postJson('/v1/backup/list', { iid: 'x', extra: 1 })).rejects.toMatchObject({
      code: 'bad_request',
      status: 400,
    });
  });

  it("answers every request's empty 200 as the request reads it", async () => {
    const empty = () => server.inject({ status: 200, body: '' });
    empty();
    expect(await requestUpload(KEYS.kid, KEYS.auth, 'v1.AAAA.BBBB', true)).toBeNull();
    empty();
    await expect(listCloudCopies()).rejects.toMatchObject({ code: 'internal', status: 200 });
    empty();
    await expect(restoreCloudCopy('x', { typed: CODE })).rejects.toBeInstanceOf(DamagedCloudBackupError);
    empty();
    expect(await requestDelete(KEYS.auth)).toBeNull();
    empty();
    expect(await startCloudBackupOver()).toBe(0);
    empty();
    expect(await requestReset()).toBeNull();
    empty();
    expect(await requestList()).toBeNull();
  });

  it('a list that takes 10.5 s fails as "network"', async () => {
    server.inject({ path: '/v1/backup/list', delay: 10_500 });
    const started = Date.now();
    const error = await listCloudCopies().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ code: 'network', status: 0 });
    expect(Date.now() - started).toBeGreaterThanOrEqual(9_900);
    expect(Date.now() - started).toBeLessThan(10_500);
  }, 20_000);

  it('refuses a body over 8 MiB', async () => {
    const data = `v1.AAAA.${'A'.repeat(MAX_BODY_BYTES)}`;
    await expect(requestUpload(KEYS.kid, KEYS.auth, data, true)).rejects.toMatchObject({
      code: 'bad_request',
      status: 413,
    });
  });
});

describe("the stand-in's own rules", () => {
  const OTHER = cloudKeysOf('ZZZZZ-YYYYY-XXXXX-WWWWW');
  const up = (iid: string, keys: { kid: string; auth: string }, extra: Record<string, unknown> = {}) =>
    JSON.stringify({ iid, kid: keys.kid, auth: keys.auth, data: 'v1.AAAA.BBBB', ...extra });

  it('keeps one kid per owner: claims, refusals and the auth check', () => {
    const backend = createCloudBackend();
    const status = (path: string, text: string) => {
      const { status, body } = backend.answer(path, text);
      return status === 200 ? 200 : `${status} ${(body as { error: string }).error}`;
    };
    expect(status('/v1/backup/upload', up('i1', KEYS))).toBe('409 backup_off');
    expect(status('/v1/backup/upload', up('i1', KEYS, { claim: true }))).toBe(200);
    expect(status('/v1/backup/upload', up('i1', KEYS))).toBe(200);
    expect(status('/v1/backup/upload', up('i1', OTHER, { claim: true }))).toBe('409 backup_wrong_code');
    expect(status('/v1/backup/upload', up('i1', OTHER))).toBe('409 backup_wrong_code');
    expect(status('/v1/backup/upload', up('i1', { kid: KEYS.kid, auth: OTHER.auth }))).toBe('403 backup_wrong_code');
    expect(status('/v1/backup/delete', JSON.stringify({ iid: 'i1', auth: OTHER.auth }))).toBe('403 backup_wrong_code');
    // Another installation is an owner of its own until it proves otherwise.
    expect(backend.answer('/v1/backup/list', JSON.stringify({ iid: 'i2' })).body).toEqual({ backups: [], kid: null });
    const forged = { kid: KEYS.kid, proof: ownerProofOf(KEYS.auth, 'i3') };
    expect(status('/v1/backup/list', JSON.stringify({ iid: 'i2', ownerProof: forged }))).toBe('403 backup_wrong_code');
    const proof = { kid: KEYS.kid, proof: ownerProofOf(KEYS.auth, 'i2') };
    expect(
      (backend.answer('/v1/backup/list', JSON.stringify({ iid: 'i2', ownerProof: proof })).body as { kid: string }).kid,
    ).toBe(KEYS.kid);
    expect((backend.answer('/v1/backup/list', JSON.stringify({ iid: 'i2' })).body as { kid: string }).kid).toBe(
      KEYS.kid,
    );
    expect(backend.answer('/v1/backup/reset', JSON.stringify({ iid: 'i2' })).body).toEqual({ deleted: 2 });
    expect(backend.answer('/v1/backup/list', JSON.stringify({ iid: 'i1' })).body).toEqual({ backups: [], kid: null });
  });

  it.each([
    ['not JSON', '/v1/backup/list', '{'],
    ['an array', '/v1/backup/list', '[]'],
    ['no iid', '/v1/backup/list', '{}'],
    ['an unknown field', '/v1/backup/list', '{"iid":"i","x":1}'],
    ['a short kid', '/v1/backup/upload', up('i', { kid: 'abc', auth: KEYS.auth })],
    ['an auth that is no base64 of 32 bytes', '/v1/backup/upload', up('i', { kid: KEYS.kid, auth: 'short' })],
    ['data that is no sealed payload', '/v1/backup/upload', up('i', KEYS, { data: 'plain text' })],
    ['claim false', '/v1/backup/upload', up('i', KEYS, { claim: false })],
    ['an owner proof of the wrong shape', '/v1/backup/list', '{"iid":"i","ownerProof":"x"}'],
    ['an unknown path', '/v1/backup/other', '{"iid":"i"}'],
  ])('refuses %s as bad_request', (_name, path, text) => {
    expect((createCloudBackend().answer(path, text).body as { error: string }).error).toBe('bad_request');
  });
});
