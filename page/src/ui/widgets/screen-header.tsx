import { ArrowLeft, ArrowRight } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';
import { useEscape, useRestoreFocus } from '../escape';
import { iconButtonClass } from '../styles';
import { isRtl } from './direction';

export function ScreenHeader({ title, back, onBack }: { title: string; back: string; onBack: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  useRestoreFocus();
  useEscape(onBack);
  useEffect(() => button.current?.focus(), []);
  const Arrow = isRtl() ? ArrowRight : ArrowLeft;
  return (
    <div class="flex items-center gap-2 border-b border-gray-200 px-3 py-2.5 dark:border-dark-700" data-ui="header">
      <button ref={button} type="button" class={iconButtonClass} aria-label={back} title={back} onClick={onBack}>
        <Arrow size={18} />
      </button>
      <h1 class="min-w-0 truncate text-base font-semibold">{title}</h1>
    </div>
  );
}
