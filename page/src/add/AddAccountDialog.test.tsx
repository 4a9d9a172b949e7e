import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ENGLISH } from '../i18n';
import { AddAccountDialog, type AddAccountDialogProps } from './AddAccountDialog';
import { eventually } from '../test-support/wait';

// The sheet reads pictures through the page's decoder; here it answers what each test sets.
const decoding = vi.hoisted(() => ({ decode: null as null | ((source: Blob | string) => Promise<string | null>) }));
vi.mock('../scan/decode', () => ({
  decodeQrImage: (source: Blob | string) =>
    decoding.decode
      ? decoding.decode(source)
      : Promise.reject(new DOMException('The source image could not be decoded.', 'InvalidStateError')),
}));
const setQrDecoder = (decode: typeof decoding.decode) => void (decoding.decode = decode);

const KEY = 'JBSWY3DPEHPK3PXP';

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  setQrDecoder(null);
  vi.restoreAllMocks();
  delete (globalThis as { chrome?: unknown }).chrome;
});

function open(props: Partial<AddAccountDialogProps> = {}) {
  const onClose = vi.fn();
  const onAdd = vi.fn(async (..._args: unknown[]) => true as unknown);
  act(() =>
    render(<AddAccountDialog onClose={onClose} onAdd={onAdd} language="en" initialTab="manual" {...props} />, host),
  );
  return { onClose, onAdd: (props.onAdd as typeof onAdd | undefined) ?? onAdd };
}

const $ = <T extends Element = HTMLElement>(id: string) => host.querySelector<T>(`[data-testid="${id}"]`);

