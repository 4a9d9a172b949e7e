// A small bar at the window's foot, clear of the add button, while a long import step (deriving a
// file's key, reading a large file) runs.
import { LoaderCircle } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { translate } from '../i18n';
import { cancelImportStep, subscribeImportProgress } from './progress';

export function ImportProgress({ language }: { language: string }) {
  const [done, setDone] = useState<number | null>(null);
  const [cancellable, setCancellable] = useState(false);
  useEffect(
    () =>
      subscribeImportProgress((next, canCancel) => {
        setDone(next);
        setCancellable(canCancel);
      }),
    [],
  );
  if (done === null) return null;
  const percent = Math.round(done * 100);
  return (
    <div
      class="pointer-events-none fixed start-3 end-[4.75rem] bottom-5 z-[70] flex justify-start"
      role="status"
      aria-live="polite"
      data-testid="import-progress"
    >
      <div class="flex w-full max-w-xs items-center gap-2 rounded-xl bg-gray-900/95 px-3.5 py-2.5 text-sm text-white shadow-lg dark:bg-dark-700 dark:ring-1 dark:ring-white/10">
        <LoaderCircle size={16} class="shrink-0 motion-safe:animate-spin" aria-hidden="true" />
        {/* Wraps rather than cut when a language's words and its Cancel are long. */}
        <span class="min-w-0 flex-1 break-words leading-snug">{translate(language, 'import.opening')}</span>
        {/* Some steps cannot tell how far they are; they show no figure. */}
        {percent > 0 && <span class="shrink-0 tabular-nums opacity-80">{percent}%</span>}
        <span class="sr-only">
          <progress max={100} value={percent} />
        </span>
        {cancellable && (
          <button
            type="button"
            class="pointer-events-auto -my-1 -me-1.5 shrink-0 rounded-md px-1.5 py-1 font-medium text-white underline-offset-2 hover:bg-white/10 hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-white/70"
            data-testid="import-progress-cancel"
            onClick={cancelImportStep}
          >
            {translate(language, 'common.cancel')}
          </button>
        )}
      </div>
    </div>
  );
}
