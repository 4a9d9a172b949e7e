// The camera scanner: reads QR codes from the camera, or from a picture that
// is chosen, dropped or pasted, and adds their accounts at once.
import { ArrowLeft, ArrowRight } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';
import { translator } from '../i18n';
import { themeClassName } from '../theme';
import { useEscape, useRestoreFocus } from '../ui/escape';
import { FeedbackHost } from '../ui/FeedbackHost';
import { iconButtonClass } from '../ui/styles';
import { AppFooter, AppLogo, isRtl } from '../ui/widgets';
import { AddedPanel, CameraPanel, NoticePanel, noticeOf } from './scanner-views';
import type { Embedded } from './scan-state';
import { useQrScan } from './use-qr-scan';
import { useScannerPrefs } from './use-scanner-prefs';

export { cameraConstraints } from './camera';
export { cameraFailureState, type Embedded, type ScanBatch, type ScanOutcome, type ScanState } from './scan-state';

export function ScannerScreen({ embedded }: { embedded?: Embedded }) {
  const [prefs, changeLanguage] = useScannerPrefs();
  const t = translator(prefs.language);
  const imageMode = embedded ? embedded.mode === 'image' : new URLSearchParams(location.search).get('mode') === 'image';
  const {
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
  } = useQrScan({ imageMode, t });
  const fileInput = useRef<HTMLInputElement>(null);
  const chooseImage = () => fileInput.current?.click();

  const close = () => {
    if (embedded) embedded.onClose();
    else window.close();
  };

  // Escape goes back, as from every screen laid over the page.
  useEscape(() => close(), !!embedded);
  useRestoreFocus();
  const back = useRef<HTMLButtonElement>(null);
  useEffect(() => back.current?.focus(), []);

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
          <button
            ref={back}
            type="button"
            class={iconButtonClass}
            aria-label={t('common.back')}
            title={t('common.back')}
            onClick={close}
            data-testid="scan-back"
          >
            <Arrow size={18} />
          </button>
        )}
        <AppLogo size={22} />
        <h1 class="min-w-0 truncate text-base font-semibold">{t('scan.title')}</h1>
      </header>
      <main class="mx-auto w-full max-w-md flex-1 px-4 py-5">
        {state.kind === 'added' ? (
          <AddedPanel s={state} language={prefs.language} onAgain={again} onDone={close} t={t} />
        ) : notice ? (
          <NoticePanel
            notice={notice}
            state={state}
            readingPicture={readingPicture}
            onChooseImage={chooseImage}
            onRetry={() => void startCamera()}
            t={t}
          />
        ) : (
          <CameraPanel
            state={state}
            waitingHint={waitingHint}
            cameras={cameras}
            cameraId={cameraId}
            onChooseCamera={chooseCamera}
            video={video}
            readingPicture={readingPicture}
            onChooseImage={chooseImage}
            t={t}
          />
        )}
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
