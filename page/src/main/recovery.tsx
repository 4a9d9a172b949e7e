import { Component, type ComponentChildren, type ErrorInfo } from 'preact';
import { TriangleAlert } from 'lucide-preact';
import { translate } from '../i18n';
import { toast } from '../ui/feedback';
import { buttonClasses } from '../ui/styles';
import { readRawAccounts } from './accounts-source';
import { downloadText } from '../backup/files';

export function recoveryFileName(now: Date = new Date()): string {
  return `velotide-recovery-${now.toISOString().slice(0, 10)}.json`;
}

export function recoveryText(raw: unknown): string {
  return JSON.stringify(raw === undefined ? [] : raw, null, 2);
}

/** Saves the stored list exactly as it is, whatever its records are. */
export async function saveRecoveryCopy(): Promise<void> {
  downloadText(recoveryText(await readRawAccounts()), recoveryFileName());
}

export function HeldAccountsScreen({
  heldCount,
  failed,
  language,
  onRetry,
  onImport,
  restore,
}: {
  heldCount: number;
  failed: boolean;
  language: string;
  onRetry: () => void;
  onImport?: () => void;
  restore?: ComponentChildren;
}) {
  const t = (key: string, ...args: unknown[]) => translate(language, key, ...args);
  const save = () =>
    saveRecoveryCopy().catch((error) => {
      console.error('Recovery export failed:', error);
      toast('error', t('recovery.saveCopyFailed'));
    });
  return (
    <div class="flex flex-col items-center px-6 py-10 text-center" data-testid="held-screen">
      <span class="mb-3 inline-flex h-12 w-12 items-center justify-center rounded-full bg-amber-100 text-amber-600 dark:bg-amber-500/15 dark:text-amber-400">
        <TriangleAlert size={24} aria-hidden="true" />
      </span>
      <h2 class="text-base font-semibold">{failed ? t('recovery.title') : t('held.title')}</h2>
      <p class="mt-2 max-w-xs text-sm text-gray-600 dark:text-gray-300">
        {failed ? t('recovery.body') : t('held.body', heldCount)}
      </p>
      <div class="mt-5 flex w-full max-w-xs flex-col gap-2">
        <button type="button" class={buttonClasses.primary} onClick={onRetry}>
          {t('recovery.retry')}
        </button>
        {restore}
        <button type="button" class={buttonClasses.secondary} onClick={() => void save()}>
          {t('recovery.saveCopy')}
        </button>
        {onImport && (
          <button type="button" class={buttonClasses.link + ' justify-center'} onClick={onImport}>
            {t('accounts.importFromBackup')}
          </button>
        )}
      </div>
    </div>
  );
}

const CRASH_ENGLISH: Record<string, string> = {
  'crash.title': 'Something went wrong',
  'crash.body':
    'Your accounts are still saved on this device. Reload to try again, or save a copy of them to a file first.',
  'crash.reload': 'Reload',
  'crash.saveCopy': 'Save a copy of my accounts',
};

/** A crash text: the current table's, else built-in English (the tables may be what failed). */
export function crashText(key: string, lookup: (key: string) => string = (k) => translate(undefined, k)): string {
  let value = '';
  try {
    value = lookup(key);
  } catch {
    value = '';
  }
  return value && value !== key ? value : CRASH_ENGLISH[key];
}

export class CrashScreen extends Component<{ children: ComponentChildren }, { message: string | null }> {
  state = { message: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    return { message: error instanceof Error ? error.message : String(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Popup crashed:', error, info?.componentStack);
  }

  render() {
    if (this.state.message === null) return this.props.children;
    return (
      <div
        class="flex min-h-screen flex-col items-center justify-center bg-white px-6 text-center text-gray-900"
        data-testid="crash-screen"
      >
        <h1 class="text-lg font-semibold">{crashText('crash.title')}</h1>
        <p class="mt-2 max-w-sm text-sm text-gray-600">{crashText('crash.body')}</p>
        <div class="mt-5 flex flex-col gap-2">
          <button type="button" class={buttonClasses.primary} onClick={() => location.reload()}>
            {crashText('crash.reload')}
          </button>
          <button
            type="button"
            class={buttonClasses.secondary}
            onClick={() => void saveRecoveryCopy().catch((error) => console.error('Recovery export failed:', error))}
          >
            {crashText('crash.saveCopy')}
          </button>
        </div>
        <p class="mt-4 max-w-sm text-xs break-words text-gray-400">{this.state.message}</p>
      </div>
    );
  }
}
