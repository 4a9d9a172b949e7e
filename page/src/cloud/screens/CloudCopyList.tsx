// The copies kept on the server, newest first, each with its restore button.
import { OlderToggle } from '../../ui/widgets';
import { useState } from 'preact/hooks';
import { translator } from '../../i18n';
import { buttonClasses } from '../../ui/styles';
import type { CloudCopy } from '../client';
import { cloudCopyTimeText } from './text';

export function CloudCopyList({
  copies,
  language,
  busy,
  onRestore,
}: {
  copies: readonly CloudCopy[];
  language: string;
  /** The running action of the block: every button waits while it is set. */
  busy: string | null;
  onRestore: (copy: CloudCopy) => void;
}) {
  const t = translator(language);
  const [open, setOpen] = useState(false);
  const sorted = [...copies].sort((a, b) => b.createdAt - a.createdAt);
  const shown = open ? sorted : sorted.slice(0, 1);
  if (sorted.length === 0) return null;
  return (
    <ul
      class="mt-2 divide-y divide-gray-100 rounded-lg border border-gray-200 dark:divide-dark-700 dark:border-dark-700"
      data-testid="cloud-copies"
    >
      {shown.map((copy) => (
        <li key={copy.id} class="flex items-center gap-2 px-3 py-2" data-testid="cloud-copy">
          <span class="min-w-0 flex-1 text-sm text-gray-700 dark:text-gray-200">
            {cloudCopyTimeText(copy.createdAt, t, language)} ·{' '}
            {t(copy.thisDevice ? 'cloud.thisBrowser' : 'cloud.otherBrowser')}
          </span>
          <button
            type="button"
            class={`${buttonClasses.secondary} shrink-0 px-2.5 py-1 text-xs`}
            disabled={busy !== null}
            onClick={() => onRestore(copy)}
            data-testid="cloud-copy-restore"
          >
            {busy === copy.id ? t('restore.busy') : t('restore.action')}
          </button>
        </li>
      ))}
      {sorted.length > 1 && (
        <OlderToggle
          label={t('restore.older', sorted.length - 1)}
          open={open}
          onToggle={() => setOpen((o) => !o)}
          testId="cloud-copies-older"
        />
      )}
    </ul>
  );
}
