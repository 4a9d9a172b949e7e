import { act } from 'preact/test-utils';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test-support/fake-host';
import { applyTouchIdStrings } from '../../i18n/desktop';
import type { HostEvent } from '../../ipc';
import type { NativeFailure, Rect } from '../../native';
import { feedbackState, resetFeedback } from '../../ui/feedback';
import { randomBytes } from '../crypto';
import { fromBase64, toBase64 } from '../../lib/bytes';
import { registerVault } from '../register';
import { getMasterKey, isUnlocked, lockVault, writeSession } from '../session';
import {
  createVault,
  readPasskey,
  readVaultMeta,
  removePasskey,
  removeVaultMeta,
  stageMasterKey,
  unlockWithPassword,
  verifyPassword,
  writeVaultMeta,
} from '../vault';
import { desktopState, resetDesktopState } from '../../shell/state';
import { eventually } from '../../test-support/wait';

vi.mock('../crypto', async (original) => ({
  ...(await original<typeof import('../crypto')>()),
  PBKDF2_ITERATIONS: 1000,
}));
const suggest = vi.hoisted(() => ({ migrateAppUsage: vi.fn(async () => {}) }));
vi.mock('../../palette/suggest', async (original) => ({
  ...(await original<typeof import('../../palette/suggest')>()),
  migrateAppUsage: suggest.migrateAppUsage,
}));

const key = await import('../slots/device');
const shell = await import('./device-unlock');
const { guarded } = await import('../../shell/guard');
const {
  linkTouchId,
  openTouchIdSecret,
  resealTouchIdKey,
  touchIdCeremony,
  unlockWithTouchId,
  isTouchIdLinked,
  readDeviceStatus,
  NOT_GIVEN_BACK,
  UNREADABLE_SECRET,
  TOUCH_ID_CREDENTIAL_ID,
  DEVICE_KEY_LABEL,
} = key;
const {
  choosePasswordFlow,
  dropUnusableKey,
  hideTouchIdScreen,
  offerTouchIdAfterSetup,
  onVaultMetaChange,
  passkeyCeremony,
  touchIdContainer,
  touchIdScreenShown,
  tryTouchIdUnlock,
  waitForPasswordFieldGone,
} = shell;

// ---- a host with a device key in memory ---------------------------------------------

type Args = Record<string, unknown> | undefined;
interface PendingOpen {
  args: Args;
  answer: (value: string) => void;
  fail: (failure: NativeFailure) => void;
}

const device = {
  sealed: null as string | null,
  status: { secureEnclave: true, biometry: 'touchid' } as Record<string, unknown>,
  statusFails: false,
  // Failures answered by the next opens, in order.
  openFailures: [] as NativeFailure[],
  // What an open gives back instead of the sealed text.
  openReplies: [] as string[],
  // When set, opens wait for the test (or a cancel) to answer them.
  holdOpens: false,
  pending: [] as PendingOpen[],
  createFails: null as NativeFailure | null,
};
let calls: [string, Args][] = [];
const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);

const cancelled: NativeFailure = { code: 'cancelled', message: 'The prompt was dismissed' };

window.__velotide_ipc = {
  invoke: async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    switch (cmd) {
      case 'device_status':
        if (device.statusFails) throw 'unknown command';
        return { ok: true, ...device.status, hasKey: device.sealed !== null };
      case 'device_create':
        if (device.createFails) throw device.createFails;
        device.sealed = String(args?.secret);
        return null;
      case 'device_open': {
        const failure = device.openFailures.shift();
        if (failure) throw failure;
        if (device.holdOpens) {
          return new Promise((resolve, reject) => device.pending.push({ args, answer: resolve, fail: reject }));
        }
        const reply = device.openReplies.shift();
        if (reply !== undefined) return reply;
        if (device.sealed === null) throw { code: 'missing', message: 'No device key on this computer' };
        return device.sealed;
      }
      case 'device_delete':
        device.sealed = null;
        return null;
      case 'device_cancel':
        for (const p of device.pending.splice(0)) p.fail(cancelled);
        return null;
      default:
        return null;
    }
  },
  listen:
    async <T,>(_event: string, _cb: (e: HostEvent<T>) => void) =>
    async () =>
      null,
};

