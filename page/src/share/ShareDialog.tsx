import { Check, Copy, Eye, EyeOff, TriangleAlert } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { codeShape } from '../codes/secrets';
import { translator, type Translate } from '../i18n';
import { accountLabel } from '../main/row';
import type { AccountRecord } from '../main/records';
import { BUTTON_BASE, buttonClasses, inputClass } from '../ui/styles';
import { ScreenHeader } from '../ui/widgets';
import { MIN_PASSWORD_LENGTH } from '../vault/crypto';
import { createShareLink, cutLabelBytes, MIN_SHARE_PERIOD, SHARE_DURATIONS, type ShareLink } from './link';
import { drawShareQr, type ShareQr } from './qr';

export interface ShareDialogProps {
  account: AccountRecord;
  language: string;
  onClose: () => void;
}

const COPIED_MS = 2000;
const QR_MARGIN = 4;
const QR_BOX_PX = 240;
const MIN_MODULE_PX = 2;

/**
 * The QR square's width in CSS pixels: whole device pixels per module, as
 * many as fit in 240 px, but never under two. Modules of uneven or single
 * pixels cannot be read back from the screen (a 15-second link at 240 px
 * cannot), so a dense code grows past 240 px rather than blur.
 */
export function qrWidth(modules: number, pixelRatio = 1): number {
  const ratio = Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
  const perModule = Math.max(MIN_MODULE_PX, Math.floor((QR_BOX_PX * ratio) / modules));
  return (modules * perModule) / ratio;
}

export function durationText(t: Translate, seconds: number): string {
  return seconds === 3600 ? t('share.hour') : t('share.minutes', seconds / 60);
}

/** Hours and minutes, two digits each, as the language writes a time. */
export function timeText(language: string, ms: number): string {
  const options = { hour: '2-digit', minute: '2-digit' } as const;
  try {
    return new Intl.DateTimeFormat(language, options).format(ms);
  } catch {
    return new Intl.DateTimeFormat('en', options).format(ms);
  }
}

// Password managers and the web view's own memory stay out of both fields.
const NO_FILL = { autocomplete: 'off', 'data-lpignore': 'true' } as const;

interface Created {
  link: ShareLink;
  qr: ShareQr | null;
  label: string;
  withPassword: boolean;
}

