// The camera scanner: reads QR codes from the camera, or from a picture that
// is chosen, dropped or pasted, and adds their accounts at once.
import { ArrowLeft, ArrowRight, Camera, CameraOff, Check, ImageUp, LoaderCircle, Lock, TriangleAlert, VideoOff } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { addAccounts } from '../accounts/operations';
import { readActiveGroup } from '../accounts/store';
import { VaultLockedError } from '../accounts/vault-port';
import { withGroup } from '../add/records';
import { qrImportMessage } from '../add/qr-message';
import { isOtpauthText, parseQrText, qrErrorKey, type QrParseResult } from '../codes/otpauth';
import { applyDocumentLanguage, currentLanguage, loadLanguage, resolveLanguage, translator } from '../i18n';
import { isImageFailure, recordsFromParsed } from '../import/link-list';
import { isDarkMode, normalizeUiStyle, themeClassName, type UiStyle } from '../theme';
import { toast, saveErrorText } from '../ui/feedback';
import { useEscape, useRestoreFocus } from '../ui/escape';
import { FeedbackHost } from '../ui/FeedbackHost';
import { buttonClasses, iconButtonClass, inputClass } from '../ui/styles';
import { AppFooter, AppLogo, isRtl } from '../ui/widgets';
import { decodeQrImage, loadQrDecoder, type QrDecode } from './decode';
import { frameGrabber, framePlan, frameReady } from './frames';
import { browserApi, type StorageListener } from '../compat/browser-api';

export type ScanBatch = { index: number; total: number };
export interface ScanOutcome {
  added: number;
  updated: number;
  skipped: number;
  total: number;
  unsupported: number;
}

export type ScanState =
  | { kind: 'image' }
  | { kind: 'starting' }
  | { kind: 'scanning' }
  | { kind: 'denied' }
  | { kind: 'noCamera' }
  | { kind: 'busy' }
  | { kind: 'locked' }
  | { kind: 'error'; title?: string; body: string; translated?: boolean }
  | { kind: 'added'; outcome: ScanOutcome; group?: string; batch?: ScanBatch };

export interface Embedded {
  mode?: 'image';
  onClose: () => void;
}

type Tone = 'blue' | 'red' | 'yellow';

const WAITING_HINT_MS = 1200;

/** The state a failed camera request leads to. */
export function cameraFailureState(error: unknown): ScanState {
  const name = (error as { name?: unknown } | null)?.name;
  if (error instanceof TypeError || name === 'TypeError') return { kind: 'noCamera' };
  switch (name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return { kind: 'denied' };
    case 'NotFoundError':
    case 'DevicesNotFoundError':
      return { kind: 'noCamera' };
    case 'NotReadableError':
    case 'TrackStartError':
    case 'AbortError':
      return { kind: 'busy' };
  }
  console.error('Could not start the camera:', error);
  return { kind: 'error', body: 'scan.errorBody' };
}

export function cameraConstraints(deviceId: string | null): MediaStreamConstraints {
  const size = { width: { ideal: 1280 }, height: { ideal: 720 } };
  return {
    video: deviceId ? { deviceId: { ideal: deviceId }, ...size } : { facingMode: 'environment', ...size },
    audio: false,
  };
}

async function openCamera(deviceId: string | null): Promise<MediaStream> {
  const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  if (!media?.getUserMedia) throw new TypeError('No camera interface');
  const overconstrained = (error: unknown) => {
    const name = (error as { name?: unknown } | null)?.name;
    return name === 'OverconstrainedError' || name === 'ConstraintNotSatisfiedError';
  };
  try {
    return await media.getUserMedia(cameraConstraints(deviceId));
  } catch (error) {
    if (!overconstrained(error)) throw error;
  }
  try {
    return await media.getUserMedia({ video: true, audio: false });
  } catch (error) {
    // WebKitGTK answers a request for any camera this way when it has none.
    if (overconstrained(error)) throw new DOMException('No camera', 'NotFoundError');
    throw error;
  }
}