const PASSWORD = 'correct horse 1';
const encode = (value: unknown) => toBase64(new TextEncoder().encode(JSON.stringify(value)));
const sealedSecret = () => JSON.parse(new TextDecoder().decode(fromBase64(device.sealed!)));
const toasts = () => feedbackState().toasts.map((t) => [t.kind, t.message]);
// The in-window unlock holds the page busy until it has dealt with its answer.
const unlockEnded = () => eventually(() => expect(desktopState.busy).toBe(false));
const frames = (n: number) =>
  act(
    () =>
      new Promise<void>((resolve) => {
        const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
  );
const screenEl = (id: string) => touchIdContainer!.querySelector<HTMLElement>(`[data-testid="${id}"]`);

const root = document.createElement('div');
root.id = 'root';

async function storedVault(password = PASSWORD) {
  const made = await createVault(password);
  await writeVaultMeta(made.meta);
  return made;
}

async function linkedVault(password = PASSWORD) {
  const made = await storedVault(password);
  await linkTouchId(made.masterKeyBytes);
  await lockVault();
  calls = [];
  return made;
}

const answered = new Set<number>();
async function answerDialog(value: string | boolean | null) {
  await vi.waitFor(
    () => {
      const open = feedbackState().dialog;
      expect(open !== null && !answered.has(open.id)).toBe(true);
    },
    { timeout: 10_000 },
  );
  const dialog = feedbackState().dialog!;
  answered.add(dialog.id);
  await act(async () => dialog.resolve(value));
}

beforeAll(() => {
  document.body.appendChild(root);
  document.body.appendChild(touchIdContainer!);
});

let host: FakeHost;
beforeEach(async () => {
  host = await installFakeHost();
  applyTouchIdStrings();
  registerVault();
  await writeSession(null);
  Object.assign(device, {
    sealed: null,
    status: { secureEnclave: true, biometry: 'touchid' },
    statusFails: false,
    openFailures: [],
    openReplies: [],
    holdOpens: false,
    pending: [],
    createFails: null,
  });
  calls = [];
  root.innerHTML = '';
  resetDesktopState();
  resetFeedback();
  suggest.migrateAppUsage.mockClear();
});

afterEach(async () => {
  act(() => hideTouchIdScreen());
  const held = device.pending.splice(0);
  for (const p of held) p.fail(cancelled);
  if (held.length > 0) await unlockEnded();
  await lockVault();
});

// ---- the secret ------------------------------------------------------------------------

describe('linking and unlocking', () => {
  it('seals a fresh secret, proves it with the system prompt, then writes the slot that opens the vault', async () => {
    const { masterKeyBytes } = await storedVault();
    await linkTouchId(masterKeyBytes);

    const secret = sealedSecret();
    expect(Object.keys(secret)).toEqual(['v', 'prf']);
    expect(secret.v).toBe(1);
    expect(fromBase64(secret.prf)).toHaveLength(32);
    expect(sent('device_open')).toEqual([
      { reason: 'turn on unlocking your codes with your fingerprint or login password', rect: null },
    ]);
    expect(await readPasskey()).toMatchObject({
      credentialId: TOUCH_ID_CREDENTIAL_ID,
      prfSalt: '',
      label: DEVICE_KEY_LABEL,
    });
    expect(await isTouchIdLinked()).toBe(true);

    await lockVault();
    const rect: Rect = { x: 10, y: 20, width: 80, height: 80 };
    expect(await unlockWithTouchId(rect)).toEqual(secret);
    expect(sent('device_open').at(-1)).toEqual({ reason: 'unlock your codes', rect });
    expect(await getMasterKey()).toEqual(masterKeyBytes);
  });

  it('a second link seals a new secret: the old one no longer opens the slot', async () => {
    const { masterKeyBytes } = await storedVault();
    await linkTouchId(masterKeyBytes);
    const first = device.sealed!;
    await linkTouchId(masterKeyBytes);
    expect(device.sealed).not.toBe(first);
    await lockVault();
    device.openReplies.push(first);
    await expect(unlockWithTouchId(null)).rejects.toMatchObject({ name: 'WrongPasswordError' });
    expect(await isUnlocked()).toBe(false);
  });

  it.each([
    ['the prompt is cancelled', () => device.openFailures.push(cancelled), cancelled],
    [
      'the key gives back another secret',
      () => device.openReplies.push(encode({ v: 1, prf: toBase64(randomBytes(32)) })),
      new Error(NOT_GIVEN_BACK),
    ],
    ['the key gives back something unreadable', () => device.openReplies.push('%%%'), new Error(UNREADABLE_SECRET)],
  ])('when %s, the link fails, deletes the key and writes no slot', async (_what, arrange, failure) => {
    const { masterKeyBytes } = await storedVault();
    arrange();
    await expect(linkTouchId(masterKeyBytes)).rejects.toEqual(failure);
    expect(sent('device_delete')).toHaveLength(1);
    expect(device.sealed).toBeNull();
    expect(await readPasskey()).toBeNull();
  });

  it('a failed seal writes no slot and leaves no key to delete', async () => {
    const { masterKeyBytes } = await storedVault();
    device.createFails = { code: 'unavailable', message: 'No Secret Service on this computer' };
    await expect(linkTouchId(masterKeyBytes)).rejects.toEqual(device.createFails);
    expect(sent('device_open')).toEqual([]);
    expect(await readPasskey()).toBeNull();
  });

  it.each([
    ['not base64', '!!'],
    ['not JSON', toBase64(new TextEncoder().encode('{v:1'))],
    ['not UTF-8', toBase64(Uint8Array.of(0xff, 0xfe, 0x7b))],
    ['another version', encode({ v: 2, prf: 'AAAA' })],
    ['no prf', encode({ v: 1 })],
    ['a prf that is no text', encode({ v: 1, prf: 7 })],
    ['a prf that is not base64', encode({ v: 1, prf: '***' })],
    ['null', encode(null)],
  ])('an opened secret that is %s cannot be read', async (_what, reply) => {
    device.openReplies.push(reply);
    await expect(openTouchIdSecret('unlock your codes', null)).rejects.toThrow(UNREADABLE_SECRET);
  });

  it("keeps the earlier edition's password and nothing else from an opened secret", async () => {
    device.openReplies.push(encode({ v: 1, prf: 'AAAA', password: 'generated', extra: true }));
    expect(await openTouchIdSecret('r', null)).toEqual({ v: 1, prf: 'AAAA', password: 'generated' });
  });

  it('a secret that does not open the slot fails as a wrong password', async () => {
    await linkedVault();
    device.openReplies.push(encode({ v: 1, prf: toBase64(randomBytes(32)) }));
    await expect(unlockWithTouchId(null)).rejects.toMatchObject({
      name: 'WrongPasswordError',
      message: 'Incorrect password',
    });
  });

  it('resealing drops the password and checks what comes back', async () => {
    const prf = toBase64(randomBytes(32));
    await resealTouchIdKey({ v: 1, prf, password: 'generated' });
    expect(sealedSecret()).toEqual({ v: 1, prf });
    expect(sent('device_open')).toEqual([{ reason: 'finish setting your password', rect: null }]);

    device.openReplies.push(encode({ v: 1, prf, password: 'generated' }));
    await expect(resealTouchIdKey({ v: 1, prf })).rejects.toThrow(NOT_GIVEN_BACK);
  });

  it('reads the device status, and a host that cannot answer has no key', async () => {
    device.sealed = 'x';
    expect(await readDeviceStatus()).toEqual({ secureEnclave: true, biometry: 'touchid', hasKey: true });
    device.statusFails = true;
    expect(await readDeviceStatus()).toEqual({ secureEnclave: false, biometry: 'none', hasKey: false });
  });
});

describe('touchIdCeremony', () => {
  it('registers with the key the settings staged after asking for the password', async () => {
    await storedVault();
    await stageMasterKey(PASSWORD);
    expect(await touchIdCeremony('register')).toBeNull();
    expect(await isTouchIdLinked()).toBe(true);
  });

  it('refuses to register without a staged key, or with one older than two minutes', async () => {
    await storedVault();
    await expect(touchIdCeremony('register')).rejects.toThrow(
      'Type your password again to turn on unlocking with your fingerprint or login password.',
    );
    const now = Date.now();
    await stageMasterKey(PASSWORD);
    const spy = vi.spyOn(Date, 'now').mockReturnValue(now + 121_000);
    try {
      await expect(touchIdCeremony('register')).rejects.toThrow(
        'Type your password again to turn on unlocking with your fingerprint or login password.',
      );
    } finally {
      spy.mockRestore();
    }
    expect(sent('device_create')).toEqual([]);
  });

  it('unlocks with the system prompt', async () => {
    await linkedVault();
    await touchIdCeremony('unlock');
    expect(sent('device_open')).toEqual([{ reason: 'unlock your codes', rect: null }]);
    expect(await isUnlocked()).toBe(true);
  });
});

// ---- the shell ---------------------------------------------------------------------------

describe('passkeyCeremony', () => {
  it('with a fingerprint sensor, an unlock shows the in-window screen', async () => {
    await linkedVault();
    await passkeyCeremony('unlock');
    expect(touchIdScreenShown()).toBe(true);
    expect(screenEl('touchid-screen')).not.toBeNull();
  });

  it.each(['other', 'none'])(
    'with biometry "%s", an unlock runs the host prompt and shows no screen',
    async (biometry) => {
      await linkedVault();
      device.status.biometry = biometry;
      await passkeyCeremony('unlock');
      expect(touchIdScreenShown()).toBe(false);
      expect(sent('device_open')).toEqual([{ reason: 'unlock your codes', rect: null }]);
      expect(await isUnlocked()).toBe(true);
      expect(sent('focus_window')).toHaveLength(1);
      expect(sent('log_event')).toContainEqual({ message: 'touch id unlock: done' });
    },
  );

  it('a registration turns it on, says so and brings the window forward', async () => {
    await storedVault();
    await stageMasterKey(PASSWORD);
    await passkeyCeremony('register');
    await vi.waitFor(
      () => expect(toasts()).toEqual([['success', 'Unlocking with your fingerprint or login password is on.']]),
      { timeout: 10_000 },
    );
    expect(await isTouchIdLinked()).toBe(true);
    expect(sent('focus_window')).toHaveLength(1);
    expect(desktopState.busy).toBe(false);
  });

  it('a registration without a staged key says to type the password again', async () => {
    await storedVault();
    await passkeyCeremony('register');
    await vi.waitFor(
      () =>
        expect(toasts()).toEqual([
          ['error', 'Type your password again to turn on unlocking with your fingerprint or login password.'],
        ]),
      { timeout: 10_000 },
    );
  });

  it.each([
    ['cancelled', 'info', 'Cancelled.', true],
    [
      'lockout',
      'error',
      'Too many fingers did not match. Unlock with your computer’s login password, then the fingerprint works again.',
      true,
    ],
    [
      'invalid_key',
      'error',
      'The key that lets your fingerprint or login password open these codes is not on this computer. Unlock with your password, then turn it on again in Settings.',
      false,
    ],
    [
      'missing',
      'error',
      'The key that lets your fingerprint or login password open these codes is not on this computer. Unlock with your password, then turn it on again in Settings.',
      false,
    ],
    ['unavailable', 'error', 'No Secret Service on this computer', true],
    ['failed', 'error', 'authentication failed', true],
  ])('a host prompt failing with "%s" shows %s "%s"', async (code, kind, text, keyKept) => {
    await linkedVault();
    device.status.biometry = 'none';
    const message =
      code === 'unavailable'
        ? 'No Secret Service on this computer'
        : code === 'failed'
          ? 'authentication failed'
          : 'from the host';
    device.openFailures.push({ code, message });
    await passkeyCeremony('unlock');
    expect(toasts()).toEqual([[kind, text]]);
    expect(device.sealed !== null).toBe(keyKept);
    expect(await isUnlocked()).toBe(false);
    // The slot stays until the user turns it off or on again.
    expect(await isTouchIdLinked()).toBe(true);
  });
});

describe('tryTouchIdUnlock', () => {
  it('shows the screen when a linked key could open the locked vault', async () => {
    await linkedVault();
    await tryTouchIdUnlock();
    expect(touchIdScreenShown()).toBe(true);
  });

  it.each([
    ['the shell is busy', async () => void (desktopState.busy = true)],
    ['the screen is already shown', async () => shell.showTouchIdScreen()],
    ['there is no vault', async () => removeVaultMeta()],
    ['the vault is unlocked', async () => void (await unlockWithPassword(PASSWORD))],
    ['Touch ID is not linked', async () => removePasskey()],
    ['the host has no key', async () => void (device.sealed = null)],
    ['the host cannot tell', async () => void (device.statusFails = true)],
  ])('does nothing when %s', async (_what, arrange) => {
    await linkedVault();
    await arrange();
    const wasShown = touchIdScreenShown();
    calls = [];
    await tryTouchIdUnlock();
    expect(touchIdScreenShown()).toBe(wasShown);
    expect(sent('device_open')).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it('without a sensor it starts the host prompt but returns before the user answers', async () => {
    await linkedVault();
    device.status.biometry = 'none';
    device.holdOpens = true;
    await tryTouchIdUnlock();
    expect(sent('device_open')).toEqual([{ reason: 'unlock your codes', rect: null }]);
    expect(desktopState.busy).toBe(true);
    // A second showing while the prompt is open starts nothing more.
    await tryTouchIdUnlock();
    expect(sent('device_open')).toHaveLength(1);
    device.pending.shift()!.answer(device.sealed!);
    await vi.waitFor(() => expect(desktopState.busy).toBe(false), { timeout: 10_000 });
    expect(await isUnlocked()).toBe(true);
  });
});

describe('the in-window screen', () => {
  it('sends the glyph box with the unlock, and once unlocked waits for the password field to go before it leaves', async () => {
    await linkedVault();
    const field = document.createElement('input');
    field.type = 'password';
    root.appendChild(field);
    shell.showTouchIdScreen();
    await frames(2);
    await vi.waitFor(() => expect(sent('device_open')).toHaveLength(1), { timeout: 10_000 });
    const glyph = screenEl('touchid-glyph')!;
    expect(glyph.style.width).toBe('80px');
    expect(glyph.style.height).toBe('80px');
    const r = glyph.getBoundingClientRect();
    expect(sent('device_open')[0]).toEqual({
      reason: 'unlock your codes',
      rect: { x: r.left, y: r.top, width: r.width, height: r.height },
    });
    await vi.waitFor(async () => expect(await isUnlocked()).toBe(true), { timeout: 10_000 });
    expect(desktopState.busy).toBe(true);
    // The unlocked main screen replaces the unlock screen underneath.
    field.remove();
    await vi.waitFor(() => expect(touchIdScreenShown()).toBe(false), { timeout: 10_000 });
    expect(touchIdContainer!.childElementCount).toBe(0);
    await vi.waitFor(() => expect(sent('focus_window')).toHaveLength(1), { timeout: 10_000 });
    expect(sent('log_event')).toContainEqual({ message: 'touch id unlock (in window): done' });
    await vi.waitFor(() => expect(desktopState.busy).toBe(false), { timeout: 10_000 });
  });

  it('shows a failure on the screen, and Try again starts a new attempt', async () => {
    await linkedVault();
    device.openFailures.push({ code: 'lockout', message: 'too many attempts' });
    shell.showTouchIdScreen();
    await vi.waitFor(
      () =>
        expect(screenEl('touchid-error')?.textContent).toBe(
          'Too many fingers did not match. Unlock with your computer’s login password, then the fingerprint works again.',
        ),
      { timeout: 10_000 },
    );
    expect(sent('log_event')).toContainEqual({
      message: 'touch id unlock (in window) failed: lockout too many attempts',
    });
    expect(toasts()).toEqual([]);
    expect(desktopState.busy).toBe(false);
    act(() => screenEl('touchid-retry')!.click());
    expect(screenEl('touchid-error')).toBeNull();
    await vi.waitFor(() => expect(touchIdScreenShown()).toBe(false), { timeout: 10_000 });
    expect(sent('device_open')).toHaveLength(2);
    expect(await isUnlocked()).toBe(true);
  });

  it.each(['invalid_key', 'missing'])('a key failing with "%s" is deleted and the screen says so', async (code) => {
    await linkedVault();
    device.openFailures.push({ code, message: 'gone' });
    shell.showTouchIdScreen();
    await vi.waitFor(
      () =>
        expect(screenEl('touchid-error')?.textContent).toMatch(
          /^The key that lets your fingerprint or login password open these codes is not on this computer/,
        ),
      { timeout: 10_000 },
    );
    expect(sent('device_delete')).toHaveLength(1);
    expect(sent('log_event')).toContainEqual({ message: 'touch id: key not usable on this computer, removing it' });
  });

  it('Use password hides the screen, cancels the prompt and puts the focus in the password field', async () => {
    await linkedVault();
    const field = document.createElement('input');
    field.type = 'password';
    root.appendChild(field);
    device.holdOpens = true;
    shell.showTouchIdScreen();
    await vi.waitFor(() => expect(device.pending).toHaveLength(1), { timeout: 10_000 });
    act(() => screenEl('touchid-use-password')!.click());
    expect(touchIdScreenShown()).toBe(false);
    expect(sent('device_cancel')).toHaveLength(1);
    await frames(2);
    expect(document.activeElement).toBe(field);
    await unlockEnded();
    // The cancelled prompt shows nothing anywhere.
    expect(toasts()).toEqual([]);
    expect(sent('log_event')).toEqual([]);
    expect(await isUnlocked()).toBe(false);
  });

  it('hidden while the prompt is open (the window hid), the answer is dropped silently', async () => {
    await linkedVault();
    device.holdOpens = true;
    shell.showTouchIdScreen();
    await vi.waitFor(() => expect(device.pending).toHaveLength(1), { timeout: 10_000 });
    act(() => hideTouchIdScreen());
    expect(desktopState.busy).toBe(true);
    device.pending.shift()!.fail(cancelled);
    await eventually(() => expect(desktopState.busy).toBe(false));
    expect(toasts()).toEqual([]);
    expect(sent('log_event')).toEqual([]);
  });

  it('a second showing does nothing while one is up', async () => {
    await linkedVault();
    device.holdOpens = true;
    shell.showTouchIdScreen();
    const screen = screenEl('touchid-screen');
    shell.showTouchIdScreen();
    await vi.waitFor(() => expect(device.pending).toHaveLength(1), { timeout: 10_000 });
    await frames(2);
    expect(screenEl('touchid-screen')).toBe(screen);
    expect(sent('device_open')).toHaveLength(1);
  });

  it('moves the glyph at most once a frame when the window changes size', async () => {
    await linkedVault();
    device.holdOpens = true;
    shell.showTouchIdScreen();
    await vi.waitFor(() => expect(device.pending).toHaveLength(1), { timeout: 10_000 });
    for (let i = 0; i < 3; i++) window.dispatchEvent(new Event('resize'));
    await frames(2);
    const r = screenEl('touchid-glyph')!.getBoundingClientRect();
    expect(sent('device_glyph_move')).toEqual([{ rect: { x: r.left, y: r.top, width: r.width, height: r.height } }]);
    act(() => hideTouchIdScreen());
    window.dispatchEvent(new Event('resize'));
    await frames(2);
    expect(sent('device_glyph_move')).toHaveLength(1);
  });

  it('shows the app title, the heading, the hint and the password link in the theme of the page', async () => {
    await linkedVault();
    device.holdOpens = true;
    const main = document.createElement('div');
    main.className = 'theme-apple dark';
    root.appendChild(main);
    shell.showTouchIdScreen();
    const screen = screenEl('touchid-screen')!;
    expect(screen.className).toMatch(/^theme-apple dark fixed inset-0/);
    expect(screen.style.zIndex).toBe('2147483000');
    expect(screen.textContent).toContain('Velotide');
    expect(screen.textContent).toContain('Unlock with fingerprint or login password');
    expect(screen.textContent).toContain('Touch the sensor to unlock your codes.');
    expect(screenEl('touchid-use-password')!.textContent).toBe('Use password');
    expect(screenEl('touchid-retry')).toBeNull();
  });
});

describe('waitForPasswordFieldGone', () => {
  it('answers at once without a password field, when it goes, or after the time limit', async () => {
    await waitForPasswordFieldGone();
    const field = document.createElement('input');
    field.type = 'password';
    root.appendChild(field);
    let done = false;
    const waiting = waitForPasswordFieldGone(10_000).then(() => (done = true));
    // A change that leaves the field is seen (by an observer made after the
    // wait's own) and does not end the wait.
    let seen = false;
    const probe = new MutationObserver(() => (seen = true));
    probe.observe(root, { childList: true, subtree: true });
    root.appendChild(document.createElement('p'));
    await eventually(() => expect(seen).toBe(true));
    probe.disconnect();
    expect(done).toBe(false);
    field.type = 'text';
    await waiting;
    field.type = 'password';
    const started = Date.now();
    await waitForPasswordFieldGone(60);
    expect(Date.now() - started).toBeGreaterThanOrEqual(50);
  });
});

describe('choosePasswordFlow', () => {
  const secretWithPassword = async () => {
    const made = await storedVault('generated-by-old');
    await linkTouchId(made.masterKeyBytes);
    const prf = sealedSecret().prf as string;
    device.sealed = encode({ v: 1, prf, password: 'generated-by-old' });
    await lockVault();
    calls = [];
    return { v: 1 as const, prf, password: 'generated-by-old' };
  };

  it('an unlock whose secret holds a password asks for one, changes it and reseals without it', async () => {
    const secret = await secretWithPassword();
    device.status.biometry = 'none';
    const running = passkeyCeremony('unlock');
    await answerDialog('chosen password');
    await answerDialog('chosen password');
    await running;
    await vi.waitFor(
      () =>
        expect(toasts()).toContainEqual([
          'success',
          'Password set. Your fingerprint or login password still unlocks your codes.',
        ]),
      { timeout: 10_000 },
    );
    await expect(verifyPassword('chosen password')).resolves.toBeTruthy();
    await expect(verifyPassword('generated-by-old')).rejects.toMatchObject({ name: 'WrongPasswordError' });
    expect(sealedSecret()).toEqual({ v: 1, prf: secret.prf });
    expect(sent('log_event')).toContainEqual({ message: 'random password replaced with a chosen one' });
    expect(await isUnlocked()).toBe(true);
  });

  it.each([
    ['Later', [null], null],
    [
      'seven characters',
      ['1234567'],
      ['error', 'Use at least 8 characters. You will be asked again next time you unlock.'],
    ],
    [
      'two different passwords',
      ['chosen password', 'chosen passw0rd'],
      ['error', 'The passwords did not match. You will be asked again next time you unlock.'],
    ],
    [
      'a cancelled second prompt',
      ['chosen password', null],
      ['error', 'The passwords did not match. You will be asked again next time you unlock.'],
    ],
  ] as const)('%s leaves the old password and the sealed secret as they were', async (_what, answers, shown) => {
    const secret = await secretWithPassword();
    const before = device.sealed;
    await unlockWithPassword('generated-by-old');
    const running = choosePasswordFlow('generated-by-old', secret);
    for (const answer of answers) await answerDialog(answer);
    await running;
    expect(toasts()).toEqual(shown ? [shown] : []);
    await expect(verifyPassword('generated-by-old')).resolves.toBeTruthy();
    expect(device.sealed).toBe(before);
  });

  it('shows the texts of the password prompts', async () => {
    const secret = await secretWithPassword();
    const running = choosePasswordFlow('generated-by-old', secret);
    await vi.waitFor(() => expect(feedbackState().dialog).not.toBeNull(), { timeout: 10_000 });
    expect(feedbackState().dialog).toMatchObject({
      title: 'Choose a password for your codes',
      body: expect.stringMatching(/^Your fingerprint or login password still unlocks your codes\./),
      placeholder: 'At least 8 characters',
      confirmLabel: 'Next',
      cancelLabel: 'Later',
      password: true,
    });
    await answerDialog('chosen password');
    await vi.waitFor(
      () =>
        expect(feedbackState().dialog).toMatchObject({
          title: 'Type the password again',
          confirmLabel: 'Set password',
          cancelLabel: 'Cancel',
        }),
      { timeout: 10_000 },
    );
    await answerDialog(null);
    await running;
  });

  it('a failing reseal is only logged: the new password is set', async () => {
    const secret = await secretWithPassword();
    const running = choosePasswordFlow('generated-by-old', secret);
    device.createFails = { code: 'failed', message: 'keyring locked' };
    await answerDialog('chosen password');
    await answerDialog('chosen password');
    await running;
    expect(sent('log_event')).toContainEqual({ message: 'reseal after password change failed: failed keyring locked' });
    expect(toasts()).toEqual([
      ['success', 'Password set. Your fingerprint or login password still unlocks your codes.'],
    ]);
    await expect(verifyPassword('chosen password')).resolves.toBeTruthy();
  });

  it('the in-window unlock leads to the same prompts once the screen is gone', async () => {
    await secretWithPassword();
    shell.showTouchIdScreen();
    await vi.waitFor(() => expect(feedbackState().dialog).not.toBeNull(), { timeout: 10_000 });
    expect(touchIdScreenShown()).toBe(false);
    await answerDialog(null);
    await vi.waitFor(() => expect(desktopState.busy).toBe(false), { timeout: 10_000 });
    expect(feedbackState().dialog).toBeNull();
    expect(await isUnlocked()).toBe(true);
  });
});

describe('offerTouchIdAfterSetup', () => {
  it('links at once on a computer with a sensor and says it is on', async () => {
    await storedVault();
    await unlockWithPassword(PASSWORD);
    await offerTouchIdAfterSetup();
    expect(await isTouchIdLinked()).toBe(true);
    expect(toasts()).toEqual([
      ['success', 'Unlocking with your fingerprint or login password is on. Use it to open your codes.'],
    ]);
  });

  it.each([
    ['no secure key store', { secureEnclave: false, biometry: 'touchid' }],
    ['no fingerprint sensor', { secureEnclave: true, biometry: 'none' }],
    ['another kind of sensor', { secureEnclave: true, biometry: 'other' }],
  ])('offers nothing with %s', async (_what, status) => {
    await storedVault();
    await unlockWithPassword(PASSWORD);
    device.status = status;
    await offerTouchIdAfterSetup();
    expect(sent('device_create')).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it('offers nothing while locked or when a slot exists', async () => {
    await linkedVault();
    await offerTouchIdAfterSetup();
    await removePasskey();
    await offerTouchIdAfterSetup();
    expect(sent('device_create')).toEqual([]);
  });

  it('a failed link says it can be turned on later', async () => {
    await storedVault();
    await unlockWithPassword(PASSWORD);
    device.openFailures.push(cancelled);
    await offerTouchIdAfterSetup();
    expect(toasts()).toEqual([
      ['info', 'Cancelled.'],
      ['info', 'You can turn on unlocking with your fingerprint or login password later in Settings.'],
    ]);
    expect(device.sealed).toBeNull();
    expect(await isTouchIdLinked()).toBe(false);
  });
});

describe('onVaultMetaChange', () => {
  it('a vault just set up seals the app memory, then links', async () => {
    const { meta } = await storedVault();
    await unlockWithPassword(PASSWORD);
    await onVaultMetaChange({ newValue: meta });
    expect(suggest.migrateAppUsage).toHaveBeenCalledTimes(1);
    expect(await isTouchIdLinked()).toBe(true);
  });

  it('waits for the setup to unlock the new vault before it offers', async () => {
    const { withAccountsLock } = await import('../../accounts/lock');
    const { meta } = await storedVault();
    let release = () => {};
    const setup = withAccountsLock(() =>
      new Promise<void>((r) => (release = r)).then(() => unlockWithPassword(PASSWORD).then(() => {})),
    );
    const reads = host.reads.length;
    const offer = onVaultMetaChange({ newValue: meta });
    // Past the device's status and the vault's passkey, the offer waits for the setup's lock.
    await eventually(() => {
      expect(sent('device_status')).toHaveLength(1);
      expect(host.reads.slice(reads).some((r) => r.keys?.includes('vault_meta'))).toBe(true);
    });
    expect(sent('device_create')).toEqual([]);
    release();
    await setup;
    await offer;
    expect(await isTouchIdLinked()).toBe(true);
  });

  it('removes the key once the slot is gone', async () => {
    await linkedVault();
    await removePasskey();
    await onVaultMetaChange({ oldValue: {}, newValue: await readVaultMeta() });
    expect(device.sealed).toBeNull();
    expect(sent('log_event')).toContainEqual({ message: 'touch id: unlinked from the vault, removing the key' });
    // Turning the vault off removes the key too.
    device.sealed = 'x';
    await onVaultMetaChange({ oldValue: {} });
    expect(device.sealed).toBeNull();
  });

  it('keeps the key while the slot is there and while the shell is busy', async () => {
    await linkedVault();
    await onVaultMetaChange({ oldValue: {}, newValue: await readVaultMeta() });
    await removePasskey();
    const meta = await readVaultMeta();
    await guarded('busy', () => onVaultMetaChange({ oldValue: {}, newValue: meta }));
    expect(sent('device_delete')).toEqual([]);
    expect(device.sealed).not.toBeNull();
  });

  it('never deletes the key of a link in progress, whose slot is not written yet', async () => {
    await storedVault();
    await stageMasterKey(PASSWORD);
    device.holdOpens = true;
    await passkeyCeremony('register');
    await vi.waitFor(() => expect(device.pending).toHaveLength(1), { timeout: 10_000 });
    expect(device.sealed).not.toBeNull();
    await onVaultMetaChange({ oldValue: {}, newValue: await readVaultMeta() });
    expect(sent('device_delete')).toEqual([]);
    device.pending.shift()!.answer(device.sealed!);
    await vi.waitFor(async () => expect(await isTouchIdLinked()).toBe(true), { timeout: 10_000 });
    expect(device.sealed).not.toBeNull();
  });

  it('does not ask the host when there is no key', async () => {
    await storedVault();
    await onVaultMetaChange({ oldValue: {}, newValue: await readVaultMeta() });
    expect(sent('device_delete')).toEqual([]);
  });
});

describe('dropUnusableKey', () => {
  it.each([
    [{ code: 'invalid_key', message: 'x' }, true],
    [{ code: 'missing', message: 'x' }, true],
    [{ code: 'cancelled', message: 'x' }, false],
    [{ code: 'lockout', message: 'x' }, false],
    [{ code: 'unavailable', message: 'x' }, false],
    [new Error('invalid_key'), false],
  ])('%j deletes the key: %s', async (failure, deletes) => {
    device.sealed = 'x';
    await dropUnusableKey(failure);
    expect(device.sealed === null).toBe(deletes);
  });
});
