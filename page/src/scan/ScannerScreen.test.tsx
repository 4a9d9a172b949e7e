import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { migrationLink } from '../test-support/migration-links';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { applyTouchIdStrings } from '../i18n/desktop';
import { feedbackState, resetFeedback } from '../ui/feedback';

// Camera frames and pictures answer what each test sets.
const reading = vi.hoisted(() => ({
  frame: (_n: number): string | null => null,
  frames: 0,
  picture: async (_source: Blob | string): Promise<string | null> => null,
}));
vi.mock('./decode', async (original) => ({
  ...(await original<typeof import('./decode')>()),
  loadQrDecoder: async () => () => reading.frame(reading.frames++),
  decodeQrImage: (source: Blob | string) => reading.picture(source),
}));
vi.mock('./frames', async (original) => ({
  ...(await original<typeof import('./frames')>()),
  frameReady: () => true,
  frameGrabber: () => () => new Uint8ClampedArray(4),
}));

const { ScannerScreen, cameraFailureState } = await import('./ScannerScreen');

const KEY = 'JBSWY3DPEHPK3PXP';
const seeds = [1, 2, 3, 4, 5, 6].map((n) => new Uint8Array(10).fill(n));
const batchCode = (index: number) =>
  migrationLink(
    [
      { secret: seeds[index * 2], name: `a${index}`, issuer: 'GA' },
      { secret: seeds[index * 2 + 1], name: `b${index}`, issuer: 'GA' },
    ],
    { size: 3, index },
  );

// A camera whose tracks record being stopped.
function fakeCamera() {
  const tracks = [{ stop: vi.fn(), kind: 'video', getCapabilities: () => ({}) }];
  const stream = new MediaStream();
  Object.assign(stream, { getTracks: () => tracks, getVideoTracks: () => tracks });
  const getUserMedia = vi.fn(async (_c: MediaStreamConstraints) => stream);
  const enumerateDevices = vi.fn(
    async () => [{ kind: 'videoinput', deviceId: 'cam1', label: '' }] as MediaDeviceInfo[],
  );
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia, enumerateDevices }, configurable: true });
  return { tracks, getUserMedia, stopped: () => tracks[0].stop.mock.calls.length };
}

let host: FakeHost;
let el: HTMLElement;
const stored = () => (host.local()[ACCOUNTS_KEY] as AccountRecord[]) ?? [];
const $ = (id: string) => el.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const screenState = () => $('scanner-screen')?.dataset.state;

beforeEach(async () => {
  applyTouchIdStrings();
  setLocalStore(chromeLocalStore);
  host = await installFakeHost({ [ACCOUNTS_KEY]: [account('old', 'GEZDGNBVGY3TQOJQ')], [ACCOUNTS_REV_KEY]: 1 });
  reading.frame = () => null;
  reading.frames = 0;
  reading.picture = async () => null;
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  el = document.createElement('div');
  document.body.appendChild(el);
});
afterEach(() => {
  act(() => render(null, el));
  el.remove();
  resetFeedback();
  vi.restoreAllMocks();
  Object.defineProperty(navigator, 'mediaDevices', { value: undefined, configurable: true });
  delete (globalThis as { chrome?: unknown }).chrome;
});

function open(mode?: 'image') {
  const onClose = vi.fn();
  act(() => render(<ScannerScreen embedded={{ mode, onClose }} />, el));
  return onClose;
}

async function until(check: () => boolean, what: string) {
  await vi.waitFor(
    () => {
      if (!check()) throw new Error(`waiting for ${what}`);
    },
    { timeout: 10_000, interval: 10 },
  );
}

function choosePicture() {
  const input = $('scan-file-input') as HTMLInputElement;
  Object.defineProperty(input, 'files', {
    value: [new File([new Uint8Array([1])], 'qr.png', { type: 'image/png' })],
    configurable: true,
  });
  act(() => void input.dispatchEvent(new Event('change', { bubbles: true })));
}

const toasts = () => feedbackState().toasts.map((t) => [t.kind, t.message]);

