// The in-window unlock: the host draws its glyph over the empty box in the
// middle, and the page tells it where that box is whenever the window changes.
import { useEffect, useRef, useState } from 'preact/hooks';
import { translator } from '../../i18n';
import { native, type Rect } from '../../native';
import { buttonClasses } from '../../ui/styles';
import { AppLogo } from '../../ui/widgets';

export const GLYPH_SIZE = 80;
export const DEVICE_UNLOCK_LAYER = 2147483000;

export interface TouchIdScreenProps {
  language: string;
  themeClass: string;
  /** One attempt; answers the error text to show, or null. */
  unlock: (rect: Rect) => Promise<string | null>;
  onUsePassword: () => void;
}

export function rectOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export function TouchIdScreen({ language, themeClass, unlock, onUsePassword }: TouchIdScreenProps) {
  const t = translator(language);
  const glyph = useRef<HTMLDivElement>(null);
  const [attempt, setAttempt] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const current = useRef(0);

  useEffect(() => {
    const mine = ++current.current;
    const frame = requestAnimationFrame(() => {
      const box = glyph.current;
      if (!box || mine !== current.current) return;
      void unlock(rectOf(box)).then(
        (answer) => {
          if (mine === current.current) setError(answer);
        },
        () => {},
      );
    });
    return () => {
      cancelAnimationFrame(frame);
      // An answer for an attempt of a screen that went is nobody's.
      current.current += 1;
    };
  }, [attempt]);

  useEffect(() => {
    let frame = 0;
    const follow = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (glyph.current) void native.deviceGlyphMove(rectOf(glyph.current)).catch(() => null);
      });
    };
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    observer?.observe(document.documentElement);
    window.addEventListener('resize', follow);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener('resize', follow);
    };
  }, []);

  const retry = () => {
    setError(null);
    setAttempt((n) => n + 1);
  };

  return (
    <div
      class={`${themeClass} fixed inset-0 flex flex-col bg-white text-gray-900 dark:bg-dark-900 dark:text-gray-100`}
      style={{ zIndex: DEVICE_UNLOCK_LAYER }}
      data-testid="touchid-screen"
    >
      <header class="desktop-header flex items-center gap-2 border-b border-gray-100 px-3 py-2.5 dark:border-dark-800">
        <AppLogo size={26} className="ms-1" />
        <h1 class="min-w-0 flex-1 truncate text-base font-semibold tracking-tight">{t('app.title')}</h1>
        {/* As tall as the header beneath with its buttons, so the title does not move. */}
        <span class="h-8 w-0" aria-hidden="true" />
      </header>
      <div class="flex min-h-0 flex-1 flex-col items-center justify-center gap-3 overflow-y-auto px-6 py-6 text-center">
        <div
          ref={glyph}
          style={{ width: `${GLYPH_SIZE}px`, height: `${GLYPH_SIZE}px` }}
          class="shrink-0"
          aria-hidden="true"
          data-testid="touchid-glyph"
        />
        <h2 class="text-base font-semibold">{t('vault.passkey.unlockButton')}</h2>
        <p class="max-w-xs text-sm text-gray-600 dark:text-gray-300">{t('desktop.touchid.hint')}</p>
        {error && (
          <>
            <p role="alert" class="max-w-xs text-sm text-red-600 dark:text-red-400" data-testid="touchid-error">
              {error}
            </p>
            <button type="button" class={buttonClasses.secondary} onClick={retry} data-testid="touchid-retry">
              {t('desktop.touchid.retry')}
            </button>
          </>
        )}
      </div>
      <div class="flex justify-center px-6 pb-6">
        <button type="button" class={buttonClasses.link} onClick={onUsePassword} data-testid="touchid-use-password">
          {t('desktop.touchid.usePassword')}
        </button>
      </div>
    </div>
  );
}
