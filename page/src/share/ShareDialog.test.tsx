import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { totp } from '../../../tests/e2e/otp.mjs';
import { decodeShareLink } from '../../../tests/share/reference-decoder.mjs';
import type { AccountRecord } from '../main/records';
import { SHARE_KEY_INFO, SHARE_PAGE_URL } from './link';

let failQr = false;
vi.mock('./qr', async (importOriginal) => {
  const real = await importOriginal<typeof import('./qr')>();
  return {
    drawShareQr: (link: string) => {
      if (failQr) throw new Error('no room');
      return real.drawShareQr(link);
    },
  };
});

const { ShareDialog, qrWidth, timeText } = await import('./ShareDialog');

const SECRET = 'JBSWY3DPEHPK3PXP';
const account = (extra: Partial<AccountRecord> = {}): AccountRecord => ({
  id: 'a1',
  issuer: 'GitHub',
  name: 'octocat',
  secret: SECRET,
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1,
  ...extra,
});

let host: HTMLElement;
const writeText = vi.fn<(text: string) => Promise<void>>();
let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  failQr = false;
  writeText.mockReset().mockResolvedValue();
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  vi.useRealTimers();
  consoleError.mockRestore();
});

const q = <T extends Element = HTMLInputElement>(id: string) => host.querySelector<T>(`[data-testid="${id}"]`) as T;
const type = (id: string, value: string) =>
  act(() => {
    const el = q(id);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
const pick = (seconds: number) => act(() => q(`share-duration-${seconds}`).querySelector('input')!.click());
const open = (a: AccountRecord = account()) => {
  const onClose = vi.fn();
  act(() => render(<ShareDialog account={a} language="en" onClose={onClose} />, host));
  return onClose;
};
const create = async () => {
  await act(async () => q<HTMLButtonElement>('share-create').click());
  await vi.waitFor(() => expect(q<HTMLButtonElement>('share-create')?.disabled).not.toBe(true), { timeout: 20_000 });
  await act(async () => {});
};

describe('the form', () => {
  it('starts with the account label, one hour, no password, and fields that no one fills in', () => {
    open();
    expect(q('share-label').value).toBe('GitHub: octocat');
    expect(q('share-intro').textContent).toBe(
      'A link that shows live codes for this account for 1 hour. Your secret key is not in it — only the codes for that time, and nothing after.',
    );
    expect(q('share-duration-3600').querySelector('input')!.checked).toBe(true);
    expect([300, 900, 1800, 3600].map((s) => q(`share-duration-${s}`).textContent)).toEqual([
      '5 min',
      '15 min',
      '30 min',
      '1 hour',
    ]);
    for (const id of ['share-label', 'share-password']) {
      expect([q(id).getAttribute('autocomplete'), q(id).getAttribute('data-lpignore')]).toEqual(['off', 'true']);
    }
    expect(q('share-password').type).toBe('password');
    expect(host.querySelector('label[for="share-password"]')!.textContent).toBe('Password (optional)');
    expect(q('share-create').textContent).toBe('Create link');
  });

  it('the chosen duration shows in the intro', () => {
    open();
    pick(900);
    expect(q('share-intro').textContent).toContain('for 15 min.');
    expect(q('share-duration-900').querySelector('input')!.checked).toBe(true);
  });

  it('cuts the label at 64 bytes, at first and at every edit', () => {
    open(account({ issuer: '€'.repeat(30), name: '' }));
    expect(q('share-label').value).toBe('€'.repeat(21));
    type('share-label', 'x'.repeat(70));
    expect(q('share-label').value).toBe('x'.repeat(64));
    type('share-label', `${'x'.repeat(63)}😀`);
    expect(q('share-label').value).toBe('x'.repeat(63));
  });

  it('shows and hides the password', () => {
    open();
    const eye = q<HTMLButtonElement>('share-show-password');
    expect(eye.getAttribute('aria-label')).toBe('Show password');
    act(() => eye.click());
    expect([q('share-password').type, eye.getAttribute('aria-pressed')]).toEqual(['text', 'true']);
  });

  it('a password under 8 characters stops with a message', async () => {
    open();
    type('share-password', 'short');
    await act(async () => q<HTMLButtonElement>('share-create').click());
    expect(q('share-error').textContent).toBe('Use at least 8 characters');
    expect(q('share-result')).toBeNull();
  });

  it('a 10-second account is refused naming 10 and 15, and the form stays', async () => {
    open(account({ period: 10 }));
    await create();
    expect(q('share-error').textContent).toBe(
      "This account's code changes every 10 seconds — too often to fit into a link. Links work for codes that last at least 15 seconds.",
    );
    expect(consoleError).toHaveBeenCalledWith(
      'Could not build a share link',
      expect.objectContaining({ reason: 'period' }),
    );
    expect(q('share-form')).not.toBeNull();
  });

  it('a secret that gives no code says so', async () => {
    open(account({ secret: '!!' }));
    await create();
    expect(q('share-error').textContent).toBe(
      'This account cannot be shared — its secret key does not produce a code.',
    );
  });

  it('reads "Creating…" and is disabled while it works', async () => {
    open();
    type('share-password', 'long enough');
    act(() => q<HTMLButtonElement>('share-create').click());
    expect([q('share-create').textContent, q<HTMLButtonElement>('share-create').disabled]).toEqual(['Creating…', true]);
    await create();
    expect(q('share-result')).not.toBeNull();
  });
});

describe('the result', () => {
  it('shows the label, the QR code, the link, the end time and the caution; the link reads back as the live codes', async () => {
    const onClose = open();
    type('share-label', '  Team login  ');
    pick(900);
    const before = Date.now();
    await create();
    expect(q('share-result-label').textContent).toBe('Team login');
    const svg = q('share-qr').querySelector('svg')!;
    expect([svg.getAttribute('role'), svg.getAttribute('aria-label'), svg.getAttribute('shape-rendering')]).toEqual([
      'img',
      'Scan it from the screen, or copy the link.',
      'crispEdges',
    ]);
    expect(svg.querySelector('path')!.getAttribute('d')).toMatch(/^(M\d+ \d+h1v1h-1z)+$/);
    const url = q('share-link').value;
    expect(url.startsWith(`${SHARE_PAGE_URL}#`)).toBe(true);
    expect(q('share-link').readOnly).toBe(true);
    const opened = await decodeShareLink(url, { keyInfo: SHARE_KEY_INFO });
    expect([opened.name, opened.count]).toEqual(['Team login', 31]);
    expect(opened.codeAt(before)).toBe(totp(SECRET, Math.floor(before / 1000)));
    const until = (opened.startCounter + opened.count) * 30_000;
    expect(q('share-valid-until').textContent).toBe(`Works until ${timeText('en', until)}`);
    expect(timeText('en', until)).toMatch(/^\d\d:\d\d/);
    expect(q('share-password-reminder')).toBeNull();
    expect(q('share-caution').textContent).toBe(
      'Whoever opens it can sign in to this account until then. When the time is up, the link shows nothing.',
    );
    act(() => q<HTMLButtonElement>('share-done').click());
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('with a password: the reminder, and the link opens with that password', async () => {
    open();
    pick(300);
    type('share-password', 'correct horse');
    await create();
    expect(q('share-password-reminder').textContent).toBe('Send the password separately.');
    const opened = await decodeShareLink(q('share-link').value, { password: 'correct horse' });
    expect(opened.count).toBe(11);
  });

  it('copies the link, shows "Link copied" for 2 seconds, and a failed copy changes nothing', async () => {
    open();
    await create();
    const url = q('share-link').value;
    vi.useFakeTimers();
    await act(async () => q<HTMLButtonElement>('share-copy').click());
    expect(writeText).toHaveBeenCalledWith(url);
    expect(q('share-copy').textContent).toBe('Link copied');
    await act(async () => void vi.advanceTimersByTime(1999));
    expect(q('share-copy').textContent).toBe('Link copied');
    await act(async () => void vi.advanceTimersByTime(1));
    expect(q('share-copy').textContent).toBe('Copy link');
    writeText.mockRejectedValueOnce(new Error('refused'));
    await act(async () => q<HTMLButtonElement>('share-copy').click());
    expect(q('share-copy').textContent).toBe('Copy link');
    expect(consoleError).toHaveBeenCalledWith('Could not copy the link to the clipboard', expect.any(Error));
  });

  it('without a QR code when it cannot be drawn', async () => {
    failQr = true;
    open();
    await create();
    expect(q('share-qr')).toBeNull();
    expect(q('share-link').value.startsWith(SHARE_PAGE_URL)).toBe(true);
    expect(consoleError).toHaveBeenCalledWith('Could not draw a QR code for the share link', expect.any(Error));
  });

  it('an empty label leaves out the heading', async () => {
    open();
    type('share-label', '   ');
    await create();
    expect(q('share-result-label')).toBeNull();
  });
});

describe('the QR square', () => {
  it.each([
    // modules with the margin, pixel ratio → CSS width
    [53, 1, 212],
    [65, 1, 195],
    [101, 1, 202],
    [120, 1, 240],
    [125, 1, 250],
    [157, 1, 314],
    [101, 2, 202],
    [157, 2, 235.5],
    [65, 0, 195],
  ])('%i modules at ratio %d: %d px', (modules, ratio, width) => {
    expect(qrWidth(modules, ratio)).toBe(width);
    // Whole device pixels per module.
    expect(Number.isInteger((width * (ratio || 1)) / modules)).toBe(true);
  });
});
