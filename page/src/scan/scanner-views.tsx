// The scanner's views: the camera, a notice with what to do next, and what a
// scan added.
import { Camera, CameraOff, Check, ImageUp, LoaderCircle, Lock, TriangleAlert, VideoOff } from 'lucide-preact';
import type { ComponentChildren, Ref } from 'preact';
import { qrImportMessage } from '../add/qr-message';
import { buttonClasses, inputClass } from '../ui/styles';
import type { ScanState } from './scan-state';

type Translate = (key: string, ...args: unknown[]) => string;
type Tone = 'blue' | 'red' | 'yellow';

const TONES: Record<Tone, string> = {
  blue: 'bg-blue-100 text-blue-600 dark:bg-blue-500/15 dark:text-blue-300',
  red: 'bg-red-100 text-red-600 dark:bg-red-500/15 dark:text-red-300',
  yellow: 'bg-amber-100 text-amber-600 dark:bg-amber-500/15 dark:text-amber-300',
};

export interface Notice {
  icon: ComponentChildren;
  tone: Tone;
  title: string;
  body: string;
}

export function noticeOf(state: ScanState, t: (key: string) => string): Notice | null {
  const view = (icon: ComponentChildren, tone: Tone, title: string, body: string) => ({
    icon,
    tone,
    title: t(title),
    body: t(body),
  });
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

export function ChooseImageButton({
  primary,
  busy,
  onChoose,
  t,
}: {
  primary: boolean;
  busy: boolean;
  onChoose: () => void;
  t: Translate;
}) {
  return (
    <button
      type="button"
      class={`${primary ? buttonClasses.primary : buttonClasses.secondary} w-full`}
      disabled={busy}
      onClick={onChoose}
      data-testid="scan-choose-image"
    >
      {busy ? (
        <LoaderCircle size={16} class="motion-safe:animate-spin" aria-hidden="true" />
      ) : (
        <ImageUp size={16} aria-hidden="true" />
      )}
      {t('addAccount.chooseImage')}
    </button>
  );
}

export function UploadHint({ t }: { t: Translate }) {
  return (
    <p class="text-center text-xs text-gray-500 dark:text-gray-400" data-testid="scan-upload-hint">
      {t('scan.uploadHint')}
    </p>
  );
}

export function CameraPanel({
  state,
  waitingHint,
  cameras,
  cameraId,
  onChooseCamera,
  video,
  readingPicture,
  onChooseImage,
  t,
}: {
  state: ScanState;
  waitingHint: boolean;
  cameras: Array<{ id: string; label: string }>;
  cameraId: string | null;
  onChooseCamera: (id: string) => void;
  video: Ref<HTMLVideoElement>;
  readingPicture: boolean;
  onChooseImage: () => void;
  t: Translate;
}) {
  return (
    <div class="space-y-3" data-testid="scan-camera">
      <div class="relative aspect-[4/3] w-full overflow-hidden rounded-2xl bg-black">
        <video
          ref={video}
          class="absolute inset-0 h-full w-full object-cover"
          autoplay
          muted
          playsInline
          data-testid="scan-video"
        />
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
            onChange={(e) => onChooseCamera(e.currentTarget.value)}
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
      <ChooseImageButton primary={false} busy={readingPicture} onChoose={onChooseImage} t={t} />
      <UploadHint t={t} />
    </div>
  );
}

export function NoticePanel({
  notice,
  state,
  readingPicture,
  onChooseImage,
  onRetry,
  t,
}: {
  notice: Notice;
  state: ScanState;
  readingPicture: boolean;
  onChooseImage: () => void;
  onRetry: () => void;
  t: Translate;
}) {
  const retryFirst = state.kind === 'busy' || state.kind === 'error';
  const retry = (
    <button
      type="button"
      class={`${retryFirst ? buttonClasses.primary : buttonClasses.secondary} w-full`}
      onClick={onRetry}
      data-testid="scan-retry"
    >
      <Camera size={16} aria-hidden="true" />
      {t(state.kind === 'image' ? 'addAccount.scanWithCamera' : 'scan.retry')}
    </button>
  );
  return (
    <div class="space-y-4 text-center" data-testid="scan-notice">
      <div
        class={`mx-auto flex h-14 w-14 items-center justify-center rounded-full ${TONES[notice.tone]}`}
        data-tone={notice.tone}
        aria-hidden="true"
      >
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
            <ChooseImageButton primary={false} busy={readingPicture} onChoose={onChooseImage} t={t} />
          </>
        ) : (
          <>
            <ChooseImageButton primary busy={readingPicture} onChoose={onChooseImage} t={t} />
            {retry}
          </>
        )}
      </div>
      {state.kind !== 'image' && <UploadHint t={t} />}
    </div>
  );
}

export function AddedPanel({
  s,
  language,
  onAgain,
  onDone,
  t,
}: {
  s: Extract<ScanState, { kind: 'added' }>;
  language: string;
  onAgain: () => void;
  onDone: () => void;
  t: Translate;
}) {
  const more = s.batch && s.batch.index < s.batch.total;
  const last = s.batch && s.batch.total > 1 && s.batch.index >= s.batch.total;
  return (
    <div class="space-y-4 text-center" data-testid="scan-added">
      <div
        class={`mx-auto flex h-14 w-14 items-center justify-center rounded-full ${
          s.outcome.added > 0
            ? 'bg-green-100 text-green-600 dark:bg-green-500/15 dark:text-green-300'
            : 'bg-gray-100 text-gray-500 dark:bg-dark-700 dark:text-gray-300'
        }`}
        aria-hidden="true"
      >
        <Check size={28} />
      </div>
      <h2 class="text-lg font-semibold" data-testid="scan-title">
        {qrImportMessage(s.outcome, language, s.group)}
      </h2>
      {more ? (
        <>
          <div
            class="rounded-xl border border-blue-200 bg-blue-50 px-3 py-2.5 text-start text-sm text-blue-900 dark:border-blue-500/30 dark:bg-blue-500/10 dark:text-blue-100"
            data-testid="scan-batch"
          >
            <p class="font-semibold">
              {t('scan.batchMore', s.batch!.index, s.batch!.total, s.batch!.total - s.batch!.index)}
            </p>
            <p class="mt-1">{t('scan.batchBody')}</p>
          </div>
          <div class="space-y-2">
            <button type="button" class={`${buttonClasses.primary} w-full`} onClick={onAgain} data-testid="scan-next">
              {t('scan.scanNext')}
            </button>
            <button type="button" class={`${buttonClasses.secondary} w-full`} onClick={onDone} data-testid="scan-done">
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
            <button
              type="button"
              class={`${buttonClasses.secondary} w-full`}
              onClick={onAgain}
              data-testid="scan-another"
            >
              {t('scan.scanAnother')}
            </button>
            <button type="button" class={`${buttonClasses.primary} w-full`} onClick={onDone} data-testid="scan-done">
              {t('scan.done')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