async function videoInputs(): Promise<Array<{ id: string; label: string }>> {
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.filter((d) => d.kind === 'videoinput').map((d) => ({ id: d.deviceId, label: d.label }));
  } catch {
    return [];
  }
}

function stopTracks(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

interface Prefs {
  language: string;
  dark: boolean;
  style: UiStyle;
}


// Language, dark mode and style as the main screen keeps them, followed live.
function usePrefs(): [Prefs, (language: string) => void] {
  const [prefs, setPrefs] = useState<Prefs>(() => ({
    language: currentLanguage(),
    dark: typeof document !== 'undefined' && document.documentElement.classList.contains('dark'),
    style: 'classic',
  }));
  useEffect(() => {
    let live = true;
    const apply = async (patch: { language?: unknown; darkMode?: unknown; uiStyle?: unknown }, present: Set<string>) => {
      const next: Partial<Prefs> = {};
      if (present.has('language')) {
        const language = resolveLanguage(patch.language);
        if (language !== currentLanguage()) await loadLanguage(language);
        next.language = language;
      }
      if (present.has('darkMode')) next.dark = isDarkMode(patch.darkMode);
      if (present.has('uiStyle')) next.style = normalizeUiStyle(patch.uiStyle);
      if (live) setPrefs((p) => ({ ...p, ...next }));
    };
    const onChange: StorageListener = (changes, area) => {
      if (area !== 'local') return;
      const keys = new Set(Object.keys(changes).filter((k) => k === 'language' || k === 'darkMode' || k === 'uiStyle'));
      if (keys.size === 0) return;
      const patch = Object.fromEntries([...keys].map((k) => [k, changes[k]?.newValue]));
      void apply(patch, keys);
    };
    const storage = browserApi()?.storage;
    storage?.onChanged?.addListener(onChange);
    void storage?.local
      ?.get(['language', 'darkMode', 'uiStyle'])
      .then((stored) => apply(stored, new Set(['language', 'darkMode', 'uiStyle'])))
      .catch(() => undefined);
    return () => {
      live = false;
      storage?.onChanged?.removeListener(onChange);
    };
  }, []);
  const changeLanguage = (language: string) => {
    void (async () => {
      await loadLanguage(language);
      applyDocumentLanguage(language);
      setPrefs((p) => ({ ...p, language }));
      await browserApi()?.storage?.local?.set({ language });
    })();
  };
  return [prefs, changeLanguage];
}

const TONES: Record<Tone, string> = {
  blue: 'bg-blue-100 text-blue-600 dark:bg-blue-500/15 dark:text-blue-300',
  red: 'bg-red-100 text-red-600 dark:bg-red-500/15 dark:text-red-300',
  yellow: 'bg-amber-100 text-amber-600 dark:bg-amber-500/15 dark:text-amber-300',
};

interface NoticeView {
  icon: ComponentChildren;
  tone: Tone;
  title: string;
  body: string;
}

function noticeOf(state: ScanState, t: (key: string) => string): NoticeView | null {
  const view = (icon: ComponentChildren, tone: Tone, title: string, body: string) => ({ icon, tone, title: t(title), body: t(body) });
  switch (state.kind) {
    case 'image':
      return view(<ImageUp size={26} />, 'blue', 'onboarding.ga.noCamera', 'scan.uploadHint');
    case 'denied':
      return view(<CameraOff size={26} />, 'red', 'scan.systemTitle', 'scan.systemBody');
    case 'noCamera':
      return view(<VideoOff size={26} />, 'red', 'scan.noCameraTitle', 'scan.noCameraBody');
    case 'busy':
      return view(<Camera size={26} />, 'yellow', 'scan.busyTitle', 'scan.busyBody');
    case 'locked':
      return view(<Lock size={26} />, 'yellow', 'scan.lockedTitle', 'scan.lockedBody');
    case 'error':
      return {
        icon: <TriangleAlert size={26} />,
        tone: 'red',
        title: t(state.title ?? 'scan.errorTitle'),
        body: state.translated ? state.body : t(state.body),
      };
    default:
      return null;
  }
}

export function ScannerScreen({ embedded }: { embedded?: Embedded }) {
  const [prefs, changeLanguage] = usePrefs();
  const t = translator(prefs.language);
  const imageMode = embedded ? embedded.mode === 'image' : new URLSearchParams(location.search).get('mode') === 'image';
  const [state, setState] = useState<ScanState>(imageMode ? { kind: 'image' } : { kind: 'starting' });
  const [waitingHint, setWaitingHint] = useState(false);
  const [cameras, setCameras] = useState<Array<{ id: string; label: string }>>([]);
  const [cameraId, setCameraId] = useState<string | null>(null);
  const [readingPicture, setReadingPicture] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const stream = useRef<MediaStream | null>(null);
  const stopLoop = useRef<(() => void) | null>(null);
  const found = useRef(false);
  const starts = useRef(0);
  const mounted = useRef(true);
  const pictureNow = useRef(false);
  const chosen = useRef<string | null>(null);

  const close = () => {
    if (embedded) embedded.onClose();
    else window.close();
  };

  const stopCamera = () => {
    stopLoop.current?.();
    stopLoop.current = null;
    stopTracks(stream.current);
    stream.current = null;
    if (video.current) video.current.srcObject = null;
  };

  const show = (next: ScanState) => {
    if (mounted.current) setState(next);
  };

  const handleText = async (text: string): Promise<void> => {
    let parsed: QrParseResult | null;
    try {
      parsed = parseQrText(text);
    } catch (error) {
      stopCamera();
      show({ kind: 'error', title: 'scan.refusedTitle', body: qrErrorKey(text, error) });
      return;
    }
    if (!parsed || parsed.accounts.length === 0) {
      if (isOtpauthText(text)) {
        stopCamera();
        show({ kind: 'error', title: 'scan.refusedTitle', body: qrErrorKey(text) });
        return;
      }
      // A code of another kind: keep looking.
      found.current = false;
      return;
    }
    stopCamera();
    try {
      const group = ((await readActiveGroup()) ?? '').trim();
      const records = recordsFromParsed(parsed.accounts).map((r) => withGroup(r, group));
      const batch = parsed.type === 'migration' ? parsed.batch : undefined;
      const result = await addAccounts(records, { continuesBatch: (batch?.index ?? 0) > 1 });
      show({ kind: 'added', outcome: { ...result, unsupported: parsed.skipped ?? 0 }, group: group || undefined, batch });
    } catch (error) {
      if (error instanceof VaultLockedError) {
        show({ kind: 'locked' });
        return;
      }
      console.error('Failed to add scanned accounts:', error);
      show({ kind: 'error', title: 'scan.saveFailedTitle', body: saveErrorText(error, t), translated: true });
    }
  };

  const runLoop = (el: HTMLVideoElement, decode: QrDecode) => {
    let stopped = false;
    let n = 0;
    const grab = frameGrabber();
    const byFrame = typeof el.requestVideoFrameCallback === 'function';
    let handle = 0;
    const tick = () => {
      if (stopped) return;
      if (!found.current && frameReady(el)) {
        const plan = framePlan(el.videoWidth, el.videoHeight, n++);
        try {
          const pixels = grab(el, plan);
          const text = pixels ? decode(pixels, plan.side, plan.side, plan.inversion) : null;
          if (text) {
            found.current = true;
            void handleText(text);
          }
        } catch {
          // A frame that cannot be read is skipped.
        }
      }
      schedule();
    };
    const schedule = () => {
      if (stopped) return;
      handle = byFrame ? el.requestVideoFrameCallback(tick) : requestAnimationFrame(tick);
    };
    schedule();
    return () => {
      stopped = true;
      if (byFrame) el.cancelVideoFrameCallback?.(handle);
      else cancelAnimationFrame(handle);
    };
  };

  const startCamera = async (deviceId: string | null = chosen.current) => {
    const mine = ++starts.current;
    const current = () => mine === starts.current && mounted.current;
    stopCamera();
    found.current = false;
    show({ kind: 'starting' });
    let decode: QrDecode;
    try {
      decode = await loadQrDecoder();
    } catch (error) {
      console.error('Could not load the QR decoder:', error);
      if (current()) show({ kind: 'error', body: 'scan.errorBody' });
      return;
    }
    if (!current()) return;
    let media: MediaStream;
    try {
      media = await openCamera(deviceId);
    } catch (error) {
      if (current()) show(cameraFailureState(error));
      return;
    }
    if (!current() || found.current) {
      stopTracks(media);
      return;
    }
    stream.current = media;
    const inputs = await videoInputs();
    if (!current()) return;
    setCameras(inputs);
    const track = media.getVideoTracks()[0];
    // The choice list shows the camera in use, also when none was chosen
    // (the track's id may be in another form than the list's: then its label).
    const inUse = track?.getSettings?.().deviceId;
    const shown = inputs.find((c) => c.id === inUse) ?? inputs.find((c) => !!c.label && c.label === track?.label);
    setCameraId(shown?.id ?? deviceId ?? inputs[0]?.id ?? null);
    const focus = (track?.getCapabilities?.() as { focusMode?: string[] } | undefined)?.focusMode;
    if (track && focus?.includes('continuous')) {
      void track.applyConstraints({ advanced: [{ focusMode: 'continuous' } as MediaTrackConstraintSet] }).catch(() => undefined);
    }
    const el = video.current;
    try {
      if (!el) throw new Error('No video element');
      el.srcObject = media;
    } catch (error) {
      console.error('Could not start the camera:', error);
      stopCamera();
      show({ kind: 'error', body: 'scan.errorBody' });
      return;
    }
    try {
      await el.play();
    } catch {
      // Muted inline video plays without a gesture; a refusal still shows frames once data comes.
    }
    if (!current() || stream.current !== media) return;
    show({ kind: 'scanning' });
    stopLoop.current = runLoop(el, decode);
  };

  const readPicture = async (file: Blob) => {
    if (pictureNow.current) return;
    pictureNow.current = true;
    setReadingPicture(true);
    try {
      const text = await decodeQrImage(file);
      if (!text) {
        toast('error', t('addAccount.errorNoQr'));
        return;
      }
      found.current = true;
      await handleText(text);
      if (!found.current && mounted.current) {
        toast('error', t('addAccount.errorInvalidQR'));
        if (!imageMode) void startCamera();
      }
    } catch (error) {
      console.error('Could not read the uploaded image:', error);
      toast('error', t(isImageFailure(error) ? 'import.imageUnreadable' : 'addAccount.errorNoQr'));
    } finally {
      pictureNow.current = false;
      if (mounted.current) setReadingPicture(false);
    }
  };

  const again = () => {
    if (imageMode) {
      found.current = false;
      show({ kind: 'image' });
    } else void startCamera();
  };

  useEffect(() => {
    mounted.current = true;
    if (!imageMode) void startCamera();
    const over = (e: Event) => e.preventDefault();
    const drop = (e: DragEvent) => {
      e.preventDefault();
      const file = e.dataTransfer?.files?.[0];
      if (file && file.type.startsWith('image/')) void readPicture(file);
    };
    const paste = (e: ClipboardEvent) => {
      const item = [...(e.clipboardData?.items ?? [])].find((i) => i.type.startsWith('image/'));
      const file = item?.getAsFile();
      if (!file) return;
      e.preventDefault();
      void readPicture(file);
    };
    document.addEventListener('dragover', over);
    document.addEventListener('drop', drop);
    document.addEventListener('paste', paste);
    return () => {
      mounted.current = false;
      starts.current += 1;
      stopCamera();
      document.removeEventListener('dragover', over);
      document.removeEventListener('drop', drop);
      document.removeEventListener('paste', paste);
    };
  }, []);

  useEffect(() => {
    if (state.kind !== 'starting') {
      setWaitingHint(false);
      return;
    }
    const timer = setTimeout(() => setWaitingHint(true), WAITING_HINT_MS);
    return () => clearTimeout(timer);
  }, [state.kind]);

  // Escape goes back, as from every screen laid over the page.
  useEscape(() => close(), !!embedded);
  useRestoreFocus();
  const back = useRef<HTMLButtonElement>(null);
  useEffect(() => back.current?.focus(), []);

  const chooseButton = (primary: boolean) => (
    <button
      type="button"
      class={`${primary ? buttonClasses.primary : buttonClasses.secondary} w-full`}
      disabled={readingPicture}
      onClick={() => fileInput.current?.click()}
      data-testid="scan-choose-image"
    >
      {readingPicture ? <LoaderCircle size={16} class="motion-safe:animate-spin" aria-hidden="true" /> : <ImageUp size={16} aria-hidden="true" />}
      {t('addAccount.chooseImage')}
    </button>
  );

  const uploadHint = (
    <p class="text-center text-xs text-gray-500 dark:text-gray-400" data-testid="scan-upload-hint">
      {t('scan.uploadHint')}
    </p>
  );

  const cameraView = () => (
    <div class="space-y-3" data-testid="scan-camera">
      <div class="relative aspect-[4/3] w-full overflow-hidden rounded-2xl bg-black">
        <video ref={video} class="absolute inset-0 h-full w-full object-cover" autoplay muted playsInline data-testid="scan-video" />
        <div class="pointer-events-none absolute inset-0 flex items-center justify-center">
          <div class="aspect-square h-[80%] rounded-2xl border-2 border-white/90 shadow-[0_0_0_9999px_rgba(0,0,0,0.45)]" />
        </div>
        {state.kind === 'starting' && (
          <div class="absolute inset-0 flex items-center justify-center" data-testid="scan-spinner">
            <LoaderCircle size={32} class="text-white motion-safe:animate-spin" aria-hidden="true" />
          </div>
        )}
      </div>
      {cameras.length > 1 && (
        <label class="block text-sm">
          <span class="mb-1 block font-medium text-gray-700 dark:text-gray-300">{t('scan.selectCamera')}</span>
          <select
            class={`${inputClass} dark:[color-scheme:dark]`}
            value={cameraId ?? ''}
            onChange={(e) => {
              const id = e.currentTarget.value;
              chosen.current = id;
              setCameraId(id);
              void startCamera(id);
            }}
            data-testid="scan-camera-choice"
          >
            {cameras.map((c, i) => (
              <option key={c.id} value={c.id}>
                {c.label || t('scan.cameraN', i + 1)}
              </option>
            ))}
          </select>
        </label>
      )}
      <p class="text-center text-sm text-gray-700 dark:text-gray-200" role="status" data-testid="scan-hint">
        {state.kind === 'starting' ? t(waitingHint ? 'scan.waitingHint' : 'scan.starting') : t('scan.hint')}
      </p>
      {chooseButton(false)}
      {uploadHint}
    </div>
  );

  const noticeView = (notice: NoticeView) => {
    const retryFirst = state.kind === 'busy' || state.kind === 'error';
    const retry = (
      <button
        type="button"
        class={`${retryFirst ? buttonClasses.primary : buttonClasses.secondary} w-full`}
        onClick={() => void startCamera()}
        data-testid="scan-retry"
      >
        <Camera size={16} aria-hidden="true" />
        {t(state.kind === 'image' ? 'addAccount.scanWithCamera' : 'scan.retry')}
      </button>
    );
    return (
      <div class="space-y-4 text-center" data-testid="scan-notice">
        <div class={`mx-auto flex h-14 w-14 items-center justify-center rounded-full ${TONES[notice.tone]}`} data-tone={notice.tone} aria-hidden="true">
          {notice.icon}
        </div>
        <div>
          <h2 class="text-lg font-semibold" data-testid="scan-title">
            {notice.title}
          </h2>
          <p class="mt-1 text-sm text-gray-600 dark:text-gray-300" data-testid="scan-body">
            {notice.body}
          </p>
        </div>
        <div class="space-y-2">
          {retryFirst ? (
            <>
              {retry}
              {chooseButton(false)}
            </>
          ) : (
            <>
              {chooseButton(true)}
              {retry}
            </>
          )}
        </div>
        {state.kind !== 'image' && uploadHint}
      </div>
    );
  };

  const addedView = (s: Extract<ScanState, { kind: 'added' }>) => {
    const more = s.batch && s.batch.index < s.batch.total;
    const last = s.batch && s.batch.total > 1 && s.batch.index >= s.batch.total;
    return (
      <div class="space-y-4 text-center" data-testid="scan-added">
        <div
          class={`mx-auto flex h-14 w-14 items-center justify-center rounded-full ${
            s.outcome.added > 0 ? 'bg-green-100 text-green-600 dark:bg-green-500/15 dark:text-green-300' : 'bg-gray-100 text-gray-500 dark:bg-dark-700 dark:text-gray-300'
          }`}
          aria-hidden="true"
        >
          <Check size={28} />
        </div>
        <h2 class="text-lg font-semibold" data-testid="scan-title">
          {qrImportMessage(s.outcome, prefs.language, s.group)}
        </h2>
        {more ? (
          <>
            <div class="rounded-xl border border-blue-200 bg-blue-50 px-3 py-2.5 text-start text-sm text-blue-900 dark:border-blue-500/30 dark:bg-blue-500/10 dark:text-blue-100" data-testid="scan-batch">
              <p class="font-semibold">{t('scan.batchMore', s.batch!.index, s.batch!.total, s.batch!.total - s.batch!.index)}</p>
              <p class="mt-1">{t('scan.batchBody')}</p>
            </div>
            <div class="space-y-2">
              <button type="button" class={`${buttonClasses.primary} w-full`} onClick={again} data-testid="scan-next">
                {t('scan.scanNext')}
              </button>
              <button type="button" class={`${buttonClasses.secondary} w-full`} onClick={close} data-testid="scan-done">
                {t('scan.done')}
              </button>
            </div>
          </>
        ) : (
          <>
            {s.outcome.added > 0 && (
              <p class="text-sm text-gray-600 dark:text-gray-300" data-testid="scan-added-body">
                {t('scan.addedBody')}
              </p>
            )}
            {last && (
              <p class="text-sm text-gray-600 dark:text-gray-300" data-testid="scan-batch-last">
                {t('scan.batchLast', s.batch!.total)}
              </p>
            )}
            <div class="space-y-2">
              <button type="button" class={`${buttonClasses.secondary} w-full`} onClick={again} data-testid="scan-another">
                {t('scan.scanAnother')}
              </button>
              <button type="button" class={`${buttonClasses.primary} w-full`} onClick={close} data-testid="scan-done">
                {t('scan.done')}
              </button>
            </div>
          </>
        )}
      </div>
    );
  };

  const notice = noticeOf(state, t);
  const Arrow = isRtl(prefs.language) ? ArrowRight : ArrowLeft;
  return (
    <div
      class={`${themeClassName({ style: prefs.style, dark: prefs.dark })} flex min-h-full flex-col bg-white text-gray-900 dark:bg-dark-900 dark:text-gray-100`}
      data-testid="scanner-screen"
      data-covering=""
      data-state={state.kind}
      lang={prefs.language}
    >
      <header class="desktop-header flex items-center gap-2 border-b border-gray-200 px-3 py-2.5 dark:border-dark-700">
        {embedded && (
          <button ref={back} type="button" class={iconButtonClass} aria-label={t('common.back')} title={t('common.back')} onClick={close} data-testid="scan-back">
            <Arrow size={18} />
          </button>
        )}
        <AppLogo size={22} />
        <h1 class="min-w-0 truncate text-base font-semibold">{t('scan.title')}</h1>
      </header>
      <main class="mx-auto w-full max-w-md flex-1 px-4 py-5">
        {state.kind === 'added' ? addedView(state) : notice ? noticeView(notice) : cameraView()}
        <input
          ref={fileInput}
          type="file"
          accept="image/*"
          class="hidden"
          data-testid="scan-file-input"
          onChange={(e) => {
            const input = e.currentTarget;
            const file = input.files?.[0];
            input.value = '';
            if (file) void readPicture(file);
          }}
        />
      </main>
      <AppFooter language={prefs.language} onLanguageChange={changeLanguage} />
      <FeedbackHost />
    </div>
  );
}
