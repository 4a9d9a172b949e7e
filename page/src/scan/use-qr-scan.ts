// The scanner's work: the camera and its frames, pictures chosen, dropped or
// pasted, and the accounts a code adds.
import { useEffect, useRef, useState } from 'preact/hooks';
import { addAccounts } from '../accounts/operations';
import { readActiveGroup } from '../accounts/store';
import { VaultLockedError } from '../accounts/vault-port';
import { withGroup } from '../add/records';
import { isOtpauthText, parseQrText, qrErrorKey, type QrParseResult } from '../codes/otpauth';
import { isImageFailure, recordsFromParsed } from '../import/link-list';
import { toast, saveErrorText } from '../ui/feedback';
import { openCamera, stopTracks, videoInputs } from './camera';
import { decodeQrImage, loadQrDecoder, type QrDecode } from './decode';
import { frameGrabber, framePlan, frameReady } from './frames';
import { cameraFailureState, WAITING_HINT_MS, type ScanState } from './scan-state';

export function useQrScan({ imageMode, t }: { imageMode: boolean; t: (key: string, ...args: unknown[]) => string }) {
  const [state, setState] = useState<ScanState>(imageMode ? { kind: 'image' } : { kind: 'starting' });
  const [waitingHint, setWaitingHint] = useState(false);
  const [cameras, setCameras] = useState<Array<{ id: string; label: string }>>([]);
  const [cameraId, setCameraId] = useState<string | null>(null);
  const [readingPicture, setReadingPicture] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  const stream = useRef<MediaStream | null>(null);
  const stopLoop = useRef<(() => void) | null>(null);
  const found = useRef(false);
  const starts = useRef(0);
  const mounted = useRef(true);
  const pictureNow = useRef(false);
  const chosen = useRef<string | null>(null);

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
      show({
        kind: 'added',
        outcome: { ...result, unsupported: parsed.skipped ?? 0 },
        group: group || undefined,
        batch,
      });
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
      void track
        .applyConstraints({ advanced: [{ focusMode: 'continuous' } as MediaTrackConstraintSet] })
        .catch(() => undefined);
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

  const chooseCamera = (id: string) => {
    chosen.current = id;
    setCameraId(id);
    void startCamera(id);
  };

  return {
    state,
    waitingHint,
    cameras,
    cameraId,
    chooseCamera,
    readingPicture,
    video,
    startCamera,
    readPicture,
    again,
  };
}