export function ShareDialog({ account, language, onClose }: ShareDialogProps) {
  const t = translator(language);
  const [label, setLabel] = useState(() => cutLabelBytes(accountLabel(account)));
  const [duration, setDuration] = useState<number>(3600);
  const [password, setPassword] = useState('');
  const [shown, setShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [created, setCreated] = useState<Created | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const submit = async (e: Event) => {
    e.preventDefault();
    if (working) return;
    if (password !== '' && [...password].length < MIN_PASSWORD_LENGTH) {
      setError(t('vault.setup.tooShort'));
      return;
    }
    setError(null);
    setWorking(true);
    try {
      const link = await createShareLink({
        account,
        durationSec: duration,
        label,
        password: password === '' ? undefined : password,
      });
      let qr: ShareQr | null = null;
      try {
        qr = drawShareQr(link.url);
      } catch (drawError) {
        console.error('Could not draw a QR code for the share link', drawError);
      }
      if (alive.current) setCreated({ link, qr, label: label.trim(), withPassword: password !== '' });
    } catch (buildError) {
      console.error('Could not build a share link', buildError);
      if (!alive.current) return;
      const period = (buildError as { reason?: unknown })?.reason === 'period';
      setError(period ? t('share.periodTooShort', codeShape(account).period, MIN_SHARE_PERIOD) : t('share.failed'));
    } finally {
      if (alive.current) setWorking(false);
    }
  };

  return (
    <div
      class="fixed inset-0 z-50 flex flex-col bg-white dark:bg-dark-900"
      role="dialog"
      aria-modal="true"
      aria-label={t('share.title')}
      data-testid="share-dialog"
    >
      <ScreenHeader title={t('share.title')} back={t('common.back')} onBack={onClose} />
      {created ? (
        <ShareResult created={created} language={language} t={t} onDone={onClose} />
      ) : (
        <form
          class="min-h-0 flex-1 space-y-4 overflow-y-auto px-4 pt-4 pb-6"
          onSubmit={(e) => void submit(e)}
          noValidate
          data-testid="share-form"
        >
          <p class="text-sm text-gray-600 dark:text-gray-300" data-testid="share-intro">
            {t('share.intro', durationText(t, duration))}
          </p>
          <div>
            <label for="share-label" class="mb-1 block text-sm font-medium text-gray-700 dark:text-gray-300">
              {t('share.label')}
            </label>
            <input
              id="share-label"
              class={inputClass}
              value={label}
              spellcheck={false}
              {...NO_FILL}
              onInput={(e) => {
                const field = e.currentTarget;
                const cut = cutLabelBytes(field.value);
                // The field itself keeps no byte past the limit, even when the state does not change.
                if (cut !== field.value) field.value = cut;
                setLabel(cut);
              }}
              data-testid="share-label"
            />
          </div>
          <fieldset>
            <legend class="mb-1 block text-sm font-medium text-gray-700 dark:text-gray-300">
              {t('share.duration')}
            </legend>
            <div
              class="grid grid-cols-4 gap-1 rounded-lg bg-gray-100 p-0.5 dark:bg-dark-800"
              role="radiogroup"
              aria-label={t('share.duration')}
            >
              {SHARE_DURATIONS.map((seconds) => (
                <label
                  key={seconds}
                  class="flex cursor-pointer items-center justify-center rounded-md px-1 py-1.5 text-center text-xs font-medium text-gray-600 transition-colors hover:text-gray-900 has-[:checked]:bg-white has-[:checked]:text-gray-900 has-[:checked]:shadow-sm has-[:focus-visible]:outline-2 has-[:focus-visible]:outline-accent-500 dark:text-gray-300 dark:hover:text-gray-50 dark:has-[:checked]:bg-dark-600 dark:has-[:checked]:text-gray-50"
                  data-testid={`share-duration-${seconds}`}
                >
                  <input
                    type="radio"
                    name="share-duration"
                    class="sr-only"
                    value={seconds}
                    checked={duration === seconds}
                    onChange={() => setDuration(seconds)}
                  />
                  {durationText(t, seconds)}
                </label>
              ))}
            </div>
          </fieldset>
          <div>
            <label for="share-password" class="mb-1 block text-sm font-medium text-gray-700 dark:text-gray-300">
              {t('share.password')}
            </label>
            <div class="relative">
              <input
                id="share-password"
                type={shown ? 'text' : 'password'}
                class={`${inputClass} pe-10`}
                value={password}
                spellcheck={false}
                {...NO_FILL}
                aria-describedby="share-password-hint"
                onInput={(e) => {
                  setPassword(e.currentTarget.value);
                  setError(null);
                }}
                data-testid="share-password"
              />
              <button
                type="button"
                class="absolute inset-y-0 end-0 inline-flex w-9 items-center justify-center text-gray-400 hover:text-gray-700 dark:hover:text-gray-200"
                aria-label={t('a11y.showPassword')}
                title={t('a11y.showPassword')}
                aria-pressed={shown}
                onClick={() => setShown((s) => !s)}
                data-testid="share-show-password"
              >
                {shown ? <EyeOff size={16} /> : <Eye size={16} />}
              </button>
            </div>
            <p id="share-password-hint" class="mt-1 text-xs text-gray-500 dark:text-gray-400">
              {t('share.passwordHint')}
            </p>
          </div>
          {error && (
            <p role="alert" class="text-sm text-red-600 dark:text-red-400" data-testid="share-error">
              {error}
            </p>
          )}
          <button type="submit" class={`${buttonClasses.primary} w-full`} disabled={working} data-testid="share-create">
            {t(working ? 'share.creating' : 'share.create')}
          </button>
        </form>
      )}
    </div>
  );
}

function ShareResult({
  created,
  language,
  t,
  onDone,
}: {
  created: Created;
  language: string;
  t: Translate;
  onDone: () => void;
}) {
  const { link, qr } = created;
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(link.url);
    } catch (error) {
      console.error('Could not copy the link to the clipboard', error);
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const box = qr ? qr.size + 2 * QR_MARGIN : 0;
  return (
    <div class="min-h-0 flex-1 space-y-2.5 overflow-y-auto px-4 pt-3 pb-4" data-testid="share-result">
      {created.label && (
        <h2
          class="text-center text-base font-semibold break-words text-gray-900 dark:text-gray-50"
          data-testid="share-result-label"
        >
          {created.label}
        </h2>
      )}
      {qr && (
        <div
          class="mx-auto rounded-lg bg-white"
          style={{ width: `${qrWidth(box, window.devicePixelRatio)}px`, maxWidth: '100%' }}
          data-testid="share-qr"
        >
          <svg
            viewBox={`${-QR_MARGIN} ${-QR_MARGIN} ${box} ${box}`}
            class="block h-auto w-full"
            shape-rendering="crispEdges"
            role="img"
            aria-label={t('share.scan')}
          >
            <rect x={-QR_MARGIN} y={-QR_MARGIN} width={box} height={box} fill="#ffffff" />
            <path d={qr.path} fill="#000000" />
          </svg>
        </div>
      )}
      <p id="share-scan" class="text-center text-sm text-gray-600 dark:text-gray-300">
        {t('share.scan')}
      </p>
      <div class="flex items-stretch gap-2">
        <input
          class={`${inputClass} min-w-0 flex-1 font-mono text-xs`}
          readOnly
          dir="ltr"
          value={link.url}
          aria-labelledby="share-scan"
          onFocus={(e) => e.currentTarget.select()}
          data-testid="share-link"
        />
        <button
          type="button"
          class={`${copied ? `${BUTTON_BASE} bg-emerald-600 text-white shadow-sm` : buttonClasses.primary} shrink-0 whitespace-nowrap`}
          onClick={() => void copy()}
          data-testid="share-copy"
        >
          {copied ? <Check size={16} aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
          {t(copied ? 'share.copied' : 'share.copy')}
        </button>
      </div>
      <p class="text-center text-sm font-medium text-gray-800 dark:text-gray-100" data-testid="share-valid-until">
        {t('share.validUntil', timeText(language, link.validUntilMs))}
      </p>
      {created.withPassword && (
        <p class="text-center text-sm text-gray-600 dark:text-gray-300" data-testid="share-password-reminder">
          {t('share.passwordReminder')}
        </p>
      )}
      <div
        class="flex gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200"
        data-testid="share-caution"
      >
        <TriangleAlert size={16} class="mt-0.5 shrink-0" aria-hidden="true" />
        <p>{t('share.caution')}</p>
      </div>
      <button type="button" class={`${buttonClasses.secondary} w-full`} onClick={onDone} data-testid="share-done">
        {t('share.done')}
      </button>
    </div>
  );
}
