// Turning cloud backup on: a new backup recovery code, saved or written down,
// typed back, then the first copy sent.
import { Cloud, Download, TriangleAlert } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { downloadText } from '../../backup/files';
import { translator, type Translate } from '../../i18n';
import { useEscape, useRestoreFocus } from '../../ui/escape';
import { buttonClasses, inputClass } from '../../ui/styles';
import { normalizeRecoveryCode } from '../../vault/crypto';
import { ErrorLine } from '../../vault/ui/fields';
import { clearPendingCloudCode, pendingCloudCode, turnOnCloudBackup } from '../client';
import { apiErrorTextKey } from '../api';

export const CLOUD_CODE_FILE_NAME = 'velotide-cloud-backup-code.txt';

export function cloudCodeFileText(code: string, t: Translate): string {
  return `${t('cloud.setup.title')}\n\n${code}\n\n${t('cloud.setup.warning')}\n`;
}

/** The dialog's words for a failed turn-on. */
export function setupErrorKey(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === 'WrongBackupCodeError') return 'cloud.setup.taken';
  if (name === 'VaultLockedError') return 'restore.locked';
  return apiErrorTextKey(error);
}

export function CloudSetupDialog({
  language,
  onClose,
  onEnabled,
}: {
  language: string;
  onClose: () => void;
  onEnabled: () => void;
}) {
  const t = translator(language);
  const [code, setCode] = useState<string | null>(null);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useRestoreFocus();

  useEffect(() => {
    let live = true;
    pendingCloudCode()
      .then((offered) => {
        if (live) setCode(offered);
      })
      .catch((failure) => {
        console.error('cloud backup: no code to offer', failure);
        if (live) setError(t('cloud.failed'));
      });
    return () => {
      live = false;
    };
  }, []);
  // The input is disabled until the code is known; it takes the focus then.
  useEffect(() => {
    if (code) input.current?.focus();
  }, [code]);

  const cancel = () => {
    if (running.current) return;
    void clearPendingCloudCode();
    onClose();
  };
  useEscape(cancel);

  const finish = async () => {
    if (running.current || !code || typed.trim() === '') return;
    if (normalizeRecoveryCode(typed) !== normalizeRecoveryCode(code)) {
      setError(t('cloud.setup.mismatch'));
      return;
    }
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await turnOnCloudBackup(code);
      running.current = false;
      onEnabled();
      onClose();
    } catch (failure) {
      console.error('Turning on cloud backup failed:', failure);
      const key = setupErrorKey(failure);
      // Another device's code now holds the copies: this one is spent.
      if (key === 'cloud.setup.taken') void clearPendingCloudCode();
      setError(t(key));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const download = () => {
    if (code) downloadText(cloudCodeFileText(code, t), CLOUD_CODE_FILE_NAME, 'text/plain');
  };

  return (
    // A stray click beside the dialog must not throw away a code being written down.
    <div
      class="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-3 backdrop-blur-sm"
      data-testid="cloud-setup"
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="cloud-setup-title"
        class="flex max-h-full w-full max-w-sm flex-col gap-3 overflow-y-auto rounded-2xl bg-white p-5 shadow-xl dark:bg-dark-900"
      >
        <div class="flex items-center gap-2">
          <Cloud size={22} class="shrink-0 text-accent-600 dark:text-accent-300" aria-hidden="true" />
          <h2 id="cloud-setup-title" class="text-base font-semibold">
            {t('cloud.setup.title')}
          </h2>
        </div>
        <p class="text-sm text-gray-600 dark:text-gray-300">{t('cloud.setup.text')}</p>
        <div
          class="min-h-[3rem] rounded-lg border border-gray-200 bg-gray-50 px-3 py-3 text-center font-mono text-base font-semibold tracking-wider break-all select-all dark:border-dark-700 dark:bg-dark-800"
          data-testid="cloud-setup-code"
        >
          {code ?? '\u00a0'}
        </div>
        <button
          type="button"
          class={buttonClasses.secondary}
          disabled={!code}
          onClick={download}
          data-testid="cloud-setup-download"
        >
          <Download size={15} aria-hidden="true" />
          {t('cloud.setup.download')}
        </button>
        <div class="flex gap-2 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700 dark:border-red-900/60 dark:bg-red-950/40 dark:text-red-300">
          <TriangleAlert size={16} class="mt-0.5 shrink-0" aria-hidden="true" />
          <span>{t('cloud.setup.warning')}</span>
        </div>
        <div>
          <label for="cloud-setup-confirm" class="mb-1 block text-sm font-medium">
            {t('cloud.setup.confirm')}
          </label>
          <input
            id="cloud-setup-confirm"
            ref={input}
            class={`${inputClass} font-mono`}
            value={typed}
            disabled={!code}
            spellcheck={false}
            autoComplete="off"
            autoCapitalize="characters"
            data-testid="cloud-setup-confirm"
            onInput={(e) => {
              setTyped((e.currentTarget as HTMLInputElement).value);
              setError(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void finish();
              }
            }}
          />
        </div>
        <ErrorLine text={error} />
        <div class="flex flex-wrap justify-end gap-2">
          <button
            type="button"
            class={buttonClasses.secondary}
            disabled={busy}
            onClick={cancel}
            data-testid="cloud-setup-cancel"
          >
            {t('common.cancel')}
          </button>
          <button
            type="button"
            class={buttonClasses.primary}
            disabled={busy || !code || typed.trim() === ''}
            onClick={() => void finish()}
            data-testid="cloud-setup-finish"
          >
            {busy ? t('cloud.setup.working') : t('cloud.setup.finish')}
          </button>
        </div>
      </div>
    </div>
  );
}
