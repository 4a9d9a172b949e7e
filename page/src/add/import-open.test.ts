import { readFileSync } from 'node:fs';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { PASSWORDS } from '../test-support/fixtures/import/make-fixtures.mjs';
import { setKdfWorkers } from '../import/kdf';
import { feedbackState, resetFeedback } from '../ui/feedback';
import { buildEncryptedExport } from '../backup/files';
import { importChosenFile, openPasteLinks } from './import-open';

const decoding = vi.hoisted(() => ({ decode: null as null | ((source: Blob | string) => Promise<string | null>) }));
vi.mock('../scan/decode', () => ({
  decodeQrImage: (source: Blob | string) =>
    decoding.decode
      ? decoding.decode(source)
      : Promise.reject(new DOMException('The source image could not be decoded.', 'InvalidStateError')),
}));
const setQrDecoder = (decode: typeof decoding.decode) => void (decoding.decode = decode);

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
const fixture = (name: string) =>
  new File([readFileSync(`${__dirname}/../test-support/fixtures/import/${name}`)], name);

let host: FakeHost;
const stored = () => (host.local()[ACCOUNTS_KEY] as AccountRecord[]) ?? [];
const toasts = () => feedbackState().toasts.map((t) => [t.kind, t.message]);
// Answers the dialog that is open (or the next one) with a text, or cancels it.
const answer = (value: string | null) => {
  const d = feedbackState().dialog!;
  d.resolve(value);
  return d;
};
async function whenDialog() {
  await vi.waitFor(() => expect(feedbackState().dialog).not.toBeNull(), { timeout: 10_000, interval: 5 });
  return feedbackState().dialog!;
}

