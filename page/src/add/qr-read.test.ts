import { afterEach, describe, expect, it, vi } from 'vitest';
import { VaultLockedError } from '../accounts/vault-port';
import { captureScreenFile, screenFailureKey } from './capture';
import { migrationLink } from '../test-support/migration-links';
import { readQrImage } from './qr-read';

const decoding = vi.hoisted(() => ({ decode: null as null | ((source: Blob | string) => Promise<string | null>) }));
vi.mock('../scan/decode', () => ({
  decodeQrImage: (source: Blob | string) =>
    decoding.decode
      ? decoding.decode(source)
      : Promise.reject(new DOMException('The source image could not be decoded.', 'InvalidStateError')),
}));
const setQrDecoder = (decode: typeof decoding.decode) => void (decoding.decode = decode);

const KEY = 'JBSWY3DPEHPK3PXP';
const image = new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' });
const decodesTo = (text: string | null) => async () => text;

afterEach(() => {
  vi.restoreAllMocks();
  setQrDecoder(null);
});

describe('reading a QR image', () => {
  it('hands one account to onAdd with the default group and the source "qr", then closes', async () => {
    const onAdd = vi.fn(async () => true);
    const outcome = await readQrImage(image, 'file', {
      defaultGroup: 'Work',
      onAdd,
      decode: decodesTo(`otpauth://totp/GitHub:octo?secret=jbsw%20y3dp%20ehpk%203pxp&digits=8`),
    });
    expect(outcome).toEqual({ close: true });
    const [record, batch, skipped, source] = onAdd.mock.calls[0] as unknown[];
    expect(record).toMatchObject({ name: 'octo', issuer: 'GitHub', secret: KEY, digits: 8, group: 'Work' });
    expect([batch, skipped, source]).toEqual([undefined, undefined, 'qr']);
  });

  it('hands the second of three migration codes to onAdd as a list with its batch and skipped count', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const onAdd = vi.fn(async () => true);
    const link = migrationLink(
      [
        { secret: new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]), name: 'one', issuer: 'A' },
        { secret: new Uint8Array([10, 9, 8, 7, 6, 5, 4, 3, 2, 1]), name: 'two', issuer: 'B' },
        { secret: new Uint8Array([5, 5, 5, 5, 5, 5, 5, 5, 5, 5]), name: 'counter', type: 1 },
      ],
      { size: 3, index: 1 },
    );
    const outcome = await readQrImage(image, 'file', { defaultGroup: '', onAdd, decode: decodesTo(link) });
    expect(outcome).toEqual({ close: true });
    const [records, batch, skipped] = onAdd.mock.calls[0] as unknown as [
      Array<Record<string, unknown>>,
      unknown,
      unknown,
    ];
    expect(records.map((r) => [r.name, r.issuer, 'group' in r])).toEqual([
      ['one', 'A', false],
      ['two', 'B', false],
    ]);
    expect((records[1].createdAt as number) - (records[0].createdAt as number)).toBe(1);
    expect(records[0].id).not.toBe(records[1].id);
    expect(batch).toEqual({ index: 2, total: 3 });
    expect(skipped).toBe(1);
    expect(log).toHaveBeenCalledWith('Successfully added 2 accounts from migration');
  });

  it.each([
    ['no code in a file', 'file', null, { close: false, error: 'addAccount.errorNoQr' }],
    ['no code on the screen', 'screen', null, { close: false, error: 'addAccount.errorNoQrScreen', choices: true }],
    ['a web address', 'file', 'https://example.com', { close: false, error: 'addAccount.errorInvalidQR' }],
    [
      'a damaged otpauth link',
      'file',
      'otpauth://totp/a?secret=0',
      { close: false, error: 'addAccount.errorDamagedQR' },
    ],
    ['a counter-based link', 'file', `otpauth://hotp/a?secret=${KEY}`, { close: false, error: 'addAccount.errorHotp' }],
    [
      'an unsupported period',
      'screen',
      `otpauth://totp/a?secret=${KEY}&period=0`,
      { close: false, error: 'addAccount.errorUnsupportedCode' },
    ],
  ] as const)('%s', async (_what, source, text, outcome) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const onAdd = vi.fn(async () => true);
    expect(await readQrImage(image, source, { defaultGroup: '', onAdd, decode: decodesTo(text) })).toEqual(outcome);
    expect(onAdd).not.toHaveBeenCalled();
  });

  it('never logs the text of a code it could not read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await readQrImage(image, 'file', { defaultGroup: '', onAdd: vi.fn(), decode: decodesTo('secret stuff 12345') });
    expect(warn).toHaveBeenCalledWith('Failed to parse QR code (content withheld)');
    expect(JSON.stringify(warn.mock.calls)).not.toContain('secret stuff');
  });

  it.each([
    ['false keeps the sheet open', async () => false, { close: false }],
    [
      'a locked vault shows the unlock text',
      async () => Promise.reject(new VaultLockedError()),
      { close: false, error: 'restore.locked' },
    ],
    [
      'another failure shows the save failure',
      async () => Promise.reject(new Error('x')),
      { close: false, error: 'addAccount.errorSaveFailed' },
    ],
  ])('onAdd: %s', async (_what, onAdd, outcome) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(
      await readQrImage(image, 'file', {
        defaultGroup: '',
        onAdd,
        decode: decodesTo(`otpauth://totp/a?secret=${KEY}`),
      }),
    ).toEqual(outcome);
    if ('error' in outcome) expect(log.mock.calls[0][0]).toBe('Could not save the scanned account:');
  });

  it.each([
    ['the image decoder', new DOMException('The source image could not be decoded.', 'InvalidStateError')],
    ['the host', new DOMException('The picture could not be read', 'EncodingError')],
  ])('says the file is no readable picture when %s cannot open it', async (_who, failure) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    setQrDecoder(() => Promise.reject(failure));
    expect(await readQrImage(image, 'file', { defaultGroup: '', onAdd: vi.fn() })).toEqual({
      close: false,
      error: 'import.imageUnreadable',
    });
    expect(log.mock.calls[0][0]).toBe('QR scan error:');
  });

  it('keeps the invalid-code text for another failure of the reading', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    setQrDecoder(() => Promise.reject(new Error('broken')));
    expect(await readQrImage(image, 'file', { defaultGroup: '', onAdd: vi.fn() })).toEqual({
      close: false,
      error: 'addAccount.errorInvalidQR',
    });
  });

  it("reads through the page's decoder by default", async () => {
    setQrDecoder(decodesTo(`otpauth://totp/a?secret=${KEY}`));
    const onAdd = vi.fn(async () => true);
    expect(await readQrImage(image, 'file', { defaultGroup: '', onAdd })).toEqual({ close: true });
  });
});

describe('the screen capture', () => {
  it.each([
    ['Command capture_screen_png not found', 'addAccount.errorScreenHint'],
    ['Failed to capture tab', 'addAccount.errorScreenHint'],
    ['Missing activeTab permission', 'addAccount.errorNoAccess'],
    ['Cannot access contents of url; <all_urls> required', 'addAccount.errorNoAccess'],
    ['desktop.ui.screen.permission', 'addAccount.errorNoAccess'],
  ])('%s → %s', (message, key) => expect(screenFailureKey(new Error(message))).toBe(key));

  it('wraps the captured PNG as screenshot.png', async () => {
    const png = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
    const file = await captureScreenFile(async () => `data:image/png;base64,${png.toString('base64')}`);
    expect([file.name, file.type]).toEqual(['screenshot.png', 'image/png']);
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(new Uint8Array(png));
  });
});