describe('the camera', () => {
  it('asks for the back camera at 1280x720 without sound, then reads frames', async () => {
    const camera = fakeCamera();
    open();
    await until(() => screenState() === 'scanning', 'scanning');
    expect(camera.getUserMedia.mock.calls[0][0]).toEqual({
      video: { facingMode: 'environment', width: { ideal: 1280 }, height: { ideal: 720 } },
      audio: false,
    });
    expect($('scan-hint')!.textContent).toBe('Point the QR code at your camera');
  });

  it('goes on scanning past a code of another kind', async () => {
    const camera = fakeCamera();
    reading.frame = () => 'https://example.com/not-a-code';
    open();
    await until(() => reading.frames > 5, 'several frames');
    expect(screenState()).toBe('scanning');
    expect(camera.stopped()).toBe(0);
    expect(toasts()).toEqual([]);
    expect(stored()).toHaveLength(1);
  });

  it('stops at a damaged migration code with its refusal', async () => {
    const camera = fakeCamera();
    reading.frame = () => 'otpauth-migration://offline?data=AAAA';
    open();
    await until(() => screenState() === 'error', 'the refusal');
    expect(camera.stopped()).toBe(1);
    expect($('scan-title')!.textContent).toBe("This code can't be added");
    expect($('scan-body')!.textContent).toBe('This 2FA QR code is damaged or incomplete. Ask the site for a new one.');
    expect(reading.frames).toBe(1);
  });

  it('adds a scanned link in the active group and stops the camera', async () => {
    const camera = fakeCamera();
    host.local().activeGroup = ' Work ';
    reading.frame = (n) => (n === 2 ? `otpauth://totp/Shop:ana?secret=${KEY}&issuer=Shop` : null);
    open();
    await until(() => screenState() === 'added', 'added');
    expect(camera.stopped()).toBe(1);
    expect(stored()[0]).toMatchObject({ name: 'ana', issuer: 'Shop', secret: KEY, group: 'Work' });
    expect($('scan-title')!.textContent).toContain('Work');
    expect($('scan-added-body')!.textContent).toBe('The account has been added to your list.');
  });

  it('code 1 of 3 asks for the next one; code 3 of 3 says the export is complete', async () => {
    fakeCamera();
    reading.frame = () => batchCode(0);
    open();
    await until(() => screenState() === 'added', 'code 1');
    expect($('scan-batch')!.textContent).toContain('Code 1 of 3 — 2 still on your phone');
    const buttons = [...$('scan-added')!.querySelectorAll('button')];
    expect(buttons.map((b) => b.dataset.testid)).toEqual(['scan-next', 'scan-done']);
    expect(buttons[0].textContent).toBe('Scan next code');
    expect(buttons[0].className).toContain('bg-accent-600');

    reading.frame = () => batchCode(2);
    act(() => $('scan-next')!.click());
    await until(() => screenState() === 'added' && !$('scan-batch'), 'code 3');
    expect($('scan-batch-last')!.textContent).toBe('That was the last of 3 codes — the export is complete.');
    expect([...$('scan-added')!.querySelectorAll('button')].map((b) => b.dataset.testid)).toEqual([
      'scan-another',
      'scan-done',
    ]);
    expect(stored().map((a) => a.name)).toEqual(['a0', 'b0', 'a2', 'b2', 'name old']);
  });

  it.each([
    ['no camera interface', '', 'noCamera', 'No camera found'],
    ['NotFoundError', 'NotFoundError', 'noCamera', 'No camera found'],
    ['NotAllowedError', 'NotAllowedError', 'denied', 'Your computer is blocking the camera'],
    ['NotReadableError', 'NotReadableError', 'busy', 'The camera is busy'],
    ['an odd failure', 'WeirdError', 'error', 'Could not start the camera'],
  ])('%s', async (_what, failure, state, title) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    if (failure) {
      const camera = fakeCamera();
      camera.getUserMedia.mockRejectedValue(Object.assign(new Error('x'), { name: failure }));
    }
    open();
    await until(() => screenState() === state, state);
    expect($('scan-title')!.textContent).toBe(title);
    const first = $('scan-notice')!.querySelector('button')!;
    expect(first.dataset.testid).toBe(state === 'busy' || state === 'error' ? 'scan-retry' : 'scan-choose-image');
  });

  it('an overconstrained request asks again for any camera', async () => {
    const camera = fakeCamera();
    const stream = await camera.getUserMedia({});
    camera.getUserMedia.mockReset();
    camera.getUserMedia
      .mockRejectedValueOnce(Object.assign(new Error('x'), { name: 'OverconstrainedError' }))
      .mockResolvedValue(stream);
    open();
    await until(() => screenState() === 'scanning', 'scanning');
    expect(camera.getUserMedia.mock.calls[1][0]).toEqual({ video: true, audio: false });
  });

  it('a request for any camera that is overconstrained too means there is none', async () => {
    const camera = fakeCamera();
    camera.getUserMedia.mockRejectedValue(
      Object.assign(new Error('Invalid constraint'), { name: 'OverconstrainedError' }),
    );
    open();
    await until(() => screenState() === 'noCamera', 'noCamera');
    expect(camera.getUserMedia).toHaveBeenCalledTimes(2);
  });

  it('with two cameras offers the choice, showing the one in use, and restarts with the one chosen', async () => {
    const camera = fakeCamera();
    Object.assign(camera.tracks[0], { getSettings: () => ({ deviceId: 'cam2' }) });
    navigator.mediaDevices.enumerateDevices = async () =>
      [
        { kind: 'videoinput', deviceId: 'cam1', label: 'Front' },
        { kind: 'audioinput', deviceId: 'mic', label: 'Mic' },
        { kind: 'videoinput', deviceId: 'cam2', label: '' },
      ] as MediaDeviceInfo[];
    open();
    await until(() => screenState() === 'scanning' && !!$('scan-camera-choice'), 'the choice');
    const choice = $('scan-camera-choice') as HTMLSelectElement;
    expect([...choice.options].map((o) => [o.value, o.textContent])).toEqual([
      ['cam1', 'Front'],
      ['cam2', 'Camera 2'],
    ]);
    expect(choice.value).toBe('cam2');
    act(() => {
      choice.value = 'cam1';
      choice.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await until(() => camera.getUserMedia.mock.calls.length === 2 && screenState() === 'scanning', 'the restart');
    expect(camera.stopped()).toBe(1);
    expect(camera.getUserMedia.mock.calls[1][0]).toEqual({
      video: { deviceId: { ideal: 'cam1' }, width: { ideal: 1280 }, height: { ideal: 720 } },
      audio: false,
    });
  });

  it('shows the camera in use by its label when its id is in another form', async () => {
    const camera = fakeCamera();
    Object.assign(camera.tracks[0], { label: 'Back', getSettings: () => ({ deviceId: 'raw-7' }) });
    navigator.mediaDevices.enumerateDevices = async () =>
      [
        { kind: 'videoinput', deviceId: 'h1', label: 'Front' },
        { kind: 'videoinput', deviceId: 'h2', label: 'Back' },
      ] as MediaDeviceInfo[];
    open();
    await until(() => !!$('scan-camera-choice'), 'the choice');
    expect(($('scan-camera-choice') as HTMLSelectElement).value).toBe('h2');
  });

  it('unmounting stops the camera', async () => {
    const camera = fakeCamera();
    open();
    await until(() => screenState() === 'scanning', 'scanning');
    act(() => render(null, el));
    expect(camera.stopped()).toBe(1);
  });

  it('a type error of the camera interface means no camera', () => {
    expect(cameraFailureState(new TypeError('x'))).toEqual({ kind: 'noCamera' });
  });
});

describe('pictures', () => {
  it('a web address as a picture gives the invalid-code text and stays in image mode', async () => {
    reading.picture = async () => 'https://example.com/';
    open('image');
    expect(screenState()).toBe('image');
    expect($('scan-title')!.textContent).toBe('No camera? Use a picture of the QR code');
    choosePicture();
    await until(() => toasts().length > 0, 'a toast');
    expect(toasts()).toEqual([['error', 'This QR code is not a 2FA code.']]);
    expect(screenState()).toBe('image');
  });

  it('a picture without a code says so', async () => {
    open('image');
    choosePicture();
    await until(() => toasts().length > 0, 'a toast');
    expect(toasts()).toEqual([
      ['error', 'No QR code found in the image. Try a clearer, larger, or more zoomed-in screenshot.'],
    ]);
  });

  it('a picture that cannot be read says there is no code', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    reading.picture = async () => Promise.reject(new DOMException('bad', 'InvalidStateError'));
    open('image');
    choosePicture();
    await until(() => toasts().length > 0, 'a toast');
    expect(toasts()[0][0]).toBe('error');
    expect(console.error).toHaveBeenCalledWith('Could not read the uploaded image:', expect.anything());
  });

  it('a pasted picture is read and its account added; "Scan another" goes back to image mode', async () => {
    reading.picture = async () => `otpauth://totp/Paste:me?secret=${KEY}`;
    open('image');
    const file = new File([new Uint8Array([1])], 'p.png', { type: 'image/png' });
    const paste = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
    Object.defineProperty(paste, 'clipboardData', {
      value: {
        items: [
          { type: 'text/plain', getAsFile: () => null },
          { type: 'image/png', getAsFile: () => file },
        ],
      },
    });
    act(() => void document.dispatchEvent(paste));
    await until(() => screenState() === 'added', 'added');
    expect(stored()[0]).toMatchObject({ name: 'me', issuer: 'Paste' });
    act(() => $('scan-another')!.click());
    expect(screenState()).toBe('image');
  });

  it('a locked vault shows the locked state', async () => {
    const { VaultLockedError } = await import('../accounts/vault-port');
    const ops = await import('../accounts/operations');
    vi.spyOn(ops, 'addAccounts').mockRejectedValue(new VaultLockedError());
    reading.picture = async () => `otpauth://totp/L:me?secret=${KEY}`;
    open('image');
    choosePicture();
    await until(() => screenState() === 'locked', 'locked');
    expect($('scan-title')!.textContent).toBe('Your codes are locked');
  });

  it('the back button and Escape close the scanner', async () => {
    const onClose = open('image');
    act(() => $('scan-back')!.click());
    expect(onClose).toHaveBeenCalledTimes(1);
    act(
      () =>
        void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })),
    );
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
