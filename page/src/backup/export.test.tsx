import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { translator } from '../i18n';
import { feedbackState, resetFeedback } from '../ui/feedback';
import { enableVault } from '../vault/protection';
import { registerVault } from '../vault/register';
import { lockVault, writeSession } from '../vault/session';
import { ExportDialog, ImportExportPanel, exportPasswordError } from './export';
import { REMINDER_KEY } from './reminder';
import { eventually, tick } from '../test-support/wait';

vi.mock('../scan/decode', () => ({
  decodeQrImage: async () => `otpauth://totp/Site:qr?secret=${'GEZDGNBVGY3TQOJQ'}&issuer=Site`,
}));
vi.mock('../vault/crypto', async (original) => ({
  ...(await original<typeof import('../vault/crypto')>()),
  PBKDF2_ITERATIONS: 1000,
}));

const t = translator('en');
const GOOD = 'JBSWY3DPEHPK3PXP';
let host: FakeHost;
let root: HTMLElement;
let saved: Array<{ name: string; text: Promise<string>; type: string }>;

const $ = (id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`)!;
function type(id: string, value: string) {
  const input = $(id) as HTMLInputElement;
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const errorLine = () => root.querySelector('[role="alert"]')?.textContent ?? null;

let onClose: ReturnType<typeof vi.fn<() => void>>;
let onExported: ReturnType<typeof vi.fn<() => void>>;

async function open(accounts: unknown[], extra: Record<string, unknown> = {}) {
  host = await installFakeHost({ [ACCOUNTS_KEY]: accounts, ...extra });
  onClose = vi.fn<() => void>();
  onExported = vi.fn<() => void>();
  act(() => render(<ExportDialog language="en" onClose={onClose} onExported={onExported} />, root));
  await tick();
}

beforeEach(() => {
  resetFeedback();
  root = document.createElement('div');
  document.body.appendChild(root);
  saved = [];
  let blob: Blob | null = null;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
    blob = b as Blob;
    return 'blob:test';
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    saved.push({ name: this.download, text: blob!.text(), type: blob!.type });
  });
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.restoreAllMocks();
});

describe('the export password', () => {
  it.each([
    ['1234567', '7654321', 'vault.setup.tooShort'],
    ['1234567', '1234567', 'vault.setup.tooShort'],
    ['😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀', 'vault.setup.tooShort'],
    ['12345678', '12345679', 'vault.setup.mismatch'],
    ['12345678', '12345678', null],
  ])('%s / %s gives %s', (password, confirm, key) => {
    expect(exportPasswordError(password, confirm)).toBe(key);
  });

  it('shows the error in the dialog, clears it on typing, and exports 8 matching characters', async () => {
    await open([account('a', GOOD), account('b', 'GEZDGNBVGY3TQOJQ')]);
    type('export-password', '1234567');
    type('export-password-confirm', 'different');
    act(() => $('export-encrypted').click());
    expect(errorLine()).toBe(t('vault.setup.tooShort'));
    type('export-password', '12345678');
    expect(errorLine()).toBeNull();
    type('export-password-confirm', '12345678');
    act(() => $('export-encrypted').click());
    await eventually(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(saved).toHaveLength(1);
    expect(saved[0].name).toMatch(/^velotide-backup-\d{4}-\d\d-\d\d\.encrypted\.json$/);
    expect(JSON.parse(await saved[0].text).format).toBe('velotide-encrypted-backup');
    expect(onExported).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(feedbackState().toasts.at(-1)).toMatchObject({ kind: 'success', message: t('export.encryptedDone', 2) });
    expect(host.local()[REMINDER_KEY]).toMatchObject({ accountCountAtLastBackup: 2, snoozedUntil: null });
  });
});

describe('exporting', () => {
  it('fails with export.failed and saves nothing while the vault is locked', async () => {
    host = await installFakeHost({ [ACCOUNTS_KEY]: [account('a', GOOD)] });
    registerVault();
    await writeSession(null);
    await (await enableVault('correct horse 1')).commit();
    await lockVault();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    onClose = vi.fn<() => void>();
    act(() => render(<ExportDialog language="en" onClose={onClose} onExported={() => {}} />, root));
    act(() => $('export-plain').click());
    await eventually(() => expect(errorLine()).toBe(t('export.failed')));
    expect(saved).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    expect(host.local()[REMINDER_KEY]).toBeUndefined();
    expect(($('export-plain') as HTMLButtonElement).disabled).toBe(false);
  });

  it('starts one export for a double click', async () => {
    await open([account('a', GOOD)]);
    act(() => {
      $('export-plain').click();
      $('export-plain').click();
    });
    // The first export is done once the dialog closes; a second would have been saved by then too.
    await eventually(() => expect(onClose).toHaveBeenCalled());
    expect(saved).toHaveLength(1);
    expect(JSON.parse(await saved[0].text)).toMatchObject({ version: '2.0', accountCount: 1 });
  });

  it('asks before leaving out a link that cannot give a code, and counts only the links saved', async () => {
    await open([account('a', GOOD), account('b', '1!1!'), account('c', 'GEZDGNBVGY3TQOJQ')]);
    act(() => $('export-uri').click());
    await vi.waitFor(() => expect(feedbackState().dialog).not.toBeNull(), { timeout: 10_000 });
    const dialog = feedbackState().dialog!;
    expect(dialog.body).toBe(t('export.warningPartial', 2, 3));
    expect(dialog.danger).toBe(true);
    act(() => dialog.resolve(true));
    await eventually(() =>
      expect(feedbackState().toasts.at(-1)).toMatchObject({ kind: 'info', message: t('export.uriSkipped', 2, 1) }),
    );
    expect(saved).toHaveLength(1);
    expect(saved[0].type).toBe('text/plain');
    expect((await saved[0].text).trim().split('\n')).toHaveLength(2);
    expect(feedbackState().toasts.at(-1)).toMatchObject({ kind: 'info', message: t('export.uriSkipped', 2, 1) });
    expect(host.local()[REMINDER_KEY]).toMatchObject({ accountCountAtLastBackup: 2 });
  });

  it('saves nothing when the partial export is called off', async () => {
    await open([account('a', GOOD), account('s', 'GEZDGNBVGY3TQOJQ', { type: 'steam' })]);
    act(() => $('export-cxf').click());
    await vi.waitFor(() => expect(feedbackState().dialog).not.toBeNull(), { timeout: 10_000 });
    act(() => feedbackState().dialog!.resolve(false));
    await tick();
    expect(saved).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('asks twice for CXF with held records and Steam accounts, and counts what CXF carries', async () => {
    await open([
      account('a', GOOD),
      account('s', 'GEZDGNBVGY3TQOJQ', { type: 'steam' }),
      { id: 'h', v: 'other', fp: 'f', enc: 'v1.x.y' },
    ]);
    act(() => $('export-cxf').click());
    await vi.waitFor(() => expect(feedbackState().dialog).not.toBeNull(), { timeout: 10_000 });
    expect(feedbackState().dialog!.body).toBe(t('export.warningPartial', 2, 3));
    // Held records' reason is not known here; the Steam question says why.
    expect(feedbackState().dialog!.note).toBeUndefined();
    act(() => feedbackState().dialog!.resolve(true));
    await vi.waitFor(() => expect(feedbackState().dialog?.body).toBe(t('export.warningPartial', 1, 2)), {
      timeout: 10_000,
    });
    expect(feedbackState().dialog!.note).toBe('1 Steam account is left out — the format has no Steam Guard codes.');
    act(() => feedbackState().dialog!.resolve(true));
    await eventually(() =>
      expect(feedbackState().toasts.at(-1)).toMatchObject({ kind: 'info', message: t('export.cxfSkippedSteam', 1, 1) }),
    );
    expect(saved).toHaveLength(1);
    expect(JSON.parse(await saved[0].text).accounts[0].items).toHaveLength(1);
    expect(feedbackState().toasts.at(-1)).toMatchObject({ kind: 'info', message: t('export.cxfSkippedSteam', 1, 1) });
    expect(host.local()[REMINDER_KEY]).toMatchObject({ accountCountAtLastBackup: 1 });
  });

  it('closes on Escape and on the backdrop', async () => {
    await open([]);
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => $('export-dialog').click());
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('the import panel', () => {
  // Hands a file to the page's one file input, as its chooser would.
  function choose(file: File) {
    const input = document.querySelector<HTMLInputElement>('[data-testid="import-file-input"]')!;
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    input.dispatchEvent(new Event('change'));
  }

  it.each<[string, File, boolean]>([
    ['a file of links', new File([`otpauth://totp/S:x?secret=${GOOD}`], 'links.txt', { type: 'text/plain' }), true],
    ['a QR picture', new File(['png'], 'code.png', { type: 'image/png' }), false],
  ])('after %s, records a backup only when the user holds a file of the accounts', async (_, file, backup) => {
    host = await installFakeHost({ [ACCOUNTS_KEY]: [], desktop_login_offered: true });
    const imported = vi.fn<() => void>();
    act(() =>
      render(<ImportExportPanel language="en" onImportComplete={imported} onExportComplete={() => {}} />, root),
    );
    act(() => $('import-open').click());
    choose(file);
    await vi.waitFor(() => expect(feedbackState().toasts).toHaveLength(1), { timeout: 10_000 });
    await vi.waitFor(() => expect((host.local()[ACCOUNTS_KEY] as unknown[]).length).toBe(1), { timeout: 10_000 });
    // The list is reloaded either way, after any backup was recorded.
    await vi.waitFor(() => expect(imported).toHaveBeenCalled(), { timeout: 10_000 });
    expect(host.local()[REMINDER_KEY] !== undefined).toBe(backup);
  });
});
