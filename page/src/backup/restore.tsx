// Putting automatic copies back: the list in the settings page, the offer on
// an empty or failed list, and the one restore step both run.
import { History } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { restoreRecords, type RestoreResult } from '../accounts/operations';
import { translator, type Translate } from '../i18n';
import { confirmDialog, toast } from '../ui/feedback';
import { buttonClasses, noteBoxClass } from '../ui/styles';
import { OlderToggle, SettingsRow } from '../ui/widgets';
import { DAY_MS, snapshotAccounts, type SnapshotSummary } from './snapshots';

export function restoreResultText(result: RestoreResult, t: Translate): string {
  const held = result.unreadable > 0 ? t('restore.held', result.unreadable) : '';
  if (result.added === 0 && result.skipped === 0) return held || t('restore.nothingNew');
  const main = result.added > 0 ? t('restore.done', result.added) : t('restore.nothingNew');
  return held ? `${main} ${held}` : main;
}

export function restoreAgeText(timestamp: unknown, t: Translate, now = Date.now()): string {
  if (typeof timestamp !== 'number' || !Number.isFinite(timestamp) || timestamp > now) return t('restore.ageUnknown');
  const days = Math.floor((now - timestamp) / DAY_MS);
  return days < 1 ? t('restore.ageToday') : t('restore.ageDays', days);
}

/** The text with its first letter upper-cased by the language's rules. */
export function capitalised(text: string, language: string): string {
  const [first = '', ...rest] = [...text];
  let upper = first;
  try {
    upper = first.toLocaleUpperCase(language);
  } catch {
    upper = first.toUpperCase();
  }
  return upper + rest.join('');
}

export async function confirmAndRestore(
  snapshot: SnapshotSummary,
  language: string,
  onRestored: () => void,
): Promise<void> {
  const t = translator(language);
  const age = restoreAgeText(snapshot.timestamp, t);
  const ok = await confirmDialog({
    title: t('restore.confirmTitle', snapshot.accountCount),
    body: t('restore.confirmBody', age),
    confirmLabel: t('restore.action'),
    cancelLabel: t('common.cancel'),
  });
  if (!ok) return;
  try {
    const accounts = await snapshotAccounts(snapshot.id);
    if (accounts.length === 0) {
      toast('error', t('restore.gone'));
      return;
    }
    const result = await restoreRecords(accounts);
    toast(result.added > 0 ? 'success' : 'info', restoreResultText(result, t));
    onRestored();
  } catch (error) {
    console.error('Restore from snapshot failed:', error);
    const locked = (error as { name?: unknown } | null)?.name === 'VaultLockedError';
    toast('error', t(locked ? 'restore.locked' : 'restore.failed'));
  }
}

// One restore at a time, whichever button started it.
function useRestoring(language: string, onRestored: () => void) {
  const [running, setRunning] = useState<string | null>(null);
  const run = async (snapshot: SnapshotSummary) => {
    if (running !== null) return;
    setRunning(snapshot.id);
    try {
      await confirmAndRestore(snapshot, language, onRestored);
    } finally {
      setRunning(null);
    }
  };
  return { running, run };
}

export function RestoreList({
  backups,
  language,
  onRestored,
}: {
  backups: SnapshotSummary[];
  language: string;
  onRestored: () => void;
}) {
  const t = translator(language);
  const [open, setOpen] = useState(false);
  const { running, run } = useRestoring(language, onRestored);
  const shown = open ? backups : backups.slice(0, 1);
  return (
    <SettingsRow label={t('restore.title')} hint={t('restore.hint')}>
      <div data-testid="restore-list" class="mt-2">
        {backups.length === 0 ? (
          <p class={`${noteBoxClass} text-xs`} data-testid="restore-none">
            {t('restore.none')}
          </p>
        ) : (
          <ul class="divide-y divide-gray-100 rounded-lg border border-gray-200 dark:divide-dark-700 dark:border-dark-700">
            {shown.map((b) => (
              <li key={b.id} class="flex items-center gap-2 px-3 py-2" data-testid="restore-row">
                <span class="min-w-0 flex-1 text-sm text-gray-700 dark:text-gray-200">
                  {capitalised(restoreAgeText(b.timestamp, t), language)} · {t('restore.count', b.accountCount)}
                </span>
                {b.accountCount > 0 && (
                  <button
                    type="button"
                    class={`${buttonClasses.secondary} shrink-0 px-2.5 py-1 text-xs`}
                    disabled={running !== null}
                    onClick={() => void run(b)}
                    data-testid="restore-action"
                  >
                    {running === b.id ? t('restore.busy') : t('restore.action')}
                  </button>
                )}
              </li>
            ))}
            {backups.length > 1 && (
              <OlderToggle
                label={t('restore.older', backups.length - 1)}
                open={open}
                onToggle={() => setOpen((o) => !o)}
                testId="restore-older"
              />
            )}
          </ul>
        )}
      </div>
    </SettingsRow>
  );
}

/** The first copy worth offering: the newest that holds accounts. */
export function offeredSnapshot(backups: readonly SnapshotSummary[]): SnapshotSummary | null {
  return backups.find((b) => b.accountCount > 0) ?? null;
}

export function RestoreOffer({
  backup,
  language,
  onRestored,
  variant = 'banner',
}: {
  backup: SnapshotSummary;
  language: string;
  onRestored: () => void;
  variant?: 'banner' | 'inline';
}) {
  const t = translator(language);
  const { running, run } = useRestoring(language, onRestored);
  const label = running !== null ? t('restore.busy') : null;
  if (variant === 'inline') {
    return (
      <button
        type="button"
        class={`${buttonClasses.secondary} w-full`}
        disabled={running !== null}
        onClick={() => void run(backup)}
        data-testid="restore-offer"
      >
        <History size={15} aria-hidden="true" />
        {label ?? t('restore.offerAction', backup.accountCount)}
      </button>
    );
  }
  return (
    <div
      class="mx-3 mt-3 rounded-xl border border-accent-300/50 bg-accent-50 px-3.5 py-3 dark:border-dark-700 dark:bg-dark-800"
      data-testid="restore-offer-banner"
    >
      <div class="flex items-start gap-2">
        <History size={16} class="mt-0.5 shrink-0 text-accent-600 dark:text-accent-300" aria-hidden="true" />
        <div class="min-w-0 flex-1">
          <p class="text-sm font-semibold">{t('restore.offerTitle', backup.accountCount)}</p>
          <p class="mt-0.5 text-sm text-gray-600 dark:text-gray-300">
            {t('restore.offerBody', restoreAgeText(backup.timestamp, t))}
          </p>
          <button
            type="button"
            class={`${buttonClasses.primary} mt-2 px-3 py-1.5 text-xs`}
            disabled={running !== null}
            onClick={() => void run(backup)}
            data-testid="restore-offer"
          >
            {label ?? t('restore.action')}
          </button>
        </div>
      </div>
    </div>
  );
}