beforeAll(() => setKdfWorkers(false));
beforeEach(async () => {
  setLocalStore(chromeLocalStore);
  host = await installFakeHost({ [ACCOUNTS_KEY]: [account('a', A, { name: 'mine' })], [ACCOUNTS_REV_KEY]: 1 });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  resetFeedback();
  setQrDecoder(null);
  vi.restoreAllMocks();
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('importing a chosen file', () => {
  it('asks for the password naming the app, then reports the accounts added', async () => {
    const done = importChosenFile(fixture('2fas-v4-encrypted.2fas'));
    const dialog = await whenDialog();
    expect(dialog).toMatchObject({
      kind: 'prompt',
      title: 'This backup is password protected',
      body: 'Enter the password you set for this backup in 2FAS. It is only used to open the file here and is not saved.',
      password: true,
      confirmLabel: 'OK',
      cancelLabel: 'Cancel',
    });
    answer(PASSWORDS.twofas);
    expect(await done).toBe(true);
    // The first service is the account already listed.
    expect(stored()).toHaveLength(3);
    expect(toasts()).toEqual([
      [
        'info',
        "2 accounts added. 1 was already in your list. 1 uses a code type or settings this app doesn't support (counter-based, or an unusual algorithm, digit count or period) and was skipped.",
      ],
    ]);
  });

  // Waits for the question that follows `previous`.
  async function nextDialog(previous: { id: number }) {
    await vi.waitFor(() => expect(feedbackState().dialog?.id ?? previous.id).not.toBe(previous.id), {
      timeout: 20_000,
    });
    return feedbackState().dialog!;
  }

  it.each<[string, () => Promise<File>, string]>([
    ['2FAS', async () => fixture('2fas-v4-encrypted.2fas'), PASSWORDS.twofas],
    ['Aegis', async () => fixture('aegis-encrypted.json'), PASSWORDS.aegis],
    ['FreeOTP', async () => fixture('freeotp-backup.xml'), PASSWORDS.freeotp],
    [
      'our own backup',
      async () =>
        new File([await buildEncryptedExport([account('z', B, { name: 'ours' })], 'correct horse ours')], 'b.json'),
      'correct horse ours',
    ],
  ])(
    '%s: a wrong password asks again in place, saying so, and the right one then imports',
    async (_, file, password) => {
      const done = importChosenFile(await file());
      const first = await whenDialog();
      expect(first.error).toBeUndefined();
      answer('nope');
      const again = await nextDialog(first);
      expect(again).toMatchObject({
        kind: 'prompt',
        title: first.title,
        body: first.body,
        password: true,
        error: 'Wrong password for this file',
      });
      expect(stored()).toHaveLength(1);
      expect(toasts()).toEqual([]);
      answer(password);
      expect(await done).toBe(true);
      expect(stored().length).toBeGreaterThan(1);
    },
    30_000,
  );

  it('a wrong password and then Cancel imports nothing and ends quietly', async () => {
    const done = importChosenFile(fixture('2fas-v4-encrypted.2fas'));
    const first = await whenDialog();
    answer('nope');
    await nextDialog(first);
    answer(null);
    expect(await done).toBe(false);
    expect(stored()).toHaveLength(1);
    expect(toasts()).toEqual([]);
  });

  it.each([null, ''])('a cancelled question (%j) ends quietly', async (value) => {
    const done = importChosenFile(fixture('aegis-encrypted.json'));
    await whenDialog();
    answer(value);
    expect(await done).toBe(false);
    expect(toasts()).toEqual([]);
  });

  it.each<[string, string, string]>([
    ['an unknown shape', '{"hello": 1}', "This file isn't a format we can read."],
    [
      'an encrypted Bitwarden export',
      '{"encrypted": true, "encKeyValidation_DO_NOT_EDIT": "x"}',
      'This backup from Bitwarden is encrypted.',
    ],
    [
      'a file with no accounts',
      '{"accounts": [], "version": "1", "exportDate": "x"}',
      'There are no accounts in this file.',
    ],
  ])('%s: the refusal is shown', async (_, text, message) => {
    await importChosenFile(new File([text], 'x.json', { type: 'application/json' }));
    expect(toasts()[0][1]).toContain(message);
  });

  it('a text file of links is read as a link list', async () => {
    const file = new File([`otpauth://totp/S:x?secret=${B}\nnot a link`], 'links.txt', { type: 'text/plain' });
    expect(await importChosenFile(file)).toBe(true);
    expect(toasts()).toEqual([['info', '1 account added. 1 line could not be read: 2.']]);
  });

  it('an image is read for its QR code', async () => {
    setQrDecoder(async () => `otpauth://totp/Site:qr?secret=${B}&issuer=Site`);
    // Its accounts are saved, but a picture is no backup of them.
    expect(await importChosenFile(new File(['png'], 'code.png', { type: 'image/png' }))).toBe('picture');
    expect(stored().map((a) => a.name)).toContain('qr');
    expect(toasts()).toEqual([['success', 'Successfully imported 1 account from QR code!']]);
  });

  it.each<[string, () => Promise<string | null>, string]>([
    ['an image without a code', async () => null, 'No QR code'],
    [
      'an image that cannot be read',
      async () => Promise.reject(new DOMException('bad', 'EncodingError')),
      'That image could not be opened.',
    ],
    ['a code that is no account', async () => 'hello', ''],
  ])('%s', async (_, decode, message) => {
    setQrDecoder(decode);
    expect(await importChosenFile(new File(['png'], 'code.png', { type: 'image/png' }))).toBe(false);
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0][0]).toBe('error');
    expect(toasts()[0][1]).toContain(message);
  });
});

describe('pasting links', () => {
  it('asks with a multi-line field and imports what was pasted', async () => {
    const done = openPasteLinks();
    const dialog = await whenDialog();
    expect(dialog).toMatchObject({
      title: 'Paste otpauth:// links',
      body: 'One link per line. Links exported from another authenticator work as they are.',
      placeholder: 'otpauth://totp/…',
      multiline: true,
      confirmLabel: 'Import',
      cancelLabel: 'Cancel',
    });
    answer(`otpauth://totp/S:x?secret=${B} otpauth://totp/S:y?secret=MFRGGZDFMZTWQ2LK`);
    expect(await done).toBe(true);
    expect(
      stored()
        .map((a) => a.name)
        .sort(),
    ).toEqual(['mine', 'x', 'y']);
  });

  it.each([null, '  \n '])('%j does nothing', async (value) => {
    const done = openPasteLinks();
    await whenDialog();
    answer(value);
    expect(await done).toBe(false);
    expect(toasts()).toEqual([]);
  });
});