function type(id: string, text: string) {
  const el = $<HTMLInputElement>(id)!;
  act(() => {
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function choose(id: string, value: string) {
  const el = $<HTMLSelectElement>(id)!;
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

// Submits, then waits for `outcome` (an expect) to hold.
async function submit(outcome: () => unknown) {
  await act(async () => void $('add-submit')!.click());
  await eventually(outcome);
}

const errorKey = () => $('add-error')?.dataset.key ?? null;

describe('the manual tab', () => {
  it('saves under the service when the name is empty, then closes', async () => {
    const { onAdd, onClose } = open({ defaultGroup: 'Work' });
    act(() => $('add-advanced-toggle')!.click());
    type('add-issuer', 'GitHub');
    type('add-secret', 'jbsw y3dp ehpk 3pxp');
    await submit(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(onAdd).toHaveBeenCalledTimes(1);
    expect(onAdd.mock.calls[0]).toHaveLength(1);
    expect(onAdd.mock.calls[0][0]).toMatchObject({ name: 'GitHub', issuer: 'GitHub', secret: KEY, group: 'Work' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['', '', 'addAccount.errorNameRequired', null],
    ['', KEY, 'addAccount.errorNameMissing', 'add-name'],
    ['me', '', 'addAccount.errorSecretMissing', 'add-secret'],
    ['me', '123456', 'addAccount.errorSecretIsCode', 'add-secret'],
    ['me', 'JBSWY3DPEH', 'addAccount.errorSecretShort', 'add-secret'],
    ['me', 'JBSWY3DPEHPK3P01', 'addAccount.errorSecretChars', 'add-secret'],
  ])('name %j and secret %j show %s, marking and focusing the field', async (name, secret, key, field) => {
    const { onAdd, onClose } = open();
    type('add-name', name);
    type('add-secret', secret);
    await submit(() => expect(errorKey()).toBe(key));
    expect($('add-error')!.getAttribute('role')).toBe('alert');
    expect($('add-error')!.textContent).toBe(ENGLISH[key]);
    const marked = [...host.querySelectorAll('[aria-invalid="true"]')].map((el) => (el as HTMLElement).dataset.testid);
    expect(marked).toEqual(field ? [field] : []);
    if (field) expect(document.activeElement).toBe($(field));
    expect(onAdd).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    // Typing in the marked field clears its mark; the form keeps what was typed.
    if (field) {
      type(field, 'x');
      expect(host.querySelectorAll('[aria-invalid="true"]')).toHaveLength(0);
      // And its error, which no longer applies.
      expect($('add-error')).toBeNull();
    }
    expect($<HTMLInputElement>('add-name')!.value).toBe(field === 'add-name' ? 'x' : name);
  });

  it("a short key's error goes when the key is corrected, even by pasting a link over part of it", async () => {
    open();
    type('add-name', 'me');
    type('add-secret', 'JBSWY3DPEH');
    await submit(() => expect(errorKey()).toBe('addAccount.errorSecretShort'));
    type('add-secret', 'JBSWY3DPEHotpauth://totp/x?secret=');
    expect($('add-error')).toBeNull();
  });

  it("a pasted link's refusal goes once the key field is changed again", async () => {
    open();
    type('add-secret', 'otpauth-migration://offline?data=AAAA');
    expect(errorKey()).toBe('addAccount.pastedMigration');
    type('add-secret', '');
    expect($('add-error')).toBeNull();
  });

  it('an error that is not about a field stays while a field is typed in', async () => {
    open();
    await submit(() => expect(errorKey()).toBe('addAccount.errorNameRequired'));
    type('add-secret', 'JBSW');
    expect(errorKey()).toBe('addAccount.errorNameRequired');
  });

  it('refuses period 0', async () => {
    const { onAdd } = open();
    type('add-name', 'me');
    type('add-secret', KEY);
    act(() => $('add-advanced-toggle')!.click());
    type('add-period', '0');
    await submit(() => expect(errorKey()).toBe('addAccount.errorInvalidPeriod'));
    expect(onAdd).not.toHaveBeenCalled();
  });

  it('unfolds the advanced block with 8 digits for a pasted link, and saves what it read', async () => {
    const { onAdd } = open();
    expect($('add-advanced')).toBeNull();
    type('add-secret', `otpauth://totp/Example:alice@example.com?secret=${KEY}&issuer=Example&digits=8`);
    expect($('add-advanced')).not.toBeNull();
    expect($<HTMLSelectElement>('add-digits')!.value).toBe('8');
    expect($<HTMLInputElement>('add-name')!.value).toBe('alice@example.com');
    expect($<HTMLInputElement>('add-issuer')!.value).toBe('Example');
    expect($<HTMLInputElement>('add-secret')!.value).toBe(KEY);
    await submit(() => expect(onAdd).toHaveBeenCalledTimes(1));
    expect(onAdd.mock.calls[0][0]).toMatchObject({
      name: 'alice@example.com',
      issuer: 'Example',
      digits: 8,
      period: 30,
      algorithm: 'SHA1',
    });
  });

  it('offers a digit count read from a link that is neither 6 nor 8', () => {
    open();
    type('add-secret', `otpauth://totp/a?secret=${KEY}&digits=7`);
    const options = [...$<HTMLSelectElement>('add-digits')!.options].map((o) => o.value);
    expect(options).toEqual(['6', '7', '8']);
  });

  it('a pasted Steam link switches to Steam and hides the TOTP settings', () => {
    open();
    type('add-secret', `otpauth://steam/Steam:gamer?secret=${KEY}`);
    expect($<HTMLSelectElement>('add-type')!.value).toBe('steam');
    expect($('add-digits')).toBeNull();
  });

  it.each([
    ['a migration link', 'otpauth-migration://offline?data=AAAA', 'addAccount.pastedMigration'],
    ['a counter-based link', `otpauth://hotp/a?secret=${KEY}`, 'addAccount.errorHotp'],
  ])('%s fills nothing and says why', (_what, text, key) => {
    open();
    type('add-secret', text);
    expect(errorKey()).toBe(key);
    expect($<HTMLInputElement>('add-name')!.value).toBe('');
    expect($<HTMLInputElement>('add-secret')!.value).toBe(text);
  });

  it('saves a Steam secret typed in base64 as base32', async () => {
    const { onAdd } = open();
    type('add-name', 'gamer');
    const raw = Buffer.from(Uint8Array.from({ length: 20 }, (_, i) => i * 11));
    type('add-secret', raw.toString('base64'));
    act(() => $('add-advanced-toggle')!.click());
    choose('add-type', 'steam');
    await submit(() => expect(onAdd).toHaveBeenCalledTimes(1));
    const record = onAdd.mock.calls[0][0] as { secret: string; type: string; digits: number };
    expect(record.secret).toMatch(/^[A-Z2-7]{32}$/);
    expect([record.type, record.digits]).toEqual(['steam', 5]);
  });

  it('stays open without an error when onAdd answers false', async () => {
    const onAdd = vi.fn(async () => false);
    const { onClose } = open({ onAdd });
    type('add-name', 'me');
    type('add-secret', KEY);
    // Saved, and the button free again: the answer has been dealt with.
    await submit(() => {
      expect(onAdd).toHaveBeenCalledTimes(1);
      expect($<HTMLButtonElement>('add-submit')!.disabled).toBe(false);
    });
    expect(onClose).not.toHaveBeenCalled();
    expect(errorKey()).toBeNull();
  });

  it('shows a thrown failure and keeps what was typed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onClose } = open({ onAdd: vi.fn(async () => Promise.reject(new Error('nope'))) });
    type('add-name', 'me');
    type('add-secret', KEY);
    await submit(() => expect(errorKey()).toBe('addAccount.errorSaveFailed'));
    expect(onClose).not.toHaveBeenCalled();
    expect($<HTMLInputElement>('add-secret')!.value).toBe(KEY);
  });

  it('ignores a second submit while a save runs', async () => {
    let finish: (v: unknown) => void = () => {};
    const onAdd = vi.fn(() => new Promise((r) => (finish = r)));
    const { onClose } = open({ onAdd });
    type('add-name', 'me');
    type('add-secret', KEY);
    await submit(() => expect($<HTMLButtonElement>('add-submit')!.disabled).toBe(true));
    act(
      () =>
        void $<HTMLFormElement>('add-manual-panel')!.dispatchEvent(
          new Event('submit', { bubbles: true, cancelable: true }),
        ),
    );
    expect(onAdd).toHaveBeenCalledTimes(1);
    await act(async () => finish(true));
    await eventually(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(onAdd).toHaveBeenCalledTimes(1);
  });

  it('folds the tips open with the example key', () => {
    open();
    expect($('add-tips')).toBeNull();
    expect($('add-tips-toggle')!.textContent).toBe('Where to find the secret key');
    act(() => $('add-tips-toggle')!.click());
    expect($('add-tips')!.textContent).toContain('KQ4TNW7RLZ2HXG5V');
  });

  it('goes back with Escape', () => {
    const { onClose } = open();
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('the footer', () => {
  it('is offered only when both import actions are given', () => {
    open();
    expect($('add-footer')).toBeNull();
    act(() => render(null, host));
    const onImport = vi.fn();
    const onPasteLinks = vi.fn();
    open({ onImport, onPasteLinks });
    const buttons = $('add-footer')!.querySelectorAll('button');
    expect($('add-footer')!.textContent).toBe('Moving from another app? Import a file · Paste links');
    act(() => (buttons[0] as HTMLElement).click());
    act(() => (buttons[1] as HTMLElement).click());
    expect([onImport.mock.calls.length, onPasteLinks.mock.calls.length]).toEqual([1, 1]);
  });
});

describe('the QR tab', () => {
  function installCapture(answer: { png?: string; failure?: string }) {
    const runtime: { lastError?: { message: string }; getURL: (p: string) => string } = {
      getURL: (p) => `app://x/${p}`,
    };
    const create = vi.fn(async () => ({ id: 0 }));
    (globalThis as { chrome?: unknown }).chrome = {
      runtime,
      windows: { getLastFocused: async () => ({ id: 1 }) },
      tabs: {
        create,
        captureVisibleTab: (_w: unknown, _o: unknown, cb: (v: string) => void) => {
          if (answer.failure) runtime.lastError = { message: answer.failure };
          cb(answer.png ?? '');
          runtime.lastError = undefined;
        },
      },
    };
    return { create };
  }

  it('opens on the QR tab by default', () => {
    open({ initialTab: undefined });
    expect($('add-qr-panel')).not.toBeNull();
    expect($('add-tab-qr')!.getAttribute('aria-selected')).toBe('true');
  });

  it('a failed screen capture shows the hint and the two choices; typing the key switches tabs and clears them', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    installCapture({ failure: 'Command capture_screen_png not found' });
    open({ initialTab: 'qr' });
    await act(async () => void $('add-scan-screen')!.click());
    await eventually(() => expect(errorKey()).toBe('addAccount.errorScreenHint'));
    expect($('add-choices')!.textContent).toContain('Where is your QR code?');
    act(() => $('add-choice-type')!.click());
    expect($('add-manual-panel')).not.toBeNull();
    expect(errorKey()).toBeNull();
    act(() => $('add-tab-qr')!.click());
    expect($('add-choices')).toBeNull();
  });

  it('a screen without a QR code says so and offers the choices', async () => {
    installCapture({ png: 'data:image/png;base64,iVBORw0KGgo=' });
    setQrDecoder(async () => null);
    open({ initialTab: 'qr' });
    await act(async () => void $('add-scan-screen')!.click());
    await eventually(() => expect(errorKey()).toBe('addAccount.errorNoQrScreen'));
    expect($('add-choices')).not.toBeNull();
  });

  it('scans the screen once at opening when asked, and saves the code read there', async () => {
    installCapture({ png: 'data:image/png;base64,iVBORw0KGgo=' });
    const decode = vi.fn(async (_b: Blob | string) => `otpauth://totp/Site:me?secret=${KEY}`);
    setQrDecoder(decode);
    const { onAdd, onClose } = open({ initialTab: 'qr', scanScreen: true, defaultGroup: 'Home' });
    await eventually(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(decode).toHaveBeenCalledTimes(1);
    expect((decode.mock.calls[0][0] as File).name).toBe('screenshot.png');
    expect(onAdd.mock.calls[0]).toEqual([
      expect.objectContaining({ name: 'me', issuer: 'Site', group: 'Home' }),
      undefined,
      undefined,
      'qr',
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('the camera choice opens the scanner page', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { create } = installCapture({ failure: 'x' });
    open({ initialTab: 'qr' });
    act(() => $('add-camera')!.click());
    await act(async () => void $('add-scan-screen')!.click());
    await eventually(() => expect($('add-choice-phone')).not.toBeNull());
    act(() => $('add-choice-phone')!.click());
    expect(create.mock.calls).toEqual([[{ url: 'app://x/scan.html' }], [{ url: 'app://x/scan.html' }]]);
  });

  function drop(target: Element, file: File) {
    const event = new Event('drop', { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
    Object.defineProperty(event, 'dataTransfer', { value: { files: [file] } });
    act(() => void target.dispatchEvent(event));
    return event;
  }

  it('refuses a dropped PDF and reads a dropped image', async () => {
    const decode = vi.fn(async () => null);
    setQrDecoder(decode);
    open({ initialTab: 'qr' });
    drop($('add-drop-zone')!, new File(['%PDF'], 'setup.pdf', { type: 'application/pdf' }));
    expect(errorKey()).toBe('addAccount.errorDropImage');
    expect(decode).not.toHaveBeenCalled();
    drop($('add-drop-zone')!, new File([new Uint8Array([1])], 'qr.png', { type: 'image/png' }));
    await eventually(() => expect(errorKey()).toBe('addAccount.errorNoQr'));
    expect(decode).toHaveBeenCalledTimes(1);
  });

  it('reads a picture pasted on the QR tab, and ignores one pasted on the manual tab', async () => {
    const decode = vi.fn(async () => `otpauth://totp/Pasted:me?secret=${KEY}`);
    setQrDecoder(decode);
    const { onAdd } = open({ initialTab: 'manual' });
    const paste = () => {
      const file = new File([new Uint8Array([1])], 'p.png', { type: 'image/png' });
      const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
      Object.defineProperty(event, 'clipboardData', {
        value: { items: [{ type: 'image/png', getAsFile: () => file }] },
      });
      act(() => void $('add-account-dialog')!.dispatchEvent(event));
      return event;
    };
    expect(paste().defaultPrevented).toBe(false);
    expect(decode).not.toHaveBeenCalled();
    act(() => $('add-tab-qr')!.click());
    expect(paste().defaultPrevented).toBe(true);
    // One read, of the second paste: the first would have been read before it.
    await eventually(() => expect(onAdd).toHaveBeenCalledTimes(1));
    expect(decode).toHaveBeenCalledTimes(1);
    expect(onAdd.mock.calls[0]).toEqual([
      expect.objectContaining({ name: 'me', issuer: 'Pasted' }),
      undefined,
      undefined,
      'qr',
    ]);
  });

  it('swallows a file dropped outside the zone', () => {
    open({ initialTab: 'qr' });
    const event = drop($('add-account-dialog')!, new File(['x'], 'a.txt', { type: 'text/plain' }));
    expect(event.defaultPrevented).toBe(true);
    expect(errorKey()).toBeNull();
  });

  it('reads one image at a time', async () => {
    let finish: (v: string | null) => void = () => {};
    const decode = vi.fn(() => new Promise<string | null>((r) => (finish = r)));
    setQrDecoder(decode);
    open({ initialTab: 'qr' });
    const image = () => new File([new Uint8Array([1])], 'qr.png', { type: 'image/png' });
    drop($('add-drop-zone')!, image());
    drop($('add-drop-zone')!, image());
    await eventually(() => expect(decode).toHaveBeenCalledTimes(1));
    await act(async () => finish(null));
    // The first read has ended: a second one waiting behind it would start now.
    await eventually(() => expect(errorKey()).toBe('addAccount.errorNoQr'));
    expect(decode).toHaveBeenCalledTimes(1);
    drop($('add-drop-zone')!, image());
    await eventually(() => expect(decode).toHaveBeenCalledTimes(2));
  });

  it('a chosen file that is no picture says the image could not be opened', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    open({ initialTab: 'qr' });
    const input = $<HTMLInputElement>('add-file-input')!;
    Object.defineProperty(input, 'files', {
      value: [new File([new Uint8Array([1])], 'qr.png', { type: 'image/png' })],
      configurable: true,
    });
    act(() => void input.dispatchEvent(new Event('change', { bubbles: true })));
    await eventually(() => expect(errorKey()).toBe('import.imageUnreadable'));
  });
});
